#!/usr/bin/env bash
# Builds everything and runs the tests, installing what is missing first.
#   1. ThreadSanitizer build: the threaded suites (names ending in "Threaded").
#   2. 64-bit Arm cross build of the vector kernels under qemu-user, when present.
#   3. AddressSanitizer + UndefinedBehaviorSanitizer build: every test.
#   4. Release build installed into a temporary prefix: the installed tree and
#      two consumers built against it alone (scripts/install-check.sh).
#   5. libFuzzer build (clang-14): each fuzz target for 5 seconds on its seeds.
# Build folders live under build/ in the source tree. ORVEX_JOBS caps the
# parallel build and test jobs (default: every core).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
. "$root/scripts/jobs.sh"

"$root/scripts/install-deps.sh"

configure() {  # folder sanitizers
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVEX_SANITIZE="$2" -DORVEX_BUILD_BENCH=OFF >/dev/null
}

echo "== ThreadSanitizer: threaded suites"
configure build/tsan "thread"
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" \
  ctest --test-dir build/tsan -R 'Threaded\.' --output-on-failure -j "$jobs" --no-tests=ignore

if [ -x "$root/scripts/arm-check.sh" ]; then
  echo "== 64-bit Arm: vector kernels against their scalar references"
  "$root/scripts/arm-check.sh"
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: all tests"
configure build/asan "address;undefined"
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== Installed libraries: consumers built against a temporary prefix"
"$root/scripts/install-check.sh" "$jobs"

echo "== libFuzzer: each fuzz target for a few seconds on its seed corpus"
"$root/scripts/fuzz.sh" -t 5
