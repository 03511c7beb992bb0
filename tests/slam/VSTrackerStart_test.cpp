// The SLAM tracker's homography start on rendered floor views (the tracked
// homography against the true plane homography and against OpenCV's on
// the same found points, the found-point and inlier limit) and the gravity
// convert pose from the ground-truth attitude stream.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/Homography.h"
#include "slam/MemoryPool.h"
#include "slam/VSMapper.h"
#include "slam/VSTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/MapperScene.h"
#include "tests/slam/TwoViewStart.h"
#include "tests/slam/VSTrackerFixture.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/CameraPath.h"

namespace orvexAR {
namespace {

using test::AttitudeStream;
using test::MotionSample;

/// Corners of the first view in the current view under a unit-plane
/// homography H (first view's unit plane to the current camera frame).
std::vector<Eigen::Vector2f> cornersUnder(const Eigen::Matrix3f& H, const Eigen::Matrix3f& K) {
  std::vector<Eigen::Vector2f> out;
  const float w = test::VIEW_WIDTH - 1, h = test::VIEW_HEIGHT - 1;
  for (const Eigen::Vector2f& c : {Eigen::Vector2f(0, 0), Eigen::Vector2f(w, 0),
                                   Eigen::Vector2f(w, h), Eigen::Vector2f(0, h)}) {
    const Eigen::Vector3f x = K * H * K.inverse() * Eigen::Vector3f(c.x(), c.y(), 1.0f);
    out.emplace_back(x.x() / x.z(), x.y() / x.z());
  }
  return out;
}

float largestCornerGap(const std::vector<Eigen::Vector2f>& a,
                       const std::vector<Eigen::Vector2f>& b) {
  float gap = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) gap = std::max(gap, (a[i] - b[i]).norm());
  return gap;
}

class VSTrackerStart : public test::VSTrackerFixture {
 protected:
  static constexpr int STEPS = 8;

  void SetUp() override {
    test::VSTrackerFixture::SetUp();
    ASSERT_TRUE(mapper.initialize());
    mapper.setMap(&map);
    mapper.setCamera(&camera);
    float fx = 0, fy = 0, cx = 0, cy = 0;
    camera.getParameter(fx, fy, cx, cy);
    K << fx, 0, cx, 0, fy, cy, 0, 0, 1;
  }
  void TearDown() override {
    mapper.stop();
    mapper.clear();
    test::VSTrackerFixture::TearDown();
  }

  /// The first keyframe of the floor case, then the tracker in mode 1 over
  /// the views along its step (no mapper: the phase never ends). Answers
  /// whether every view was tracked; the last view's true pose in `last`.
  bool trackAlongTheStep(test::ScenePose& last) {
    const test::StartCase& c = test::START_CASES[1];
    const test::RoomScene& scene = test::roomScene();
    first = test::lookAtZUp(c.eye, c.target, c.roll);
    test::fillView(firstFrame, scene.render(first, test::viewOptions()), first, 1);
    firstFrame.setPose(SE3());
    if (!mapper.processFirstKeyframe(&firstFrame)) return false;
    tracker.setMode(VS_MODE_RECONSTRUCTING);
    tracker.setPrevFrame(&firstFrame);
    for (int k = 1; k <= STEPS; ++k) {
      last = test::lookAtZUp(c.eye + c.step * (static_cast<double>(k) / STEPS), c.target, c.roll);
      Frame& frame = views[k % 2];
      frame.reset();
      test::fillView(frame, scene.render(last, test::viewOptions()), last, 1 + k);
      if (tracker.process(&frame) != VS_MODE_RECONSTRUCTING) return false;
    }
    lastFrame = &views[STEPS % 2];
    return true;
  }

  VSMapper mapper;
  Eigen::Matrix3f K;
  test::ScenePose first;
  Frame firstFrame;
  Frame views[2];
  Frame* lastFrame = nullptr;
};

TEST_F(VSTrackerStart, TrackedHomographyMatchesTheTruthAndOpenCV) {
  test::ScenePose last;
  ASSERT_TRUE(trackAlongTheStep(last));
  const Eigen::Matrix3f truth =
      test::planeHomography(first, last, test::START_CASES[1].planeHeight);
  const auto tracked = cornersUnder(tracker.getHomography().getModel(), K);
  EXPECT_LT(largestCornerGap(tracked, cornersUnder(truth, K)), 1.0f);

  // OpenCV on the same found points (first-view pixel to found pixel).
  std::vector<cv::Point2f> from, to;
  for (Mappoint* p : tracker.getPlanePoints()) {
    if (!p->found) continue;
    const float s = lastFrame->getScale(p->searchLevel);
    from.emplace_back(p->sourcePixel.x(), p->sourcePixel.y());
    to.emplace_back(p->foundPosition.x() / s, p->foundPosition.y() / s);
  }
  ASSERT_GE(from.size(), 10u);
  const cv::Mat Hcv = cv::findHomography(from, to, cv::RANSAC, 3.0);
  ASSERT_FALSE(Hcv.empty());
  Eigen::Matrix3f P;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) P(r, c) = static_cast<float>(Hcv.at<double>(r, c));
  // As a unit-plane homography: K^-1 P K.
  const auto opencv = cornersUnder(K.inverse() * P * K, K);
  EXPECT_LT(largestCornerGap(tracked, opencv), 1.0f);
  EXPECT_GE(tracker.getPlaneInlierCount(), 10);
}

TEST_F(VSTrackerStart, TenFoundPointsAndInliersTrackNineLoseTheFrame) {
  test::ScenePose last;
  ASSERT_TRUE(trackAlongTheStep(last));
  std::vector<Mappoint*> good;
  for (Mappoint* p : tracker.getPlanePoints()) {
    if (p->found && p->inlier) good.push_back(p);
  }
  ASSERT_GE(good.size(), 10u);
  const std::vector<Mappoint*> all = map.getMappoints();
  const Eigen::Matrix3f H = tracker.getHomography().getModel();
  struct Case {
    size_t points;
    bool tracked;
  };
  for (const Case& c : {Case{10, true}, Case{9, false}}) {
    SCOPED_TRACE(c.points);
    map.getMappoints().assign(good.begin(), good.begin() + static_cast<long>(c.points));
    tracker.getHomography().getModel() = H;
    EXPECT_EQ(tracker.trackPlane(lastFrame), c.tracked);
    if (c.tracked) {
      EXPECT_EQ(tracker.getPlaneInlierCount(), 10);
    }
  }
  map.getMappoints() = all;
  // A lost plane loses the frame in the per-frame step.
  map.getMappoints().assign(good.begin(), good.begin() + 9);
  tracker.getHomography().getModel() = H;
  EXPECT_EQ(tracker.process(lastFrame), VS_MODE_LOST);
  map.getMappoints() = all;
}

// The tracker drives the mapper's start on each start case: the homography
// phase hands every view to the mapper until it takes the second keyframe.
TEST_F(VSTrackerStart, HomographyPhaseCompletesTheStartCases) {
  tracker.setMapper(&mapper);
  const test::RoomScene& scene = test::roomScene();
  for (const test::StartCase& c : test::START_CASES) {
    SCOPED_TRACE(c.name);
    mapper.clear();
    map.clear();
    tracker.clear();
    camera.setPose(SE3());
    test::StartViews views;
    first = test::lookAtZUp(c.eye, c.target, c.roll);
    test::fillView(views.first, scene.render(first, test::viewOptions()), first, 1);
    views.first.setPose(SE3());
    ASSERT_TRUE(mapper.processFirstKeyframe(&views.first));
    tracker.setMode(VS_MODE_RECONSTRUCTING);
    tracker.setPrevFrame(&views.first);
    int completed = -1;
    for (int k = 1; k <= test::StartViews::STEPS && completed < 0; ++k) {
      const test::ScenePose pose =
          test::lookAtZUp(c.eye + c.step * (static_cast<double>(k) / test::StartViews::STEPS), c.target, c.roll);
      test::fillView(views.views[k], scene.render(pose, test::viewOptions()), pose, 1 + k);
      views.views[k].setPose(SE3());
      const VSTrackerMode mode = tracker.process(&views.views[k]);
      ASSERT_NE(mode, VS_MODE_LOST) << "view " << k;
      if (mode == VS_MODE_TRACKING) completed = k;
    }
    EXPECT_GT(completed, 0);
    EXPECT_EQ(map.getFrames().size(), 2u);
    EXPECT_EQ(tracker.getSuccessivelyTrackedFrameCount(), 1);
  }
}

// ---- gravity convert pose ------------------------------------------------------

class VSTrackerGravity : public test::VSTrackerFixture {
 protected:
  /// A map point at world height z seen at camera depth `depth`.
  Mappoint* addPoint(float z, float depth) {
    Mappoint* p = MemoryPool::getInstance()->allocateMappoint();
    p->position = Eigen::Vector3f(0.1f, 0.2f, z);
    p->cameraPosition = Eigen::Vector3f(0.0f, 0.0f, depth);
    p->pointLevel = 3;
    p->validity = 1;
    map.addMappoint(p);
    return p;
  }

  /// Degrees between the converted world's z axis, in the true world, and
  /// the true vertical.
  float verticalError() const {
    const SE3 C = map.getConvertPose();
    const Eigen::Vector3f z = C.getRotation().getMatrix() * Eigen::Vector3f::UnitZ();
    const float c = std::min(1.0f, std::fabs(z.normalized().z()));
    return std::acos(c) * 180.0f / static_cast<float>(M_PI);
  }

  Frame frame;
};

TEST_F(VSTrackerGravity, ConvertedVerticalFollowsTheAttitudeStream) {
  const auto path = test::CameraPath::named("orbit");
  ASSERT_TRUE(path.has_value());
  addPoint(-0.8f, 1.4f);
  addPoint(-0.75f, 1.2f);
  addPoint(-0.7f, 1.0f);
  struct Case {
    double noise;
    float degrees;
  };
  for (const Case& c : {Case{0.0, 0.01f}, Case{0.004, 1.0f}}) {
    test::AttitudeOptions options;
    options.noiseSigma = c.noise;
    const AttitudeStream stream(*path, options);
    for (int i : {0, 50, 120, 300}) {
      SCOPED_TRACE(i);
      const test::PathFrame f = path->frame(i);
      const uint64_t stamp = f.timestampUs / AttitudeStream::PERIOD_US * AttitudeStream::PERIOD_US;
      // The camera at the sample's own stamp, so that exact samples agree.
      camera.setPose(test::toSE3(path->pose(stamp * 1e-6)));
      const MotionSample s = stream.sampleAt(f.timestampUs);
      frame.setSensorData(s.data());
      map.setConvertPose(SE3());
      tracker.setReasonableInitialPose(&frame);
      EXPECT_TRUE(map.isPoseConverted());
      EXPECT_LT(verticalError(), c.degrees);
      // The median point (deepest first, index 1) gives the scale.
      EXPECT_FLOAT_EQ(map.getScale(), 1.0f / 0.75f);
    }
  }
}

TEST_F(VSTrackerGravity, NoSampleNoPointOrHeightZeroChangeNothing) {
  const auto path = test::CameraPath::named("orbit");
  ASSERT_TRUE(path.has_value());
  const AttitudeStream stream(*path);
  camera.setPose(test::toSE3(path->pose(0.0)));
  map.setScale(2.5f);
  struct Case {
    const char* name;
    bool sample;
    float height;  ///< of the one point; NaN for none
    float depth;
  };
  const float none = std::nanf("");
  for (const Case& c :
       {Case{"no sample", false, -0.8f, 1.0f}, Case{"no point", true, none, 1.0f},
        Case{"point behind", true, -0.8f, -1.0f}, Case{"height zero", true, 1e-7f, 1.0f}}) {
    SCOPED_TRACE(c.name);
    map.clear();
    map.setScale(2.5f);
    map.setConvertPose(SE3());
    if (!std::isnan(c.height)) addPoint(c.height, c.depth);
    const MotionSample s = c.sample ? stream.sampleAt(0) : AttitudeStream::noSample();
    frame.setSensorData(s.data());
    tracker.setReasonableInitialPose(&frame);
    EXPECT_FALSE(map.isPoseConverted());
    EXPECT_EQ(map.getScale(), 2.5f);
  }
}

}  // namespace
}  // namespace orvexAR
