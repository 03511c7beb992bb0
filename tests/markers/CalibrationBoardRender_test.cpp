// The calibration board seen along a rendered camera path: the recogniser
// finds its markers, the poser poses them, normal tracking's trackables are
// averaged into the board's mean pose, which is closer to the ground truth
// than the single markers' board poses.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/image/GrayImage.h"
#include "markers/CalibrationData.h"
#include "markers/Marker.h"
#include "markers/MarkerLogic.h"
#include "markers/detect/MarkerRecognizer.h"
#include "markers/pose/MarkerPoser.h"
#include "tests/support/MarkerRaster.h"
#include "tests/support/MarkerViews.h"
#include "tests/support/PlaneRenderer.h"

namespace orvexAR {
namespace {

/// The board photo: every marker canvas 200 px, its black square 180 px =
/// 4 cm; the board centre at photo pixel (720.5, 540.5), so every marker
/// centre falls on a pixel corner.
constexpr double kBlackSide = 0.04;
constexpr double kMetresPerPixel = kBlackSide / 180.0;
constexpr int kCanvas = 200;
constexpr double kCentreX = 720.5, kCentreY = 540.5;

cv::Mat boardPhoto() {
  cv::Mat photo(1080, 1440, CV_8UC1, cv::Scalar(255));
  const auto& board = CalibrationData::getInstance();
  for (int id = 0; id < CalibrationData::MARKER_COUNT; ++id) {
    const double cx = kCentreX + board.positions[static_cast<size_t>(id)][0] / kMetresPerPixel;
    const double cy = kCentreY + board.positions[static_cast<size_t>(id)][1] / kMetresPerPixel;
    const cv::Rect box(static_cast<int>(std::lround(cx - 99.5)), static_cast<int>(std::lround(cy - 99.5)), kCanvas,
                       kCanvas);
    test::rasterMarker(id, kCanvas).copyTo(photo(box));
  }
  return photo;
}

struct Errors {
  std::vector<double> rotation, translation;
  void add(const Eigen::Matrix4f& pose, const cv::Matx33d& R, const cv::Vec3d& t) {
    cv::Matx33d r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r(i, j) = pose(i, j);
    rotation.push_back(test::rotationErrorDeg(r, R));
    translation.push_back(cv::norm(cv::Vec3d(pose(0, 3), pose(1, 3), pose(2, 3)) - t));
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 1e9 : v[v.size() / 2];
}

TEST(CalibrationBoardRender, MeanPoseBeatsTheSingleMarkers) {
  const test::PlaneRenderer renderer(boardPhoto(), 1440 * kMetresPerPixel);
  const cv::Vec3d boardCentre(kCentreX * kMetresPerPixel, kCentreY * kMetresPerPixel, 0);
  test::PinholeIntrinsics K;
  K.fx = K.fy = 640;
  K.cx = 320;
  K.cy = 240;
  MarkerRecognizer recognizer;
  recognizer.seed(3);
  MarkerPoser poser;
  poser.setIntrinsic(640, 320, 240);
  MarkerLogic logic;
  const float scale = static_cast<float>(kBlackSide);
  Errors singles, means;
  int frames = 0, posed = 0;
  constexpr int kFrames = 16;
  for (int k = 0; k < kFrames; ++k) {
    // Round the board at 40 to 55 cm, tilted 10 to 45 degrees.
    const double a = 2 * M_PI * k / kFrames, tilt = (10 + 35 * 0.5 * (1 - std::cos(a))) * M_PI / 180;
    const double distance = 0.4 + 0.15 * 0.5 * (1 + std::sin(a));
    const cv::Vec3d eye = boardCentre + distance * cv::Vec3d(std::sin(tilt) * std::cos(a), std::sin(tilt) * std::sin(a),
                                                             -std::cos(tilt));
    cv::Matx33d R;
    cv::Vec3d t;
    test::lookAt(eye, boardCentre + cv::Vec3d(0.01 * std::cos(a), 0.01, 0), &R, &t);
    test::RenderOptions options;
    options.background = 255;
    options.noiseSigma = 2.0;
    options.blurSigma = 0.6;
    options.seed = static_cast<uint32_t>(k + 1);
    cv::Mat frame = renderer.render(K, R, t, 640, 480, options);
    GrayImage layer(frame.cols, frame.rows, frame.data, false, false);
    recognizer.recognize(&layer, false);
    poser.estimatePose(recognizer.foundMarkers(), false);

    // Normal tracking's trackables: second and third columns negated, the
    // translation in the units of the marker scale.
    std::vector<Trackable> list;
    const cv::Vec3d boardT = t + R * boardCentre;
    for (const auto& m : recognizer.foundMarkers()) {
      if (!m->visible || m->id < 0 || m->id >= CalibrationData::MARKER_COUNT) continue;
      Eigen::Matrix4f M = Eigen::Map<const Eigen::Matrix4f>(m->pose.data());
      M.col(1) = -M.col(1);
      M.col(2) = -M.col(2);
      M.topRightCorner<3, 1>() *= scale / 40.0f;
      Trackable trackable;
      trackable.setType("marker");
      trackable.setName(m->name);
      trackable.setId(std::to_string(m->id));
      trackable.setPose(M.data());
      trackable.setSize(scale, scale);
      list.push_back(trackable);
      Eigen::Matrix4f shift = Eigen::Matrix4f::Identity();
      shift(0, 3) = -CalibrationData::getInstance().positions[static_cast<size_t>(m->id)][0];
      shift(1, 3) = -CalibrationData::getInstance().positions[static_cast<size_t>(m->id)][1];
      singles.add(M * shift, R, boardT);
    }
    posed += static_cast<int>(list.size());
    logic.calculatingMeanPoseUseQuaternion(list);
    if (list.empty()) continue;
    ASSERT_EQ(list.size(), 1u);
    ++frames;
    means.add(Eigen::Map<const Eigen::Matrix4f>(list[0].getPose()), R, boardT);
  }
  EXPECT_GE(frames, kFrames - 2);
  EXPECT_GE(posed, 8 * kFrames);
  EXPECT_LE(median(means.rotation), median(singles.rotation));
  EXPECT_LE(median(means.translation), median(singles.translation));
  // And the board pose is good in itself: under two degrees and 2% of the
  // distance. (Near head-on, the first frames' markers often take the
  // mirrored planar solution, and the tracked ones keep it a few frames.)
  EXPECT_LT(median(means.rotation), 2.0);
  EXPECT_LT(median(means.translation), 0.01);
}

}  // namespace
}  // namespace orvexAR
