#!/usr/bin/env bash
# Sets up the machine and runs every test of both programs:
#   1. installs the Debian packages (scripts/install-deps.sh),
#   2. builds everything in build/ and runs all tests there (ctest starts and stops the
#      Firebird server the database tests use),
#   3. builds zup with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and runs
#      zup's tests and the fuzz-seed replays there,
#   4. builds zup, the encoder's tests and the update tests with ThreadSanitizer in build-tsan/
#      and runs those that pack on several threads (the encoder's threads, the parallel packer,
#      the solid repack feed, the percentage of packing threads, recovery volumes coded on
#      several threads; not the break test, whose
#      clean-up closes files under the workers as the process ends),
#   5. builds the libFuzzer targets with clang in build-fuzz/ and runs each for a bounded time,
#   6. builds the Debian packages from build/, checks them with lintian and runs the installed
#      programs from a clean root (scripts/package-check.sh).
# Exits non-zero when anything fails. FUZZ_SECONDS (default 20) bounds each fuzzer.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh || exit 1

status=0
summary=()
step() {  # step NAME COMMAND...
  local name=$1; shift
  echo "=== $name"
  if "$@"; then summary+=("ok      $name"); else summary+=("FAILED  $name"); status=1; fi
}

run_ctest() {  # run_ctest DIR [ctest args...]
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600 "$@"
}

step "build (release)" env BUILD_DIR="$root/build" scripts/build.sh
step "tests (release)" run_ctest "$root/build"
step "packages" scripts/package-check.sh "$root/build"

step "build (sanitizers, zup)" env BUILD_DIR="$root/build-asan" \
  EXTRA_CMAKE="-DSANITIZE=ON -DBUILD_ORVO=OFF -DBUILD_BENCH=OFF" scripts/build.sh
step "tests (sanitizers, zup)" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$(nproc)" --timeout 900 -L "zup|fuzz"

step "build (ThreadSanitizer, threaded packing)" env BUILD_DIR="$root/build-tsan" \
  BUILD_TARGET="zup_lz_encoder_test zup_lz_output_pin_test zup zup_update_test zup_recovery_volumes_test" \
  EXTRA_CMAKE="-DSANITIZE_THREAD=ON -DBUILD_ORVO=OFF -DBUILD_BENCH=OFF" scripts/build.sh
export TSAN_OPTIONS=halt_on_error=1
step "tests (ThreadSanitizer, threaded packing)" run_ctest "$root/build-tsan" \
  -R "TwoThreads|LzOutputPin.*2Threads|ParallelPack|SolidAppend|PackingPercentage|LargeRoundsOnSeveralThreads" \
  -E "ABreakDuring"

step "build (libFuzzer)" env BUILD_DIR="$root/build-fuzz" CC=clang CXX=clang++ BUILD_TARGET=fuzzers \
  EXTRA_CMAKE="-DFUZZ=ON -DBUILD_ORVO=OFF -DBUILD_BENCH=OFF" scripts/build.sh
step "fuzzing" scripts/fuzz.sh "$root/build-fuzz" "${FUZZ_SECONDS:-20}"

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $status
