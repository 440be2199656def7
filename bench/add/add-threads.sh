#!/usr/bin/env bash
# add-threads.sh — zup a -m3, non-solid and solid, on one thread (-mt1) and on every core,
# beside tar piped into xz -6 and zstd -19, each on one thread and on every core (-T0), all in
# one run on this machine.
#
#   bench/add/add-threads.sh CORPUS_DIR [BUILD_DIR]
#
# BUILD_DIR (default build/) holds bin/zup. Prints one line per operation:
#
#   OPERATION  BYTES  WALL_S  CPU_S
#
# (archive size, wall-clock and user+system seconds, best wall time of RUNS, default 3), the
# machine's load before and after, and then the goals of packing on every core, in wall time:
# non-solid on every core at least 1.8 x as fast as on one thread, solid at least 1.3 x, and
# solid on every core at least 4.5 x as fast as tar+xz -6. The archives made with -mt1 and
# on every core must be the same byte for byte; a difference is reported. WORK=dir keeps the
# files there (default: a fresh directory under /tmp, removed). Benchmarks never fail
# anything: a missing tool prints "-".
set -uo pipefail

corpus=${1:?usage: add-threads.sh CORPUS_DIR [BUILD_DIR]}
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${2:-$here/build}" && pwd)
zup=$build/bin/zup
runs=${RUNS:-3}
cores=$(nproc)
# shellcheck source=bench/measure.sh
. "$(dirname "$0")/../measure.sh"
bench_setup add-threads
echo "add-threads: $corpus ($bytes bytes), $cores cores, best of $runs" >&2
echo "load before: $(uptime)"


printf "%-18s %12s %8s %8s\n" OPERATION BYTES WALL_S CPU_S
for mode in "" "-s"; do
  for threads in 1 "$cores"; do
    name="zup a -m3${mode:+ $mode} -mt$threads"
    file="$work/m3${mode}-mt$threads.zup"
    measure "$name" "$file" "rm -f '$file'" \
      sh -c "cd '$corpus' && '$zup' a -cfg- -inul -r -m3 $mode -mt$threads '$file' ."
  done
  cmp -s "$work/m3${mode}-mt1.zup" "$work/m3${mode}-mt$cores.zup" ||
    echo "add-threads: zup a -m3 $mode: the archives of -mt1 and -mt$cores differ" >&2
done
measure "tar | xz -6" "$work/all.tar.xz" "" bash -c "tarball | xz -6 -T1 > '$work/all.tar.xz'"
measure "tar | xz -6 -T0" "$work/all-t0.tar.xz" "" bash -c "tarball | xz -6 -T0 > '$work/all-t0.tar.xz'"
measure "tar | zstd -19" "$work/all.tar.zst" "" bash -c "tarball | zstd -q -19 -T1 > '$work/all.tar.zst'"
measure "tar | zstd -19 -T0" "$work/all-t0.tar.zst" "" bash -c "tarball | zstd -q -19 -T0 > '$work/all-t0.tar.zst'"
echo "load after:  $(uptime)"

echo
echo "goals (wall time, $cores cores):"
echo "  non-solid -mt1 / -mt$cores          : $(ratio "${wall[zup a -m3 -mt1]}" "${wall[zup a -m3 -mt$cores]}")  [>= 1.8]"
echo "  solid -mt1 / -mt$cores              : $(ratio "${wall[zup a -m3 -s -mt1]}" "${wall[zup a -m3 -s -mt$cores]}")  [>= 1.3]"
echo "  tar+xz -6 / zup a -m3 -s -mt$cores : $(ratio "${wall[tar | xz -6]}" "${wall[zup a -m3 -s -mt$cores]}")  [>= 4.5]"
