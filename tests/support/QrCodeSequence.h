#pragma once
// Ground-truth fixture for the QR-code mode: one QR code written with the
// barcode library's encoder, printed with a white quiet zone on a photo and
// seen by a camera with f = frame width and the centre in the middle of the
// frame along a fixed path: a fly-in, a pan, a tilt to 30 degrees (or
// another top tilt), the code leaving the view and coming back, then a rest. Every frame carries the
// code's pose and its outer corners in pixels.
//
// Code coordinates: x right, y down, z into the code, in units of the
// code's side (its W modules), origin at the code's centre; the camera is on
// the negative z side.

#include <opencv2/core.hpp>

#include <array>
#include <memory>
#include <string>

#include "tests/support/PlaneRenderer.h"

namespace orvexAR::test {

struct QrCodeFrame {
  cv::Mat image;  ///< 8-bit BGR frame
  cv::Matx33d R;  ///< code to camera rotation
  cv::Vec3d t;    ///< code to camera translation (code sides)
  /// The code's outer corners: TL, TR, BR, BL of the upright code.
  std::array<cv::Point2f, 4> corners;
  /// The code in front of the camera with its corners at least 4 px inside
  /// the frame.
  bool inView = false;
};

class QrCodeSequence {
 public:
  /// `text` as a QR code on `photo` (8-bit gray or BGR, any size), `frames`
  /// frames of width x height; the tilt of the path rises to `topTiltDeg`.
  QrCodeSequence(const std::string& text, const cv::Mat& photo, int width, int height, int frames,
                 double topTiltDeg = 30.0);

  int frameCount() const { return m_frames; }
  const std::string& text() const { return m_text; }
  /// Width of the code in modules.
  int modules() const { return m_modules; }
  /// Frame `index` (0 .. frameCount() - 1), rendered on each call.
  QrCodeFrame frame(int index) const;
  /// The camera of the frames: f = width, centre (width / 2, height / 2).
  const PinholeIntrinsics& intrinsics() const { return m_K; }

 private:
  std::string m_text;
  int m_modules = 0;
  std::unique_ptr<PlaneRenderer> m_renderer;
  cv::Vec3d m_codeCentre;  ///< code origin in the renderer's world
  PinholeIntrinsics m_K;
  int m_width, m_height, m_frames;
  double m_topTiltDeg;
};

}  // namespace orvexAR::test
