/*
 * Builds a synthetic view of the calibration board: a white photo with marker canvases pasted in,
 * frames rendered from it round a closed camera loop, and the trackable expected for a marker.
 * Photo and path share one metres-per-pixel scale and one centre, so the poses match the pasted
 * pixels. The renderer works in photo coordinates; the returned translations are shifted to the
 * board centre.
 */
#include "tests/support/CalibrationBoardScene.h"

#include <Eigen/Core>

#include <cmath>
#include <string>

#include "markers/CalibrationData.h"
#include "markers/Marker.h"
#include "runtime/Trackable.h"
#include "tests/support/PlaneRenderer.h"

namespace orvexAR::test {

namespace {

constexpr int kCanvas = 200;
constexpr double kMetresPerPixel = kBoardMarkerSide / 180.0;
/// The board centre on the photo: every marker centre falls on a pixel corner.
constexpr double kCentreX = 720.5, kCentreY = 540.5;
constexpr int kPhotoWidth = 1440, kPhotoHeight = 1080;

}  // namespace

cv::Mat calibrationBoardPhoto(const std::function<cv::Mat(int id)>& canvas) {
  cv::Mat photo(kPhotoHeight, kPhotoWidth, CV_8UC1, cv::Scalar(255));
  const auto& board = CalibrationData::getInstance();
  for (int id = 0; id < CalibrationData::MARKER_COUNT; ++id) {
    const double cx = kCentreX + board.positions[static_cast<size_t>(id)][0] / kMetresPerPixel;
    const double cy = kCentreY + board.positions[static_cast<size_t>(id)][1] / kMetresPerPixel;
    // Pixel centres of a 200 px canvas average 99.5, so a marker centred at 720.5 starts at 621
    // and covers 621 to 820. The canvas must be 200 x 200, 8-bit, one channel to fit the region.
    const cv::Rect box(static_cast<int>(std::lround(cx - 99.5)), static_cast<int>(std::lround(cy - 99.5)), kCanvas,
                       kCanvas);
    canvas(id).copyTo(photo(box));
  }
  return photo;
}

std::vector<BoardFrame> calibrationBoardPath(const cv::Mat& photo, int count) {
  const PlaneRenderer renderer(photo, kPhotoWidth * kMetresPerPixel);
  const cv::Vec3d centre(kCentreX * kMetresPerPixel, kCentreY * kMetresPerPixel, 0);
  PinholeIntrinsics K;
  K.fx = K.fy = 640;
  K.cx = 320;
  K.cy = 240;
  std::vector<BoardFrame> frames;
  for (int k = 0; k < count; ++k) {
    // With four frames, k = 0 tilts 10 degrees and k = 2 tilts 45. Dividing by count leaves out a
    // repeat of the first view.
    const double a = 2 * M_PI * k / count, tilt = (10 + 35 * 0.5 * (1 - std::cos(a))) * M_PI / 180;
    const double distance = 0.4 + 0.15 * 0.5 * (1 + std::sin(a));
    const cv::Vec3d eye = centre + distance * cv::Vec3d(std::sin(tilt) * std::cos(a), std::sin(tilt) * std::sin(a),
                                                        -std::cos(tilt));
    BoardFrame f;
    cv::Vec3d t;
    lookAt(eye, centre + cv::Vec3d(0.01 * std::cos(a), 0.01, 0), &f.R, &t);
    // Board point b lies at world b + centre.
    f.t = t + f.R * centre;
    RenderOptions options;
    options.background = 255;
    options.noiseSigma = 2.0;
    options.blurSigma = 0.6;
    // The noise differs between frames yet repeats from run to run.
    options.seed = static_cast<uint32_t>(k + 1);
    f.image = renderer.render(K, f.R, t, 640, 480, options);
    frames.push_back(f);
  }
  return frames;
}

Trackable publishedMarkerTrackable(const Marker& marker, float scale) {
  Eigen::Matrix4f M = Eigen::Map<const Eigen::Matrix4f>(marker.pose.data());
  M.col(1) = -M.col(1);
  M.col(2) = -M.col(2);
  // At scale 80 the translation doubles.
  M.topRightCorner<3, 1>() *= scale / 40.0f;
  Trackable trackable;
  trackable.setType("marker");
  trackable.setName(marker.name);
  trackable.setId(std::to_string(marker.id));
  trackable.setPose(M.data());
  trackable.setSize(scale, scale);
  return trackable;
}

}  // namespace orvexAR::test
