#include "Tracker/UnifiedTracker/Relocalizer.h"

#include "Tracker/BoW/DB.h"
#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "features/orb/ORBExtractor.h"
#include "foundation/image/GrayImage.h"
#include "tests/support/DescribedMap.h"
#include "tests/unifiedtracker/RelocalizerFixture.h"

#include <gtest/gtest.h>
#include <opencv2/core/hal/hal.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace orvexAR {
namespace {

using test::CameraPath;
using test::RoomKeyframes;
using test::ScanningPoints;
using test::ScenePose;

ScenePose scenePoseOf(const SE3d& pose) {
  ScenePose out;
  out.R = pose.rotationMatrix();
  out.t = pose.translation();
  return out;
}

// ---------------------------------------------------------------------------
// The room: orbit keyframes registered by the worker, queries rendered anew.

class RelocalizerRoom : public ::testing::Test {
 protected:
  static constexpr int kKeyframes = 12;
  static constexpr int kStep = 37;  // frames of the 450-frame orbit between keyframes

  static void SetUpTestSuite() {
    room_ = new RoomKeyframes();
    std::string error;
    if (!room_->build(&error)) {
      buildError_ = error;
      return;
    }
    const auto orbit = CameraPath::named("orbit");
    room_->addPathKeyframes(*orbit, kKeyframes, kStep);
    relocalizer_ = new Relocalizer();
    test::prepare(*relocalizer_, room_->camera);
    relocalizer_->enableBoundingBox(false);
    std::vector<kvFrame*> keyframes;
    for (auto& f : room_->frames) keyframes.push_back(f.get());
    registered_ = test::registerByWorker(*relocalizer_, keyframes);
  }
  static void TearDownTestSuite() {
    delete relocalizer_;
    delete room_;
    relocalizer_ = nullptr;
    room_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(buildError_.empty()) << buildError_;
    ASSERT_TRUE(registered_);
  }

  /// Features of a keyframe image as the database takes them.
  static void orbFeatures(const kvFrame& frame, std::vector<xy>& positions, reloctoolkit::DescriptorList& list) {
    const ORBExtractor extractor;
    const GrayImage* layer = frame.getLayer(0);
    const cv::Mat image(layer->getHeight(), layer->getWidth(), CV_8UC1, const_cast<uint8_t*>(layer->getData()),
                        size_t(layer->getStride()));
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    extractor.detectAndCompute(image, cv::noArray(), keypoints, descriptors);
    for (int r = 0; r < descriptors.rows; ++r) {
      positions.push_back({int32_t(keypoints[size_t(r)].pt.x), int32_t(keypoints[size_t(r)].pt.y), 0});
      list.emplace_back(descriptors.ptr<uchar>(r), descriptors.ptr<uchar>(r) + 32);
    }
  }

  static RoomKeyframes* room_;
  static Relocalizer* relocalizer_;
  static bool registered_;
  static std::string buildError_;
};

RoomKeyframes* RelocalizerRoom::room_ = nullptr;
Relocalizer* RelocalizerRoom::relocalizer_ = nullptr;
bool RelocalizerRoom::registered_ = false;
std::string RelocalizerRoom::buildError_;

TEST_F(RelocalizerRoom, WorkerRegistersEveryKeyframeInOrder) {
  EXPECT_EQ(relocalizer_->getDatabase()->entryCount(), kKeyframes);
  const std::vector<kvFrame*> listed = relocalizer_->getKeyframes();
  ASSERT_EQ(listed.size(), size_t(kKeyframes));
  for (int k = 0; k < kKeyframes; ++k) EXPECT_EQ(listed[size_t(k)], room_->frames[size_t(k)].get());
  // Every measurement of the fixture is at level 0 inside the image: all described.
  for (const auto& frame : room_->frames)
    for (const kvMea* m : frame->getMeasurements()) EXPECT_NE(m->descriptor, nullptr);
}

TEST_F(RelocalizerRoom, QueryAtAKeyframePoseFindsThatPose) {
  for (int k = 0; k < kKeyframes; k += 3) {
    SCOPED_TRACE("keyframe " + std::to_string(k));
    double depth = 0;
    const auto query = room_->query(room_->poses[size_t(k)], 3.0, 100u + uint32_t(k), &depth);
    ASSERT_TRUE(relocalizer_->relocalizeByORB(query.get()));
    ASSERT_NE(relocalizer_->getKeyframe(), nullptr);
    EXPECT_EQ(relocalizer_->getMap(), nullptr);  // registered during a fresh scan
    const test::PoseError e = test::poseError(scenePoseOf(relocalizer_->getPose()), room_->poses[size_t(k)]);
    EXPECT_LT(e.centre, 0.02 * depth);
    EXPECT_LT(e.degrees, 1.0);
  }
}

TEST_F(RelocalizerRoom, OtherRoutesSucceedAndRarelyReportAWrongPose) {
  // Counts of the first seeded run with the refined-pose rule: successes
  // may not fall, poses off by more than 5 % of the depth or 3 degrees may
  // not rise. Without any check the three-point pose of 12 inliers within
  // 10 pixels gave 7 successes with 3 off (revisit) and 8 with 3 off
  // (walk); asking 12 of them within 3 pixels of the refined pose, 5 with 2
  // off and 7 with 1 off, one of them a set of 13 along one line (revisit
  // 25, 1.0 m and 45 degrees off), which the spread rule refuses. Refined
  // only on the three-point inliers, walk 60 stayed 0.25 m and 3.75 degrees
  // off on 19; refined again on every pair its pose brings within the
  // inlier threshold it is right. Revisit 225 stayed 0.27 m and 4.4
  // degrees off on 26 inliers spread over most of the image, 24 of them
  // within 3 pixels of the true pose as well: right pairs that fix the pose
  // weakly. Pairing the collected points near their projections finds 25
  // at that pose but 44 at the three-point pose of the pairs in the wide
  // window around it (0.16 degrees off), which therefore stands.
  const struct {
    const char* path;
    int minSuccesses;
    int maxWrong;
  } routes[] = {{"revisit", 4, 0}, {"walk", 7, 0}};
  for (const auto& route : routes) {
    SCOPED_TRACE(route.path);
    const auto path = CameraPath::named(route.path);
    ASSERT_TRUE(path.has_value());
    int successes = 0, wrong = 0, attempts = 0;
    const int step = std::max(1, path->frameCount() / 12);
    for (int i = 0; i < path->frameCount(); i += step, ++attempts) {
      const ScenePose truth = path->frame(i).pose;
      double depth = 0;
      const auto query = room_->query(truth, 2.0, 500u + uint32_t(i), &depth);
      if (!relocalizer_->relocalizeByORB(query.get())) {
        EXPECT_EQ(relocalizer_->getKeyframe(), nullptr);
        continue;
      }
      ++successes;
      const test::PoseError e = test::poseError(scenePoseOf(relocalizer_->getPose()), truth);
      if (!(e.centre < 0.05 * depth && e.degrees < 3.0)) {
        ++wrong;
        std::printf("%s frame %d: %.3f m (depth %.2f m), %.2f deg\n", route.path, i, e.centre, depth, e.degrees);
      }
    }
    std::printf("%s: %d of %d relocalised, %d of them off\n", route.path, successes, attempts, wrong);
    EXPECT_GE(successes, route.minSuccesses);
    EXPECT_LE(wrong, route.maxWrong);
  }
}

// The refined-pose rule at its limits: 12 kept inliers, a tenth of the
// image along each axis.
TEST(RelocalizerAcceptance, RefinedPoseRuleLimits) {
  const struct {
    const char* name;
    int kept;
    float spreadU, spreadV;
    bool accepted;
  } cases[] = {
      {"well spread", 30, 0.8f, 0.6f, true},
      {"12 kept", 12, 0.5f, 0.5f, true},
      {"11 kept", 11, 0.5f, 0.5f, false},
      {"on one line", 13, 0.37f, 0.05f, false},
      {"a tenth high", 20, 0.64f, 0.1f, true},
      {"narrow", 20, 0.09f, 0.5f, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Relocalizer::acceptsRefinedPose(c.kept, Eigen::Vector2f(c.spreadU, c.spreadV)), c.accepted) << c.name;
  }
}

TEST_F(RelocalizerRoom, ObjectVariantFindsAKeyframePose) {
  // Object registration (the worker's default) describes only well-placed
  // measurements; relocalisation detects inside the central mask.
  Relocalizer object;
  test::prepare(object, room_->camera);
  ASSERT_TRUE(object.isBoundingBoxEnabled());
  std::vector<kvFrame*> keyframes;
  for (int k = 0; k < 4; ++k) keyframes.push_back(room_->frames[size_t(k)].get());
  ASSERT_TRUE(test::registerByWorker(object, keyframes));
  double depth = 0;
  const auto query = room_->query(room_->poses[2], 3.0, 77u, &depth);
  ASSERT_TRUE(object.relocalizeByORBForObject(query.get()));
  const test::PoseError e = test::poseError(scenePoseOf(object.getPose()), room_->poses[2]);
  EXPECT_LT(e.centre, 0.02 * depth);
  EXPECT_LT(e.degrees, 1.0);
}

TEST_F(RelocalizerRoom, RelocalisationRightAfterClearFails) {
  Relocalizer local;
  test::prepare(local, room_->camera);
  for (int k = 0; k < 3; ++k) local.addFrameByORB(room_->frames[size_t(k)].get());
  const auto query = room_->query(room_->poses[1], 3.0, 31u);
  ASSERT_TRUE(local.relocalizeByORB(query.get()));
  local.clear();
  EXPECT_EQ(local.keyframeCount(), 0u);
  EXPECT_EQ(local.getDatabase()->entryCount(), 0);
  EXPECT_TRUE(local.getDatabase()->hasVocabulary());
  EXPECT_FALSE(local.relocalizeByORB(query.get()));
  EXPECT_EQ(local.getKeyframe(), nullptr);
}

TEST_F(RelocalizerRoom, AKeyframeRegisteredTwiceHasTwoEntries) {
  Relocalizer local;
  test::prepare(local, room_->camera);
  kvFrame* kf = room_->frames[0].get();
  local.addFrameByORB(kf);
  local.addFrameByORB(kf);
  EXPECT_EQ(local.getDatabase()->entryCount(), 2);
  const std::vector<kvFrame*> listed = local.getKeyframes();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], kf);
  EXPECT_EQ(listed[1], kf);
}

TEST_F(RelocalizerRoom, BestEntryPastTheListFails) {
  // One keyframe listed (entry 0), then two entries added directly: a query
  // at the pose of the second direct entry is best matched by entry 2.
  Relocalizer local;
  test::prepare(local, room_->camera);
  local.addFrameByORB(room_->frames[0].get());
  reloctoolkit::DB* db = local.getDatabase();
  for (int k : {5, 6}) {
    std::vector<xy> positions;
    reloctoolkit::DescriptorList list;
    orbFeatures(*room_->frames[size_t(k)], positions, list);
    int id = -1;
    ASSERT_TRUE(db->add(id, positions, list));
  }
  ASSERT_EQ(db->entryCount(), 3);
  const auto query = room_->query(room_->poses[6], 3.0, 11u);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(local.relocalizeByORB(query.get()));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("OrvexAR-Native: "), std::string::npos) << out;
  EXPECT_EQ(local.getKeyframe(), nullptr);
}

TEST_F(RelocalizerRoom, RegistrationAfterASuccessJoinsTheFoundMap) {
  // Keyframes 0 to 2 as a loaded map's: their entries first, then addMap.
  Relocalizer local;
  test::prepare(local, room_->camera);
  kvMap map;  // borrows the fixture's keyframes; handed back below
  for (int k = 0; k < 3; ++k) {
    std::vector<xy> positions;
    reloctoolkit::DescriptorList list;
    orbFeatures(*room_->frames[size_t(k)], positions, list);
    int id = -1;
    ASSERT_TRUE(local.getDatabase()->add(id, positions, list));
    map.getFrames().push_back(room_->frames[size_t(k)].get());
  }
  local.addMap(&map);
  const auto query = room_->query(room_->poses[1], 3.0, 41u);
  const bool found = local.relocalizeByORB(query.get());
  EXPECT_TRUE(found);
  EXPECT_EQ(local.getMap(), found ? &map : nullptr);
  // Registered now, keyframe 3 is recorded in that map: collecting from it
  // walks the map's keyframes (0 to 2), not every listed one.
  kvFrame* joined = room_->frames[3].get();
  local.addFrameByORB(joined);
  std::vector<kvFrame*> keyframes;
  std::vector<kvMea*> measurements;
  local.collectOverlappedKeyframes(joined, keyframes, measurements, 10);
  EXPECT_FALSE(keyframes.empty());
  EXPECT_EQ(std::count(keyframes.begin(), keyframes.end(), joined), 0);
  map.getFrames().clear();
}

// ---------------------------------------------------------------------------
// Describing the measurements of a keyframe.

/// A textured 640 x 480 image: smoothed noise.
cv::Mat texture(uint32_t seed) {
  cv::Mat noise(480, 640, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat smooth;
  cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 2.0);
  cv::normalize(smooth, smooth, 0, 255, cv::NORM_MINMAX);
  return smooth;
}

constexpr uint8_t kUntouched = 0xAB;

struct MeasurementCase {
  const char* name;
  double u, v;
  int level;
  bool withPoint;
  bool plainDescribes;
  bool objectDescribes;
};

const MeasurementCase kMeasurementCases[] = {
    {"centre level 0", 320.0, 240.0, 0, true, true, true},
    {"level 1", 200.25, 150.5, 1, true, true, true},
    {"level 2", 300.0, 200.0, 2, true, false, false},
    {"negative level", 300.0, 260.0, -1, true, false, false},
    {"NaN u", std::numeric_limits<double>::quiet_NaN(), 100.0, 0, true, false, false},
    {"infinite v", 100.0, std::numeric_limits<double>::infinity(), 0, true, false, false},
    {"left of layer 0", -2.0, 100.0, 0, true, false, false},
    {"below layer 0", 100.0, 480.0, 0, true, false, false},
    {"u = 30.5", 30.5, 240.0, 0, true, true, false},
    {"u = 31", 31.0, 240.0, 0, true, true, true},
    {"v = 448.9", 300.0, 448.9, 0, true, true, true},
    {"v = 449", 300.0, 449.0, 0, true, true, false},
    {"no point", 400.0, 300.0, 0, false, true, false},
};

/// The descriptor `compute` gives one keypoint alone on the pyramid that
/// registration leaves after describing its own keypoints.
std::vector<uint8_t> describedAlone(const cv::Mat& image, const MeasurementCase& c) {
  const ORBExtractor extractor;
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat pyramid, maskPyramid, descriptors;
  std::vector<cv::Rect> rects;
  std::vector<float> scales;
  extractor.detect(image, cv::noArray(), keypoints, pyramid, maskPyramid, rects, scales);
  extractor.compute(pyramid, rects, scales, false, keypoints, descriptors);
  std::vector<cv::KeyPoint> one{cv::KeyPoint(cv::Point2f(float(c.u), float(c.v)), 0.f, -1.f, 0.f, c.level, -1)};
  extractor.compute(pyramid, rects, scales, true, one, descriptors);
  if (descriptors.rows != 1) return {};
  return std::vector<uint8_t>(descriptors.ptr<uint8_t>(0), descriptors.ptr<uint8_t>(0) + 32);
}

TEST(RelocalizerDescribing, EachMeasurementGetsItsOwnDescriptorOrKeepsItsBuffer) {
  const cv::Mat image = texture(5);
  DistortedCamera camera;
  camera.setParameter(640, 480, 500.f, 500.f, 320.f, 240.f, nullptr);
  for (const bool object : {false, true}) {
    SCOPED_TRACE(object ? "object variant" : "plain variant");
    Relocalizer relocalizer;
    test::prepare(relocalizer, camera);
    test::PinholeIntrinsics K;
    auto frame = test::makeScanningFrame(image, K, ScenePose());
    ScanningPoints points;
    std::vector<kvMea*> measurements;
    for (size_t i = 0; i < std::size(kMeasurementCases); ++i) {
      const MeasurementCase& c = kMeasurementCases[i];
      kvMea* m = test::addPointMeasurement(*frame, 320.0, 240.0, Eigen::Vector3d(0, 0, 1), points);
      m->u = c.u;
      m->v = c.v;
      m->level = c.level;
      if (!c.withPoint) m->point = nullptr;
      if (i % 2 == 1) {  // every other one comes with a buffer of its own
        m->descriptor = new uint8_t[32];
        std::memset(m->descriptor, kUntouched, 32);
      }
      measurements.push_back(m);
    }
    uint8_t* const ownBuffer = measurements[1]->descriptor;
    if (object) relocalizer.addFrameByORBForObject(frame.get());
    else relocalizer.addFrameByORB(frame.get());
    ASSERT_EQ(relocalizer.keyframeCount(), 1u);
    EXPECT_EQ(measurements[1]->descriptor, ownBuffer);  // a buffer is filled, not replaced
    for (size_t i = 0; i < std::size(kMeasurementCases); ++i) {
      const MeasurementCase& c = kMeasurementCases[i];
      SCOPED_TRACE(c.name);
      const kvMea* m = measurements[i];
      if (object ? c.objectDescribes : c.plainDescribes) {
        ASSERT_NE(m->descriptor, nullptr);
        const std::vector<uint8_t> expected = describedAlone(image, c);
        ASSERT_EQ(expected.size(), 32u);
        EXPECT_EQ(std::memcmp(m->descriptor, expected.data(), 32), 0);
      } else if (i % 2 == 1) {
        ASSERT_NE(m->descriptor, nullptr);
        for (int b = 0; b < 32; ++b) ASSERT_EQ(m->descriptor[b], kUntouched);
      } else {
        EXPECT_EQ(m->descriptor, nullptr);
      }
    }
    EXPECT_FALSE(frame->orbImagePyramid.empty());  // the pyramid stays with the keyframe
  }
}

TEST(RelocalizerDescribing, WithoutADatabaseNothingIsRegistered) {
  Relocalizer relocalizer;
  const cv::Mat image = texture(9);
  auto frame = test::makeScanningFrame(image, test::PinholeIntrinsics(), ScenePose());
  ScanningPoints points;
  kvMea* m = test::addPointMeasurement(*frame, 320.0, 240.0, Eigen::Vector3d(0, 0, 1), points);
  testing::internal::CaptureStdout();
  relocalizer.addFrameByORB(frame.get());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("OrvexAR-Native: "), std::string::npos) << out;
  EXPECT_EQ(relocalizer.keyframeCount(), 0u);
  EXPECT_EQ(relocalizer.getDatabase(), nullptr);
  EXPECT_EQ(m->descriptor, nullptr);
  EXPECT_FALSE(relocalizer.relocalizeByORB(frame.get()));
  // A queued keyframe is dropped by clear, never registered.
  relocalizer.addKeyframe(frame.get());
  EXPECT_TRUE(relocalizer.isWaitingFrame());
  relocalizer.clear();
  EXPECT_FALSE(relocalizer.isWaitingFrame());
  relocalizer.process();  // an empty fetch
  EXPECT_EQ(relocalizer.fetchWaitingFrame(), nullptr);
}

// A saved keyframe's comparable features are described on the pyramid that
// registration left smoothed twice, so once more than the query's single
// describe step: one scene point looked different on the two sides and a
// map reloaded for the same views relocalised late. Rendered once,
// registered as a keyframe with a measurement at every query keypoint, its
// comparable features described as a save describes them, then described
// as a query: the comparable descriptors equal them bit for bit, while the
// descriptors the database and the measurements are paired with stay those
// of one describe step, like the keyframe's own database features.
TEST(RelocalizerDescribing, AQueryMeetsComparableFeaturesInTheirOwnState) {
  const cv::Mat image = texture(11);
  DistortedCamera camera;
  camera.setParameter(640, 480, 500.f, 500.f, 320.f, 240.f, nullptr);
  const ORBExtractor describer;  // the parameters of both describers
  for (const bool object : {false, true}) {
    SCOPED_TRACE(object ? "object variant" : "plain variant");
    Relocalizer relocalizer;
    test::prepare(relocalizer, camera);
    auto query = test::makeScanningFrame(image, test::PinholeIntrinsics(), ScenePose());
    const Relocalizer::QueryFeatures features = relocalizer.describeQuery(query.get(), object);
    const size_t n = features.keypoints.size();
    ASSERT_GT(n, 100u);
    ASSERT_EQ(features.descriptors.rows, int(n));
    ASSERT_EQ(features.comparableDescriptors.rows, int(n));

    auto keyframe = test::makeScanningFrame(image, test::PinholeIntrinsics(), ScenePose());
    ScanningPoints points;
    std::vector<cv::KeyPoint> atMeasurements;
    for (const cv::KeyPoint& kp : features.keypoints) {
      kvMea* m = test::addPointMeasurement(*keyframe, kp.pt.x, kp.pt.y, Eigen::Vector3d(0, 0, 1), points);
      m->u = kp.pt.x;
      m->v = kp.pt.y;
      m->level = kp.octave;
      atMeasurements.emplace_back(kp.pt, 0.f, -1.f, 0.f, kp.octave, int(atMeasurements.size()));
    }
    if (object) relocalizer.addFrameByORBForObject(keyframe.get());
    else relocalizer.addFrameByORB(keyframe.get());
    ASSERT_EQ(relocalizer.keyframeCount(), 1u);
    cv::Mat comparable;
    const cv::Mat pyramid = keyframe->orbImagePyramid.clone();
    describer.compute(pyramid, keyframe->orbLevelRects, keyframe->orbLevelScales, true, atMeasurements, comparable);
    ASSERT_EQ(atMeasurements.size(), n);

    // One describe step on a fresh pyramid of the same image, the detected
    // angles kept: what the database and the measurements are paired with.
    std::vector<cv::KeyPoint> detected = features.keypoints;
    cv::Mat once, freshPyramid, maskPyramid;
    std::vector<cv::Rect> rects;
    std::vector<float> scales;
    std::vector<cv::KeyPoint> unused;
    describer.detect(image, cv::noArray(), unused, freshPyramid, maskPyramid, rects, scales);
    describer.compute(freshPyramid, rects, scales, false, detected, once);
    ASSERT_EQ(once.rows, int(n));

    int unlikeComparable = 0, unlikeOnce = 0, differing = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* c = features.comparableDescriptors.ptr<uint8_t>(int(i));
      const uint8_t* d = features.descriptors.ptr<uint8_t>(int(i));
      if (std::memcmp(c, comparable.ptr<uint8_t>(int(i)), 32) != 0) ++unlikeComparable;
      if (std::memcmp(d, once.ptr<uint8_t>(int(i)), 32) != 0) ++unlikeOnce;
      if (std::memcmp(c, d, 32) != 0) ++differing;
    }
    EXPECT_EQ(unlikeComparable, 0) << "of " << n;
    EXPECT_EQ(unlikeOnce, 0) << "of " << n;
    EXPECT_GT(differing, int(n) / 2);  // the smoothing changes most descriptors
  }
}

// ---------------------------------------------------------------------------
// The fewest keypoints a query can succeed with.

/// A smooth background (no corners) with n single-pixel dots 40 gray levels
/// brighter: the describers find exactly one level-0 keypoint per dot.
cv::Mat dotImage(int n, std::vector<cv::Point>& dots) {
  cv::Mat noise(480, 640, CV_32F);
  cv::RNG rng(3);
  rng.fill(noise, cv::RNG::UNIFORM, 0.f, 1.f);
  cv::Mat smooth, image;
  cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 25.0);
  cv::normalize(smooth, smooth, 60, 180, cv::NORM_MINMAX);
  smooth.convertTo(image, CV_8U);
  dots.clear();
  for (int i = 0; i < n; ++i) {
    const cv::Point p(140 + (i % 6) * 70 + (i * 7) % 13, 110 + (i / 6) * 60 + (i * 5) % 11);
    image.at<uint8_t>(p) = cv::saturate_cast<uint8_t>(image.at<uint8_t>(p) + 40);
    dots.push_back(p);
  }
  return image;
}

TEST(RelocalizerKeypointCount, FourteenKeypointsNeverSucceedFifteenCan) {
  DistortedCamera camera;
  camera.setParameter(640, 480, 500.f, 500.f, 320.f, 240.f, nullptr);
  test::PinholeIntrinsics K;  // fx = fy = 500, centre (320, 240)
  for (const int n : {14, 15}) {
    SCOPED_TRACE(std::to_string(n) + " keypoints");
    std::vector<cv::Point> dots;
    const cv::Mat image = dotImage(n, dots);
    {
      const ORBExtractor query(Relocalizer::QUERY_FEATURES);
      std::vector<cv::KeyPoint> keypoints;
      cv::Mat descriptors;
      query.detectAndCompute(image, cv::noArray(), keypoints, descriptors);
      ASSERT_EQ(keypoints.size(), size_t(n));
    }
    // The keyframe sees the dots on the plane z = 2 from the identity pose.
    auto keyframe = test::makeScanningFrame(image, K, ScenePose());
    ScanningPoints points;
    for (const cv::Point& p : dots) {
      const Eigen::Vector3d world((p.x - K.cx) / K.fx * 2.0, (p.y - K.cy) / K.fy * 2.0, 2.0);
      kvMea* m = test::addPointMeasurement(*keyframe, p.x, p.y, world, points);
      m->point->minDistance = 0.1;
      m->point->maxDistance = 10.0;
    }
    keyframe->setKeypoints();
    Relocalizer relocalizer;
    test::prepare(relocalizer, camera);
    relocalizer.addFrameByORB(keyframe.get());
    auto query = test::makeScanningFrame(image, K, ScenePose());
    EXPECT_EQ(relocalizer.relocalizeByORB(query.get()), n >= P3PModelEstimator::MIN_CORRESPONDENCES);
    EXPECT_EQ(relocalizer.getKeyframe(), n >= P3PModelEstimator::MIN_CORRESPONDENCES ? keyframe.get() : nullptr);
  }
}

// ---------------------------------------------------------------------------
// Masks.

TEST(RelocalizerMasks, CentralBandsOfA640x480Layer) {
  const struct {
    int rowDivisor;
    int firstRow, lastRow;
  } cases[] = {{Relocalizer::KEYFRAME_MASK_ROW_DIVISOR, 96, 383}, {Relocalizer::QUERY_MASK_ROW_DIVISOR, 24, 455}};
  for (const auto& c : cases) {
    const cv::Mat mask = Relocalizer::buildMask(640, 480, c.rowDivisor);
    ASSERT_EQ(mask.type(), CV_8UC1);
    ASSERT_EQ(mask.size(), cv::Size(640, 480));
    EXPECT_EQ(cv::countNonZero(mask), (c.lastRow - c.firstRow + 1) * (511 - 128 + 1));
    EXPECT_EQ(mask.at<uint8_t>(c.firstRow, 128), 255);
    EXPECT_EQ(mask.at<uint8_t>(c.lastRow, 511), 255);
    EXPECT_EQ(mask.at<uint8_t>(c.firstRow - 1, 128), 0);
    EXPECT_EQ(mask.at<uint8_t>(c.lastRow + 1, 511), 0);
    EXPECT_EQ(mask.at<uint8_t>(c.firstRow, 127), 0);
    EXPECT_EQ(mask.at<uint8_t>(c.lastRow, 512), 0);
  }
}

// ---------------------------------------------------------------------------
// Collecting overlapping keyframes.

/// Blank keyframes looking down +z from x = offset at points on z = 2; each
/// measurement described (a zero buffer) and of a usable point.
class RelocalizerCollecting : public ::testing::Test {
 protected:
  void SetUp() override {
    camera_.setParameter(640, 480, 500.f, 500.f, 320.f, 240.f, nullptr);
    test::prepare(relocalizer_, camera_);
  }

  /// A keyframe at (offset, 0, 0) with `described` measurements of usable
  /// points in front, plus one undescribed and one of a candidate point.
  std::unique_ptr<kvFrame> keyframe(double offset, int described) {
    const cv::Mat gray(480, 640, CV_8UC1, cv::Scalar(128));
    ScenePose pose;
    pose.t = Eigen::Vector3d(-offset, 0, 0);
    auto frame = test::makeScanningFrame(gray, test::PinholeIntrinsics(), pose);
    auto add = [&](int i, bool withDescriptor, int32_t state) -> kvMea* {
      const double u = 100.0 + (i % 20) * 20.0, v = 100.0 + (i / 20) * 20.0;
      const Eigen::Vector3d world((u - 320.0) / 500.0 * 2.0 + offset, (v - 240.0) / 500.0 * 2.0, 2.0);
      kvMea* m = test::addPointMeasurement(*frame, u, v, world, points_);
      m->point->minDistance = 0.1;
      m->point->maxDistance = 10.0;
      m->point->state = state;
      if (withDescriptor) m->descriptor = new uint8_t[32]();
      return m;
    };
    for (int i = 0; i < described; ++i) add(i, true, i % 2 ? kvPoint::GOOD : kvPoint::NEW);
    add(described, false, kvPoint::GOOD)->level = 2;  // registration leaves it undescribed
    add(described + 1, true, kvPoint::CANDIDATE);
    frame->setKeypoints();
    return frame;
  }

  /// Registers keyframes as during a fresh scan (map none). The blank
  /// pixels give no keypoints and flat descriptors, which is enough here.
  void listFresh(const std::vector<kvFrame*>& frames) {
    for (kvFrame* f : frames) relocalizer_.addFrameByORB(f);
  }

  DistortedCamera camera_;
  Relocalizer relocalizer_;
  ScanningPoints points_;
};

TEST_F(RelocalizerCollecting, FreshScanCandidateCollectsFromAllKeyframesNearestFirst) {
  auto a = keyframe(0.0, 60), b = keyframe(0.3, 60), c = keyframe(0.1, 60);
  listFresh({a.get(), b.get(), c.get()});
  std::vector<kvFrame*> keyframes;
  std::vector<kvMea*> measurements;
  relocalizer_.collectOverlappedKeyframes(a.get(), keyframes, measurements, 5);
  ASSERT_EQ(keyframes.size(), 3u);
  EXPECT_EQ(keyframes[0], a.get());
  EXPECT_EQ(keyframes[1], c.get());
  EXPECT_EQ(keyframes[2], b.get());
  EXPECT_EQ(measurements.size(), 180u);  // neither the undescribed nor the candidate's
  // Two wanted: the two nearest.
  relocalizer_.collectOverlappedKeyframes(a.get(), keyframes, measurements, 2);
  EXPECT_EQ(keyframes.size(), 2u);
  relocalizer_.collectOverlappedKeyframes(a.get(), keyframes, measurements, 0);
  EXPECT_TRUE(keyframes.empty());
  // A keyframe that is not listed collects nothing.
  auto stranger = keyframe(0.0, 60);
  relocalizer_.collectOverlappedKeyframes(stranger.get(), keyframes, measurements, 2);
  EXPECT_TRUE(keyframes.empty());
  EXPECT_TRUE(measurements.empty());
}

TEST_F(RelocalizerCollecting, WithTwoMapsOnlyTheCandidatesMapCounts) {
  kvMap first, second;
  first.addFrame(keyframe(0.0, 60).release());
  first.addFrame(keyframe(0.2, 60).release());
  second.addFrame(keyframe(0.05, 60).release());
  relocalizer_.addMap(&first);
  relocalizer_.addMap(&second);
  std::vector<kvFrame*> keyframes;
  std::vector<kvMea*> measurements;
  relocalizer_.collectOverlappedKeyframes(first.getFrame(0), keyframes, measurements, 5);
  ASSERT_EQ(keyframes.size(), 2u);
  EXPECT_EQ(keyframes[0], first.getFrame(0));
  EXPECT_EQ(keyframes[1], first.getFrame(1));
  relocalizer_.collectOverlappedKeyframes(second.getFrame(0), keyframes, measurements, 5);
  ASSERT_EQ(keyframes.size(), 1u);
  EXPECT_EQ(keyframes[0], second.getFrame(0));
  relocalizer_.clear();  // before the maps delete their keyframes
}

TEST_F(RelocalizerCollecting, UsefulKeyframesNeedMoreThan50DescribedOrComparableFeatures) {
  const struct {
    const char* name;
    int nearestDescribed;
    int comparable;  // comparable features of the nearest keyframe (0: none)
    size_t keyframes;
    size_t measurements;
  } cases[] = {
      {"50 described: not useful", 50, 0, 2, 50 + 70},
      {"51 described: useful", 51, 0, 1, 51},
      {"one comparable feature: useful at once", 60, 1, 1, 1},
      {"comparable features without point or descriptor stay out", 60, 3, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relocalizer_.clear();
    auto nearest = keyframe(0.0, c.nearestDescribed), next = keyframe(0.1, 70);
    for (int i = 0; i < c.comparable; ++i) {
      auto* f = new kvMea();
      f->frame = nearest.get();
      f->point = i == 1 ? nullptr : points_.front().get();
      if (i != 2) f->descriptor = new uint8_t[32]();
      nearest->comparableFeatures.push_back(f);
    }
    kvMap map;
    map.getFrames() = {nearest.get(), next.get()};
    relocalizer_.addMap(&map);
    std::vector<kvFrame*> keyframes;
    std::vector<kvMea*> measurements;
    relocalizer_.collectOverlappedKeyframes(nearest.get(), keyframes, measurements, 1);
    EXPECT_EQ(keyframes.size(), c.keyframes);
    EXPECT_EQ(measurements.size(), c.measurements);
    relocalizer_.clear();
    map.getFrames().clear();
  }
}

TEST_F(RelocalizerCollecting, ViewingDistancesAreInclusive) {
  auto seen = keyframe(0.0, 60);
  auto ref = keyframe(0.02, 60);
  kvMap map;
  map.getFrames() = {seen.get(), ref.get()};
  relocalizer_.addMap(&map);
  SE3d refFromWorld;
  ASSERT_TRUE(ref->getPose(refFromWorld));
  // Only the key points of `seen` decide; give each the exact distance from ref.
  auto setRange = [&](double belowFactor, double aboveFactor) {
    for (int i = 0; i < kvFrame::KEY_MEASUREMENT_COUNT; ++i) {
      kvMea* key = seen->getKeyMeasurement(i);
      if (!key) continue;  // (the points fill the upper quadrants only)
      const double d = (refFromWorld * key->point->position).norm();
      key->point->minDistance = belowFactor == 0 ? d : std::nextafter(d, belowFactor);
      key->point->maxDistance = aboveFactor == 0 ? d : std::nextafter(d, aboveFactor);
    }
  };
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    double towardsForMin, towardsForMax;  // 0: exactly the distance
    bool seen;
  } cases[] = {
      {"min = max = distance", 0, 0, true},
      {"min just above", inf, inf, false},
      {"max just below", -inf, -inf, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setRange(c.towardsForMin, c.towardsForMax);
    std::vector<kvFrame*> keyframes;
    std::vector<kvMea*> measurements;
    relocalizer_.collectOverlappedKeyframes(ref.get(), keyframes, measurements, 5);
    EXPECT_EQ(std::count(keyframes.begin(), keyframes.end(), seen.get()), c.seen ? 1 : 0);
  }
  relocalizer_.clear();
  map.getFrames().clear();
}

}  // namespace
}  // namespace orvexAR
