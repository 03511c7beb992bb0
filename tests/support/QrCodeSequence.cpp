/*
 * Prints a QR code into the middle of a photo once, in the constructor, and then renders any frame
 * of a fixed camera path on request. The frame index alone sets the pose, so frames can be asked
 * for in any order. The renderer works in world coordinates with their origin at the photo's
 * corner, while the reported pose and corners are relative to the code's centre.
 */
#include "tests/support/QrCodeSequence.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace orvexAR::test {

namespace {

/// The photo under the code, in photo pixels.
constexpr int kPhotoWidth = 2400, kPhotoHeight = 1800;
/// Photo pixels per module, and the quiet zone in modules.
constexpr int kModulePixels = 24, kQuietModules = 4;
/// Frames are rendered this many times larger, then reduced by pixel area.
constexpr int kSupersample = 2;
/// Ink and paper of the printed code.
constexpr int kInk = 25, kPaper = 235;

// Eases from 0 to 1 with zero slope at both ends, so motion starts and stops gently: 0.25 gives
// about 0.15 and 0.5 gives 0.5.
double smooth(double u) { return 0.5 - 0.5 * std::cos(M_PI * std::clamp(u, 0.0, 1.0)); }

}  // namespace

QrCodeSequence::QrCodeSequence(const std::string& text, const cv::Mat& photo, int width, int height, int frames,
                               double topTiltDeg)
    : m_text(text), m_width(width), m_height(height), m_frames(frames), m_topTiltDeg(topTiltDeg) {
  // Margin 0 and a requested size of 1 x 1 yield one matrix element per module, which makes the
  // matrix width the module count.
  const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                    .setEncoding(ZXing::CharacterSet::UTF8)
                                    .setMargin(0)
                                    .encode(text, 1, 1);
  m_modules = bits.width();
  cv::Mat modules(bits.height(), bits.width(), CV_8UC1, cv::Scalar(kPaper));
  for (int y = 0; y < bits.height(); ++y)
    for (int x = 0; x < bits.width(); ++x)
      if (bits.get(x, y)) modules.at<uint8_t>(y, x) = kInk;

  cv::Mat background;
  if (photo.empty()) {
    background = cv::Mat(kPhotoHeight, kPhotoWidth, CV_8UC3, cv::Scalar(140, 140, 140));
  } else if (photo.channels() == 1) {
    cv::cvtColor(photo, background, cv::COLOR_GRAY2BGR);
  } else {
    background = photo.clone();
  }
  // The photo is stretched to this fixed size whatever its aspect ratio, so the code's placement
  // does not depend on it.
  cv::resize(background, background, cv::Size(kPhotoWidth, kPhotoHeight), 0, 0, cv::INTER_LINEAR);
  const int side = m_modules * kModulePixels, quiet = kQuietModules * kModulePixels;
  const int x0 = (kPhotoWidth - side) / 2, y0 = (kPhotoHeight - side) / 2;
  // A code of 21 modules has side 504 and x0 = 948, and its white square starts at x = 852 and is
  // 696 wide. The square must fit the photo height of 1800, which allows at most 67 modules (67 *
  // 24 + 192 = 1800).
  background(cv::Rect(x0 - quiet, y0 - quiet, side + 2 * quiet, side + 2 * quiet)).setTo(cv::Scalar::all(kPaper));
  cv::Mat big, bigBgr;
  // Nearest-neighbour scaling keeps the module edges sharp.
  cv::resize(modules, big, cv::Size(side, side), 0, 0, cv::INTER_NEAREST);
  cv::cvtColor(big, bigBgr, cv::COLOR_GRAY2BGR);
  bigBgr.copyTo(background(cv::Rect(x0, y0, side, side)));
  // One world unit is the code's side.
  m_renderer = std::make_unique<PlaneRenderer>(background, static_cast<double>(kPhotoWidth) / side);
  // Integer coordinates name pixel centres, so the middle of pixels x0 to x0 + side - 1 is half a
  // pixel before x0 + side / 2: 1199.5 for x0 = 948 and side 504.
  m_codeCentre = m_renderer->worldOfPhotoPixel(x0 + side / 2.0 - 0.5, y0 + side / 2.0 - 0.5);
  m_K.fx = m_K.fy = width;
  m_K.cx = width / 2.0;
  m_K.cy = height / 2.0;
}

QrCodeFrame QrCodeSequence::frame(int index) const {
  const double s = m_frames > 1 ? static_cast<double>(index) / (m_frames - 1) : 0.0;
  // Fly-in, pan, tilt, leaving the view and coming back, rest.
  double distance = 2.4, tiltDeg = 5.0, azimuth = 0.0;
  cv::Vec3d pan(0.0, 0.0, 0.0);
  if (s < 0.2) {
    // Ends at 2.4, the distance held for the rest of the path.
    distance = 4.0 + (2.4 - 4.0) * smooth(s / 0.2);
  } else if (s < 0.4) {
    pan = cv::Vec3d(0.35 * std::sin(2 * M_PI * (s - 0.2) / 0.2), 0.15 * std::sin(M_PI * (s - 0.2) / 0.2), 0.0);
  } else if (s < 0.6) {
    const double u = (s - 0.4) / 0.2;
    tiltDeg = 5.0 + (m_topTiltDeg - 5.0) * std::pow(std::sin(M_PI * u), 2);
    azimuth = M_PI * u;
  } else if (s < 0.9) {
    // Out to the side until the code has left the frame, then back.
    const double u = (s - 0.6) / 0.3;
    // At distance 2.4 with f equal to the frame width, the view reaches about 1.2 code sides from
    // its centre, so the peak shift of 3 takes the code fully out of sight.
    pan = cv::Vec3d(3.0 * std::pow(std::sin(M_PI * u), 2), 0.0, 0.0);
  }
  const double tilt = tiltDeg * M_PI / 180.0;
  const cv::Vec3d target = m_codeCentre + pan;
  // The pan moves eye and target together, so it shifts the view without changing distance or
  // tilt. The minus sign puts the camera on the negative z side, facing the print.
  const cv::Vec3d eye = target + distance * cv::Vec3d(std::sin(tilt) * std::cos(azimuth),
                                                      std::sin(tilt) * std::sin(azimuth), -std::cos(tilt));
  QrCodeFrame f;
  cv::Vec3d worldT;
  lookAt(eye, target, &f.R, &worldT);
  // A code point X lies at m_codeCentre + X in the world, so the centre's rotated position is
  // added to the translation. Rendering below still needs worldT.
  f.t = worldT + f.R * m_codeCentre;

  RenderOptions options;
  options.background = 40;
  f.image = m_renderer->renderSupersampled(m_K, f.R, worldT, m_width, m_height, kSupersample, options);

  const cv::Vec3d offsets[4] = {{-0.5, -0.5, 0}, {0.5, -0.5, 0}, {0.5, 0.5, 0}, {-0.5, 0.5, 0}};
  f.inView = true;
  for (int c = 0; c < 4; ++c) {
    const cv::Vec3d cam = f.R * offsets[c] + f.t;
    const cv::Point2f p = projectPoint(m_K, f.R, f.t, offsets[c]);
    f.corners[static_cast<size_t>(c)] = p;
    // A point behind the camera can still project into the frame, hence the depth test. One
    // failing corner clears the flag for the frame, though all four positions are stored. At width
    // 640, x must lie within 4 to 635.
    f.inView = f.inView && cam[2] > 0 && p.x >= 4 && p.y >= 4 && p.x <= m_width - 5 && p.y <= m_height - 5;
  }
  return f;
}

}  // namespace orvexAR::test
