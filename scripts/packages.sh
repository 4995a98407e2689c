# The Debian packages the build, the tests and the command line need, and their
# installation (with apt-get, when run as root). Sourced by the scripts beside it.
ki_packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev libglu1-mesa-dev libmeshoptimizer-dev zlib1g-dev libcrypt-dev libegl-dev libgl-dev libegl-mesa0 libjpeg62-turbo-dev libjpeg-turbo-progs libtiff-tools imagemagick ruby-dev libpng-dev libtiff-dev python3-pil nlohmann-json3-dev libsimdjson-dev libtinyobjloader-dev assimp-testmodels python3-pywavefront libembree-dev libexpat1-dev libxml2-utils valgrind glslang-tools libcgal-dev)

ki_install_missing() {
  local missing=() p
  for p in "${ki_packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
}
