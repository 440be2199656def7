#!/usr/bin/env bash
# edit-compare.sh — zup d of one file from a solid archive of the corpus, and zup i over that
# archive, each beside zup t of the same archive in the same run.
#
#   bench/edit/edit-compare.sh CORPUS_DIR [BUILD_DIR]
#
# CORPUS_DIR is a corpus built by make-corpus.sh. BUILD_DIR (default build/) holds bin/zup.
# The whole corpus is packed once into a solid archive (zup a -s -m3); then timed, best of
# RUNS (default 3):
#   zup t           decode every file and check its CRC: the pipeline find runs on
#   zup i=<absent>  find a string that no file holds: every byte is searched
#   zup i=<word>    find a word most text files hold (found early, the rest still decoded)
#   zup ih=<hex>    the absent string as hexadecimal bytes
#   zup d           delete the first file of a copy of the archive (the rest is repacked)
# Prints one line per operation (NAME SIZE WALL CPU; sizes in bytes, times in seconds), then
# the ratios to zup t and the goal: find at most 1.1x the time of test.
# WORK=dir keeps the files there (default: a fresh directory under /tmp, removed).
# Benchmarks never fail anything: a failing command prints "-".
set -uo pipefail

corpus=${1:?usage: edit-compare.sh CORPUS_DIR [BUILD_DIR]}
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$here/build}
zup=$build/bin/zup
runs=${RUNS:-3}
# shellcheck source=bench/measure.sh
. "$(dirname "$0")/../measure.sh"
bench_setup edit-compare

echo "edit-compare: packing $corpus ($bytes bytes) into a solid archive" >&2
(cd "$corpus" && "$zup" a -cfg- -inul -s -m3 -r "$work/arc.zup" .) || { echo "edit-compare: zup a failed" >&2; exit 1; }
first=$("$zup" vb -cfg- "$work/arc.zup" | head -1)
absent=zupfindsabsentstring
absentHex=$(printf '%s' "$absent" | od -An -tx1 | tr -d ' \n')

printf "%-18s %12s %8s %8s\n" OPERATION SIZE WALL CPU
measure "zup t" "" "" "$zup" t -cfg- -inul "$work/arc.zup"
measure "zup i absent" "" "" "$zup" i="$absent" -cfg- -inul "$work/arc.zup"
measure "zup i word" "" "" "$zup" i=the -cfg- -inul "$work/arc.zup"
measure "zup ih absent" "" "" "$zup" ih="$absentHex" -cfg- -inul "$work/arc.zup"
measure "zup d one file" "$work/d.zup" "cp '$work/arc.zup' '$work/d.zup'" \
  "$zup" d -cfg- -inul "$work/d.zup" "$first"
"$zup" t -cfg- -inul "$work/d.zup" || echo "edit-compare: the archive after d does not test" >&2

echo
echo "wall time against zup t of the same archive (goal in brackets):"
echo "  zup i absent  : $(ratio "${wall[zup i absent]}" "${wall[zup t]}")  [<= 1.1]"
echo "  zup i word    : $(ratio "${wall[zup i word]}" "${wall[zup t]}")  [<= 1.1]"
echo "  zup ih absent : $(ratio "${wall[zup ih absent]}" "${wall[zup t]}")  [<= 1.1]"
echo "  zup d         : $(ratio "${wall[zup d one file]}" "${wall[zup t]}")"
