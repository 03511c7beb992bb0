#!/usr/bin/env bash
# Cross-compiles the image kernels, the gray and colour images, the corner
# detectors' segment-test and Harris kernels, the cloud feature client and
# their OpenCV-free tests for 64-bit Arm and runs them under qemu-user, so that the
# native vector path is held to the same plain references as the host build.
# It also builds the cloud descriptor's list of math-library results
# (scripts/arm/descriptor-libm-values.cpp) for the host and for Arm and
# requires the two lists to be equal.
# Self-contained: its own build folder (build/arm), direct compiler calls,
# GoogleTest built from the sources Debian ships in /usr/src/googletest.
# Exits non-zero when a tool is missing, a build fails or a test fails;
# ORVEX_ARM_CHECK=0 (which also keeps install-deps.sh from installing the
# cross tools) skips it. ORVEX_JOBS caps the parallel compiles.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/arm"
cxx="${ORVEX_ARM_CXX:-aarch64-linux-gnu-g++}"
sysroot="/usr/aarch64-linux-gnu"
gtest="/usr/src/googletest/googletest"
. "$root/scripts/jobs.sh"

host_cxx="${ORVEX_HOST_CXX:-g++}"

fail() { echo "arm-check: FAILED: $*"; exit 1; }

if [ "${ORVEX_ARM_CHECK:-1}" = "0" ]; then
  echo "arm-check: skipped (ORVEX_ARM_CHECK=0)"
  exit 0
fi

command -v "$cxx" >/dev/null || fail "$cxx not found (scripts/install-deps.sh installs g++-aarch64-linux-gnu)"
command -v "$host_cxx" >/dev/null || fail "$host_cxx not found (package build-essential)"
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
  cloud/client/ByteOrder.cpp
  cloud/client/Console.cpp
  cloud/client/Feature.cpp
  cloud/client/FeatureExtractor.cpp
  cloud/client/GradientDescriptor.cpp
  cloud/client/HessianDetector.cpp
  cloud/client/HessianKernels.cpp
  cloud/client/HessianKernelsScalar.cpp
  cloud/client/Img.cpp
  cloud/client/ImgPyramid.cpp
  cloud/client/ImgResizer.cpp
  cloud/client/JMathFunc.cpp
)
tests=(
  tests/foundation/ImageKernels_test.cpp
  tests/foundation/GrayImage_test.cpp
  tests/foundation/ColorImage_test.cpp
  tests/features/SegmentTestKernels_test.cpp
  tests/features/HarrisKernels_test.cpp
  tests/cloud/CloudImages_test.cpp
  tests/cloud/CloudContainers_test.cpp
  tests/cloud/HessianKernels_test.cpp
  tests/cloud/HessianDetector_test.cpp
  tests/cloud/GradientDescriptor_test.cpp
)
# The math-library results of the descriptor: one program, built for both.
libm_sources=(
  scripts/arm/descriptor-libm-values.cpp
  cloud/client/GradientDescriptor.cpp
  cloud/client/Feature.cpp
)
host_flags=(-std=c++17 -O2 -g0 -Wall -Wextra -Werror -ffp-contract=off -fno-fast-math -I"$root")
case "$(uname -m)" in x86_64) host_flags+=(-march=x86-64-v2) ;; esac

start=$(date +%s)
status=0
# Waits while `jobs` compiles run; a failed one sets status.
throttle() {
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || status=1; done
}
objects=()
compile() {  # source object [extra flags]
  local src="$1" obj="$2"
  shift 2
  "$cxx" "${flags[@]}" "$@" -c "$src" -o "$obj"
}

# GoogleTest once per build folder (it does not change).
for part in gtest-all gtest_main; do
  if [ ! -f "$out/$part.o" ]; then
    throttle
    "$cxx" "${flags[@]}" -Wno-error -c "$gtest/src/$part.cc" -o "$out/$part.o" &
  fi
done

pids=()
for f in "${sources[@]}" "${tests[@]}"; do
  obj="$out/obj/$(echo "$f" | tr '/' '_' ).o"
  objects+=("$obj")
  throttle
  compile "$root/$f" "$obj" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
wait || status=1
[ "$status" = 0 ] || fail "cross build failed"

binary="$out/image_arm_tests"
"$cxx" -pthread -o "$binary" "${objects[@]}" "$out/gtest-all.o" "$out/gtest_main.o" \
  || fail "cross link failed"

libm_files=()
for f in "${libm_sources[@]}"; do libm_files+=("$root/$f"); done
"$cxx" "${flags[@]}" -o "$out/libm_values_arm" "${libm_files[@]}" || fail "cross build of the libm list failed"
"$host_cxx" "${host_flags[@]}" -o "$out/libm_values_host" "${libm_files[@]}" || fail "host build of the libm list failed"
# The Arm list takes about 20 s under qemu: it runs beside the tests.
qemu-aarch64 -L "$sysroot" "$out/libm_values_arm" >"$out/libm_arm.txt" 2>&1 &
libm_pid=$!

echo "arm-check: running $(basename "$binary") under qemu-aarch64"
log="$out/test.log"
if ! qemu-aarch64 -L "$sysroot" "$binary" --gtest_brief=1 >"$log" 2>&1; then
  cat "$log"
  fail "tests failed on 64-bit Arm (log in $log)"
fi
if ! wait "$libm_pid"; then
  cat "$out/libm_arm.txt"
  fail "the libm list failed on 64-bit Arm"
fi
"$out/libm_values_host" >"$out/libm_host.txt" || fail "the libm list failed on the host"
if ! diff "$out/libm_host.txt" "$out/libm_arm.txt" >"$out/libm.diff"; then
  head -n 40 "$out/libm.diff"
  fail "math-library results differ between the host and 64-bit Arm (all in $out/libm.diff; \
'libm_values_host detail <gx>' lists one row)"
fi
echo "arm-check: the descriptor's math-library results are equal on the host and 64-bit Arm"
passed="$(grep -Eo '\[  PASSED  \] [0-9]+ tests?' "$log" | grep -Eo '[0-9]+' || echo 0)"
[ "$passed" -gt 0 ] || { cat "$log"; fail "no test ran"; }
echo "arm-check: PASSED: $passed tests on 64-bit Arm (native vector path) in $(( $(date +%s) - start )) s"
