#!/usr/bin/env bash
# Builds and runs the benchmarks (release build), then prints one line per
# side-by-side pair <what>/ours vs <what>/<peer>: name, ours, peer, ratio
# (ours / peer time; below 1 means ours is faster). Extra arguments go to the
# benchmark binary (e.g. --benchmark_filter=Gray).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_TESTS=ON -DORVEX_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc)" --target orvex_bench
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
build/release/bench/orvex_bench --benchmark_format=csv "$@" 2>/dev/null > "$out"
awk -F, '
  NR == 1 { next }
  {
    name = $1; gsub(/"/, "", name); t = $4 + 0; unit = $5; gsub(/"/, "", unit)
    n = split(name, p, "/"); who = p[2]; what = p[1]
    for (i = 3; i <= n; i++) { what = what "/" p[i] }   # args after the side
    key = p[1]; rest = ""; for (i = 3; i <= n; i++) rest = rest "/" p[i]; key = key rest
    if (who == "ours") ours[key] = t; else { peer[key] = t; peername[key] = who }
    units[key] = unit; order[key] = ++count
  }
  END {
    printf "%-48s %14s %14s %8s\n", "pair", "ours", "peer", "ratio"
    for (k in ours) if (k in peer) printf "%-48s %12.1f%2s %12.1f%2s %8.3f  (%s)\n", k, ours[k], units[k], peer[k], units[k], ours[k] / peer[k], peername[k]
  }' "$out"
