// The calibration board seen along a rendered camera path: the recogniser
// finds its markers, the poser poses them, normal tracking's trackables are
// averaged into the board's mean pose, which is closer to the ground truth
// than the single markers' board poses.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <opencv2/core.hpp>

#include <algorithm>
#include <vector>

#include "foundation/image/GrayImage.h"
#include "markers/CalibrationData.h"
#include "markers/Marker.h"
#include "markers/MarkerLogic.h"
#include "markers/detect/MarkerRecognizer.h"
#include "markers/pose/MarkerPoser.h"
#include "tests/support/CalibrationBoardScene.h"
#include "tests/support/MarkerRaster.h"
#include "tests/support/MarkerViews.h"

namespace orvexAR {
namespace {

struct Errors {
  std::vector<double> rotation, translation;
  void add(const Eigen::Matrix4f& pose, const test::BoardFrame& truth) {
    cv::Matx33d r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r(i, j) = pose(i, j);
    rotation.push_back(test::rotationErrorDeg(r, truth.R));
    translation.push_back(cv::norm(cv::Vec3d(pose(0, 3), pose(1, 3), pose(2, 3)) - truth.t));
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 1e9 : v[v.size() / 2];
}

TEST(CalibrationBoardRender, MeanPoseBeatsTheSingleMarkers) {
  constexpr int kFrames = 16;
  const auto frames = test::calibrationBoardPath(
      test::calibrationBoardPhoto([](int id) { return test::rasterMarker(id, 200); }), kFrames);
  MarkerRecognizer recognizer;
  recognizer.seed(3);
  MarkerPoser poser;
  poser.setIntrinsic(640, 320, 240);
  MarkerLogic logic;
  const float scale = static_cast<float>(test::kBoardMarkerSide);
  Errors singles, means;
  int posedFrames = 0, posed = 0;
  for (const test::BoardFrame& frame : frames) {
    cv::Mat pixels = frame.image.clone();
    GrayImage layer(pixels.cols, pixels.rows, pixels.data, false, false);
    recognizer.recognize(&layer, false);
    poser.estimatePose(recognizer.foundMarkers(), false);
    std::vector<Trackable> list;
    for (const auto& m : recognizer.foundMarkers()) {
      if (!m->visible || m->id < 0 || m->id >= CalibrationData::MARKER_COUNT) continue;
      list.push_back(test::publishedMarkerTrackable(*m, scale));
      // The board pose of this marker alone.
      Eigen::Matrix4f shift = Eigen::Matrix4f::Identity();
      shift(0, 3) = -CalibrationData::getInstance().positions[static_cast<size_t>(m->id)][0];
      shift(1, 3) = -CalibrationData::getInstance().positions[static_cast<size_t>(m->id)][1];
      singles.add(Eigen::Map<const Eigen::Matrix4f>(list.back().getPose()) * shift, frame);
    }
    posed += static_cast<int>(list.size());
    logic.calculatingMeanPoseUseQuaternion(list);
    if (list.empty()) continue;
    ASSERT_EQ(list.size(), 1u);
    ++posedFrames;
    means.add(Eigen::Map<const Eigen::Matrix4f>(list[0].getPose()), frame);
  }
  EXPECT_GE(posedFrames, kFrames - 2);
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
