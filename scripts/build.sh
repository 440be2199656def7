#!/usr/bin/env bash
# Builds both programs into build/bin (configures on the first run).
#   scripts/build.sh            release build with tests and benchmarks in build/
#   BUILD_DIR=... EXTRA_CMAKE="..." scripts/build.sh   another flavour
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}
# shellcheck disable=SC2086
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} -DWERROR=ON ${EXTRA_CMAKE:-} >/dev/null
cmake --build "$dir" -j "$jobs" ${BUILD_TARGET:+--target $BUILD_TARGET}
