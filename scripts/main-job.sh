#!/usr/bin/env bash
# The main job: install, build the release configuration, then render a clip
# through every effect module built, each at its default preset into
# out/<LOOK>/ (frames and a contact sheet), and an index sheet of all of them
# (out/index.png).
#
#   bash scripts/main-job.sh                        # every look
#   bash scripts/main-job.sh --look KAIROS --look SLURRY
#   bash scripts/main-job.sh --preset "Candy Echo" --set maxFrames=12 --quality 2
#
# --look picks looks by their word. Other arguments go to the render tool
# (tools/render, `render --help`); with such arguments and no --look only the
# first look is rendered (KAIROS when it is built), into out/render/.
set -euo pipefail
cd "$(dirname "$0")/.."

looks=()
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --look)
      [ $# -ge 2 ] || { echo "main job: --look needs a look word (KAIROS, SLURRY, ...)" >&2; exit 2; }
      looks+=("$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done

bash scripts/setup.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"

modules=build/release/modules
render=build/release/tools/render/render
built=()
for m in "$modules"/TandrellFX_*.so; do
  [ -f "$m" ] && built+=("$(basename "$m" .so)")
done
built=("${built[@]#TandrellFX_}")
if [ ${#built[@]} -eq 0 ]; then
  echo "main job: no effect module was built in $modules" >&2
  exit 1
fi

mkdir -p out
if [ ${#looks[@]} -eq 0 ] && [ ${#args[@]} -gt 0 ]; then
  first="${built[0]}"
  for l in "${built[@]}"; do [ "$l" = KAIROS ] && first=KAIROS; done
  "$render" --module "$modules/TandrellFX_$first.so" --out out/render "${args[@]}"
  echo "main job: rendered through TandrellFX_$first into out/render/"
  exit 0
fi

[ ${#looks[@]} -gt 0 ] || looks=("${built[@]}")
sheets=()
for look in "${looks[@]}"; do
  if [ ! -f "$modules/TandrellFX_$look.so" ]; then
    echo "main job: no module TandrellFX_$look built (built: ${built[*]})" >&2
    exit 2
  fi
  echo "main job: $look"
  "$render" --module "$modules/TandrellFX_$look.so" --out "out/$look" ${args[@]+"${args[@]}"}
  sheets+=("$look=out/$look/contact.png")
done
build/release/tools/render/render_index out/index.png "${sheets[@]}"
echo "main job: rendered ${looks[*]} into out/<LOOK>/; index sheet out/index.png"
