#!/usr/bin/env bash
# Builds and runs the benchmarks (release build), then prints one line per
# side-by-side pair <what>/ours vs <what>/<peer>: name, ours, peer, ratio
# (ours / peer time; below 1 means ours is faster); a <what> with several peers
# gives one line per peer. Extra arguments go to the benchmark binary (e.g.
# --benchmark_filter=Gray). ORVEX_JOBS caps the parallel build jobs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
. "$root/scripts/jobs.sh"
"$root/scripts/install-deps.sh"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_TESTS=ON -DORVEX_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j "$jobs" --target orvex_bench
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
# Console output: the CSV reporter refuses runs whose counters differ.
build/release/bench/orvex_bench --benchmark_format=console --benchmark_color=false "$@" \
  2>/dev/null > "$out"
awk '
  function ns(t, unit) {
    if (unit == "ns") return t
    if (unit == "us") return t * 1e3
    if (unit == "ms") return t * 1e6
    if (unit == "s") return t * 1e9
    return -1
  }
  # Rows: name, real time, unit, cpu time, unit, iterations, counters...
  NF >= 6 && ns($2 + 0, $3) >= 0 && $6 ~ /^[0-9]+$/ {
    n = split($1, p, "/"); who = p[2]
    key = p[1]; for (i = 3; i <= n; i++) key = key "/" p[i]   # args after the side
    t = ns($2 + 0, $3)
    if (who == "ours") ours[key] = t; else if (!((key, who) in peer)) { peer[key, who] = t; peers[key] = peers[key] " " who }
  }
  END {
    printf "%-48s %14s %14s %8s\n", "pair", "ours (us)", "peer (us)", "ratio"
    fflush()
    for (k in ours) {
      n = split(peers[k], names, " ")
      for (i = 1; i <= n; i++) {
        t = peer[k, names[i]]
        if (t > 0) printf "%-48s %14.2f %14.2f %8.3f  (%s)\n", k, ours[k] / 1e3, t / 1e3, ours[k] / t, names[i] | "sort"
      }
    }
    close("sort")
  }' "$out"
