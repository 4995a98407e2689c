# The Debian packages the command line's build needs, those the tests and benchmarks
# need besides, and their installation (with apt-get, when run as root). Sourced by
# the scripts beside it.
ki_render_packages=(build-essential cmake ninja-build pkg-config zlib1g-dev libexpat1-dev libcrypt-dev libjpeg62-turbo-dev libpng-dev libtiff-dev ruby-dev nlohmann-json3-dev libsimdjson-dev libtinyobjloader-dev libglu1-mesa-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri)
ki_test_packages=(libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev libmeshoptimizer-dev libjpeg-turbo-progs libtiff-tools imagemagick python3-pil assimp-testmodels python3-pywavefront libembree-dev libxml2-utils valgrind glslang-tools libcgal-dev ffmpeg python3-shapely libocct-modeling-data-dev libocct-modeling-algorithms-dev)

# The named packages that are not installed, one a line.
ki_missing() {
  local p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || echo "$p"
  done
}

# Installs the named packages that are missing.
ki_install_missing() {
  local missing
  mapfile -t missing < <(ki_missing "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
}
