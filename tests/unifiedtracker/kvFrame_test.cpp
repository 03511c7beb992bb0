#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Tracker/UnifiedTracker/MatchResult.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvKeyframe.h"
#include "Tracker/UnifiedTracker/kvKeypoint.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"

namespace orvexAR {
namespace {

// A frame-owned measurement (the frame deletes it) at pixel (u, v).
kvMea* ownedMeasurement(kvFrame* frame, double u, double v, kvPoint* point, bool withDescriptor = false) {
  kvMea* m = new kvMea();
  m->frame = frame;
  m->point = point;
  m->u = u;
  m->v = v;
  m->gradient[0] = 1.0;
  if (withDescriptor) {
    m->descriptor = new uint8_t[kvMea::DESCRIPTOR_BYTES];
    for (int i = 0; i < kvMea::DESCRIPTOR_BYTES; ++i) m->descriptor[i] = uint8_t(i);
  }
  return m;
}

void setCamera(kvFrame& frame, int width, int height, const float* d = nullptr) {
  frame.camera.setParameter(width, height, 500.0f, 501.0f, float(width) / 2, float(height) / 2, d);
}

TEST(kvFrame, Defaults) {
  const kvFrame frame;
  EXPECT_EQ(frame.pyramid, nullptr);
  EXPECT_FALSE(frame.isKeyframe());
  EXPECT_EQ(frame.translation, Eigen::Vector3d::Zero());
  // The half-turn about the optical axis, stored x, y, z, w = 0, 0, 1, 0.
  EXPECT_EQ(frame.quaternion.coeffs(), Eigen::Vector4d(0, 0, 1, 0));
  SE3d pose;
  ASSERT_TRUE(frame.getPose(pose));
  EXPECT_LT((pose.rotationMatrix() - Eigen::Vector3d(-1, -1, 1).asDiagonal().toDenseMatrix()).norm(), 1e-15);
  EXPECT_EQ(frame.pos(), Eigen::Vector3d::Zero());
  EXPECT_EQ(frame.camera.getWidth(), 0);
  EXPECT_EQ(frame.camera.getCameraMatrix(), Eigen::Matrix3d::Identity());
  EXPECT_EQ(frame.measurementCount(), 0u);
  for (int i = 0; i < kvFrame::KEY_MEASUREMENT_COUNT; ++i) EXPECT_EQ(frame.getKeyMeasurement(i), nullptr);
  EXPECT_EQ(frame.minDepth, 1.0);
  EXPECT_EQ(frame.medianDepth, 1.0);
  EXPECT_EQ(frame.baVertex, -1);
  EXPECT_FALSE(frame.overlappedSearch);
  EXPECT_FALSE(frame.measurementsHandedOver);
  EXPECT_FALSE(frame.ownsPyramid);
  EXPECT_EQ(frame.getFrameId(), 0);
  EXPECT_FALSE(frame.isSensorAvailable());
  EXPECT_EQ(frame.getSensorData(), nullptr);
}

TEST(kvFrame, PoseIsReadNormalised) {
  kvFrame frame;
  const SE3d truth = SE3d::exp((Vector6d() << 0.3, -0.2, 1.5, 0.4, -0.1, 0.7).finished());
  frame.translation = truth.translation();
  frame.quaternion.coeffs() = 3.0 * truth.unitQuaternion().coeffs();  // not unit length as stored
  Eigen::Vector3d centre;
  ASSERT_TRUE(frame.pos(centre));
  EXPECT_LT((centre - (-truth.rotationMatrix().transpose() * truth.translation())).norm(), 1e-14);
  EXPECT_LT((frame.pos() - centre).norm(), 0.0 + 1e-300);
  SE3d read;
  ASSERT_TRUE(frame.getPose(read));
  EXPECT_LT((read.matrix() - truth.matrix()).norm(), 1e-14);
  kvFrame other;
  other.setPose(truth);
  EXPECT_EQ(other.quaternion.coeffs(), truth.unitQuaternion().coeffs());
  EXPECT_EQ(other.translation, truth.translation());
}

TEST(kvFrame, BrokenPoseIsReportedNotReadAsNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Eigen::Quaterniond& q :
       {Eigen::Quaterniond(0, 0, 0, 0), Eigen::Quaterniond(0, 1e-6, 0, 0), Eigen::Quaterniond(nan, 0, 0, 0)}) {
    kvFrame frame;
    frame.quaternion = q;
    frame.translation = Eigen::Vector3d(1, 2, 3);
    EXPECT_FALSE(frame.hasValidPose());
    SE3d pose;
    EXPECT_FALSE(frame.getPose(pose));
    Eigen::Vector3d centre(7, 8, 9);
    EXPECT_FALSE(frame.pos(centre));
    EXPECT_EQ(centre, Eigen::Vector3d(7, 8, 9));  // untouched
    EXPECT_TRUE(frame.pos().array().isNaN().all());
    // The depths are not computed from a broken pose.
    kvPoint point(Eigen::Vector3d(0, 0, 4));
    frame.addFeature(ownedMeasurement(&frame, 10, 10, &point));
    frame.medianDepth = 2.5;
    EXPECT_FALSE(frame.calcSceneDepth());
    EXPECT_EQ(frame.minDepth, 1.0);
    EXPECT_EQ(frame.medianDepth, 2.5);
  }
}

// Key slots of a 640 x 480 frame, centre (320, 240): positions in list order
// and the index each slot ends with (-1 empty).
struct KeySlotCase {
  const char* name;
  std::vector<Eigen::Vector2d> positions;
  int expected[5];
};

TEST(kvFrame, KeyMeasurementSlots) {
  const KeySlotCase cases[] = {
      {"one per quadrant, nearest and farthest",
       {{330, 250}, {600, 400}, {600, 10}, {330, 200}, {10, 10}, {300, 230}, {10, 470}, {310, 400}},
       {0, 1, 3, 4, 7}},
      // Exactly the centre: nearest, and in slot 1 (x >= cu, y >= cv); a later
      // tie does not replace it.
      {"tie at the centre", {{320, 240}, {320, 240}}, {0, 0, -1, -1, -1}},
      // Slots 2 and 4 keep the largest signed product, nearest the axes: 0
      // beats -64400 in slot 2, -1600 beats -71300 in slot 4.
      {"signed products", {{600, 10}, {320, 100}, {10, 470}, {310, 400}}, {1, -1, 1, -1, 3}},
      {"equal distance keeps the first", {{330, 250}, {310, 230}, {330, 230}}, {0, 0, 2, 1, -1}},
  };
  for (const KeySlotCase& c : cases) {
    kvFrame frame;
    setCamera(frame, 640, 480);
    std::vector<std::unique_ptr<kvPoint>> points;
    std::vector<kvMea*> added;
    for (const Eigen::Vector2d& p : c.positions) {
      points.push_back(std::make_unique<kvPoint>());
      added.push_back(ownedMeasurement(&frame, p.x(), p.y(), points.back().get()));
      frame.addFeature(added.back());
    }
    // A measurement without a point never takes a slot.
    frame.addFeature(ownedMeasurement(&frame, 321, 241, nullptr));
    frame.setKeypoints();
    for (int slot = 0; slot < 5; ++slot) {
      kvMea* want = c.expected[slot] < 0 ? nullptr : added[size_t(c.expected[slot])];
      EXPECT_EQ(frame.getKeyMeasurement(slot), want) << c.name << ", slot " << slot;
    }
  }
}

TEST(kvFrame, KeyCentreIsTheIntegerHalfOfLayerZero) {
  // A 641 x 481 pyramid has its centre at (320, 240); the camera says
  // otherwise and is not used while there is a pyramid.
  Frame pyramid;
  pyramid.allocate(641, 481);
  kvFrame frame;
  frame.pyramid = &pyramid;
  setCamera(frame, 100, 100);
  kvPoint point;
  kvMea* atCentre = ownedMeasurement(&frame, 320, 240, &point);
  kvMea* left = ownedMeasurement(&frame, 319.5, 240, &point);
  frame.addFeature(left);
  frame.addFeature(atCentre);
  frame.setKeypoints();
  EXPECT_EQ(frame.getKeyMeasurement(0), atCentre);
  EXPECT_EQ(frame.getKeyMeasurement(1), atCentre);
  EXPECT_EQ(frame.getKeyMeasurement(4), left);  // x < cu, y >= cv
  frame.pyramid = nullptr;
}

TEST(kvFrame, RemoveKeypointRecomputesOnlyForKeyMeasurements) {
  kvFrame frame;
  setCamera(frame, 640, 480);
  kvPoint a;
  kvPoint b;
  kvMea* key = ownedMeasurement(&frame, 600, 400, &a);
  kvMea* other = ownedMeasurement(&frame, 400, 300, &b);
  frame.addFeature(key);
  frame.addFeature(other);
  frame.setKeypoints();
  ASSERT_EQ(frame.getKeyMeasurement(1), key);
  ASSERT_EQ(frame.getKeyMeasurement(0), other);
  // The key measurement loses its point; removing a measurement that is
  // not a key measurement changes nothing.
  kvMea outside = *other;
  key->point = nullptr;
  frame.removeKeypoint(&outside);
  EXPECT_EQ(frame.getKeyMeasurement(1), key);
  frame.removeKeypoint(key);
  EXPECT_EQ(frame.getKeyMeasurement(1), other);
  EXPECT_EQ(frame.getKeyMeasurement(0), other);
}

TEST(kvFrame, SceneDepth) {
  struct Case {
    const char* name;
    std::vector<double> depths;  // z of the points in front of a pose with t = (0, 0, 2)
    double minDepth;
    double medianDepth;
  };
  const Case cases[] = {
      {"odd count", {3.0, 1.0, 2.0}, 1.0, 2.0},
      {"even count takes the upper middle", {4.0, 1.0, 3.0, 2.0}, 1.0, 3.0},
      {"behind the camera counts", {-1.0, 5.0, 0.5}, -1.0, 0.5},
      {"one point", {7.0}, 7.0, 7.0},
  };
  for (const Case& c : cases) {
    kvFrame frame;
    // A rotation about the optical axis keeps depths; t shifts them by 2.
    SE3d pose = SE3d::exp((Vector6d() << 0, 0, 0, 0, 0, 0.8).finished());
    pose.translation() = Eigen::Vector3d(0.5, -0.5, 2.0);
    frame.setPose(pose);
    std::vector<std::unique_ptr<kvPoint>> points;
    for (double z : c.depths) {
      Eigen::Vector3d X = pose.inverse() * Eigen::Vector3d(0.3, 0.1, z);
      points.push_back(std::make_unique<kvPoint>(X));
      frame.addFeature(ownedMeasurement(&frame, 1, 1, points.back().get()));
    }
    frame.addFeature(ownedMeasurement(&frame, 1, 1, nullptr));  // no point: no depth
    ASSERT_TRUE(frame.calcSceneDepth());
    EXPECT_NEAR(frame.minDepth, c.minDepth, 1e-12) << c.name;
    EXPECT_NEAR(frame.medianDepth, c.medianDepth, 1e-12) << c.name;
  }
  // Without measurements the minimum is the sentinel and the median stays.
  kvFrame empty;
  empty.medianDepth = 4.5;
  ASSERT_TRUE(empty.calcSceneDepth());
  EXPECT_EQ(empty.minDepth, 32767.0);
  EXPECT_EQ(empty.medianDepth, 4.5);
  kvFrame fresh;
  ASSERT_TRUE(fresh.calcSceneDepth());
  EXPECT_EQ(fresh.medianDepth, 1.0);
}

// The keyframe frees the measurements it was handed, the source frame none
// of them; run under AddressSanitizer a double free, a use after free or a
// leak fails the test.
TEST(kvFrame, GenerateKeyframeHandsTheMeasurementsOver) {
  Frame pyramid;
  pyramid.allocate(64, 48);
  pyramid.setFrameId(17);
  pyramid.getLayer(0)->getData()[5] = 99;
  auto source = std::make_unique<kvFrame>();
  source->pyramid = &pyramid;  // borrowed
  const float distortion[5] = {-0.1f, 0.01f, 0.0f, 0.0f, 0.0f};
  setCamera(*source, 64, 48, distortion);
  SE3d pose = SE3d::exp((Vector6d() << 1, 2, 3, 0.1, 0.2, 0.3).finished());
  source->setPose(pose);
  kvPoint point(Eigen::Vector3d(0, 0, 5));
  std::vector<kvMea*> measurements;
  for (int i = 0; i < 3; ++i) {
    measurements.push_back(ownedMeasurement(source.get(), 10 + i, 20 + i, &point, true));
    source->addFeature(measurements.back());
  }
  source->comparableFeatures.push_back(ownedMeasurement(source.get(), 5, 5, nullptr, true));
  source->overlappedKeyframes.emplace_back(source.get(), 4);
  source->setKeypoints();
  source->calcSceneDepth();

  kvKeyframe* keyframe = source->generateKeyframe();
  EXPECT_TRUE(keyframe->isKeyframe());
  EXPECT_TRUE(source->measurementsHandedOver);
  EXPECT_FALSE(keyframe->measurementsHandedOver);
  EXPECT_TRUE(keyframe->ownsPyramid);
  ASSERT_NE(keyframe->pyramid, nullptr);
  EXPECT_NE(keyframe->pyramid, &pyramid);  // a clone
  EXPECT_EQ(keyframe->getFrameId(), 17);
  EXPECT_EQ(keyframe->getLayer(0)->getData()[5], 99);
  EXPECT_EQ(keyframe->getMeasurements(), measurements);  // the same records
  EXPECT_EQ(keyframe->getKeyMeasurement(0), source->getKeyMeasurement(0));
  EXPECT_EQ(keyframe->overlappedKeyframes, source->overlappedKeyframes);
  EXPECT_EQ(keyframe->medianDepth, source->medianDepth);
  EXPECT_EQ(keyframe->quaternion.coeffs(), source->quaternion.coeffs());
  EXPECT_EQ(keyframe->translation, source->translation);
  EXPECT_TRUE(keyframe->comparableFeatures.empty());
  // Same intrinsics, no distortion.
  EXPECT_FALSE(keyframe->camera.isDistorted());
  EXPECT_EQ(keyframe->camera.getCameraMatrix(), source->camera.getCameraMatrix());
  EXPECT_EQ(keyframe->camera.getWidth(), 64);
  for (const kvMea* m : measurements) EXPECT_EQ(m->frame, source.get());  // not re-pointed yet

  source->copyToWithoutImage(keyframe);
  for (const kvMea* m : measurements) EXPECT_EQ(m->frame, keyframe);
  source.reset();  // frees its comparable feature, none of the handed measurements
  for (size_t i = 0; i < measurements.size(); ++i) {
    EXPECT_EQ(measurements[i]->u, 10.0 + double(i));
    EXPECT_EQ(measurements[i]->descriptor[31], 31);
  }
  delete keyframe;  // frees the three measurements and the pyramid clone
}

TEST(kvFrame, CloneIsAPlainFrame) {
  kvFrame source;
  setCamera(source, 64, 48);
  kvPoint point;
  source.addFeature(ownedMeasurement(&source, 3, 4, &point, true));
  const int before = kvKeyframe::generatedKeyframeCount.load();
  std::unique_ptr<kvFrame> copy(source.clone());
  EXPECT_EQ(kvKeyframe::generatedKeyframeCount.load(), before);
  EXPECT_FALSE(copy->isKeyframe());
  EXPECT_EQ(copy->measurementCount(), 1u);
  EXPECT_TRUE(source.measurementsHandedOver);
  EXPECT_EQ(copy->pyramid, nullptr);
}

TEST(kvFrame, CopyToWithoutImageKeepsTargetImageAndFlags) {
  kvFrame source;
  const float distortion[5] = {0.05f, 0, 0, 0, 0};
  setCamera(source, 64, 48, distortion);
  source.translation = Eigen::Vector3d(1, 1, 1);
  source.minDepth = 0.25;
  kvPoint point;
  kvMea* m = ownedMeasurement(&source, 3, 4, &point);
  source.addFeature(m);
  source.measurementsHandedOver = true;  // as after generateKeyframe
  Frame pyramid;
  kvFrame target;
  target.pyramid = &pyramid;
  target.overlappedSearch = true;
  source.copyToWithoutImage(&target);
  source.copyToWithoutImage(nullptr);
  source.copyToWithoutImage(&source);
  EXPECT_EQ(target.pyramid, &pyramid);
  EXPECT_TRUE(target.overlappedSearch);
  EXPECT_FALSE(target.measurementsHandedOver);
  EXPECT_EQ(target.translation, source.translation);
  EXPECT_EQ(target.minDepth, 0.25);
  EXPECT_EQ(target.getMeasurements(), std::vector<kvMea*>{m});
  EXPECT_EQ(m->frame, &target);
  EXPECT_FALSE(target.camera.isDistorted());
  EXPECT_EQ(target.camera.getCameraMatrix(), source.camera.getCameraMatrix());
  target.pyramid = nullptr;
}

TEST(kvKeyframe, FlagsAndId) {
  kvKeyframe a;
  kvKeyframe b;
  EXPECT_TRUE(a.isKeyframe());
  EXPECT_EQ(b.getKeyframeId(), a.getKeyframeId() + 1);
  EXPECT_EQ(kvKeyframe::generatedKeyframeCount.load(), b.getKeyframeId());
  EXPECT_FALSE(a.isFixed());
  EXPECT_FALSE(a.useForwardSearch());
  a.setFixed(true);
  a.setForwardSearch(true);
  EXPECT_TRUE(a.isFixed());
  EXPECT_TRUE(a.useForwardSearch());
  a.setKeyframeid(3);
  EXPECT_EQ(a.getKeyframeId(), 3);
  EXPECT_EQ(kvKeyframe::generatedKeyframeCount.load(), b.getKeyframeId());  // counter untouched
}

// Ids are never reused: deleting keyframes and points does not give their
// ids back.
TEST(kvKeyframe, IdsAreNotReusedAfterDeletion) {
  auto keyframe = std::make_unique<kvKeyframe>();
  auto point = std::make_unique<kvPoint>();
  const int keyframeId = keyframe->getKeyframeId();
  const int pointId = point->id;
  keyframe.reset();
  point.reset();
  EXPECT_EQ(kvKeyframe().getKeyframeId(), keyframeId + 1);
  EXPECT_EQ(kvPoint().id, pointId + 1);
}

// In a process of its own, the first keyframe gets id 1 and the first point
// id 0, whichever constructor makes them.
TEST(ScanningIdsDeathTest, FirstIdsOfAProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
  EXPECT_EXIT(
      {
        const kvPoint p0;
        const kvPoint p1(Eigen::Vector3d(1, 2, 3));
        const kvPoint p2(Eigen::Vector3d(1, 2, 3), nullptr);
        kvFrame frame;
        kvKeyframe* k1 = frame.generateKeyframe();
        const kvKeyframe k2;
        const bool ok = p0.id == 0 && p1.id == 1 && p2.id == 2 && k1->getKeyframeId() == 1 && k2.getKeyframeId() == 2;
        delete k1;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(kvKeypoint, ConstructorsAndAssignmentFromCornerRecord) {
  const kvKeypoint def;
  EXPECT_EQ(def.polarity, 1);
  EXPECT_EQ(def.level, 0);
  EXPECT_EQ(def.mappoint, nullptr);
  EXPECT_EQ(def.scanPoint, nullptr);
  const kvKeypoint three(5, 6, 0);
  EXPECT_EQ(three.x, 5);
  EXPECT_EQ(three.y, 6);
  EXPECT_EQ(three.polarity, 0);
  EXPECT_EQ(three.score, 0);
  const kvKeypoint four(5, 6, 1, 42);
  EXPECT_EQ(four.score, 42);
  EXPECT_EQ(four.level, 0);

  kvPoint point;
  kvKeypoint k(1, 2, 1, 3);
  k.level = 3;
  k.scanPoint = &point;
  k.gx = 7;
  const xys corner = {10, 20, 0, 77, 2};  // the flag carries a level elsewhere
  k = corner;
  EXPECT_EQ(k.x, 10);
  EXPECT_EQ(k.y, 20);
  EXPECT_EQ(k.polarity, 0);
  EXPECT_EQ(k.score, 77);
  EXPECT_EQ(k.level, 0);
  EXPECT_EQ(k.scanPoint, &point);  // references stay
  EXPECT_EQ(k.gx, 7);
}

TEST(MatchResult, StoresItsValues) {
  kvMea a{};
  kvMea b{};
  const MatchResult r(&a, 3, &b, 9, 41);
  EXPECT_EQ(r.first, &a);
  EXPECT_EQ(r.firstIndex, 3);
  EXPECT_EQ(r.second, &b);
  EXPECT_EQ(r.secondIndex, 9);
  EXPECT_EQ(r.distance, 41);
}

}  // namespace
}  // namespace orvexAR
