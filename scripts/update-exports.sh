#!/usr/bin/env bash
# Rewrites every module's list of exported symbols (src/<module>/exports.txt) from a
# build of the deliverable; commit the lists with the change of interface.
#
#   scripts/update-exports.sh [build-dir]
#
# The build directory defaults to build/exports (configured here when new: Release,
# without tests and benchmarks).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build/exports}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKI_BUILD_TESTS=OFF -DKI_BUILD_BENCH=OFF
fi
cmake --build "$build" --target update_exports
git -C "$here" status --short -- 'src/*/exports.txt'
