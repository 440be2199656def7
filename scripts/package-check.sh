#!/usr/bin/env bash
# Builds the Debian packages of a build folder, checks them with lintian (no error allowed),
# unpacks them into a clean root and runs the installed programs from there.
#   scripts/package-check.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cd "$build"
rm -rf packages
cpack -G DEB >/dev/null
debs=(packages/*.deb)
echo "package-check: ${debs[*]}"

status=0
for deb in "${debs[@]}"; do
  dpkg-deb -f "$deb" Package Version Depends
  report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
  [ -n "$report" ] && printf '%s\n' "$report"
  if grep -q '^E:' <<<"$report"; then status=1; fi
done

# A clean root holding nothing but the packages' files.
clean=$(mktemp -d)
trap 'rm -rf "$clean"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$clean"; done
work=$clean/work
mkdir -p "$work/tree/sub" "$work/out"
printf 'hello from the package\n' >"$work/tree/a.txt"
seq 1 20000 >"$work/tree/sub/numbers.txt"
cd "$work"
"$clean/usr/bin/zup" a -r -s -m3 -inul arc.zup tree
"$clean/usr/bin/zup" t -inul arc.zup
"$clean/usr/bin/zup" x -inul arc.zup out/
diff -r tree out/tree
"$clean/usr/bin/zup" a -r -sfx -inul self.zup tree
mkdir sfx-out && (cd sfx-out && ../self.exe >/dev/null)
diff -r tree sfx-out/tree
echo "package-check: installed zup packs, tests and extracts, and its self-extracting module unpacks"
if [ -x "$clean/usr/bin/Orvo" ]; then
  XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=offscreen ORVO_INI="$work" \
    "$clean/usr/bin/Orvo" --screenshot "$work/orvo.png" >/dev/null 2>&1
  [ -s "$work/orvo.png" ] || { echo "package-check: installed Orvo did not start"; status=1; }
  "$clean/usr/bin/orvo-ctl" --help >/dev/null 2>&1 || true
  echo "package-check: installed Orvo starts offscreen"
fi
exit $status
