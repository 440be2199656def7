#!/usr/bin/env bash
# codec-compare.sh — zup's LZ codec side by side with gzip, bzip2, xz and zstd.
#
#   bench/codec-compare.sh CORPUS_DIR [ZUP_CODEC]
#
# CORPUS_DIR is a corpus built by make-corpus.sh (one subdirectory per category). Every input is
# compressed and decompressed by every tool, in one run, on this machine: the whole corpus as one
# tar (a solid stream, input "all") and each category as a tar of its own. The round trip is
# checked with cmp. ZUP_CODEC is the zup-codec program (bench/codec/), by default the one in
# build/bench. Prints one line per tool, level and input:
#
#   TOOL LEVEL INPUT BYTES_IN BYTES_OUT COMPRESS_S DECOMPRESS_S COMPRESS_WALL_S
#
# then a table against xz -6 (BASE=tool:level for another) for each input: size (BYTES_OUT / the
# base's, lower is better), compression and decompression speed (the base's time / the tool's
# time, higher is faster), the ratio BYTES_IN / BYTES_OUT and both speeds in MB/s.
# Times are CPU seconds (user + system) unless CLOCK=wall; COMPRESS_WALL_S (and the table's
# C_WALL_S) is the elapsed time of the compression, where threads show.
#
# Environment: INPUTS="all text ..." limits the inputs; TOOLS="zup:1 zup:3 xz:6 ..." the tools;
# WORK=dir keeps the temporary files there (default: a fresh directory under /tmp, removed).
# zup:N is LZ alone (no data analysis) at level N. Tool "zupt" is zup at level 5 with PPM forced
# for the whole stream; its level is ORDER:MB (zupt:8:25) or "ppm" for the level's own order and
# memory. Tool "zupb" is another zup-codec build named by ZUP_BASELINE (an earlier encoder, to
# measure a change in one run). Tool "zupm" is zup LZ alone on its extra threads (tables
# filled and matches searched ahead of the parse, blocks coded beside it; same output as "zup"). Tools "xzt" and "zstdt" are xz and zstd with -T0 (every core).
# Threaded tools are timed in CPU seconds like the rest; CLOCK=wall shows what the threads gain.
# Benchmarks never fail anything: a tool that is missing or fails prints "-" fields.
set -uo pipefail

corpus=${1:?usage: codec-compare.sh CORPUS_DIR [ZUP_CODEC]}
here=$(cd "$(dirname "$0")/.." && pwd)
zup=${2:-$here/build/bench/zup-codec}
[ -d "$corpus" ] || { echo "codec-compare: no corpus directory $corpus" >&2; exit 1; }
[ -x "$zup" ] || echo "codec-compare: $zup not found; zup lines will show '-'" >&2

work=${WORK:-}
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/codec-compare.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

categories=$(cd "$corpus" && for d in */; do [ -d "$d" ] && echo "${d%/}"; done)
inputs=${INPUTS:-all $categories}
tools=${TOOLS:-zup:1 zup:3 zupm:3 zup:5 gzip:9 bzip2:9 xz:6 xzt:6 zstd:19 zstdt:19}

# Inputs as tar files with a fixed order, so every run sees the same bytes.
for input in $inputs; do
  if [ "$input" = all ]; then
    (cd "$corpus" && tar cf "$work/all.tar" --sort=name --mtime=@0 --owner=0 --group=0 $categories)
  else
    (cd "$corpus" && tar cf "$work/$input.tar" --sort=name --mtime=@0 --owner=0 --group=0 "$input")
  fi
done

# Seconds are CPU seconds (user + system) of the tool's process: on a machine shared with other
# work they vary far less than wall-clock time. CLOCK=wall measures elapsed time instead.
# The elapsed time goes to "$out.wall" as well.
timed() {
  local out=$1
  shift
  /usr/bin/time -f "%U %S %e" -o "$work/time" "$@" || return 1
  if [ "${CLOCK:-cpu}" = wall ]; then
    awk '{ printf "%.3f", $3 }' "$work/time" >"$out"
  else
    awk '{ printf "%.3f", $1 + $2 }' "$work/time" >"$out"
  fi
  awk '{ printf "%.3f", $3 }' "$work/time" >"$out.wall"
}

# compress TOOL LEVEL IN OUT / decompress TOOL IN OUT (run under /usr/bin/time as "bash -c")
compress() {
  case $1 in
    zup) "$zup" c "$2" 4096 "$3" "$4" ;;
    zupm) "$zup" c "$2" 4096 "$3" "$4" t2 ;;
    zupt) "$zup" c 5 4096 "$3" "$4" "$2" ;;
    zupb) "$ZUP_BASELINE" c "$2" 4096 "$3" "$4" ;;
    gzip | bzip2 | xz) "$1" "-$2" -c <"$3" >"$4" ;;
    xzt) xz -"$2" -T0 -c <"$3" >"$4" ;;
    zstd) zstd -q -"$2" -c <"$3" >"$4" ;;
    zstdt) zstd -q -T0 -"$2" -c <"$3" >"$4" ;;
    *) return 1 ;;
  esac
}
decompress() {
  case $1 in
    zup | zupm | zupt | zupb) "$zup" d "$2" "$3" ;;
    gzip | bzip2 | xz) "$1" -d -c <"$2" >"$3" ;;
    xzt) xz -d -c <"$2" >"$3" ;;
    zstd | zstdt) zstd -q -d -c <"$2" >"$3" ;;
    *) return 1 ;;
  esac
}

export zup ZUP_BASELINE=${ZUP_BASELINE:-}
export -f compress decompress

results=$work/results.txt
: >"$results"
echo "TOOL LEVEL INPUT BYTES_IN BYTES_OUT COMPRESS_S DECOMPRESS_S COMPRESS_WALL_S"
for input in $inputs; do
  src=$work/$input.tar
  bytes_in=$(stat -c %s "$src")
  for entry in $tools; do
    tool=${entry%%:*}
    level=${entry#*:}
    packed=$work/packed.$tool
    unpacked=$work/unpacked
    line="$tool $level $input $bytes_in - - - -"
    if timed "$work/ct" bash -c 'compress "$@"' _ "$tool" "$level" "$src" "$packed" 2>/dev/null; then
      if timed "$work/dt" bash -c 'decompress "$@"' _ "$tool" "$packed" "$unpacked" 2>/dev/null && cmp -s "$src" "$unpacked"; then
        line="$tool $level $input $bytes_in $(stat -c %s "$packed") $(cat "$work/ct") $(cat "$work/dt") $(cat "$work/ct.wall")"
      else
        echo "codec-compare: $tool -$level did not restore $input" >&2
      fi
    fi
    rm -f "$packed" "$unpacked"
    echo "$line"
    echo "$line" >>"$results"
  done
done

base=${BASE:-xz:6}
echo
echo "Against $base (size: BYTES_OUT / its; compress and decompress: its time / the tool's time)"
awk -v base="$base" '
  { key = $1 ":" $2; in_bytes[$3] = $4; out[key, $3] = $5; ct[key, $3] = $6; dt[key, $3] = $7; cw[key, $3] = $8
    if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    if (!($3 in seenin)) { seenin[$3] = 1; ins[++m] = $3 } }
  function ratio(a, b) { return (a == "-" || b == "-" || b + 0 == 0) ? "-" : sprintf("%.2f", a / b) }
  function speed(bytes, s) { return (s == "-" || s + 0 == 0) ? "-" : sprintf("%.2f", bytes / 1048576 / s) }
  END {
    printf "%-12s %-12s %8s %10s %10s %8s %8s %8s %9s\n", "TOOL", "INPUT", "SIZE", "COMPRESS", "DECOMPRESS",
           "RATIO", "C_MB/S", "D_MB/S", "C_WALL_S"
    for (j = 1; j <= m; j++) {
      in_ = ins[j]
      for (i = 1; i <= n; i++) {
        k = order[i]
        printf "%-12s %-12s %8s %10s %10s %8s %8s %8s %9s\n", k, in_, ratio(out[k, in_], out[base, in_]),
               ratio(ct[base, in_], ct[k, in_]), ratio(dt[base, in_], dt[k, in_]),
               (out[k, in_] == "-" ? "-" : sprintf("%.3f", in_bytes[in_] / out[k, in_])),
               speed(in_bytes[in_], ct[k, in_]), speed(in_bytes[in_], dt[k, in_]), cw[k, in_]
      }
    }
  }' "$results"
