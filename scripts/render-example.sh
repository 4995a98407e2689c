#!/usr/bin/env bash
# Installs what is missing (apt-get, when run as root), builds the command line and
# the plug-in's folder, and renders the bundled example room in Standard quality:
#   ./scripts/render-example.sh [PICTURE]      (default room.png)
# The build goes to build/release (set KI_BUILD_DIR to change it).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KI_BUILD_DIR:-$here/build/release}"
picture="${1:-room.png}"

. "$here/scripts/packages.sh"
ki_install_missing

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vemra
exec "$build/bin/vemra" render "$here/examples/room.json" --quality standard -o "$picture"
