#!/usr/bin/env bash
# extract-compare.sh — zup t and zup x of a corpus archive beside xz -d, tar x and cat.
#
#   bench/extract/extract-compare.sh CORPUS_DIR [BUILD_DIR]
#
# CORPUS_DIR is a corpus built by make-corpus.sh. BUILD_DIR (default build/) holds bin/zup and
# bench/zup-bench-archive. In one run, on this machine, the whole corpus is made into:
#   - lz.zup      LZ data, solid (zup-bench-archive --solid --level 3)
#   - stored.zup  stored data
#   - all.tar and all.tar.xz (xz -6)
# and then timed:
#   zup t / zup x of lz.zup       against  xz -d of all.tar.xz (into a file)
#   zup t / zup x of stored.zup   against  cat all.tar into a file, tar x of all.tar, and
#                                 the corpus's bytes written into the same files: cp of each
#                                 file (xargs hands many files to one cp, so process starts do
#                                 not dominate), cp -r, and a tar pipe (tar c | tar x); both cp
#                                 keep modes and times, as zup x does
# Every extraction is checked against the corpus (diff -r). Prints one line per operation:
#
#   OPERATION SECONDS MB_PER_S
#
# then the goals: zup t and zup x of LZ data at least 3x as fast as xz -d; zup x of stored data
# at least half the speed of cat of the same bytes into files, read as cp of each file (the
# same files opened, read, made and written, without a process start per file). Times are wall-clock seconds, best of RUNS (default 3).
# WORK=dir keeps the files there (default: a fresh directory under /tmp, removed).
# Benchmarks never fail anything: a missing tool prints "-".
set -uo pipefail

corpus=${1:?usage: extract-compare.sh CORPUS_DIR [BUILD_DIR]}
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$here/build}
zup=$build/bin/zup
maker=$build/bench/zup-bench-archive
runs=${RUNS:-3}
[ -x "$maker" ] || { echo "extract-compare: $maker not found (build the benchmarks)" >&2; exit 1; }
# shellcheck source=bench/measure.sh
. "$(dirname "$0")/../measure.sh"
bench_setup extract-compare

echo "extract-compare: preparing archives of $corpus ($bytes bytes)" >&2
"$maker" --solid --level 3 "$corpus" "$work/lz.zup" || exit 1
"$maker" --stored "$corpus" "$work/stored.zup" || exit 1
(cd "$corpus" && tar cf "$work/all.tar" --sort=name .) || exit 1
xz -6 -T1 -k -c "$work/all.tar" >"$work/all.tar.xz" || exit 1

# best SECONDS of `runs` runs of "$@", after `prepare` (a shell snippet) before each run.
best() {
  local prepare=$1
  shift
  local best_s=""
  for _ in $(seq "$runs"); do
    eval "$prepare"
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "-"; return; }
    t1=$(date +%s.%N)
    best_s=$(awk -v a="$t0" -v b="$t1" -v best="$best_s" 'BEGIN { s = b - a; if (best == "" || s < best) best = s; printf "%.3f", best }')
  done
  echo "$best_s"
}

declare -A secs
run() {
  local name=$1 prepare=$2
  shift 2
  secs[$name]=$(best "$prepare" "$@")
  awk -v n="$name" -v s="${secs[$name]}" -v b="$bytes" \
    'BEGIN { if (s == "-" || s == 0) printf "%-22s %8s %8s\n", n, s, "-"; else printf "%-22s %8.3f %8.1f\n", n, s, b / s / 1e6 }'
}

out=$work/out
clean="rm -rf '$out' '$work/file'; mkdir -p '$out'; sync"
printf "%-22s %8s %8s\n" OPERATION SECONDS MB_PER_S
run "xz -d" "$clean" sh -c "xz -d -T1 -c '$work/all.tar.xz' > '$work/file'"
run "cat" "$clean" sh -c "cat '$work/all.tar' > '$work/file'"
run "tar x" "$clean" tar xf "$work/all.tar" -C "$out"
run "cp each file" "$clean" sh -c "cd '$corpus' && find . -type f -print0 | xargs -0 cp --parents --preserve=mode,timestamps -t '$out'"
run "cp -r" "$clean" cp -r --preserve=mode,timestamps "$corpus/." "$out/"
run "tar pipe" "$clean" sh -c "tar cf - -C '$corpus' . | tar xf - -C '$out'"
run "zup t lz" "" "$zup" t -cfg- -inul "$work/lz.zup"
run "zup x lz" "$clean" "$zup" x -cfg- -inul -o+ "$work/lz.zup" "$out/"
diff -r "$corpus" "$out" >/dev/null || echo "extract-compare: zup x of lz.zup differs from the corpus" >&2
run "zup t stored" "" "$zup" t -cfg- -inul "$work/stored.zup"
run "zup x stored" "$clean" "$zup" x -cfg- -inul -o+ "$work/stored.zup" "$out/"
diff -r "$corpus" "$out" >/dev/null || echo "extract-compare: zup x of stored.zup differs from the corpus" >&2

echo
echo "speed against its peer (peer's time / zup's time; goal in brackets):"
echo "  zup t lz     vs xz -d : $(ratio "${secs[xz -d]}" "${secs[zup t lz]}")  [>= 3]"
echo "  zup x lz     vs xz -d : $(ratio "${secs[xz -d]}" "${secs[zup x lz]}")  [>= 3]"
echo "  zup x stored vs cat   : $(ratio "${secs[cat]}" "${secs[zup x stored]}")  [>= 0.5]"
echo "  zup x stored vs tar x : $(ratio "${secs[tar x]}" "${secs[zup x stored]}")"
echo "  zup x stored vs cp each file : $(ratio "${secs[cp each file]}" "${secs[zup x stored]}")  [>= 0.5]"
echo "  zup x stored vs cp -r        : $(ratio "${secs[cp -r]}" "${secs[zup x stored]}")"
echo "  zup x stored vs tar pipe     : $(ratio "${secs[tar pipe]}" "${secs[zup x stored]}")"
