// Visual-inertial tracker, sensor half: the normalisation of motion samples
// (axis tables and the ground-truth attitude stream), the fast-rotation
// test, the gravity compensation against Eigen's quaternion slerp, the
// fixed-point patches against double-precision bilinear sampling, and the
// frame-to-frame alignment on rendered pairs with and without samples.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "slam/FixedPointPatch.h"
#include "slam/MemoryPool.h"
#include "slam/VIOTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/VIOTrackerScene.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/CameraPath.h"
#include "tests/support/DescribedMap.h"

namespace orvexAR {
namespace {

using test::AttitudeStream;
using test::MotionSample;
using test::ScenePose;

MotionSample identitySample() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

// ---- normalisation ---------------------------------------------------------

TEST(VIOTrackerSensor, IdentityAttitudeGivesAxisProductPerOrientation) {
  struct Case {
    bool portrait;
    Eigen::Matrix3f expected;
  };
  Eigen::Matrix3f portrait, landscape;
  portrait << -1, 0, 0, 0, -1, 0, 0, 0, 1;
  landscape << 0, 1, 0, -1, 0, 0, 0, 0, 1;
  for (const Case& c : {Case{true, portrait}, Case{false, landscape}}) {
    VIOTracker tracker;
    tracker.setPortraitDevice(c.portrait);
    Eigen::Matrix3f out = Eigen::Matrix3f::Zero();
    const MotionSample s = identitySample();
    ASSERT_TRUE(tracker.normalizeSensorData(out, s.data()));
    EXPECT_TRUE(out.isApprox(c.expected)) << "portrait " << c.portrait << "\n" << out;
  }
}

// No sample, and values that are no rotation (an application pushing
// zeros or garbage), leave the output alone.
TEST(VIOTrackerSensor, NoSampleLeavesOutputAlone) {
  const float nan = std::nanf("");
  const MotionSample zeros{};
  const MotionSample notFinite{nan, 0, 0, 0, 1, 0, 0, 0, 1};
  const MotionSample mirrored{-1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (const MotionSample& s : {AttitudeStream::noSample(), zeros, notFinite, mirrored}) {
    VIOTracker tracker;
    Eigen::Matrix3f out = Eigen::Matrix3f::Constant(7.0f);
    EXPECT_FALSE(tracker.normalizeSensorData(out, s.data())) << s[0];
    EXPECT_TRUE(out.isApprox(Eigen::Matrix3f::Constant(7.0f)));
  }
}

// The stream encodes camera-from-gravity rotations so that the portrait
// normalisation gives them back.
TEST(VIOTrackerSensor, GroundTruthStreamNormalisesToCameraFromGravity) {
  const auto path = test::CameraPath::named("shake");
  ASSERT_TRUE(path.has_value());
  const AttitudeStream stream(*path);
  VIOTracker tracker;
  for (int i : {0, 30, 61, 95, 140}) {
    const test::PathFrame f = path->frame(i);
    const MotionSample sample = stream.sampleAt(f.timestampUs);
    Eigen::Matrix3f out;
    ASSERT_TRUE(tracker.normalizeSensorData(out, sample.data()));
    // The sample shows the attitude at its own stamp (at most 10 ms before
    // the frame): compare with the pose at that stamp.
    const uint64_t stamp = f.timestampUs / AttitudeStream::PERIOD_US * AttitudeStream::PERIOD_US;
    const Eigen::Matrix3d atStamp = path->pose(stamp * 1e-6).R * AttitudeStream::worldFromGravity(0.0);
    EXPECT_LT((out - atStamp.cast<float>()).cwiseAbs().maxCoeff(), 1e-5f) << "frame " << i;
  }
}

// ---- fast rotation -----------------------------------------------------------

/// Feeds the tracker three increments of `step` rad about one axis after an
/// anchor at the identity; answers the fast-rotation flag after each.
std::vector<bool> fastAfterSteps(float step) {
  VIOTracker tracker;
  Frame anchor;
  const Eigen::Matrix3d S0 = Eigen::Matrix3d::Identity();
  anchor.setPose(SE3());
  tracker.setPrevFrame(&anchor, SO3(S0.cast<float>()));
  std::vector<bool> out;
  Frame f;
  const Eigen::Vector3d axis = Eigen::Vector3d(0.3, -0.5, 0.8).normalized();
  for (int k = 1; k <= 3; ++k) {
    const Eigen::Matrix3d S = Eigen::AngleAxisd(step * k, axis).toRotationMatrix();
    const MotionSample s = AttitudeStream::encode(S);
    f.setSensorData(s.data());
    tracker.integrateSensorInfo(&f);
    EXPECT_NEAR(tracker.getLastSensorDelta().log().norm(), step, 1e-4f);
    out.push_back(tracker.isFastRotation());
  }
  return out;
}

TEST(VIOTrackerSensor, FastRotationNeedsThreeIncrementsAboveTheSum) {
  struct Case {
    float step;
    std::vector<bool> expected;
  };
  for (const Case& c : {Case{0.07f, {false, false, true}}, Case{0.066f, {false, false, false}},
                        Case{0.0f, {false, false, false}}}) {
    EXPECT_EQ(fastAfterSteps(c.step), c.expected) << "step " << c.step;
  }
}

TEST(VIOTrackerSensor, MissingSamplesGiveIdentityIncrementsThatAreNotUsable) {
  VIOTracker tracker;
  Frame f;
  const MotionSample none = AttitudeStream::noSample();
  f.setSensorData(none.data());
  for (int k = 0; k < 3; ++k) {
    tracker.integrateSensorInfo(&f);
    EXPECT_FALSE(tracker.isSensorAvailable());
    EXPECT_FALSE(tracker.isSensorDeltaUsable());
    EXPECT_NEAR(tracker.getLastSensorDelta().log().norm(), 0.0f, 1e-6f);
  }
  EXPECT_FALSE(tracker.isFastRotation());
}

TEST(VIOTrackerSensor, HistoriesStayBoundedOverALongSession) {
  // An hour at 30 frames a second grew both histories by about 14 MB; only
  // the last three increments are ever read.
  VIOTracker tracker;
  Frame anchor;
  anchor.setPose(SE3());
  tracker.setPrevFrame(&anchor, SO3());
  Frame f;
  const Eigen::Vector3d axis = Eigen::Vector3d(0.3, -0.5, 0.8).normalized();
  for (int k = 1; k <= 2000; ++k) {
    const MotionSample s = AttitudeStream::encode(Eigen::AngleAxisd(0.08 * k, axis).toRotationMatrix());
    f.setSensorData(s.data());
    tracker.integrateSensorInfo(&f);
  }
  EXPECT_EQ(tracker.getDeltaHistory().size(), 3u);
  EXPECT_TRUE(tracker.isFastRotation());  // 3 x 0.08 rad is above the sum
  EXPECT_NEAR(tracker.getLastSensorDelta().log().norm(), 0.08f, 1e-4f);
}

// ---- gravity compensation -----------------------------------------------------

/// A tracker whose camera has the identity rotation, and the sample whose
/// sensor vertical is tilted by `degrees` from the camera's z.
struct Compensation {
  Camera camera;
  VIOTracker tracker;
  Frame frame;
  Eigen::Quaternionf target;
  explicit Compensation(double degrees) {
    tracker.setCamera(&camera);
    Frame anchor;
    tracker.setPrevFrame(&anchor, SO3());
    // normalize(encode(S)) = S; its third column is the sensor's vertical.
    const Eigen::Vector3d axis = Eigen::Vector3d(1, 2, 0).normalized();
    const Eigen::Matrix3d S = Eigen::AngleAxisd(degrees * M_PI / 180.0, axis).toRotationMatrix();
    const MotionSample s = AttitudeStream::encode(S);
    frame.setSensorData(s.data());
    // The rotation that takes z to the vertical v = S e3 about z x v.
    target = Eigen::Quaternionf(Eigen::AngleAxisf(float(degrees * M_PI / 180.0), axis.cast<float>()));
  }
};

float angleBetween(const Eigen::Quaternionf& a, const Eigen::Quaternionf& b) {
  return a.angularDistance(b);
}

TEST(VIOTrackerSensor, SmallTiltRunsNineSlerpStepsAndStops) {
  Compensation c(5.5);
  const Eigen::Quaternionf start = Eigen::Quaternionf::Identity();
  float t = 0.0f;
  for (int k = 1; k <= 12; ++k) {
    c.tracker.compensateCoordinateDistortion(&c.frame);
    if (k <= 9) t += 0.1f;
    const Eigen::Quaternionf expected = start.slerp(t, c.target);
    const Eigen::Quaternionf got = c.tracker.getCompensationPrePose().getRotation().toQuaternion();
    EXPECT_LT(angleBetween(got, expected), 2e-5f) << "call " << k;
  }
  EXPECT_GT(c.tracker.getCompensationParameter(), 1.0f);
}

TEST(VIOTrackerSensor, LargeTiltRestartsFromThePrePoseEveryFrame) {
  Compensation c(20.0);
  Eigen::Quaternionf pre = Eigen::Quaternionf::Identity();
  for (int k = 1; k <= 6; ++k) {
    c.tracker.compensateCoordinateDistortion(&c.frame);
    pre = pre.slerp(0.1f, c.target);
    const Eigen::Quaternionf got = c.tracker.getCompensationPrePose().getRotation().toQuaternion();
    EXPECT_LT(angleBetween(got, pre), 2e-5f) << "call " << k;
    EXPECT_FLOAT_EQ(c.tracker.getCompensationParameter(), 0.2f);
  }
}

TEST(VIOTrackerSensor, CompensationNeedsASample) {
  Compensation c(20.0);
  const MotionSample none = AttitudeStream::noSample();
  c.frame.setSensorData(none.data());
  c.tracker.compensateCoordinateDistortion(&c.frame);
  EXPECT_TRUE(c.tracker.getCompensationPrePose().getRotation().getMatrix().isIdentity(1e-6f));
  EXPECT_EQ(c.tracker.getCompensationParameter(), 0.0f);
}

// ---- fixed-point patches -------------------------------------------------------

TEST(FixedPointPatch, SamplesEqualDoubleBilinearAtTruncatedFractions) {
  constexpr int W = 37, H = 29;
  GrayImage image(W, H, nullptr, false);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> grey(0, 255);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) image.getData()[y * image.getStride() + x] = static_cast<uint8_t>(grey(random));
  }
  auto pixel = [&](int x, int y) { return double(image.getData()[y * image.getStride() + x]); };
  auto bilinear = [&](double x, double y) {
    const int ix = int(std::floor(x)), iy = int(std::floor(y));
    const double a = x - ix, b = y - iy;
    return (1 - a) * (1 - b) * pixel(ix, iy) + a * (1 - b) * pixel(ix + 1, iy) + (1 - a) * b * pixel(ix, iy + 1) +
           a * b * pixel(ix + 1, iy + 1);
  };
  std::uniform_real_distribution<float> px(3.0f, W - 3.001f), py(3.0f, H - 3.001f);
  for (int trial = 0; trial < 200; ++trial) {
    const float x = px(random), y = py(random);
    fixedpoint::FixedPosition at;
    ASSERT_TRUE(fixedpoint::locate(x, y, W, H, at));
    const double fx = std::floor((x - at.x) * 256.0) / 256.0, fy = std::floor((y - at.y) * 256.0) / 256.0;
    int32_t patch[16];
    float gx[16], gy[16];
    fixedpoint::samplePatchWithGradient(image, at, patch, gx, gy);
    int32_t plain[16];
    fixedpoint::samplePatch(image, at, plain);
    for (int k = 0; k < 16; ++k) {
      const double sx = at.x + fx + (k % 4 - 2), sy = at.y + fy + (k / 4 - 2);
      EXPECT_EQ(std::ldexp(double(patch[k]), -16), bilinear(sx, sy));
      EXPECT_EQ(plain[k], patch[k]);
      EXPECT_DOUBLE_EQ(gx[k], (bilinear(sx + 1, sy) - bilinear(sx - 1, sy)) / 2.0);
      EXPECT_DOUBLE_EQ(gy[k], (bilinear(sx, sy + 1) - bilinear(sx, sy - 1)) / 2.0);
    }
  }
}

TEST(FixedPointPatch, LocateNeedsThreePixelsInsideTruncated) {
  struct Case {
    float x, y;
    bool inside;
  };
  constexpr int W = 20, H = 16;
  const float nan = std::nanf("");
  for (const Case& c : {Case{3.0f, 3.0f, true}, Case{2.99f, 5.0f, false}, Case{16.99f, 12.99f, true},
                        Case{17.0f, 5.0f, false}, Case{5.0f, 13.0f, false}, Case{nan, 5.0f, false},
                        Case{-1e30f, 5.0f, false}, Case{1e30f, 5.0f, false}}) {
    fixedpoint::FixedPosition at;
    EXPECT_EQ(fixedpoint::locate(c.x, c.y, W, H, at), c.inside) << c.x << ", " << c.y;
  }
}

// ---- frame-to-frame alignment on rendered pairs ---------------------------------

/// Two 640 x 480 renders of the room (standard layer 320 x 240, levels 4 to
/// 2 present), the first with measurements of true points.
class FrameToFrame : public ::testing::Test {
 protected:
  static constexpr int W = 640, H = 480;

  void SetUp() override {
    test::resetTrackerPool();
    options.width = W;
    options.height = H;
    K = options.resolvedIntrinsics();
    pose0 = test::tableView(test::keyEye());
    // 1.2 degrees of turn and 2 cm of sideways move.
    pose1 = pose0;
    pose1.R = Eigen::AngleAxisd(0.021, Eigen::Vector3d(0.2, 1.0, 0.1).normalized()).toRotationMatrix() * pose0.R;
    const Eigen::Vector3d eye1 = pose0.centre() + Eigen::Vector3d(0.0, 0.02, 0.005);
    pose1.t = -pose1.R * eye1;
    render0 = test::roomScene().render(pose0, options);
    render1 = test::roomScene().render(pose1, options);
    test::fillFrame(frame0, render0.gray);
    test::fillFrame(frame1, render1.gray);
    frame0.setFrameId(1);
    frame1.setFrameId(2);
    const MotionSample none = AttitudeStream::noSample();
    frame0.setSensorData(none.data());
    frame1.setSensorData(none.data());
    frame0.setPose(test::toSE3(pose0));
    camera.setDirectImageSize(frame0.getStandardLayer()->getWidth(), frame0.getStandardLayer()->getHeight());
    test::setStandardCamera(camera, frame0, K);
    depth = test::medianDepth(render0.depth);
    // Points on a 12-pixel grid of the standard layer with their rendered depth.
    const test::WorldOfPixel world = test::worldFromDepth(render0.depth, K, pose0);
    const int s = frame0.getStandardLayerCount();
    for (int v = 10; v < 230; v += 12) {
      for (int u = 10; u < 310; u += 12) {
        const double bu = test::basePixel(u, s), bv = test::basePixel(v, s);
        Eigen::Vector3d X;
        if (!world(bu, bv, &X)) continue;
        Mappoint* p = test::makePoint(camera, &frame0, X.cast<float>(), float(u), float(v), 3);
        ASSERT_NE(p, nullptr);
        map.addMappoint(p);
        frame0.addMeasurement(p, test::measurementOf(camera, &frame0, p, float(u), float(v)));
      }
    }
    ASSERT_GT(frame0.getMeasurements().size(), 100u);
    tracker.setCamera(&camera);
    tracker.setMap(&map);
  }

  /// Aligns frame1 to frame0 from frame0's pose; the error of the result.
  test::PoseError align(bool samples) {
    const Eigen::Matrix3d W0 = AttitudeStream::worldFromGravity(0.0);
    const MotionSample s0 = samples ? AttitudeStream::encode(pose0.R * W0) : AttitudeStream::noSample();
    const MotionSample s1 = samples ? AttitudeStream::encode(pose1.R * W0) : AttitudeStream::noSample();
    frame0.setSensorData(s0.data());
    frame1.setSensorData(s1.data());
    Eigen::Matrix3f S0 = Eigen::Matrix3f::Identity();
    tracker.normalizeSensorData(S0, s0.data());
    tracker.setPrevFrame(&frame0, SO3(S0));
    tracker.integrateSensorInfo(&frame1);
    camera.setPose(frame0.getPose());
    EXPECT_TRUE(tracker.trackFrameToFrame(&frame0, &frame1));
    return test::errorOf(camera.getPose(), pose1);
  }

  test::RoomRenderOptions options;
  test::PinholeIntrinsics K;
  ScenePose pose0, pose1;
  test::RoomFrame render0, render1;
  Frame frame0, frame1;
  Camera camera;
  vxMap map;
  VIOTracker tracker;
  double depth = 1.0;
};

TEST_F(FrameToFrame, RecoversTheRelativePoseWithoutSamples) {
  const test::PoseError e = align(false);
  EXPECT_LT(e.degrees, 0.1);
  EXPECT_LT(e.centre, 0.02 * depth);
}

TEST_F(FrameToFrame, RecoversTheRelativePoseWithSamples) {
  const test::PoseError e = align(true);
  EXPECT_LT(e.degrees, 0.1);
  EXPECT_LT(e.centre, 0.02 * depth);
}

// Without level 4 (a 320 x 240 pyramid has levels 0 to 3) the alignment
// runs on levels 3 and 2.
TEST_F(FrameToFrame, RunsOnTheLevelsThatExist) {
  Frame small0, small1;
  cv::Mat half0, half1;
  cv::resize(render0.gray, half0, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
  cv::resize(render1.gray, half1, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
  test::fillFrame(small0, half0);
  test::fillFrame(small1, half1);
  ASSERT_EQ(small0.getLayerCount(), 4);
  small0.setPose(frame0.getPose());
  for (const auto& entry : frame0.getMeasurements()) small0.addMeasurement(entry.first, entry.second);
  tracker.setPrevFrame(&small0);
  tracker.integrateSensorInfo(&small1);
  camera.setPose(small0.getPose());
  ASSERT_TRUE(tracker.trackFrameToFrame(&small0, &small1));
  const test::PoseError e = test::errorOf(camera.getPose(), pose1);
  EXPECT_LT(e.degrees, 0.3);
}

TEST_F(FrameToFrame, FewReferencePointsFailAndKeepThePose) {
  auto& m = frame0.getMeasurements();
  while (m.size() > 7) m.erase(m.begin());
  tracker.setPrevFrame(&frame0);
  const SE3 start = test::toSE3(pose0);
  camera.setPose(start);
  EXPECT_FALSE(tracker.trackFrameToFrame(&frame0, &frame1));
  EXPECT_TRUE(camera.getPose().getMatrix().isApprox(start.getMatrix()));
}

// Points behind the camera are not compared: a relative pose that puts
// every point behind it raises no residual.
TEST_F(FrameToFrame, PointsBehindTheCameraGiveNoResidual) {
  std::vector<Mappoint*> points;
  tracker.prepareFrameToFrame(&frame0, 2, points);
  ASSERT_GE(points.size(), 8u);
  Camera relative;
  relative.setParameter(&camera);
  relative.setPose(SE3(SO3::exp(Eigen::Vector3f(0.0f, float(M_PI), 0.0f)), Eigen::Vector3f::Zero()));
  tracker.integrateSensorInfo(&frame1);
  EXPECT_EQ(tracker.doFrameToFrameOneStep(&frame1, &relative, 2, points), -1.0f);
}

}  // namespace
}  // namespace orvexAR
