#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer
# on, coverage in the whole deliverable) and runs one of them for a number of seconds.
#
#   scripts/fuzz.sh <target> <seconds> [libFuzzer options...]
#   scripts/fuzz.sh --list          (the targets, one a line)
#   scripts/fuzz.sh --check         (builds every target and the command line, and runs
#                                    the fuzz build's tests: the example room rendered in
#                                    every quality, each target over fuzz/regressions/)
#
# Targets: messages (the message file and diagnostic texts), versions (version words,
# date texts and dates), strings (general strings in every encoding), and the readers
# of the file formats (objstream, primstream, ksaio, ksaobj, entity, protoarchive, shent_stream, view_entity, decal_entity, session, ksi, tga,
# tiff, jpeg, shade, model, pluginarchive).
# Target <name> is the program fuzz_<name>. The build goes
# to build/fuzz (KI_FUZZ_BUILD_DIR), the corpus to build/fuzz/corpus/<target>, and a
# failing input to build/fuzz/crash-*. Needs clang and its runtime libraries
# (clang, libclang-rt-dev): installed with apt-get when run as root.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KI_FUZZ_BUILD_DIR:-$here/build/fuzz}"
# Every target: fuzz/fuzz_<name>.cpp, and fuzz/<name>_fuzz.cmake for readers that
# bring their own fragment (it makes the program fuzz_<name>).
targets=()
for f in "$here"/fuzz/fuzz_*.cpp "$here"/fuzz/*_fuzz.cmake; do
  [ -e "$f" ] || continue
  n=$(basename "$f"); n=${n#fuzz_}; n=${n%.cpp}; n=${n%_fuzz.cmake}
  targets+=("$n")
done

if [ "${1:-}" = --list ]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi
check=0
if [ "${1:-}" = --check ] && [ $# -eq 1 ]; then
  check=1
elif [ $# -lt 2 ] || [[ ! " ${targets[*]} " =~ " $1 " ]] || ! [[ $2 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 <$(IFS='|'; echo "${targets[*]}")> <seconds> [libFuzzer options...] | --list | --check" >&2
  exit 2
else
  target=$1 seconds=$2
  shift 2
fi

# clang with the libFuzzer runtime: a fuzz target must link.
links() {
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null 2>/dev/null
}
if ! command -v clang++ >/dev/null || ! links; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-dev cmake ninja-build
  fi
  if ! command -v clang++ >/dev/null || ! links; then
    echo "clang with its libFuzzer runtime is missing (packages clang and libclang-rt-dev)" >&2
    exit 1
  fi
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKI_FUZZ=ON -DKI_SANITIZE=ON -DKI_BUILD_TESTS=OFF -DKI_BUILD_BENCH=OFF
fi
if [ $check -eq 1 ]; then
  cmake --build "$build"
  exec ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
fi
cmake --build "$build" --target "fuzz_$target"

corpus="$build/corpus/$target"
mkdir -p "$corpus"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
exec "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 "$@" "$corpus"
