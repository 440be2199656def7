#!/usr/bin/env bash
# The main job: sets up the machine, builds both programs, and shows them working.
#   zup:  makes a sample archive, lists it, tests it and extracts it.
#   Orvo: starts the amplifier simulator, drives it with orvo-ctl, then opens the console
#         against it: in a window when a display is there, otherwise offscreen with a
#         screenshot written to out/demo/orvo.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
BUILD_DIR="$root/build" scripts/build.sh
bin=$root/build/bin
out=$root/out/demo
rm -rf "$out"
mkdir -p "$out"

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
run() {  # shows a command and its exit code; the demo goes on either way
  printf '$ %s\n' "$*"
  set +e
  "$@"
  local rc=$?
  set -e
  printf '[exit code %d]\n' "$rc"
}

say "zup"
# A solid archive of the zup sources, listed, updated with a new file, tested and extracted.
mkdir -p "$out/tree"
cp -r "$root/zup/update" "$root/zup/codec" "$out/tree/"
(cd "$out" && run "$bin/zup" a -r -s -idp sample.zup tree)
run "$bin/zup" l "$out/sample.zup"
run "$bin/zup" vt "$out/sample.zup"
echo "a file added later" >"$out/tree/later.txt"
(cd "$out" && run "$bin/zup" u -r -idp sample.zup tree)
run "$bin/zup" lb "$out/sample.zup"
run "$bin/zup" t "$out/sample.zup"
run "$bin/zup" x "$out/sample.zup" "$out/extracted/"

say "Orvo: amplifier simulator"
"$bin/orvo-sim" --port 0 >"$out/sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q '^listening on' "$out/sim.log" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/^listening on/ {print $3; exit}' "$out/sim.log")
echo "orvo-sim listening on 127.0.0.1:$port"
printf '[Orvo]\r\nIPZesE=127.0.0.1\r\nPortZesE=%s\r\nProdlevaE=100\r\n' "$port" >"$out/Orvo.ini"
export ORVO_INI=$out/Orvo.ini

say "orvo-ctl: commands and queries"
run "$bin/orvo-ctl" power on
run "$bin/orvo-ctl" central -20
run "$bin/orvo-ctl" volume 1 30 2 45
run "$bin/orvo-ctl" route 3 9
run "$bin/orvo-ctl" get all

say "Orvo: the console"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "A window opens; close it to end the demo."
  run "$bin/Orvo"
else
  run env QT_QPA_PLATFORM=offscreen "$bin/Orvo" --screenshot "$out/orvo.png" --quit-after 15000
fi
echo
echo "Demo output is in $out"
