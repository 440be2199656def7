#!/usr/bin/env bash
# filters-compare.sh — zup's codec at -m5 (filters and analysis on) beside the best peer of each
# corpus category, in one run on this machine.
#
#   bench/filters/filters-compare.sh CORPUS_DIR [ZUP_CODEC]
#
# CORPUS_DIR is a corpus built by make-corpus.sh. Each category is packed as one tar (a solid
# stream), and so is the whole corpus ("all"). Peers: xz -9e with and without its x86 filter on
# executables, bzip2 -9 on images, xz -9e on audio, text and the whole corpus. zup's round trip
# is checked with cmp. Prints one line per tool and input:
#
#   TOOL INPUT BYTES_IN BYTES_OUT RATIO
#
# where RATIO = BYTES_IN / BYTES_OUT (higher is better). INPUTS="exe image ..." limits the inputs.
# Benchmarks never fail anything: a tool that fails prints "-".
set -uo pipefail
corpus=${1:?usage: filters-compare.sh CORPUS_DIR [ZUP_CODEC]}
here=$(cd "$(dirname "$0")/../.." && pwd)
zup=${2:-$here/build/bench/zup-codec}
work=$(mktemp -d /tmp/filters-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT
inputs=${INPUTS:-exe image audio text source logs compressed all}
categories=$(cd "$corpus" && for d in */; do [ -d "$d" ] && echo "${d%/}"; done)

line() {  # tool input in_bytes out_file
  local out
  out=$(stat -c %s "$4" 2>/dev/null) || { echo "$1 $2 $3 - -"; return; }
  awk -v t="$1" -v i="$2" -v a="$3" -v b="$out" 'BEGIN { printf "%s %s %d %d %.3f\n", t, i, a, b, a / b }'
}

for input in $inputs; do
  if [ "$input" = all ]; then
    # shellcheck disable=SC2086
    (cd "$corpus" && tar cf "$work/in.tar" --sort=name --mtime=@0 --owner=0 --group=0 $categories)
  else
    (cd "$corpus" && tar cf "$work/in.tar" --sort=name --mtime=@0 --owner=0 --group=0 "$input")
  fi
  size=$(stat -c %s "$work/in.tar")
  if "$zup" c 5 4096 "$work/in.tar" "$work/out.zup" analysis && "$zup" d "$work/out.zup" "$work/back" && cmp -s "$work/in.tar" "$work/back"; then
    line zup-m5 "$input" "$size" "$work/out.zup"
  else
    echo "zup-m5 $input $size - -"
  fi
  case $input in
    exe)
      xz -9e -T1 -c "$work/in.tar" >"$work/out.xz" && line xz-9e "$input" "$size" "$work/out.xz"
      xz -T1 -c --x86 --lzma2=preset=9e "$work/in.tar" >"$work/out.xz" && line xz-9e-x86 "$input" "$size" "$work/out.xz" ;;
    image)
      bzip2 -9 -c "$work/in.tar" >"$work/out.bz2" && line bzip2-9 "$input" "$size" "$work/out.bz2" ;;
    *)
      xz -9e -T1 -c "$work/in.tar" >"$work/out.xz" && line xz-9e "$input" "$size" "$work/out.xz" ;;
  esac
  rm -f "$work"/out.* "$work/back"
done
