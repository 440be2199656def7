#!/usr/bin/env bash
# volumes-compare.sh — zup a and zup x of the corpus as one archive and as volumes of 10 MB
# (-v10m), LZ at -m3 and stored (-m0), beside tar piped into split -b 10M, all in one run.
#
#   bench/volumes/volumes-compare.sh CORPUS_DIR [BUILD_DIR]
#
# CORPUS_DIR is a corpus built by ../shared/bench/make-corpus.sh. BUILD_DIR (default build/)
# holds bin/zup. Prints one line per operation:
#
#   OPERATION  BYTES  WALL_S  CPU_S
#
# (the archive's or the set's total size, wall-clock and user+system seconds, best wall time of
# RUNS, default 3), checks that zup x of each set gives the corpus back (diff -r), and then the
# goal: volumes cost at most 5% more time than one archive, packing and extracting. WORK=dir
# keeps the files there (default: a fresh directory under /tmp, removed). Benchmarks never fail
# anything: a missing tool prints "-".
set -uo pipefail

corpus=${1:?usage: volumes-compare.sh CORPUS_DIR [BUILD_DIR]}
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${2:-$here/build}" && pwd)
zup=$build/bin/zup
runs=${RUNS:-3}
# shellcheck source=bench/measure.sh
. "$(dirname "$0")/../measure.sh"
bench_setup volumes-compare
echo "volumes-compare: $corpus ($bytes bytes), best of $runs" >&2


printf "%-18s %12s %8s %8s\n" OPERATION BYTES WALL_S CPU_S
for m in 3 0; do
  one=$work/one$m
  vol=$work/vol$m
  measure "zup a -m$m" "$one/arc.zup" "rm -rf '$one'; mkdir -p '$one'" \
    sh -c "cd '$corpus' && '$zup' a -cfg- -inul -r -m$m '$one/arc.zup' ."
  measure "zup a -m$m -v10m" "" "rm -rf '$vol'; mkdir -p '$vol'" \
    sh -c "cd '$corpus' && '$zup' a -cfg- -inul -r -m$m -v10m '$vol/arc.zup' ."
  count=$(find "$vol" -name 'arc.*' | wc -l)
  total=$(cat "$vol"/arc.* | wc -c)
  echo "  ($count volumes, $total bytes)"
  out=$work/out
  first=$(find "$vol" -name 'arc.*' | sort | head -1)
  measure "zup x -m$m" "" "rm -rf '$out'; mkdir -p '$out'" "$zup" x -cfg- -inul -y "$one/arc.zup" "$out/"
  measure "zup x -m$m -v10m" "" "rm -rf '$out'; mkdir -p '$out'" "$zup" x -cfg- -inul -y "$first" "$out/"
  diff -r "$corpus" "$out" >/dev/null || echo "volumes-compare: zup x of the -m$m set differs from the corpus" >&2
done
measure "tar" "$work/all.tar" "" bash -c "tarball > '$work/all.tar'"
measure "tar | split 10M" "" "rm -rf '$work/split'; mkdir -p '$work/split'" \
  bash -c "tarball | split -b 10M - '$work/split/part.'"

echo
echo "goals (volumes / one archive, time):"
for m in 3 0; do
  echo "  zup a -m$m : $(ratio "${wall[zup a -m$m -v10m]}" "${wall[zup a -m$m]}")  [<= 1.05]"
  echo "  zup x -m$m : $(ratio "${wall[zup x -m$m -v10m]}" "${wall[zup x -m$m]}")  [<= 1.05]"
done
