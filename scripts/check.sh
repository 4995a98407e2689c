#!/usr/bin/env bash
# Installs what is missing (apt-get, when run as root), builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs all tests through CTest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KI_BUILD_DIR:-$here/build/check}"

packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev libglu1-mesa-dev zlib1g-dev libcrypt-dev libegl-dev libgl-dev libegl-mesa0 libjpeg62-turbo-dev libjpeg-turbo-progs libtiff-tools imagemagick ruby-dev libpng-dev libtiff-dev python3-pil nlohmann-json3-dev libtinyobjloader-dev assimp-testmodels python3-pywavefront)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKI_SANITIZE=ON
cmake --build "$build"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
