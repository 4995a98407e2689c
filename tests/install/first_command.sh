#!/usr/bin/env bash
# The README's first command alone makes a build that installs: scripts/render-example.sh
# builds into a fresh folder and renders the example, cmake --install puts that build
# into a fresh prefix, and the installed vemra, with the build folder gone and no
# VEMRA_ROOT, writes the same picture of the example.
#
#   first_command.sh SOURCE WORK
set -euo pipefail
source=$1 work=$2
# The build takes the processors the test declares unless told otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}"
rm -rf "$work"
mkdir -p "$work"

run() {
  local what=$1 log=$work/$2
  shift 2
  if ! "$@" > "$log" 2>&1; then
    echo "$what failed:"
    tail -n 40 "$log"
    exit 1
  fi
}

run "the first command" first-command.log env KI_BUILD_DIR="$work/build" "$source/scripts/render-example.sh" \
    "$work/built.png"
run "installing its build" install.log cmake --install "$work/build" --prefix "$work/prefix"
rm -rf "$work/build"
mkdir -p "$work/elsewhere"
cd "$work/elsewhere"
run "the installed vemra" installed.log env -u VEMRA_ROOT -u KI_DIR "$work/prefix/bin/vemra" render \
    "$source/examples/room.json" -o "$work/installed.png"
if ! cmp -s "$work/built.png" "$work/installed.png"; then
  echo "the installed vemra's picture differs from the build's"
  exit 1
fi
echo "the installed vemra writes the build's picture"
