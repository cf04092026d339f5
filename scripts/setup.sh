#!/usr/bin/env bash
# Installs what the build needs and the machine lacks (Debian packages only).
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in cmake ninja-build g++ libgtest-dev libbenchmark-dev libpng-dev zlib1g-dev libdeflate-dev; do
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
  # As root apt-get runs directly; otherwise through sudo, which must exist.
  # DEBIAN_FRONTEND is passed as an argument: sudo drops the caller's environment.
  run_root=(env DEBIAN_FRONTEND=noninteractive)
  if [ "$(id -u)" != 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup: missing packages (${need[*]}) and no sudo to install them as $(id -un); install them as root" >&2
      exit 1
    fi
    run_root=(sudo DEBIAN_FRONTEND=noninteractive)
  fi
  "${run_root[@]}" apt-get update -qq
  "${run_root[@]}" apt-get install -y -qq "${need[@]}"
fi

# The CUDA toolkit: nvcc on the PATH, in CUDA_PATH, or under /usr/local/cuda or
# /usr/local/cuda-<version> (where the build looks too).
have_nvcc=0
command -v nvcc >/dev/null 2>&1 && have_nvcc=1
for d in "${CUDA_PATH:-}" /usr/local/cuda /usr/local/cuda-*; do
  [ -n "$d" ] && [ -x "$d/bin/nvcc" ] && have_nvcc=1
done
if [ "$have_nvcc" = 0 ]; then
  echo "setup: no CUDA toolkit found (nvcc); the build goes on without the GPU module" >&2
fi
bash "$(dirname "$0")/setup-onnxruntime.sh"
