#!/usr/bin/env bash
# Installs what the build needs and the machine lacks (Debian packages only).
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in cmake ninja-build g++ libgtest-dev libbenchmark-dev libpng-dev zlib1g-dev; do
  have_pkg "$pkg" || need+=("$pkg")
done
for pkg in ${TANDRELL_EXTRA_PACKAGES:-}; do
  have_pkg "$pkg" || need+=("$pkg")
done
# --windows (or TANDRELL_WINDOWS=1): the MinGW-w64 cross toolchain for the .aex
# modules, and wine64 to run the Windows test host.
if [ "${1:-}" = "--windows" ] || [ "${TANDRELL_WINDOWS:-0}" = 1 ]; then
  for pkg in g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 python3; do
    have_pkg "$pkg" || need+=("$pkg")
  done
fi

if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}" >&2
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi

if [ ! -x /usr/local/cuda/bin/nvcc ] && ! command -v nvcc >/dev/null 2>&1; then
  echo "setup: no CUDA toolkit found (nvcc); configure with -DTANDRELL_GPU=OFF to build without the GPU module" >&2
fi
bash "$(dirname "$0")/setup-onnxruntime.sh"
