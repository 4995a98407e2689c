#!/usr/bin/env bash
# Installs what the command line's build needs and is missing (apt-get, when run as
# root), builds the command line with the plug-in's folder and the bundle, and renders
# the bundled example room in Standard quality:
#   ./scripts/render-example.sh [PICTURE]      (default room.png)
# The build goes to build/release (set KI_BUILD_DIR to change it); `cmake --install`
# installs it. Its tests and benchmarks are configured only when their packages are
# there (./scripts/check.sh installs them).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KI_BUILD_DIR:-$here/build/release}"
picture="${1:-room.png}"

. "$here/scripts/packages.sh"
ki_install_missing "${ki_render_packages[@]}"
tests=ON
[ -z "$(ki_missing "${ki_test_packages[@]}")" ] || tests=OFF

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKI_BUILD_TESTS=$tests -DKI_BUILD_BENCH=$tests >/dev/null
cmake --build "$build" --target vemra VemraLustrel
exec "$build/bin/vemra" render "$here/examples/room.json" --quality standard -o "$picture"
