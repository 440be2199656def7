#!/usr/bin/env bash
# add-compare.sh — zup a at -m1, -m3 and -m5, solid and not, then zup x, beside tar piped into
# gzip -6, xz -6 and zstd -19 (and xz -d), all in one run on this machine.
#
#   bench/add/add-compare.sh CORPUS_DIR [BUILD_DIR]
#
# CORPUS_DIR is a corpus built by ../shared/bench/make-corpus.sh. BUILD_DIR (default build/)
# holds bin/zup. Prints one line per operation:
#
#   OPERATION  BYTES  WALL_S  CPU_S
#
# (archive size for packing, wall-clock and user+system seconds, best wall time of RUNS,
# default 3), checks that zup x gives the corpus back (diff -r), and then the goals of LZ
# packing: zup a -m3 -s no larger than 1.10 x tar+xz -6 and at least twice as fast; zup x at
# least 3 x as fast as xz -d. WORK=dir keeps the files there (default: a fresh directory under
# /tmp, removed). Benchmarks never fail anything: a missing tool prints "-".
set -uo pipefail

corpus=${1:?usage: add-compare.sh CORPUS_DIR [BUILD_DIR]}
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${2:-$here/build}" && pwd)
zup=$build/bin/zup
runs=${RUNS:-3}
# shellcheck source=bench/measure.sh
. "$(dirname "$0")/../measure.sh"
bench_setup add-compare
echo "add-compare: $corpus ($bytes bytes), best of $runs" >&2


printf "%-18s %12s %8s %8s\n" OPERATION BYTES WALL_S CPU_S
for level in 1 3 5; do
  measure "zup a -m$level" "$work/m$level.zup" "rm -f '$work/m$level.zup'" \
    sh -c "cd '$corpus' && '$zup' a -cfg- -inul -r -m$level '$work/m$level.zup' ."
  measure "zup a -m$level -s" "$work/s$level.zup" "rm -f '$work/s$level.zup'" \
    sh -c "cd '$corpus' && '$zup' a -cfg- -inul -r -s -m$level '$work/s$level.zup' ."
done
measure "tar | gzip -6" "$work/all.tar.gz" "" bash -c "tarball | gzip -6 > '$work/all.tar.gz'"
measure "tar | xz -6" "$work/all.tar.xz" "" bash -c "tarball | xz -6 -T1 > '$work/all.tar.xz'"
measure "tar | zstd -19" "$work/all.tar.zst" "" bash -c "tarball | zstd -q -19 -T1 > '$work/all.tar.zst'"
out=$work/out
measure "zup x (-m3 -s)" "" "rm -rf '$out'; mkdir -p '$out'" "$zup" x -cfg- -inul -y "$work/s3.zup" "$out/"
diff -r "$corpus" "$out" >/dev/null || echo "add-compare: zup x of the -m3 -s archive differs from the corpus" >&2
measure "xz -d" "" "" sh -c "xz -d -T1 -c '$work/all.tar.xz' > '$work/all.tar'"

echo
echo "goals (LZ only):"
echo "  size  zup a -m3 -s / tar+xz -6 : $(ratio "${size[zup a -m3 -s]}" "${size[tar | xz -6]}")  [<= 1.10]"
echo "  speed tar+xz -6 / zup a -m3 -s : $(ratio "${wall[tar | xz -6]}" "${wall[zup a -m3 -s]}")  [>= 2]"
echo "  speed xz -d / zup x            : $(ratio "${wall[xz -d]}" "${wall[zup x (-m3 -s)]}")  [>= 3]"
