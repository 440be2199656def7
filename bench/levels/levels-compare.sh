#!/usr/bin/env bash
# levels-compare.sh — the fast levels beside their peers, data that repeats itself at every
# level, and zup a under a processor mask, all in one run on this machine.
#
#   bench/levels/levels-compare.sh CORPUS_DIR [BUILD_DIR]
#
# BUILD_DIR (default build/) holds bin/zup and bench/zup-codec. Three tables:
#
# 1. The corpus as one tar stream, and the system's C header folder (/usr/include) as one:
#    zup's codec at levels 1, 2 and 3 as zup a packs (the level's data analysis, one thread),
#    beside gzip -6, gzip -1, zstd -3 and lz4: CPU seconds (user + system, the least of RUNS,
#    default 3) and ratio (packed / unpacked). Goals: level 1 takes no more CPU than gzip -6,
#    level 2 at least 1.5 x less than level 3.
# 2. Data that repeats itself, SIZE_MB (default 256) each: a run of one byte, periods of 2, 7
#    and 64 bytes, and a block of 1 MB repeated: MB/s (unpacked bytes per CPU second) of every
#    level on one thread. Goal: 300 MB/s.
# 3. zup a -m3 of /usr/include under taskset with 1, 2 and 4 processors, without -mt (its
#    threads follow the mask) and with -mt4: wall seconds and peak resident memory (MB).
#
# The peers come from Debian (apt-get, as root) when they are missing. WORK=dir keeps the files
# there (default: a fresh directory under /tmp, removed). Benchmarks never fail anything: a
# missing tool prints "-".
set -uo pipefail

corpus=${1:?usage: levels-compare.sh CORPUS_DIR [BUILD_DIR]}
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${2:-$here/build}" && pwd)
zup=$build/bin/zup
codec=$build/bench/zup-codec
runs=${RUNS:-3}
size_mb=${SIZE_MB:-256}
headers=${HEADERS:-/usr/include}
# shellcheck source=bench/measure.sh
. "$(dirname "$0")/../measure.sh"
bench_setup levels-compare
bench_peers gzip zstd lz4
[ -x "$codec" ] || { echo "levels-compare: $codec not found (build the benchmarks first)" >&2; exit 1; }
echo "levels-compare: $corpus ($bytes bytes), $headers, best of $runs" >&2
echo "load before: $(uptime)"

# best NAME OUTPUT PREPARE COMMAND...: the least CPU time of `runs` runs, with that run's wall
# time and peak memory; OUTPUT's size after.
declare -A bcpu bwall brss bsize
best() {
  local name=$1 output=$2 prepare=$3
  shift 3
  local c="" w="" m=""
  for _ in $(seq "$runs"); do
    eval "$prepare"
    if ! /usr/bin/time -o "$work/time" -f "%e %U %S %M" "$@" >/dev/null 2>&1; then c="-"; w="-"; m="-"; break; fi
    local t rc
    t=$(tail -1 "$work/time")
    rc=$(awk '{ printf "%.2f", $2 + $3 }' <<<"$t")
    if [ -z "$c" ] || awk -v a="$rc" -v b="$c" 'BEGIN { exit !(a < b) }'; then
      c=$rc
      w=$(awk '{ print $1 }' <<<"$t")
      m=$(awk '{ printf "%.0f", $4 / 1024 }' <<<"$t")
    fi
  done
  bcpu[$name]=$c
  bwall[$name]=$w
  brss[$name]=$m
  bsize[$name]=$( [ -n "$output" ] && [ -f "$output" ] && stat -c %s "$output" || echo "-")
}

(cd "$corpus" && tar cf - --sort=name .) > "$work/corpus.tar"
tar cf - --sort=name -C "$(dirname "$headers")" "$(basename "$headers")" > "$work/headers.tar" 2>/dev/null

echo
echo "1. one stream, one thread"
printf "%-10s %-10s %12s %8s %7s\n" INPUT TOOL BYTES CPU_S RATIO
for input in corpus headers; do
  in="$work/$input.tar"
  total=$(stat -c %s "$in")
  for level in 1 2 3; do
    best "$input zup-m$level" "$work/out" "" "$codec" c "$level" 4096 "$in" "$work/out" analysis
  done
  best "$input gzip-6" "$work/out" "" sh -c "gzip -6 -c '$in' > '$work/out'"
  best "$input gzip-1" "$work/out" "" sh -c "gzip -1 -c '$in' > '$work/out'"
  best "$input zstd-3" "$work/out" "" sh -c "zstd -q -3 -T1 -c '$in' > '$work/out'"
  best "$input lz4" "$work/out" "" sh -c "lz4 -q -c '$in' > '$work/out'"
  for tool in zup-m1 zup-m2 zup-m3 gzip-6 gzip-1 zstd-3 lz4; do
    n="$input $tool"
    printf "%-10s %-10s %12s %8s %7s\n" "$input" "$tool" "${bsize[$n]}" "${bcpu[$n]}" \
      "$(ratio "${bsize[$n]}" "$total")"
  done
  echo "  goals: gzip-6 / zup-m1 CPU $(ratio "${bcpu[$input gzip-6]}" "${bcpu[$input zup-m1]}") [>= 1]," \
       "zup-m3 / zup-m2 CPU $(ratio "${bcpu[$input zup-m3]}" "${bcpu[$input zup-m2]}") [>= 1.5]"
done
rm -f "$work/out"

echo
echo "2. data that repeats itself, $size_mb MB each, one thread: MB/s [goal >= 300]"
python3 - "$work" "$size_mb" <<'PYEOF'
import os, random, sys
work, n = sys.argv[1], int(sys.argv[2]) << 20
rng = random.Random(1)
def write(name, block):
    with open(os.path.join(work, name), "wb") as f:
        reps = (1 << 24) // len(block) + 1
        piece = (block * reps)[:(1 << 24) // len(block) * len(block)]
        left = n
        while left > 0:
            f.write(piece[:left])
            left -= min(left, len(piece))
write("run", b"\0")
for p in (2, 7, 64):
    write("period%d" % p, bytes(rng.randrange(256) for _ in range(p)))
write("block1m", bytes(rng.randrange(256) for _ in range(1 << 20)))
PYEOF
printf "%-10s" INPUT
for level in 1 2 3 4 5; do printf " %8s" "-m$level"; done
echo
for input in run period2 period7 period64 block1m; do
  printf "%-10s" "$input"
  for level in 1 2 3 4 5; do
    best "$input $level" "" "" "$codec" c "$level" 4096 "$work/$input" "$work/out" analysis
    printf " %8s" "$(awk -v s="$size_mb" -v c="${bcpu[$input $level]}" 'BEGIN { if (c == "-" || c == 0) print "-"; else printf "%.0f", s / c }')"
  done
  echo
  rm -f "$work/$input" "$work/out"
done

echo
echo "3. zup a -m3 of $headers under taskset: wall seconds, peak MB"
printf "%-12s %10s %8s %10s %8s\n" PROCESSORS DEFAULT_S PEAK_MB MT4_S PEAK_MB
for cpus in 1 2 4; do
  mask="0-$((cpus - 1))"
  for mt in "" "-mt4"; do
    best "mask $cpus $mt" "$work/h.zup" "rm -f '$work/h.zup'" \
      taskset -c "$mask" "$zup" a -cfg- -inul -m3 $mt -r "$work/h.zup" "$headers"
  done
  printf "%-12s %10s %8s %10s %8s\n" "$cpus" "${bwall[mask $cpus ]}" "${brss[mask $cpus ]}" \
    "${bwall[mask $cpus -mt4]}" "${brss[mask $cpus -mt4]}"
done
rm -f "$work/h.zup"
echo "load after:  $(uptime)"
