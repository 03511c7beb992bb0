#pragma once
// Ground-truth fixture for the marker mode: the 12-marker calibration board
// (markers 0 .. 11 drawn by the marker generator, 40 mm black squares at the
// board positions) on a white card lying on a photo, seen by a camera with
// f = frame width and the centre in the middle of the frame along a fixed
// path: a fly-in, a pan, then an orbit tilting up to 60 degrees. Every frame
// carries the board pose and each marker's outer corners in pixels.
//
// Board coordinates: the published marker frame, x right, y down, z into
// the board, in metres, origin at the board centre; the camera is on the
// negative z side.

#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <memory>

#include "markers/CalibrationData.h"
#include "tests/support/PlaneRenderer.h"

namespace orvexAR::test {

/// Side of a board marker's black square, in metres.
constexpr double kSequenceMarkerSide = 0.04;

struct MarkerBoardFrame {
  cv::Mat image;   ///< 8-bit BGR frame
  cv::Matx33d R;   ///< board to camera rotation
  cv::Vec3d t;     ///< board to camera translation (metres)
  /// Outer corners of marker k's black square: TL, TR, BR, BL of the
  /// upright marker.
  std::array<std::array<cv::Point2f, 4>, CalibrationData::MARKER_COUNT> corners;
  /// Marker k in front of the camera with its corners at least 4 px inside
  /// the frame.
  std::array<bool, CalibrationData::MARKER_COUNT> inView{};
};

class MarkerBoardSequence {
 public:
  /// The card on `photo` (8-bit gray or BGR, any size), `frames` frames of
  /// width x height. `noise` is the pixel noise sigma of every frame.
  /// `canvas(id)`, when given, draws the 200 x 200 canvas of board marker
  /// `id` in place of the generator (another family's marker at the same
  /// size and quiet zone).
  MarkerBoardSequence(const cv::Mat& photo, int width, int height, int frames, double noise = 0.0,
                      const std::function<cv::Mat(int id)>& canvas = {});

  int frameCount() const { return m_frames; }
  /// Frame `index` (0 .. frameCount() - 1), rendered on each call.
  MarkerBoardFrame frame(int index) const;
  /// The camera of the frames: f = width, centre (width / 2, height / 2).
  const PinholeIntrinsics& intrinsics() const { return m_K; }

  /// Board centre (x, y) in metres of marker `id` (0 .. 11).
  static cv::Vec3d markerCentre(int id);
  /// Image of board point `b` for the pose (R, t) with the camera `K`.
  static cv::Point2f project(const PinholeIntrinsics& K, const cv::Matx33d& R, const cv::Vec3d& t,
                             const cv::Vec3d& b);

 private:
  std::unique_ptr<PlaneRenderer> m_renderer;
  cv::Vec3d m_boardCentre;  ///< board origin in the renderer's world
  PinholeIntrinsics m_K;
  int m_width, m_height, m_frames;
  double m_noise;
};

}  // namespace orvexAR::test
