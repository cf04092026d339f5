#!/usr/bin/env bash
# The main job: installs what is missing, builds the modules and the render
# tool (the release configuration's main_job target: no tests, no
# benchmarks), then renders a generated clip through every effect module, each
# at its default preset, into out/<LOOK>/ (frames and a contact sheet), a
# preview of every transition module (from the generated clip to a second one,
# the completion running from 0 to 100) into out/<LOOK>_Transition/, and an
# index sheet of all of them (out/index.png).
#
#   bash scripts/main-job.sh                            # every look
#   bash scripts/main-job.sh --look KAIROS --look SLURRY  # these looks (effect and transition)
#   bash scripts/main-job.sh --frames 6 --size 320x180  # every look, a short small clip
#   bash scripts/main-job.sh --preset "Candy Echo" --set maxFrames=12 --quality 2
#
# --look picks looks by their word; --frames and --size go to every render.
# Other arguments go to the render tool (tools/render, `render --help`); with
# such arguments and no --look only the first look is rendered (KAIROS when it
# is built), into out/render/. TANDRELL_JOBS sets the build's parallel jobs
# (the machine's processor count by default).
set -euo pipefail
cd "$(dirname "$0")/.."

looks=()
every=()
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --look|--frames|--size)
      [ $# -ge 2 ] || { echo "main job: $1 needs a value" >&2; exit 2; }
      if [ "$1" = --look ]; then looks+=("$2"); else every+=("$1" "$2"); fi
      shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done

bash scripts/setup.sh
cmake --preset release
cmake --build --preset release -j "${TANDRELL_JOBS:-$(nproc)}" --target main_job

build=build/release
render=$build/tools/render/render
# The modules the build made, effect modules first, one path a line; nothing
# else that lies beside them (the ONNX Runtime library, resources).
effects=()
transitions=()
while IFS= read -r m; do
  [ -n "$m" ] || continue
  [ -f "$m" ] || { echo "main job: $m is listed in $build/main-job-modules.txt but was not built" >&2; exit 1; }
  name="$(basename "$m")"
  name="${name%.*}"
  case "$name" in
    *_Transition) transitions+=("$m") ;;
    *) effects+=("$m") ;;
  esac
done < "$build/main-job-modules.txt"
if [ ${#effects[@]} -eq 0 ]; then
  echo "main job: the build made no effect module ($build/main-job-modules.txt)" >&2
  exit 1
fi
word() { local n; n="$(basename "$1")"; n="${n%.*}"; n="${n#TandrellFX_}"; echo "${n%_Transition}"; }

mkdir -p out
if [ ${#looks[@]} -eq 0 ] && [ ${#args[@]} -gt 0 ]; then
  first="${effects[0]}"
  for m in "${effects[@]}"; do [ "$(word "$m")" = KAIROS ] && first="$m"; done
  "$render" --module "$first" --out out/render ${every[@]+"${every[@]}"} "${args[@]}"
  echo "main job: rendered through $(basename "$first") into out/render/"
  exit 0
fi

picked=()
for m in "${effects[@]}" "${transitions[@]}"; do
  if [ ${#looks[@]} -eq 0 ]; then
    picked+=("$m")
  else
    for l in "${looks[@]}"; do [ "$(word "$m")" = "$l" ] && picked+=("$m"); done
  fi
done
for l in ${looks[@]+"${looks[@]}"}; do
  found=0
  for m in "${picked[@]+"${picked[@]}"}"; do [ "$(word "$m")" = "$l" ] && found=1; done
  if [ "$found" = 0 ]; then
    built=()
    for m in "${effects[@]}"; do built+=("$(word "$m")"); done
    echo "main job: no module of the look $l was built (built: ${built[*]})" >&2
    exit 2
  fi
done

sheets=()
for m in "${picked[@]}"; do
  name="$(basename "$m")"
  name="${name%.*}"
  name="${name#TandrellFX_}"
  echo "main job: $name"
  "$render" --module "$m" --out "out/$name" ${every[@]+"${every[@]}"} ${args[@]+"${args[@]}"}
  sheets+=("${name/_/ }=out/$name/contact.png")
done
"$build/tools/render/render_index" out/index.png "${sheets[@]}"
echo "main job: rendered ${#picked[@]} modules into out/<LOOK>/ and out/<LOOK>_Transition/; index sheet out/index.png"
