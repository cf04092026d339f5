#!/usr/bin/env bash
# The main job: install, build the release configuration, render sample frames into out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
mkdir -p out
./build/release/tools/blur_demo/blur_demo out/blur.png
echo "main job: wrote out/blur.png"
