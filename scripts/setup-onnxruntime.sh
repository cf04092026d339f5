#!/usr/bin/env bash
# Fetches the ONNX Runtime libraries that the depth estimator loads at run time
# and keeps them in one project-local folder that every build copies beside its
# modules:
#
#   build/onnxruntime/1.30.0/linux-x64/TandrellFX_onnxruntime.so   (CPU runtime, Linux)
#   build/onnxruntime/1.30.0/win-x64/TandrellFX_onnxruntime.dll    (Windows x64; built with DirectML)
#   build/onnxruntime/1.30.0/win-x64/DirectML.dll                  (DirectML, loaded by that runtime)
#
# The Windows build places the Windows runtime beside the modules under both
# names the loader looks for, TandrellFX_onnxruntime_dml.dll (tried first) and
# TandrellFX_onnxruntime.dll, with DirectML.dll (depth/CMakeLists.txt).
#
# The libraries come from the npm registry's onnxruntime-node package, fetched
# with `npm pack` (npm checks the registry's integrity record; the package's own
# install scripts are never run) and checked again here against the integrity
# this script pins. A second run finds the folder complete and does nothing, so
# it also works offline once the libraries are in place.
set -euo pipefail
cd "$(dirname "$0")/.."

version=1.30.0
# The registry's integrity record of the package (sha512-twhs1C2C/BFkz1yc5OY0KIU2...), as hex.
sha512="b7086cd42d82fc1164cf5c9ce4e634288536194aba0d444eee10f86f1e50d90cb79c0309c115d6f31537355733136f5503d96894b3987a9a03f1f8d318e7c8ab"
root="${TANDRELL_ONNXRUNTIME_CACHE:-$PWD/build/onnxruntime}"
dest="$root/$version"
linux_lib="$dest/linux-x64/TandrellFX_onnxruntime.so"
win_lib="$dest/win-x64/TandrellFX_onnxruntime.dll"
win_dml="$dest/win-x64/DirectML.dll"
stamp="$dest/onnxruntime-node.version"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "onnxruntime-node $version" ] &&
   [ -s "$linux_lib" ] && [ -s "$win_lib" ] && [ -s "$win_dml" ]; then
  exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "setup-onnxruntime: installing npm" >&2
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq npm
fi

mkdir -p "$root"
work="$(mktemp -d "$root/fetch.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "setup-onnxruntime: fetching onnxruntime-node $version" >&2
tarball="$(cd "$work" && npm pack --silent "onnxruntime-node@$version")"
tarball="$work/$(basename "$tarball")"
[ -f "$tarball" ] || { echo "setup-onnxruntime: npm pack gave no package" >&2; exit 1; }

got="$(sha512sum "$tarball" | cut -d' ' -f1)"
if [ "$got" != "$sha512" ]; then
  echo "setup-onnxruntime: onnxruntime-node $version does not match its pinned integrity" >&2
  exit 1
fi

bin=package/bin/napi-v6
tar -xzf "$tarball" -C "$work" package/package.json \
  "$bin/linux/x64/libonnxruntime.so.1" "$bin/win32/x64/onnxruntime.dll" "$bin/win32/x64/DirectML.dll"
pkg_version="$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$work/package/package.json" | head -n1)"
if [ "$pkg_version" != "$version" ]; then
  echo "setup-onnxruntime: the package says version '$pkg_version', not $version" >&2
  exit 1
fi
# An ELF shared object and two PE images, or nothing is placed.
check_magic() {
  local file="$1" magic="$2"
  [ -s "$file" ] && [ "$(head -c ${#magic} "$file" | od -An -c | tr -d ' \n')" = "$(printf '%s' "$magic" | od -An -c | tr -d ' \n')" ] ||
    { echo "setup-onnxruntime: $file is not the library it should be" >&2; exit 1; }
}
check_magic "$work/$bin/linux/x64/libonnxruntime.so.1" $'\x7fELF'
check_magic "$work/$bin/win32/x64/onnxruntime.dll" "MZ"
check_magic "$work/$bin/win32/x64/DirectML.dll" "MZ"

rm -rf "$dest"
mkdir -p "$dest/linux-x64" "$dest/win-x64"
mv "$work/$bin/linux/x64/libonnxruntime.so.1" "$linux_lib"
mv "$work/$bin/win32/x64/onnxruntime.dll" "$win_lib"
mv "$work/$bin/win32/x64/DirectML.dll" "$win_dml"
echo "onnxruntime-node $version" > "$stamp"
echo "setup-onnxruntime: ONNX Runtime $version in $dest" >&2
