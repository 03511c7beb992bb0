#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang-14, AddressSanitizer +
# UndefinedBehaviorSanitizer, folder build/fuzz) and runs each on its seed
# corpus.
#   scripts/fuzz.sh                      every target for 10 minutes
#   scripts/fuzz.sh -t 5                 every target for 5 seconds (the test run)
#   scripts/fuzz.sh -t 3600 forest_block one target for an hour
#   scripts/fuzz.sh -t 60 -- -jobs=4     extra libFuzzer flags after --
# The seeds in tests/fuzz/corpus/<name>/ are only read: new inputs go to
# build/fuzz/corpus/<name>/, crash and hang inputs to
# build/fuzz/artifacts/<name>/. Exits non-zero when a target fails.
# ORVEX_JOBS caps the build's parallel jobs (default: every core).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
. "$root/scripts/jobs.sh"
seconds=600
targets=()
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t) seconds="$2"; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ "${#targets[@]}" -eq 0 ]; then
  for f in tests/fuzz/*_fuzz.cpp; do
    name="$(basename "$f" _fuzz.cpp)"
    targets+=("$name")
  done
fi

out="$root/build/fuzz"
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DORVEX_SANITIZE="address;undefined" -DORVEX_BUILD_FUZZ=ON \
  -DORVEX_BUILD_TESTS=OFF -DORVEX_BUILD_BENCH=OFF -DORVEX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$out" -j "$jobs" --target fuzz_all

status=0
for name in "${targets[@]}"; do
  binary="$out/tests/fuzz/${name}_fuzz"
  seeds="$root/tests/fuzz/corpus/$name"
  [ -x "$binary" ] || { echo "fuzz: no target $name (is orvex_fuzz_target($name) in tests/fuzz/CMakeLists.txt?)"; exit 1; }
  [ -d "$seeds" ] || { echo "fuzz: no seed corpus $seeds"; exit 1; }
  mkdir -p "$out/corpus/$name" "$out/artifacts/$name"
  echo "fuzz: $name for $seconds s"
  log="$out/artifacts/$name/last-run.log"
  if ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/artifacts/$name/" ${extra[@]+"${extra[@]}"} \
      "$out/corpus/$name" "$seeds" >"$log" 2>&1; then
    grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$log" | tail -1 || true
  else
    tail -n 60 "$log"
    echo "fuzz: FAILED: $name (log $log, inputs in $out/artifacts/$name/)"
    status=1
  fi
done
exit "$status"
