#!/usr/bin/env bash
# ppm-compare.sh — zup's PPM coding beside xz -9e and bzip2 -9, in one run, on the corpus.
#
#   bench/ppm/ppm-compare.sh CORPUS_DIR [ZUP_CODEC]
#
# PPM is forced for the whole stream (zup-codec's PPM argument) at orders 4, 6, 8 and 16 with the
# memory the levels give them (15, 20, 25 and 25 MB), and once as level 5 with its own defaults
# (order 8, 25 MB). Every category is a tar of its own (INPUTS to choose). Prints the lines and
# the table of bench/codec-compare.sh against xz -9e: ratio, compression and decompression speed.
# Goals: at order 8 with 25 MB the text category reaches a ratio of at least 6.00 and 4 MB/s both
# ways; level 5 with PPM forced comes out at least 5% smaller than xz -9e on it.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:?usage: ppm-compare.sh CORPUS_DIR [ZUP_CODEC]}
export TOOLS=${TOOLS:-zupt:4:15 zupt:6:20 zupt:8:25 zupt:16:25 zupt:ppm xz:9e bzip2:9}
export BASE=${BASE:-xz:9e}
if [ -z "${INPUTS:-}" ]; then
  INPUTS=$(cd "$corpus" && for d in */; do [ -d "$d" ] && echo "${d%/}"; done)
  export INPUTS
fi
exec "$here/codec-compare.sh" "$corpus" ${2:+"$2"}
