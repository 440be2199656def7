#!/usr/bin/env bash
# The main job: sets up the machine, builds both programs, and shows them working.
#   zup:  makes a sample archive, lists it, tests it and extracts it.
#   Orvo: starts the amplifier simulator, drives it with orvo-ctl, then opens the console
#         against it: in a window when a display is there; in any case screenshots of every
#         page and of the about box, at the default size and a small one, are written offscreen
#         to out/demo/orvo-<page>[-small].png; then pictures of every dialog and of every
#         page of the settings dialog in out/demo/dialogs/, at their own size and at the smallest (-small).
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
{
  printf '[Orvo]\r\nIPZesE=127.0.0.1\r\nPortZesE=%s\r\nProdlevaE=100\r\nVstupyRG=1\r\n' "$port"
  for n in $(seq 10); do printf 'Vstup%sEn=1\r\n' "$n"; done
  for n in $(seq 16); do printf 'Vystup%sEn=1\r\n' "$n"; done
  # A few names of a building's sound system; the file is Windows-1250 like the console's own.
  printf 'Vstup1Nzv=CD přehrávač\r\nVstup2Nzv=Mikrofon jeviště\r\nVystup1Nzv=Velký sál\r\nVystup2Nzv=Foyer\r\n'
  printf 'Vystup9Nzv=Šatny\r\nRadioJmeno1=Vltava\r\nMaxIDSkupiny=1\r\nSkup_1_SkupinaPocet=2\r\n'
  printf 'Skup_1_IDVstupu1=1\r\nSkup_1_IDVstupu2=2\r\n'
} | iconv -f UTF-8 -t CP1250 >"$out/Orvo.ini"
export ORVO_INI=$out/Orvo.ini

say "orvo-ctl: commands and queries"
run "$bin/orvo-ctl" power on
run "$bin/orvo-ctl" central -20
run "$bin/orvo-ctl" volume 1 30 2 45
run "$bin/orvo-ctl" route 3 9
run "$bin/orvo-ctl" get all

say "Orvo: the console"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "A window opens; close it (Soubor > Konec) to go on with the screenshots."
  run "$bin/Orvo"
fi
export ORVO_INSTANCE=OrvoDemo-$$
for page in vstupy vystupy1 vystupy2 about; do
  run env QT_QPA_PLATFORM=offscreen "$bin/Orvo" --screenshot "$out/orvo-$page.png" --page "$page" --quit-after 15000
done
for page in vstupy vystupy1; do
  run env QT_QPA_PLATFORM=offscreen "$bin/Orvo" --screenshot "$out/orvo-$page-small.png" --page "$page" \
    --size 640x420 --quit-after 15000
done

say "Orvo: the dialogs"
# A console of its own for the pictures, on the same simulator, with some sources and outputs in
# use and named, so that the enabling rules show (the INI file is Windows-1250).
mkdir -p "$out/dialogs"
{
  printf '[Orvo]\r\nIPZesE=127.0.0.1\r\nPortZesE=%s\r\nProdlevaE=100\r\n' "$port"
  printf 'VstupyRG=1\r\nLoginChb=1\r\nLastLogin=Ukázka\r\n'
  printf 'Vstup1En=1\r\nVstup1Nzv=CD přehrávač\r\nVstup2En=1\r\nVstup2Nzv=Počítač\r\n'
  printf 'Vstup8En=1\r\nVstup8Nzv=Mikrofon řečnický\r\nVstup9En=1\r\nVstup10En=1\r\n'
  printf 'Vystup1En=1\r\nVystup1Nzv=Hala\r\nVystup2En=1\r\nVystup2Nzv=Jídelna\r\n'
  printf 'Vystup3En=1\r\nVystup3Nzv=Šatny\r\nVystup12En=1\r\nVystup12Nzv=Venkovní prostor\r\n'
} | iconv -f UTF-8 -t CP1250 >"$out/dialogs/Orvo.ini"
run env QT_QPA_PLATFORM=offscreen "$bin/orvo-dialog-shots" --ini "$out/dialogs/Orvo.ini" "$out/dialogs"
echo
echo "Demo output is in $out"
