#!/usr/bin/env bash
# Replays a camera sequence through the engine and prints one JSON line per
# tracked frame, installing what is missing first. Without arguments it
# replays the built-in sequence (a sample photo seen by a moving camera).
#   bash scripts/replay.sh [orvex_replay options] [INPUT]   (--help lists them)
# Builds the tool in release mode under build/release (ORVEX_JOBS caps the
# parallel build jobs).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
. "$root/scripts/jobs.sh"

"$root/scripts/install-deps.sh" >&2

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DORVEX_BUILD_TESTS=OFF -DORVEX_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$jobs" --target orvex_replay >&2

exec "$root/build/release/tools/replay/orvex_replay" "$@"
