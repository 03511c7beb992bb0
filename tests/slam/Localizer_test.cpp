// Localiser: rendered room views against a map of two described keyframes
// (beside OpenCV's RANSAC P3P on the same matches), graf1 -> graf3 against
// the published homography, and the edges of extraction, matching and the
// inlier count on exact synthetic correspondences.

#include "slam/Localizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "features/match/Matcher.h"
#include "features/match/MatcherFactory.h"
#include "features/records/Feature.h"
#include "features/records/MappointsFromFeatures.h"
#include "features/records/MatchPair.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "slam/MemoryPool.h"
#include "slam/vxMap.h"
#include "tests/support/DescribedMap.h"
#include "tests/support/RoomScene.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

using test::PinholeIntrinsics;
using test::ScenePose;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

/// Camera on a circle round the table top's centre, 1.2 m out and 0.75 m
/// above it, looking at it; yaw in degrees about world z.
ScenePose orbitPose(double yawDegrees) {
  const double yaw = yawDegrees * M_PI / 180.0;
  const Eigen::Vector3d centre = test::room::tableCentre();
  const Eigen::Vector3d eye = centre + Eigen::Vector3d(1.2 * std::cos(yaw), 1.2 * std::sin(yaw), 0.75);
  return test::lookAtZUp(eye, centre);
}

/// Correspondences of a frame's features with the map, as the localiser
/// forms them: unit-plane points of the frame features and the world
/// points of their matched train features.
struct Correspondences {
  std::vector<cv::Point2f> unitPlane;
  std::vector<cv::Point3f> world;
  std::vector<const Feature*> query;
  std::vector<const Feature*> train;
};

Correspondences correspond(Localizer& localizer, vxMap& map, Camera& camera, Frame& frame) {
  Correspondences out;
  std::vector<Feature*> features;
  if (!localizer.extractFeatures2(features, &frame)) return out;
  std::vector<Mappoint*> temporaries;
  generateMappointsFromFeatures(temporaries, &camera, &frame, features);
  std::vector<MatchPair> matches(features.size());
  map.getMatcher()->match(&matches, &features);
  const std::vector<Feature*>& train = map.getFeatures();
  for (const MatchPair& m : matches) {
    if (m.queryIndex < 0 || m.trainIndex < 0 || m.trainIndex >= static_cast<int>(train.size())) continue;
    const Feature* q = features[static_cast<size_t>(m.queryIndex)];
    const Feature* t = train[static_cast<size_t>(m.trainIndex)];
    if (q->mappoint == nullptr || t->mappoint == nullptr) continue;
    out.unitPlane.emplace_back(q->mappoint->sourceUnitPlane.x(), q->mappoint->sourceUnitPlane.y());
    const Eigen::Vector3f& X = t->mappoint->position;
    out.world.emplace_back(X.x(), X.y(), X.z());
    out.query.push_back(q);
    out.train.push_back(t);
  }
  for (Feature* f : features) f->mappoint = nullptr;
  for (Mappoint* p : temporaries) delete p;
  return out;
}

class LocalizerRoom : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene_ = new test::RoomScene();
    std::string error;
    ASSERT_TRUE(scene_->build("room", test::testDataDir(), {}, &error)) << error;
  }
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
  }
  void SetUp() override { MemoryPool::getInstance()->setSize(3000, 8, 0); }

  static test::RoomScene* scene_;
};

test::RoomScene* LocalizerRoom::scene_ = nullptr;

// Views up to 20 degrees from a keyframe localise within 3 degrees and 3% of
// the scene depth (the median depth of the view) without refinement, at least as often as OpenCV's RANSAC
// P3P does on the same matches.
TEST_F(LocalizerRoom, ViewsNearKeyframesLocalise) {
  const test::RoomRenderOptions options;
  const PinholeIntrinsics K = options.resolvedIntrinsics();
  Camera camera;
  Localizer localizer;
  localizer.setUp(&camera, Localizer::Role::InstantMode);

  vxMap map;
  map.resetFeatures(600);
  for (double yaw : {0.0, 40.0}) {
    const ScenePose pose = orbitPose(yaw);
    const test::RoomFrame render = scene_->render(pose, options);
    ASSERT_GT(test::addDescribedKeyframe(map, render.gray, pose, test::worldFromDepth(render.depth, K, pose)), 60)
        << yaw;
  }
  ASSERT_TRUE(test::finishDescription(map, MATCH_TYPE_SPILL));
  localizer.setData(&map);

  int ours = 0, peer = 0, tried = 0;
  for (double yaw : {-20.0, -10.0, 10.0, 20.0, 30.0, 55.0, 60.0}) {
    SCOPED_TRACE(yaw);
    const ScenePose truth = orbitPose(yaw);
    Frame frame;
    const test::RoomFrame render = scene_->render(truth, options);
    test::fillFrame(frame, render.gray);
    const double sceneDepth = test::medianDepth(render.depth);
    test::setStandardCamera(camera, frame, K);
    ++tried;

    if (localizer.process(&frame)) {
      const test::PoseError e = test::poseError(test::toScenePose(localizer.getPose()), truth);
      EXPECT_LT(e.degrees, 3.0);
      EXPECT_LT(e.centre, 0.03 * sceneDepth);
      ours += e.degrees < 3.0 && e.centre < 0.03 * sceneDepth;
    } else {
      ADD_FAILURE() << "not localised";
    }

    // OpenCV on the same matches, in standard-layer pixels.
    const Correspondences c = correspond(localizer, map, camera, frame);
    float fx, fy, cx, cy;
    camera.getParameter(fx, fy, cx, cy);
    std::vector<cv::Point2f> pixels;
    for (const cv::Point2f& x : c.unitPlane) pixels.emplace_back(fx * x.x + cx, fy * x.y + cy);
    const cv::Matx33d Kcv(fx, 0, cx, 0, fy, cy, 0, 0, 1);
    cv::Mat rvec, tvec, inliers;
    if (c.world.size() >= 4 && cv::solvePnPRansac(c.world, pixels, Kcv, cv::noArray(), rvec, tvec, false, 30, 5.0f,
                                                  0.99, inliers, cv::SOLVEPNP_AP3P) &&
        inliers.rows >= localizer.getMinInlierCount()) {
      cv::Matx33d R;
      cv::Rodrigues(rvec, R);
      ScenePose estimate;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) estimate.R(i, j) = R(i, j);
        estimate.t(i) = tvec.at<double>(i);
      }
      const test::PoseError e = test::poseError(estimate, truth);
      peer += e.degrees < 3.0 && e.centre < 0.03 * sceneDepth;
    }
  }
  EXPECT_EQ(ours, tried);
  EXPECT_GE(ours, peer);
}

// graf1 as the keyframe with its points at depth 1 localises graf3; the
// matches the found pose keeps agree with the published homography.
TEST(Localizer, GrafOneLocalisesGrafThree) {
  MemoryPool::getInstance()->setSize(3000, 4, 0);
  const cv::Mat graf1 = test::loadTestImage("graf1.png");
  const cv::Mat graf3 = test::loadTestImage("graf3.png");
  ASSERT_FALSE(graf1.empty());
  ASSERT_FALSE(graf3.empty());
  cv::Mat H;
  cv::FileStorage storage(test::testDataPath("H1to3p.xml"), cv::FileStorage::READ);
  storage["H13"] >> H;
  ASSERT_EQ(H.rows, 3);
  const cv::Matx33d Hinv = cv::Matx33d(H).inv();

  // f = width (no calibration exists), centre of the image.
  const PinholeIntrinsics K{static_cast<double>(graf1.cols), static_cast<double>(graf1.cols),
                            (graf1.cols - 1) / 2.0, (graf1.rows - 1) / 2.0};
  const test::WorldOfPixel atDepthOne = [K](double u, double v, Eigen::Vector3d* world) {
    *world = Eigen::Vector3d((u - K.cx) / K.fx, (v - K.cy) / K.fy, 1.0);
    return true;
  };
  Camera camera;
  Localizer localizer;
  localizer.setUp(&camera, Localizer::Role::AnchorMode);
  vxMap map;
  // graf3 sees the wall from far to the side: the keyframe is described
  // densely (up to 1000 keypoints, every orientation) so that enough of the
  // frame's 150 features find their true partner.
  map.resetFeatures(3000);
  test::DescribeOptions describe;
  describe.maxKeypoints = 1000;
  describe.multiOrientation = true;
  ASSERT_GT(test::addDescribedKeyframe(map, graf1, ScenePose(), atDepthOne, describe), 60);
  ASSERT_TRUE(test::finishDescription(map, MATCH_TYPE_SPILL));
  localizer.setData(&map);

  Frame frame;
  test::fillFrame(frame, graf3);
  test::setStandardCamera(camera, frame, K);
  ASSERT_TRUE(localizer.process(&frame));

  // The RANSAC inliers: matches reprojecting within the threshold under the
  // pose found (the extraction is deterministic, so these are its matches).
  const Correspondences c = correspond(localizer, map, camera, frame);
  const SE3 pose = localizer.getPose();
  float fx, fy, cx, cy;
  camera.getParameter(fx, fy, cx, cy);
  int inliers = 0, agreeing = 0;
  for (size_t i = 0; i < c.world.size(); ++i) {
    const Eigen::Vector3f X = pose * Eigen::Vector3f(c.world[i].x, c.world[i].y, c.world[i].z);
    if (X.z() <= 0) continue;
    const float du = fx * (X.x() / X.z() - c.unitPlane[i].x);
    const float dv = fy * (X.y() / X.z() - c.unitPlane[i].y);
    if (du * du + dv * dv >= localizer.getInlierThreshold() * localizer.getInlierThreshold()) continue;
    ++inliers;
    const cv::Vec3d p3(test::basePixel(c.query[i]->x, c.query[i]->level), test::basePixel(c.query[i]->y, c.query[i]->level),
                       1.0);
    const cv::Vec3d back = Hinv * p3;
    const double u1 = test::basePixel(c.train[i]->x, c.train[i]->level);
    const double v1 = test::basePixel(c.train[i]->y, c.train[i]->level);
    agreeing += std::hypot(back[0] / back[2] - u1, back[1] / back[2] - v1) < 5.0;
  }
  ASSERT_GE(inliers, localizer.getMinInlierCount());
  EXPECT_GE(agreeing, 0.8 * inliers) << agreeing << " of " << inliers;
}

// -------------------------------------------------------------------------
// Exact synthetic correspondences: the camera 2 units before the origin on
// -z looking at +z; every frame feature has a distinct descriptor that
// matches one map feature exactly (linear matcher, distance 0).

class LocalizerSynthetic : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryPool::getInstance()->setSize(200, 4, 0);
    pixels_.assign(WIDTH * HEIGHT, 100);
    cv::Mat gray(HEIGHT, WIDTH, CV_8UC1, pixels_.data());
    test::fillFrame(frame_, gray);
    ASSERT_EQ(frame_.getStandardLayerCount(), 1);
    camera_.setParameter(320.0f, 320.0f, 160.0f, 120.0f);
    localizer_.setUp(&camera_, Localizer::Role::AnchorMode);
    localizer_.setData(&map_);
  }

  /// `inliers` features seen where the pose projects their points and
  /// `outliers` whose points lie far off; the map gets the train features,
  /// their points and `matcher`.
  void build(int inliers, int outliers, const SE3& camFromWorld, Matcher* matcher = nullptr) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> depth(1.5f, 3.0f);
    const SE3 worldFromCam = camFromWorld.inverse();
    const int n = inliers + outliers;
    descriptors_.assign(static_cast<size_t>(n) * 36, 0);
    records_.assign(static_cast<size_t>(n), Feature());
    train_.assign(static_cast<size_t>(n), Feature());
    query_.clear();
    std::vector<Feature*> train;
    for (int i = 0; i < n; ++i) {
      uint8_t* d = &descriptors_[static_cast<size_t>(i) * 36];
      for (int b = 0; b < 36; ++b) d[b] = static_cast<uint8_t>(rng() & 0xff);
      const int x = 20 + (i % 14) * 20, y = 15 + (i / 14) * 20;
      Feature& q = records_[static_cast<size_t>(i)];
      q.x = static_cast<int16_t>(x);
      q.y = static_cast<int16_t>(y);
      q.level = 1;
      q.descriptor = d;
      query_.push_back(&q);

      const float z = depth(rng);
      Eigen::Vector3f cam((x - 160.0f) / 320.0f * z, (y - 120.0f) / 320.0f * z, z);
      if (i >= inliers) cam += Eigen::Vector3f(0.8f, -0.6f, 0.0f);  // about 100 px off
      Mappoint* p = MemoryPool::getInstance()->allocateMappoint();
      p->pointLevel = 4;
      p->validity = 30;
      p->position = worldFromCam * cam;
      map_.addMappoint(p);
      Feature& t = train_[static_cast<size_t>(i)];
      t = q;
      t.mappoint = p;
      train.push_back(&t);
    }
    map_.setFeatures(train);
    if (matcher == nullptr) matcher = MatcherFactory::createN(MATCH_TYPE_LINEAR);
    map_.setMatcher(matcher);
    matcher->setFeatures(&map_.getFeatures());
  }

  static SE3 lookingAtOrigin(const Eigen::Vector3f& centre) {
    const Eigen::Vector3f z = (-centre).normalized();
    const Eigen::Vector3f helper = std::fabs(z.y()) < 0.9f ? Eigen::Vector3f(0, 1, 0) : Eigen::Vector3f(1, 0, 0);
    const Eigen::Vector3f x = helper.cross(z).normalized();
    const Eigen::Vector3f y = z.cross(x);
    Eigen::Matrix3f R;
    R.row(0) = x.transpose();
    R.row(1) = y.transpose();
    R.row(2) = z.transpose();
    return SE3(SO3(R), -R * centre);
  }

  std::vector<uint8_t> pixels_;
  Frame frame_;
  Camera camera_;
  Localizer localizer_;
  vxMap map_;
  std::vector<uint8_t> descriptors_;
  std::vector<Feature> records_, train_;
  std::vector<Feature*> query_;
};

TEST_F(LocalizerSynthetic, TwentyInliersAreEnoughNineteenAreNot) {
  for (int inliers : {19, 20}) {
    SCOPED_TRACE(inliers);
    map_.clear();
    build(inliers, 10, lookingAtOrigin(Eigen::Vector3f(0, 0, -2)));
    EXPECT_EQ(localizer_.process(&frame_, query_), inliers >= 20);
    for (const Feature* f : query_) EXPECT_EQ(f->mappoint, nullptr);  // no reference to a deleted point
  }
}

TEST_F(LocalizerSynthetic, PoseCheckWantsTheCameraOnTheNegativeZSide) {
  struct Case {
    const char* name;
    Eigen::Vector3f centre;
    bool localised;
  };
  const std::vector<Case> cases = {
      {"straight below", {0, 0, -2}, true},
      {"60 degrees off", {2.0f * std::sin(1.047f), 0, -2.0f * std::cos(1.047f)}, true},
      {"70 degrees off", {2.0f * std::sin(1.222f), 0, -2.0f * std::cos(1.222f)}, false},
      {"above the map", {0, 0.3f, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    map_.clear();
    const SE3 pose = lookingAtOrigin(c.centre);
    build(30, 0, pose);
    EXPECT_EQ(localizer_.process(&frame_, query_), c.localised);
    const Eigen::Vector3f found = localizer_.getPose().inverse().getTranslation();
    EXPECT_LT((found - c.centre).norm(), 1e-2f);
  }
}

// A run with too few correspondences for RANSAC fails, though the estimator
// still holds the previous run's inlier count.
TEST_F(LocalizerSynthetic, TooFewCorrespondencesFailAfterASuccess) {
  build(30, 0, lookingAtOrigin(Eigen::Vector3f(0, 0, -2)));
  ASSERT_TRUE(localizer_.process(&frame_, query_));
  std::vector<Feature*> few(query_.begin(), query_.begin() + 10);
  localizer_.setMinInlierCount(5);
  EXPECT_FALSE(localizer_.process(&frame_, few));
}

/// A matcher that answers with a fixed list (and leaves other slots as they are).
class ScriptedMatcher : public Matcher {
 public:
  explicit ScriptedMatcher(std::vector<MatchPair> script) : Matcher(g_matchTypeName[0]), script_(std::move(script)) {}
  bool setFeatures(std::vector<Feature*>* /*train*/) override { return true; }
  void match(std::vector<MatchPair>* matches, std::vector<Feature*>* /*query*/) override {
    for (size_t i = 0; i < script_.size() && i < matches->size(); ++i) (*matches)[i] = script_[i];
  }

 private:
  std::vector<MatchPair> script_;
};

// Unfilled entries, train indices of -1 or past the list, query indices past
// the list and train features without a point add no correspondence.
TEST_F(LocalizerSynthetic, MatchesWithoutAUsableTrainFeatureAreSkipped) {
  std::vector<MatchPair> script;
  for (int i = 0; i < 25; ++i) script.emplace_back(i, i, 0.0f);
  script.emplace_back(25, -1, 0.0f);
  script.emplace_back(26, 1000, 0.0f);
  script.emplace_back(27, 29, 0.0f);  // its train feature loses its point below
  script.emplace_back(5000, 3, 0.0f);
  build(30, 0, lookingAtOrigin(Eigen::Vector3f(0, 0, -2)), new ScriptedMatcher(script));
  map_.getFeatures()[29]->mappoint = nullptr;
  localizer_.setMinInlierCount(25);
  EXPECT_TRUE(localizer_.process(&frame_, query_));
  localizer_.setMinInlierCount(26);
  EXPECT_FALSE(localizer_.process(&frame_, query_));
}

TEST_F(LocalizerSynthetic, MapsThatCannotBeSearchedFail) {
  build(30, 0, lookingAtOrigin(Eigen::Vector3f(0, 0, -2)));
  ASSERT_TRUE(localizer_.process(&frame_, query_));

  vxMap noPoints;  // features and a matcher, but no map point
  noPoints.setFeatures(query_);
  noPoints.setMatcher(MatcherFactory::createN(MATCH_TYPE_LINEAR));
  noPoints.getMatcher()->setFeatures(&noPoints.getFeatures());
  localizer_.setData(&noPoints);
  EXPECT_FALSE(localizer_.process(&frame_, query_));
  EXPECT_FALSE(localizer_.process(&frame_));

  localizer_.setData(&map_);
  map_.setMatcher(nullptr);  // no matcher
  EXPECT_FALSE(localizer_.process(&frame_, query_));
  map_.setMatcher(MatcherFactory::createN(MATCH_TYPE_LINEAR));
  map_.getMatcher()->setFeatures(&map_.getFeatures());
  map_.resetFeatures(0);  // not localizable
  EXPECT_FALSE(localizer_.process(&frame_, query_));

  localizer_.clear();
  EXPECT_FALSE(localizer_.process(&frame_, query_));
  EXPECT_EQ(localizer_.getBootFrame(), nullptr);
}

// One bright level-1 pixel per inner grid cell is one keypoint each: 19 are
// too few to go on, 20 are enough.
TEST(Localizer, TwentyKeypointsAreNeeded) {
  for (int dots : {19, 20}) {
    SCOPED_TRACE(dots);
    cv::Mat gray(HEIGHT, WIDTH, CV_8UC1, cv::Scalar(0));
    int placed = 0;
    for (int r = 1; r < 7 && placed < dots; ++r) {
      for (int c = 1; c < 7 && placed < dots; ++c, ++placed) {
        const int x = 40 * c + 20, y = 30 * r + 15;  // level-1 cell centres
        gray(cv::Rect(2 * x, 2 * y, 2, 2)).setTo(255);
      }
    }
    Frame frame;
    test::fillFrame(frame, gray);
    Camera camera;
    Localizer localizer;
    localizer.setUp(&camera, Localizer::Role::AnchorMode);
    std::vector<Feature*> features;
    EXPECT_EQ(localizer.extractFeatures2(features, &frame), dots >= 20);
  }
}

// The masked extraction works on the standard layer's free cells: with no
// point every cell is free; points of one keyframe in every cell leave no
// free block, so nothing is extracted.
TEST(Localizer, MaskedExtractionSkipsTheCellsOfThePoints) {
  cv::Mat gray(HEIGHT, WIDTH, CV_8UC1, cv::Scalar(0));
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) gray(cv::Rect(2 * (40 * c + 20), 2 * (30 * r + 15), 2, 2)).setTo(255);
  }
  Frame frame;
  test::fillFrame(frame, gray);
  ASSERT_EQ(frame.getStandardLayerCount(), 1);
  Camera camera;
  Localizer localizer;
  localizer.setUp(&camera, Localizer::Role::InstantMode);

  std::vector<Feature*> features;
  std::vector<Mappoint*> none;
  ASSERT_TRUE(localizer.extractFeatures2(features, &frame, none));
  for (const Feature* f : features) EXPECT_EQ(f->level, 1);

  Frame source;
  std::vector<std::unique_ptr<Mappoint>> owned;
  std::vector<Mappoint*> everywhere;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      owned.push_back(std::make_unique<Mappoint>());
      Mappoint* p = owned.back().get();
      p->sourceFrame = &source;
      p->searchLevel = 1;
      p->projection = Eigen::Vector2f(40.0f * c + 20, 30.0f * r + 15);
      everywhere.push_back(p);
    }
  }
  EXPECT_FALSE(localizer.extractFeatures2(features, &frame, everywhere));
}

TEST(Localizer, SettingsPerOwner) {
  struct Case {
    Localizer::Role role;
    int border;
    float threshold;
  };
  for (const Case& c : {Case{Localizer::Role::InstantMode, 0, 5.0f}, Case{Localizer::Role::AnchorMode, 1, 5.0f},
                        Case{Localizer::Role::InstantMapper, 0, 3.0f}, Case{Localizer::Role::AnchorMapper, 1, 3.0f}}) {
    Camera camera;
    Localizer localizer;
    EXPECT_EQ(localizer.getMinInlierCount(), 12);
    localizer.setUp(&camera, c.role);
    EXPECT_EQ(localizer.getBorder(), c.border);
    EXPECT_EQ(localizer.getInlierThreshold(), c.threshold);
    EXPECT_EQ(localizer.getMinInlierCount(), Configuration::Object::object_min_ransac_inlier_count);
    EXPECT_EQ(localizer.getLevel(), 1);
  }
}

}  // namespace
}  // namespace orvexAR
