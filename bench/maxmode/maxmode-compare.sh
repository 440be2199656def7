#!/usr/bin/env bash
# maxmode-compare.sh — zup a -mx (the maximum mode) beside zup a -m5 and the best peers, per
# corpus category and for the whole corpus as one archive, in one run on this machine.
#
#   bench/maxmode/maxmode-compare.sh CORPUS_DIR [BUILD_DIR]
#
# CORPUS_DIR is a corpus built by make-corpus.sh; BUILD_DIR (default build/) holds bin/zup. zup
# packs each category directory as one solid archive (zup a -s -r, file headers included) and
# is checked by zup t; the peers compress the category's tar: xz -9e (with --x86 on executables),
# bzip2 -9, zstd -19 and, on text, source and logs, bench/ppmd-peer.py when it is there. Prints
# one line per tool and input:
#
#   TOOL INPUT BYTES_IN BYTES_OUT RATIO CPU_S
#
# where BYTES_IN is the size of the input's tar, RATIO = BYTES_IN / BYTES_OUT (higher is better)
# and CPU_S is user + system seconds. Then, per input, the goal line: the best peer's ratio
# (and its CPU time) beside the mode's. INPUTS="exe image ..." limits the inputs. The peers come
# from Debian (apt-get, when missing and run as root). Benchmarks never fail anything: a tool that
# fails prints "-".
set -uo pipefail
corpus=${1:?usage: maxmode-compare.sh CORPUS_DIR [BUILD_DIR]}
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${2:-$here/build}" && pwd)
zup=$build/bin/zup
corpus=$(cd "$corpus" && pwd)
work=$(mktemp -d /tmp/maxmode-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT
inputs=${INPUTS:-text source logs exe image audio compressed all}
categories=$(cd "$corpus" && for d in */; do [ -d "$d" ] && echo "${d%/}"; done)
ppmd=$here/bench/ppmd-peer.py

missing=""
for tool in xz:xz-utils bzip2:bzip2 zstd:zstd; do
  command -v "${tool%%:*}" >/dev/null || missing="$missing ${tool#*:}"
done
if [ -n "$missing" ] && [ "$(id -u)" = 0 ]; then
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null 2>&1 || true
fi

# run OUT_FILE COMMAND...: runs the command, sets `cpu` to its user + system seconds, or "-".
run() {
  local out=$1
  shift
  rm -f "$out"
  if /usr/bin/time -o "$work/time" -f "%U %S" "$@" >/dev/null 2>"$work/err"; then
    cpu=$(tail -1 "$work/time" | awk '{ printf "%.2f", $1 + $2 }')
  else
    cpu="-"
  fi
}

declare -A best_ratio best_cpu best_tool
line() {  # tool input in_bytes out_file
  local out=-
  [ "$cpu" != "-" ] && out=$(stat -c %s "$4" 2>/dev/null || echo -)
  local r
  r=$(awk -v a="$3" -v b="$out" 'BEGIN { if (b == "-" || b == 0) print "-"; else printf "%.3f", a / b }')
  printf "%-12s %-10s %10s %10s %7s %8s\n" "$1" "$2" "$3" "$out" "$r" "$cpu"
  case $1 in
    zup-*) ;;
    *) if [ "$r" != "-" ] && awk -v a="$r" -v b="${best_ratio[$2]:-0}" 'BEGIN { exit !(a > b) }'; then
         best_ratio[$2]=$r; best_cpu[$2]=$cpu; best_tool[$2]=$1
       fi ;;
  esac
  [ "$1" = zup-mx ] && mx_ratio=$r && mx_cpu=$cpu
}

printf "%-12s %-10s %10s %10s %7s %8s\n" TOOL INPUT BYTES_IN BYTES_OUT RATIO CPU_S
goals=""
for input in $inputs; do
  # shellcheck disable=SC2086
  if [ "$input" = all ]; then set -- $categories; else set -- "$input"; fi
  (cd "$corpus" && tar cf "$work/in.tar" --sort=name --mtime=@0 --owner=0 --group=0 "$@")
  size=$(stat -c %s "$work/in.tar")
  mx_ratio=- mx_cpu=-
  for mode in m5 mx; do
    run "$work/out.zup" sh -c 'cd "$1" && shift && exec "$@"' sh "$corpus" "$zup" a -"$mode" -s -r -idq -y "$work/out.zup" "$@"
    if [ "$cpu" != "-" ] && ! "$zup" t -idq "$work/out.zup" >/dev/null 2>&1; then cpu="-"; fi
    line "zup-$mode" "$input" "$size" "$work/out.zup"
  done
  if [ "$input" = exe ]; then
    run "$work/out.xz" sh -c 'xz -T1 --x86 --lzma2=preset=9e -c "$1" >"$2"' sh "$work/in.tar" "$work/out.xz"
  else
    run "$work/out.xz" sh -c 'xz -9e -T1 -c "$1" >"$2"' sh "$work/in.tar" "$work/out.xz"
  fi
  line xz-9e "$input" "$size" "$work/out.xz"
  run "$work/out.bz2" sh -c 'bzip2 -9 -c "$1" >"$2"' sh "$work/in.tar" "$work/out.bz2"
  line bzip2-9 "$input" "$size" "$work/out.bz2"
  run "$work/out.zst" zstd -19 -q -f -T1 "$work/in.tar" -o "$work/out.zst"
  line zstd-19 "$input" "$size" "$work/out.zst"
  case $input in
    text | source | logs)
      if [ -f "$ppmd" ]; then
        run "$work/out.ppmd" python3 "$ppmd" "$work/in.tar" "$work/out.ppmd"
        line ppmd "$input" "$size" "$work/out.ppmd"
      fi ;;
  esac
  goals="$goals$(printf "%-10s best peer %-8s %7s (%s s)   zup -mx %7s (%s s)" "$input" "${best_tool[$input]:--}" \
    "${best_ratio[$input]:--}" "${best_cpu[$input]:--}" "$mx_ratio" "$mx_cpu")"$'\n'
  rm -f "$work"/out.* "$work/in.tar"
done
echo
printf "%s" "$goals"
