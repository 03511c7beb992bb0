#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# skipping those already present, and unpacks the sample photos the tests use.
# Run as root on Debian 12. Safe to run again.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config
  libopencv-dev libeigen3-dev libceres-dev libsuitesparse-dev
  libssl-dev libzxing-dev libjsoncpp-dev libcjson-dev nlohmann-json3-dev
  libsimde-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libapriltag-dev  # a peer of the marker-detection benchmark
  libzbar-dev  # a second QR reader: the code tests compare their readings with it
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev  # video files as camera devices
  libjpeg-dev  # the consumers in examples/ decode their sample photo with it
  # The shader utility and its tests: EGL and OpenGL ES 3 through Mesa
  # (surfaceless contexts on the llvmpipe software renderer).
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  # The Objective-C++ wrappers of the platform classes (GNU runtime, Foundation).
  gobjc++ libgnustep-base-dev
  python3  # the cloud tests: the token checker and the loopback HTTPS server (standard library only)
  # clang and its fuzzer runtime build the libFuzzer targets (scripts/fuzz.sh).
  clang-14 libclang-rt-14-dev
)
# The Arm check cross-compiles the kernels and runs them under qemu-user.
if [ "${ORVEX_ARM_CHECK:-1}" = "1" ]; then
  packages+=(g++-aarch64-linux-gnu qemu-user)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo_cmd=()
if [ "$(id -u)" != "0" ]; then sudo_cmd=(sudo); fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

"$here/fetch-testdata.sh"
