#!/usr/bin/env bash
# solid-append.sh — appending to a solid archive and extracting stored data, all in one run on
# this machine:
#   - zup a -s -m5 of the corpus (creating the archive), zup t of it, and zup a -s of one 10 KB
#     file onto it (the old stream is decoded once and continued, not packed again);
#   - zup x of a stored (-m0) archive of the corpus, beside cat of the same bytes into one file
#     and cp -r of the corpus (the same files).
#
#   bench/add/solid-append.sh CORPUS_DIR [BUILD_DIR]
#
# CORPUS_DIR is a corpus built by ../shared/bench/make-corpus.sh. BUILD_DIR (default build/)
# holds bin/zup. Prints one line per operation:
#
#   OPERATION  BYTES  WALL_S  CPU_S
#
# (archive size where there is one, wall-clock and user+system seconds, best wall time of RUNS,
# default 3), checks that the appended archive tests and that zup x of the stored archive gives
# the corpus back (diff -r), and then the goals: the append at most 1.2 x the time of zup t of
# the archive; zup x of stored data at least half the speed of cat. WORK=dir keeps the files
# there (default: a fresh directory under /tmp, removed). Benchmarks never fail anything.
set -uo pipefail

corpus=${1:?usage: solid-append.sh CORPUS_DIR [BUILD_DIR]}
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${2:-$here/build}" && pwd)
zup=$build/bin/zup
runs=${RUNS:-3}
# shellcheck source=bench/measure.sh
. "$(dirname "$0")/../measure.sh"
bench_setup solid-append
echo "solid-append: $corpus ($bytes bytes), best of $runs" >&2

head -c 10240 "$corpus/$(cd "$corpus" && find . -type f -name '*.txt' | sort | head -1)" >"$work/new.txt"

printf "%-18s %12s %8s %8s\n" OPERATION BYTES WALL_S CPU_S
measure "zup a -s -m5" "$work/solid.zup" "rm -f '$work/solid.zup'" \
  sh -c "cd '$corpus' && '$zup' a -cfg- -inul -r -s -m5 '$work/solid.zup' ."
measure "zup t" "" "" "$zup" t -cfg- -inul "$work/solid.zup"
measure "zup a -s 10 KB" "$work/appended.zup" "cp '$work/solid.zup' '$work/appended.zup'" \
  sh -c "cd '$work' && '$zup' a -cfg- -inul -s -m5 appended.zup new.txt"
"$zup" t -cfg- -inul "$work/appended.zup" || echo "solid-append: the appended archive does not test" >&2

measure "zup a -m0" "$work/stored.zup" "rm -f '$work/stored.zup'" \
  sh -c "cd '$corpus' && '$zup' a -cfg- -inul -r -m0 '$work/stored.zup' ."
(cd "$corpus" && tar cf "$work/all.tar" --sort=name .)
out=$work/out
clean="rm -rf '$out' '$work/file'; mkdir -p '$out'; sync"
measure "cat" "" "$clean" sh -c "cat '$work/all.tar' > '$work/file'"
measure "cp -r" "" "rm -rf '$out'; sync" cp -r "$corpus" "$out"
measure "zup x stored" "" "$clean" "$zup" x -cfg- -inul -o+ "$work/stored.zup" "$out/"
diff -r "$corpus" "$out" >/dev/null || echo "solid-append: zup x of the stored archive differs from the corpus" >&2

echo
echo "goals:"
echo "  append / zup t          : $(ratio "${wall[zup a -s 10 KB]}" "${wall[zup t]}")  [<= 1.2]"
echo "  append / create         : $(ratio "${wall[zup a -s 10 KB]}" "${wall[zup a -s -m5]}")"
echo "  zup x stored vs cat     : $(ratio "${wall[cat]}" "${wall[zup x stored]}")  [>= 0.5]"
echo "  zup x stored vs cp -r   : $(ratio "${wall[cp -r]}" "${wall[zup x stored]}")"
