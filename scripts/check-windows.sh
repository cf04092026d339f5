#!/usr/bin/env bash
# Checks the Windows cross build (preset windows) against the Linux release build:
# the .aex files' exports, imports, plug-in resource and GPU images; then runs the
# Windows platform tests under wine and renders one frame through each .aex with
# the test host, compared with the Linux render of the same frame through the
# same module. Without wine64 (TANDRELL_WINE names another) or without any .aex
# it fails: the Windows programs must have run for the check to pass.
set -euo pipefail
cd "$(dirname "$0")/.."
win=build/windows
linux=build/release
wine="${TANDRELL_WINE:-/usr/lib/wine/wine64}"

if [ ! -x "$wine" ]; then
  echo "check-windows: FAIL: wine64 is not installed ($wine); the Windows programs cannot run (bash scripts/setup.sh --windows)" >&2
  exit 1
fi

python3 scripts/check_aex.py --windows "$win" --linux "$linux"

export WINEPREFIX="$PWD/$win/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap '"$(dirname "$wine")/wineserver" -k 2>/dev/null || true' EXIT
tmp="$PWD/$win/wine-tmp"
rm -rf "$tmp" && mkdir -p "$tmp"
winpath() { echo "Z:${1//\//\\}"; }

TANDRELL_TEST_TMP="$(winpath "$tmp")" "$wine" "$win/tests/wine/platform_tests.exe"

# The depth estimator on the Windows ONNX Runtime that the build placed beside
# the modules and the program: the DirectML runtime (tried first), the CPU
# runtime and DirectML.dll. The program runs with the depth test model in the
# ProgramData location and checks that the DirectML runtime was taken and
# DirectML tried (under wine it cannot start, and depth falls back to the CPU
# with its log line); then once more on the CPU runtime alone.
if [ -f "$win/tests/wine/TandrellFX_onnxruntime.dll" ]; then
  for folder in "$win/modules" "$win/tests/wine"; do
    for file in TandrellFX_onnxruntime_dml.dll TandrellFX_onnxruntime.dll DirectML.dll; do
      [ -s "$folder/$file" ] || { echo "check-windows: FAIL: $folder/$file is missing" >&2; exit 1; }
    done
  done
  models="$tmp/programdata/TandrellFX/models"
  mkdir -p "$models" && cp tests/depth/data/depth_test_model.onnx "$models/depth_anything_v2_small.onnx"
  "$wine" "$win/tests/wine/depth_estimate.exe" "$(winpath "$tmp/programdata")"
  TANDRELLFX_DEPTH_CPU=1 "$wine" "$win/tests/wine/depth_estimate.exe" "$(winpath "$tmp/programdata")"
else
  echo "check-windows: no ONNX Runtime beside the Windows programs (scripts/setup-onnxruntime.sh); depth not estimated" >&2
fi

# One frame through every module built, each compared with the Linux render.
modules=()
for m in "$win"/modules/TandrellFX_*.aex; do
  [ -f "$m" ] && modules+=("$(basename "$m" .aex)")
done
if [ ${#modules[@]} -eq 0 ]; then
  echo "check-windows: FAIL: no plug-in module in $win/modules; no frame rendered under wine" >&2
  exit 1
fi
for module in "${modules[@]}"; do
  echo "Rendering one frame through $module on Linux and under wine"
  TEMP="$tmp" XDG_CACHE_HOME="$tmp" "$linux/tests/wine/render_frame" "$linux/modules/$module.so" "$tmp/$module.linux.raw"
  "$wine" "$win/tests/wine/render_frame.exe" "$win/modules/$module.aex" "$(winpath "$tmp/$module.windows.raw")"
  python3 scripts/compare_frames.py "$tmp/$module.linux.raw" "$tmp/$module.windows.raw"
done
