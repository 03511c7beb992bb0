#pragma once
// SmallPatch: the 4 x 4 frame-to-frame template of a map point. The map point
// owns it (Mappoint::ensureSmallPatch creates it on first use, ~Mappoint
// destroys it); the frame-to-frame steps of the SLAM trackers fill it.

#include <array>
#include <cstdint>

namespace orvexAR {

class SmallPatch {
 public:
  /// Side of the patch in pixels.
  static constexpr int width = 4;
  /// Entries of each array.
  static constexpr int area = width * width;

  /// Per-pixel float data of the frame-to-frame step.
  std::array<float, area> values;
  /// Per-pixel reference intensities in fixed point.
  std::array<int32_t, area> samples;

  /// Contents are not initialised; the filling step writes every entry.
  SmallPatch() = default;
  SmallPatch(const SmallPatch&) = delete;
  SmallPatch& operator=(const SmallPatch&) = delete;
};

}  // namespace orvexAR
