#!/usr/bin/env bash
# Cross-compiles the image kernels, the gray and colour images, the corner
# detectors' segment-test and Harris kernels and their
# OpenCV-free tests for 64-bit Arm and runs them under qemu-user, so that the
# native vector path is held to the same plain references as the host build.
# Self-contained: its own build folder (build/arm), direct compiler calls,
# GoogleTest built from the sources Debian ships in /usr/src/googletest.
# Exits non-zero when a tool is missing, a build fails or a test fails;
# ORVEX_ARM_CHECK=0 (which also keeps install-deps.sh from installing the
# cross tools) skips it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/arm"
cxx="${ORVEX_ARM_CXX:-aarch64-linux-gnu-g++}"
sysroot="/usr/aarch64-linux-gnu"
gtest="/usr/src/googletest/googletest"

fail() { echo "arm-check: FAILED: $*"; exit 1; }

if [ "${ORVEX_ARM_CHECK:-1}" = "0" ]; then
  echo "arm-check: skipped (ORVEX_ARM_CHECK=0)"
  exit 0
fi

command -v "$cxx" >/dev/null || fail "$cxx not found (scripts/install-deps.sh installs g++-aarch64-linux-gnu)"
command -v qemu-aarch64 >/dev/null || fail "qemu-aarch64 not found (scripts/install-deps.sh installs qemu-user)"
[ -f "$gtest/src/gtest-all.cc" ] || fail "GoogleTest sources missing in $gtest (package libgtest-dev)"
[ -f /usr/include/simde/arm/neon.h ] || fail "SIMDe headers missing (package libsimde-dev)"

mkdir -p "$out/include" "$out/obj"
# Only SIMDe from the host include folder: the host's C library headers must
# not shadow the cross toolchain's.
ln -sfn /usr/include/simde "$out/include/simde"

flags=(-std=c++17 -O2 -g0 -Wall -Wextra -Werror -ffp-contract=off -fno-fast-math -pthread
       -I"$root" -I"$root/runtime/include" -isystem "$out/include"
       -isystem "$gtest/include" -isystem "$gtest")

# The code under test: kernels, their references, the image classes, the blur.
sources=(
  foundation/image/ImageKernels.cpp
  foundation/image/ImageKernelsScalar.cpp
  foundation/image/GrayImage.cpp
  foundation/image/ColorImage.cpp
  platform/image/Convolution3x3.cpp
  platform/image/VImageFunction.cpp
  foundation/util/Log.cpp
  features/detect/Agast.cpp
  features/detect/Fast10.cpp
  features/detect/Fast12.cpp
  features/detect/HarrisKernels.cpp
  features/detect/CircleOffsets.cpp
)
tests=(
  tests/foundation/ImageKernels_test.cpp
  tests/foundation/GrayImage_test.cpp
  tests/foundation/ColorImage_test.cpp
  tests/features/SegmentTestKernels_test.cpp
  tests/features/HarrisKernels_test.cpp
)

start=$(date +%s)
objects=()
compile() {  # source object [extra flags]
  local src="$1" obj="$2"
  shift 2
  "$cxx" "${flags[@]}" "$@" -c "$src" -o "$obj"
}

# GoogleTest once per build folder (it does not change).
for part in gtest-all gtest_main; do
  if [ ! -f "$out/$part.o" ]; then
    "$cxx" "${flags[@]}" -Wno-error -c "$gtest/src/$part.cc" -o "$out/$part.o" &
  fi
done

pids=()
for f in "${sources[@]}" "${tests[@]}"; do
  obj="$out/obj/$(echo "$f" | tr '/' '_' ).o"
  objects+=("$obj")
  compile "$root/$f" "$obj" &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
wait || status=1
[ "$status" = 0 ] || fail "cross build failed"

binary="$out/image_arm_tests"
"$cxx" -pthread -o "$binary" "${objects[@]}" "$out/gtest-all.o" "$out/gtest_main.o" \
  || fail "cross link failed"

echo "arm-check: running $(basename "$binary") under qemu-aarch64"
log="$out/test.log"
if ! qemu-aarch64 -L "$sysroot" "$binary" --gtest_brief=1 >"$log" 2>&1; then
  cat "$log"
  fail "tests failed on 64-bit Arm (log in $log)"
fi
passed="$(grep -Eo '\[  PASSED  \] [0-9]+ tests?' "$log" | grep -Eo '[0-9]+' || echo 0)"
[ "$passed" -gt 0 ] || { cat "$log"; fail "no test ran"; }
echo "arm-check: PASSED: $passed tests on 64-bit Arm (native vector path) in $(( $(date +%s) - start )) s"
