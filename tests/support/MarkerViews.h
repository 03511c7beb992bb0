#pragma once
// Synthetic square-marker observations with known poses: the four corners
// and nine cell apexes of a marker in model units (the black square 40
// wide, y up, z = 0; cell j of the record at (10 (j mod 3) - 10,
// 10 (j div 3) - 10)), projected by a pinhole camera and perturbed with
// Gaussian pixel noise. Views are drawn at random tilts and distances, or
// along a smooth tracked path. Poses are marker-to-camera:
// X_cam = R X_model + t.

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace orvexAR {
class Marker;
}

namespace orvexAR::test {

struct MarkerViewOptions {
  double f = 640, cx = 320, cy = 240;     ///< pinhole camera
  double minTiltDeg = 0, maxTiltDeg = 75;  ///< angle between the marker normal and the optical axis
  double minWidths = 2, maxWidths = 50;    ///< distance in marker widths (40 units)
  double noise = 0.3;                      ///< pixel noise sigma on corners and cells
  double cellRate = 1.0;                   ///< chance that a cell counts as located
};

struct MarkerView {
  cv::Matx33d R;                       ///< model to camera rotation
  cv::Vec3d t;                         ///< model to camera translation (model units)
  std::array<cv::Point2f, 4> corners;  ///< TL, TR, BR, BL of the upright marker
  std::array<cv::Point2f, 9> cells;    ///< record order
  std::array<bool, 9> found{};         ///< cells located
};

/// The model point of corner i (0 .. 3) and of cell j (0 .. 8).
cv::Point3f markerCornerModel(int i);
cv::Point3f markerCellModel(int j);

/// Image point of model point X seen from (R, t) with `options`' camera.
cv::Point2f projectMarkerPoint(const MarkerViewOptions& options, const cv::Matx33d& R, const cv::Vec3d& t,
                               const cv::Point3f& X);

/// The noisy observations of the pose (R, t).
MarkerView observeMarker(const MarkerViewOptions& options, const cv::Matx33d& R, const cv::Vec3d& t,
                         cv::RNG& rng);

/// `count` views at random tilts, rolls and distances, the marker centre
/// inside the central part of the image. Deterministic in `seed`.
std::vector<MarkerView> randomMarkerViews(const MarkerViewOptions& options, int count, uint64_t seed);

/// `count` views of a smooth path: the distance, tilt and roll change a
/// little from one view to the next. Deterministic in `seed`.
std::vector<MarkerView> trackedMarkerPath(const MarkerViewOptions& options, int count, uint64_t seed);

/// Writes a view's corners and located cells into a marker record (made
/// visible).
void fillMarker(Marker& marker, const MarkerView& view);

/// Angle in degrees between two rotations.
double rotationErrorDeg(const cv::Matx33d& a, const cv::Matx33d& b);

}  // namespace orvexAR::test
