#pragma once
// Rendered QR codes with ground truth: a code written with the barcode
// library's encoder, pasted onto a 640 x 480 sample photo and rendered by
// the plane renderer at a known pose. The truth of every module point is
// its projection; the truth of the marker pose is the code's square between
// its finder centres (40 model units, y up, z towards the camera) in camera
// coordinates.

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <string>

#include "tests/support/PlanarTargetBoard.h"
#include "tests/support/PlaneRenderer.h"

namespace orvexAR::test {

/// A written code: its text and its modules (W x W, 0 dark, 255 light).
struct WrittenQr {
  std::string text;
  cv::Mat modules;
  int width() const { return modules.cols; }
  /// Version 1 .. 40.
  int version() const { return (modules.cols - 17) / 4; }
};

/// `text` as UTF-8 at error-correction setting `eccLevel` (the writer's
/// 0 .. 8; -1 its default), no quiet zone, one pixel a module.
inline WrittenQr writeQr(const std::string& text, int eccLevel = -1) {
  const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                    .setEncoding(ZXing::CharacterSet::UTF8)
                                    .setEccLevel(eccLevel)
                                    .setMargin(0)
                                    .encode(text, 1, 1);
  WrittenQr code{text, cv::Mat(bits.height(), bits.width(), CV_8UC1, cv::Scalar(255))};
  for (int y = 0; y < bits.height(); ++y)
    for (int x = 0; x < bits.width(); ++x)
      if (bits.get(x, y)) code.modules.at<uint8_t>(y, x) = 0;
  return code;
}

/// A code pasted onto a photo: the symbol's top-left module corner at
/// `origin` (photo pixels, edge coordinates), `modulePx` pixels a module,
/// with a white quiet zone of 4 modules.
struct QrPhoto {
  cv::Mat image;  ///< 640 x 480 gray
  cv::Point2d origin;
  double modulePx = 0;
  int modules = 0;
  /// Photo pixel (integers at pixel centres) of module point (mx, my).
  cv::Point2d photoPoint(double mx, double my) const {
    return {origin.x + mx * modulePx - 0.5, origin.y + my * modulePx - 0.5};
  }
};

inline QrPhoto pasteQr(const WrittenQr& code, const std::string& photo, int modulePx, cv::Point origin) {
  QrPhoto out{photo.empty() ? cv::Mat(kFrameHeight, kFrameWidth, CV_8UC1, cv::Scalar(140)) : photo640(photo),
              cv::Point2d(origin.x, origin.y), double(modulePx), code.width()};
  const int quiet = 4 * modulePx;
  const cv::Rect paper(origin.x - quiet, origin.y - quiet, code.width() * modulePx + 2 * quiet,
                       code.width() * modulePx + 2 * quiet);
  out.image(paper & cv::Rect(0, 0, out.image.cols, out.image.rows)).setTo(cv::Scalar(235));
  cv::Mat big;
  cv::resize(code.modules, big, cv::Size(), modulePx, modulePx, cv::INTER_NEAREST);
  cv::Mat printed = big * (205.0 / 255.0) + 25;  // ink 25, paper 230
  const cv::Rect symbol(origin.x, origin.y, big.cols, big.rows);
  printed.copyTo(out.image(symbol));
  return out;
}

/// One rendered view of a pasted code.
struct QrView {
  cv::Mat image;
  cv::Matx33d homography;  ///< photo pixels to image pixels
  View view;
  /// Image position of module point (mx, my).
  cv::Point2d project(const QrPhoto& code, double mx, double my) const {
    const cv::Point2d p = code.photoPoint(mx, my);
    const cv::Vec3d q = homography * cv::Vec3d(p.x, p.y, 1.0);
    return {q[0] / q[2], q[1] / q[2]};
  }
  /// The module points p0 .. p3 stand for: the finder centres (3.5, 3.5),
  /// (d, 3.5), (3.5, d) and (d, d), d = W - 3.5, in marker vertex order.
  std::array<cv::Point2d, 4> corners(const QrPhoto& code) const {
    const double d = code.modules - 3.5;
    return {project(code, 3.5, 3.5), project(code, d, 3.5), project(code, d, d), project(code, 3.5, d)};
  }
  /// Image length of one module near the code's centre.
  double modulePixels(const QrPhoto& code) const {
    const double c = code.modules / 2.0;
    const cv::Point2d a = project(code, c, c), b = project(code, c + 1, c);
    return std::hypot(a.x - b.x, a.y - b.y);
  }
};

/// The render camera at a frame size: the focal length scaled with the
/// width, the principal point at the centre.
inline PinholeIntrinsics renderIntrinsicsAt(cv::Size size) {
  PinholeIntrinsics K = renderIntrinsics();
  K.fx = K.fy = K.fx * size.width / kFrameWidth;
  K.cx = size.width / 2.0;
  K.cy = size.height / 2.0;
  return K;
}

/// The photo as a plane one unit wide, seen from `view`, in a frame of
/// `size` (the render camera scaled to it).
inline QrView renderQr(const QrPhoto& code, const View& view, const RenderOptions& options = {},
                       cv::Size size = cv::Size(kFrameWidth, kFrameHeight)) {
  const PlaneRenderer renderer(code.image, 1.0);
  const PinholeIntrinsics K = renderIntrinsicsAt(size);
  return {renderer.render(K, view.R, view.t, size.width, size.height, options), renderer.homography(K, view.R, view.t),
          view};
}

/// World point (plane z = 0, units of the photo width) of photo pixel p.
inline cv::Vec3d worldOf(const cv::Point2d& p) { return {p.x / kFrameWidth, p.y / kFrameWidth, 0.0}; }

/// The true marker pose: rotation and translation (model units) from the
/// code's model square to camera coordinates.
inline void truePose(const QrPhoto& code, const View& view, cv::Matx33d* R, cv::Vec3d* t) {
  const double centre = code.modules / 2.0;
  const cv::Vec3d origin = worldOf(code.photoPoint(centre, centre));
  const double unitsPerModel = code.modulePx * (code.modules - 7) / 40.0 / kFrameWidth;
  *R = view.R * cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1);
  *t = (view.R * origin + view.t) * (1.0 / unitsPerModel);
}

/// A view from `distance` along the plane normal of the code's centre,
/// tilted by `tiltDeg` about the plane's y axis and rolled by `rollDeg`.
inline View viewOfCode(const QrPhoto& code, double distance, double tiltDeg, double rollDeg,
                       double panX = 0.0, double panY = 0.0) {
  const double centre = code.modules / 2.0;
  const cv::Vec3d target = worldOf(code.photoPoint(centre, centre)) + cv::Vec3d(panX, panY, 0.0);
  const double tilt = tiltDeg * M_PI / 180.0;
  const cv::Vec3d eye = target + cv::Vec3d(distance * std::sin(tilt), 0.0, -distance * std::cos(tilt));
  return viewFrom(eye, target, rollDeg * M_PI / 180.0);
}

}  // namespace orvexAR::test
