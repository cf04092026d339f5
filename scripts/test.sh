#!/usr/bin/env bash
# Builds and runs every test, in the release build and under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --windows
jobs="$(nproc)"
# CI builds treat compiler warnings as errors.
for preset in release asan; do
  cmake --preset "$preset" -DTANDRELL_WERROR=ON
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset"
done

# The Windows modules (.aex), cross-built with MinGW-w64 from the same tree and
# carrying the release build's GPU images, then checked (and run under wine).
cmake --preset windows -DTANDRELL_WERROR=ON
cmake --build --preset windows -j "$jobs"
bash scripts/check-windows.sh
