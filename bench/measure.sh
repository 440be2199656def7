# measure.sh — sourced by the corpus benchmarks: their setup, timing of one operation, and
# ratios of results. Expects `corpus`, `zup` and `runs`; bench_setup makes `work`.

# bench_setup NAME: checks the corpus directory and the zup program, makes `work` (WORK, or a
# fresh directory under /tmp removed at exit), makes `corpus` absolute and sets `bytes` to its
# size.
bench_setup() {
  local name=$1
  [ -d "$corpus" ] || { echo "$name: no corpus directory $corpus" >&2; exit 1; }
  [ -x "$zup" ] || { echo "$name: $zup not found (build zup first)" >&2; exit 1; }
  work=${WORK:-}
  if [ -z "$work" ]; then
    work=$(mktemp -d "/tmp/$name.XXXXXX")
    trap 'rm -rf "$work"' EXIT
  fi
  mkdir -p "$work"
  corpus=$(cd "$corpus" && pwd)
  bytes=$(cd "$corpus" && find . -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
}

declare -A wall cpu size
# measure NAME OUTPUT PREPARE COMMAND...: best wall time of `runs` runs; OUTPUT's size after.
measure() {
  local name=$1 output=$2 prepare=$3
  shift 3
  local best_w="" best_c=""
  for _ in $(seq "$runs"); do
    eval "$prepare"
    local t
    /usr/bin/time -o "$work/time" -f "%e %U %S" "$@" >/dev/null 2>&1 || { best_w="-"; best_c="-"; break; }
    t=$(tail -1 "$work/time")
    local w c
    w=$(awk '{ print $1 }' <<<"$t")
    c=$(awk '{ printf "%.2f", $2 + $3 }' <<<"$t")
    if [ -z "$w" ]; then best_w="-"; best_c="-"; break; fi
    if [ -z "$best_w" ] || awk -v a="$w" -v b="$best_w" 'BEGIN { exit !(a < b) }'; then best_w=$w; best_c=$c; fi
  done
  wall[$name]=$best_w
  cpu[$name]=$best_c
  size[$name]=$( [ -n "$output" ] && [ -f "$output" ] && stat -c %s "$output" || echo "-")
  printf "%-18s %12s %8s %8s\n" "$name" "${size[$name]}" "${wall[$name]}" "${cpu[$name]}"
}

tarball() { (cd "$corpus" && tar cf - --sort=name .); }
export -f tarball
export corpus

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }

# bench_peers TOOL...: installs the Debian packages of the peers that are missing (as root, with
# apt-get); a peer that cannot be had stays missing and its rows print "-".
bench_peers() {
  local missing=()
  for tool in "$@"; do command -v "$tool" >/dev/null || missing+=("$tool"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null 2>&1 ||
      echo "bench: could not install ${missing[*]}" >&2
  else
    echo "bench: missing ${missing[*]} (install them as root with apt-get)" >&2
  fi
}
