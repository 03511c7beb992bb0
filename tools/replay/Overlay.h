#pragma once
// The overlay video: each replayed frame with its trackables drawn on it.

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <array>
#include <string>
#include <vector>

namespace orvexAR::replay {

/// What the overlay draws of one trackable.
struct OverlayTrackable {
  std::array<float, 16> pose{};  ///< world-to-camera, column-major
  float width = 0.0f;            ///< physical size; 0 draws only the axes
  float height = 0.0f;
  /// Also draw a grid on the trackable's plane z = 0 (GRID_LINES lines each
  /// way, GRID_STEP apart, centred on its origin).
  bool grid = false;
  std::string type;  ///< the trackable's type and name
  std::string name;
};

/// The anchor mode publishes its anchors' world poses beside the camera
/// pose (type "zavor", name "default"): each other "zavor" entry's pose
/// becomes the camera pose times it, and neither "default" nor "status" is
/// drawn. A list without that camera entry stays as it is.
void anchorsThroughCamera(std::vector<OverlayTrackable>* drawn);

struct ScanGuideOverlay;

inline constexpr int GRID_LINES = 9;
inline constexpr float GRID_STEP = 0.25f;

class OverlayWriter {
 public:
  /// Opens `path` for frames of width x height; false with a message on failure.
  bool open(const std::string& path, int width, int height);
  /// Draws the trackables (their axes and outline, projected with the
  /// column-major 4x4 `projection`) and the guide points (camera-frame
  /// positions, as dots) on a copy of `image` and writes it; with `guide`
  /// also the scanning guide (box, covered cells, anchors) beneath them.
  void write(const cv::Mat& image, const std::vector<OverlayTrackable>& trackables,
             const float* projection, const std::vector<cv::Vec3f>& points = {},
             const ScanGuideOverlay* guide = nullptr);
  bool isOpen() const { return m_writer.isOpened(); }

 private:
  cv::VideoWriter m_writer;
  cv::Size m_size;
};

}  // namespace orvexAR::replay
