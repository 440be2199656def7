#!/usr/bin/env bash
# Runs every libFuzzer target of a FUZZ=ON build for a bounded time each, starting from the
# committed seeds (which are only read; new inputs go to a temporary folder).
#   scripts/fuzz.sh BUILD_DIR [SECONDS_EACH]
set -uo pipefail
dir=$1
secs=${2:-20}
list=$dir/fuzzers.txt
[ -s "$list" ] || { echo "fuzz: no fuzz targets in $dir"; exit 0; }
failed=0
ran=0
while IFS='=' read -r name seeds; do
  [ -n "$name" ] || continue
  work=$(mktemp -d)
  echo "fuzz: $name for ${secs}s"
  if ! "$dir/fuzz/$name" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2560 \
        -print_final_stats=0 "$work" "$seeds" >"$work.log" 2>&1; then
    echo "fuzz: $name FAILED"; tail -n 60 "$work.log"; failed=$((failed + 1))
  else
    grep -E '^(#[0-9]+.*DONE|Done [0-9]+ runs)' "$work.log" | tail -n 1
  fi
  ran=$((ran + 1))
  rm -rf "$work" "$work.log"
done <"$list"
echo "fuzz: $ran targets, $failed failed"
[ "$failed" -eq 0 ]
