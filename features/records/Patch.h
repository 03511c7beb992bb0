#pragma once
// Patch: the 8 x 8 search template of a map point with the data of its
// sub-pixel refinement. A map point owns its patch (Mappoint::ensurePatch
// creates it on first use, ~Mappoint destroys it); the patch search fills it.

#include <Eigen/Core>
#include <array>
#include <cstdint>

namespace orvexAR {

class Patch {
 public:
  /// Side of a template in pixels.
  static constexpr int width = 8;
  /// Pixel count of a template.
  static constexpr int area = width * width;

  /// The template, row-major.
  std::array<uint8_t, area> pixels{};
  /// Sum of the template pixels.
  int32_t sum = 0;
  /// Sum of the squared template pixels.
  int32_t sumSq = 0;
  /// Correlation score of the last search (0 after a failed search).
  float matchScore = 0.0f;
  /// Horizontal template gradient per inner pixel (projected on the edge
  /// normal for an edge template).
  std::array<float, area> gradX{};
  /// Vertical template gradient per inner pixel.
  std::array<float, area> gradY{};
  /// Current sub-pixel position estimate in pixels of the search level; the
  /// template's pixel (4, 4) lies there.
  float posX = 0.0f;
  float posY = 0.0f;
  /// Brightness offset estimated with the position.
  float bias = 0.0f;
  /// Inverse normal matrix of the refinement; set by each refinement set-up.
  Eigen::Matrix3f invHessian = Eigen::Matrix3f::Zero();

  Patch() = default;
  ~Patch() = default;
  Patch(const Patch&) = delete;
  Patch& operator=(const Patch&) = delete;
};

}  // namespace orvexAR
