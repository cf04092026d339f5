#!/usr/bin/env bash
# Checks the Windows cross build (preset windows) against the Linux release build:
# the .aex files' exports, imports, plug-in resource and GPU images, then runs
# the Windows platform tests under wine when wine64 is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
win=build/windows
linux=build/release

python3 scripts/check_aex.py --windows "$win" --linux "$linux"

wine=/usr/lib/wine/wine64
if [ ! -x "$wine" ]; then
  echo "check-windows: wine64 is not installed; the Windows programs are not run" >&2
  exit 0
fi
export WINEPREFIX="$PWD/$win/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
tmp="$PWD/$win/wine-tmp"
rm -rf "$tmp" && mkdir -p "$tmp"
TANDRELL_TEST_TMP="Z:${tmp//\//\\}" "$wine" "$win/tests/wine/platform_tests.exe"
