#!/usr/bin/env bash
# The main job: install, build the release configuration, then render a clip
# through an effect module (KAIROS when it is built) into out/render/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"

modules=build/release/modules
module=""
for candidate in "$modules/TandrellFX_KAIROS.so" "$modules"/TandrellFX_*.so "$modules/TandrellTest_PROBE.so"; do
  if [ -f "$candidate" ]; then module="$candidate"; break; fi
done
if [ -z "$module" ]; then
  echo "main job: no effect module was built in $modules" >&2
  exit 1
fi
mkdir -p out
./build/release/tools/render/render --module "$module" --out out/render "$@"
echo "main job: rendered through $(basename "$module") into out/render/"
