#!/usr/bin/env bash
# Installs what is missing (apt-get, when run as root), builds the library, the
# command line and the tests with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs all tests through CTest. The benchmarks are timed in a Release build and
# built there; instrumented, their programs alone would take some gigabytes.
# CTEST_PARALLEL_LEVEL sets how many tests run at once (all processors unless set),
# CMAKE_BUILD_PARALLEL_LEVEL how many compilers (Ninja's default unless set).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KI_BUILD_DIR:-$here/build/check}"

. "$here/scripts/packages.sh"
ki_install_missing "${ki_render_packages[@]}" "${ki_test_packages[@]}"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKI_SANITIZE=ON -DKI_BUILD_TESTS=ON \
      -DKI_BUILD_BENCH=OFF
cmake --build "$build"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
