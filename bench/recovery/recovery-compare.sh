#!/usr/bin/env bash
# recovery-compare.sh — zup's recovery record and recovery volumes beside par2 (a recovery tool
# of another format, from Debian; installed here when missing).
#
#   bench/recovery/recovery-compare.sh [BUILD_DIR]
#
# BUILD_DIR (default build/) holds bin/zup. In one run, in WORK (default: a fresh directory
# under /tmp, removed at the end; it needs about 5 GB):
#   rr    zup rr (1%) of a 1 GB archive of stored random data  beside  par2 create -r1 of it
#   rv    zup rv10% of a set of ten 100 MB volumes             beside  par2 create -r10 of them
#   rc    zup rc with one of those volumes lost                beside  par2 repair of the same loss
# Each rebuilt volume is compared with the original. Prints one line per operation:
#
#   OPERATION SECONDS MB_PER_S PEAK_RSS_KB
#
# then the goals: rr at least 1 GB/s, rv at least 3x as fast as par2 create -r10, rc at least
# as fast as par2 repair. The lost volume is the last one, which par2's 10% can rebuild too.
# Times are wall-clock seconds after a sync, zup's the best of RUNS (default 3), par2's of one
# run (each takes about a minute). Benchmarks never fail anything: a missing tool or a failed
# run prints "-".
set -uo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
zup=$build/bin/zup
runs=${RUNS:-3}
[ -x "$zup" ] || { echo "recovery-compare: $zup not found (build zup first)" >&2; exit 1; }
if ! command -v par2 >/dev/null 2>&1; then
  echo "recovery-compare: installing par2" >&2
  apt-get install -y -q par2 >/dev/null 2>&1 || echo "recovery-compare: par2 could not be installed" >&2
fi
work=${WORK:-}
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/recovery-compare.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
cd "$work" || exit 1

declare -A secs rss
# best NAME BYTES RUNS PREPARE COMMAND...: best wall time and its peak RSS over RUNS runs,
# after PREPARE (a shell snippet) and a sync before each run; prints the operation's line.
best() {
  local name=$1 bytes=$2 count=$3 prepare=$4
  shift 4
  local best_s="" best_m=""
  for _ in $(seq "$count"); do
    eval "$prepare"
    sync
    if ! /usr/bin/time -o time.txt -f "%e %M" "$@" >/dev/null 2>&1; then best_s="-"; best_m="-"; break; fi
    read -r s m <time.txt
    if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then best_s=$s; best_m=$m; fi
  done
  secs[$name]=$best_s
  rss[$name]=$best_m
  local rate="-"
  [ "$best_s" != "-" ] && rate=$(awk -v b="$bytes" -v s="$best_s" 'BEGIN { if (s > 0) printf "%.0f", b / s / 1e6; else print "-" }')
  printf "%-22s %8s %8s %12s\n" "$name" "$best_s" "$rate" "$best_m"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }

echo "recovery-compare: preparing 1 GB of random data" >&2
head -c 1000000000 /dev/urandom >data.bin || exit 1
"$zup" a -cfg- -idq -m0 one.zup data.bin >/dev/null || exit 1
one=$(stat -c %s one.zup)

printf "%-22s %8s %8s %12s\n" OPERATION SECONDS MB_PER_S PEAK_RSS_KB
best "zup rr 1%" "$one" "$runs" "" "$zup" rr -cfg- -idq one.zup
best "par2 create -r1" "$one" 1 "rm -f one.par2 one.vol*.par2" par2 create -q -q -r1 one.par2 one.zup

echo "recovery-compare: preparing ten 100 MB volumes" >&2
rm -f one.zup one.par2 one.vol*.par2
head -c 990000000 data.bin >set.bin && rm -f data.bin
"$zup" a -cfg- -idq -m0 -v100000 set.zup set.bin >/dev/null || exit 1
rm -f set.bin
volumes=(set.part*.zup)
total=$(cat "${volumes[@]}" | wc -c)
echo "recovery-compare: ${#volumes[@]} volumes, $total bytes" >&2
best "zup rv 10%" "$total" "$runs" "rm -f set.part*.rev" "$zup" rv10% -cfg- -idq -o+ "${volumes[0]}"
best "par2 create -r10" "$total" 1 "rm -f set.par2 set.vol*.par2" par2 create -q -q -r10 set.par2 "${volumes[@]}"

lost=${volumes[${#volumes[@]}-1]}
cp "$lost" original.vol
best "zup rc (1 lost)" "$total" "$runs" "rm -f $lost" "$zup" rc -cfg- -idq "${volumes[0]}"
cmp -s "$lost" original.vol || echo "recovery-compare: zup rc did not rebuild $lost byte for byte" >&2
best "par2 repair (1 lost)" "$total" 1 "rm -f $lost" par2 repair -q -q set.par2
cmp -s "$lost" original.vol || echo "recovery-compare: par2 repair did not rebuild $lost" >&2

echo
echo "goals:"
rr=${secs["zup rr 1%"]}
echo "  zup rr at least 1 GB/s:                  $(awk -v b="$one" -v s="$rr" 'BEGIN { if (s == "-" || s == 0) print "-"; else printf "%.2f GB/s", b / s / 1e9 }')"
echo "  zup rv at least 3x par2 create -r10:     $(ratio "${secs["par2 create -r10"]}" "${secs["zup rv 10%"]}")x"
echo "  zup rc at least as fast as par2 repair:  $(ratio "${secs["par2 repair (1 lost)"]}" "${secs["zup rc (1 lost)"]}")x"
