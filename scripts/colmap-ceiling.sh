#!/usr/bin/env bash
# COLMAP's offline ceiling for the SLAM report: every third frame of a
# rendered scene (as the replay tool renders it) reconstructed by COLMAP on
# the CPU with the render's intrinsics held fixed, scored against the truth
# with the replay's closing summary line, to which the model points' distance
# to the scene's surfaces adds "point_median" and "point_p90" (m, after the
# trajectory's similarity fit) and "points". Not part of CI; installs colmap
# when it is missing.
#   bash scripts/colmap-ceiling.sh [NAME:PATH [WIDTHxHEIGHT [DIR]]]
# (default room:orbit 640x480 build/colmap/<name>_<path>).
#   bash scripts/colmap-ceiling.sh --check [DIR]
# checks the set-up itself (default build/colmap/check): 15 rendered 640 x 480
# views of two textured planes must all register within 30 s (features,
# matching and mapping); prints one line and exits 1 when they do not. A scene that does
# not reconstruct (no model, or under half of the images registered) is
# tried again with the exhaustive matcher and an initial triangulation angle
# of 8 degrees; failing again, the line reads {"ceiling":"n/a","reason":...}
# with COLMAP's last message. ORVEX_JOBS caps the parallel build jobs and
# COLMAP's threads.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
. "$root/scripts/jobs.sh"

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  dir="${2:-build/colmap/check}"
else
  scene="${1:-room:orbit}"
  size="${2:-640x480}"
  dir="${3:-build/colmap/${scene/:/_}}"
fi

if ! command -v colmap >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y colmap >&2
fi

"$root/scripts/install-deps.sh" >&2
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" --target orvex_colmap_ceiling >&2
tool="$root/build/release/tools/colmapceiling/orvex_colmap_ceiling"

rm -rf "$dir"
mkdir -p "$dir"
if [ "$check" -eq 1 ]; then
  intrinsics="$("$tool" planes "$dir")"
else
  intrinsics="$("$tool" frames "$scene" "$size" 3 "$dir")"
fi
images=$(find "$dir/images" -name '*.png' | wc -l)
export QT_QPA_PLATFORM=offscreen

# SIFT features kept per image: the matchers compare every pair of features
# of two images on the CPU, so the default (8192, about 5000 found in a
# 640 x 480 render) makes the 15-view check take minutes; with 1024 it takes
# about 30 s on four threads of a loaded machine.
features=1024

# One reconstruction with the given matcher and extra mapper options; the
# largest model ends up as text in $dir/model. Prints the registered count.
reconstruct() {
  local matcher="$1"
  shift
  rm -rf "$dir/database.db" "$dir/sparse" "$dir/model"
  mkdir -p "$dir/sparse" "$dir/model"
  colmap feature_extractor --database_path "$dir/database.db" --image_path "$dir/images" \
    --ImageReader.camera_model PINHOLE --ImageReader.single_camera 1 \
    --ImageReader.camera_params "$intrinsics" --SiftExtraction.use_gpu 0 \
    --SiftExtraction.num_threads "$jobs" --SiftExtraction.max_num_features "$features" >>"$dir/colmap.log" 2>&1
  colmap "$matcher" --database_path "$dir/database.db" --SiftMatching.use_gpu 0 \
    --SiftMatching.num_threads "$jobs" >>"$dir/colmap.log" 2>&1
  colmap mapper --database_path "$dir/database.db" --image_path "$dir/images" --output_path "$dir/sparse" \
    --Mapper.num_threads "$jobs" \
    --Mapper.ba_refine_focal_length 0 --Mapper.ba_refine_principal_point 0 \
    --Mapper.ba_refine_extra_params 0 "$@" >>"$dir/colmap.log" 2>&1 || true
  local most=0
  for model in "$dir"/sparse/*/; do
    [ -d "$model" ] || continue
    rm -rf "$dir/probe"
    mkdir -p "$dir/probe"
    colmap model_converter --input_path "$model" --output_path "$dir/probe" --output_type TXT \
      >>"$dir/colmap.log" 2>&1 || continue
    local count
    count=$(grep -v '^#' "$dir/probe/images.txt" | awk 'NF > 0' | awk 'NR % 2 == 1' | wc -l)
    if [ "$count" -gt "$most" ]; then
      most=$count
      rm -rf "$dir/model"
      mv "$dir/probe" "$dir/model"
    fi
  done
  rm -rf "$dir/probe"
  echo "$most"
}

if [ "$check" -eq 1 ]; then
  start=$(date +%s.%N)
  registered=$(reconstruct sequential_matcher)
  seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  line="{\"check\":\"two planes\",\"registered\":$registered,\"images\":$images,\"seconds\":$seconds}"
  echo "$line"
  if [ "$registered" -ne "$images" ] || awk -v s="$seconds" 'BEGIN { exit !(s > 30) }'; then
    echo "colmap-ceiling: the check failed (all $images views within 30 s); see $dir/colmap.log" >&2
    exit 1
  fi
  exit 0
fi

registered=$(reconstruct sequential_matcher)
if [ "$registered" -lt $(((images + 1) / 2)) ]; then
  echo "colmap-ceiling: $registered of $images images registered; exhaustive matching" >&2
  registered=$(reconstruct exhaustive_matcher --Mapper.init_min_tri_angle 8)
fi
if [ "$registered" -lt $(((images + 1) / 2)) ]; then
  reason="$(grep -v '^\s*$' "$dir/colmap.log" | tail -1 | tr -d '"\\')"
  echo "{\"ceiling\":\"n/a\",\"registered\":$registered,\"images\":$images,\"reason\":\"$reason\"}"
  exit 0
fi
# The line adds the model points' distance to the scene's surfaces (m).
"$tool" score "$dir/model/images.txt" "$dir/truth.csv" "$dir/model/points3D.txt" "${scene%%:*}"
