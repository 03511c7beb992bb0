#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "features/records/Feature.h"
#include "features/records/MatchPair.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/estimation/P3PModelEstimator.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "features/match/Matcher.h"
#include "features/match/MatcherFactory.h"
#include "imagetarget/Bootstrapper.h"
#include "imagetarget/ImageTrainer.h"
#include "imagetarget/Recognizer.h"
#include "tests/imagetarget/TargetScenes.h"
#include "tests/support/FeatureSets.h"

namespace orvexAR {
namespace {

class BootstrapperTest : public ::testing::Test {
 protected:
  void SetUp() override { Frame::setStandardSize(test::kStandardWidth, test::kStandardHeight); }
};

/// A bootstrapper as the image-target mode sets it up.
std::unique_ptr<Bootstrapper> modeBootstrapper(Camera* camera) {
  std::unique_ptr<Bootstrapper> bootstrapper(new Bootstrapper());
  EXPECT_TRUE(bootstrapper->initialize("none"));
  bootstrapper->setCamera(camera);
  bootstrapper->setPlanarMode(true);
  bootstrapper->setMinInlierCount(Configuration::Image::image_min_ransac_inlier_count);
  return bootstrapper;
}

/// SE3 with rotation R and camera centre c (t = -R c).
SE3 poseFromCentre(const Eigen::Matrix3f& R, const Eigen::Vector3f& c) {
  SE3 pose;
  pose.setRotation(SO3(R));
  pose.setTranslation(-(R * c));
  return pose;
}

TEST_F(BootstrapperTest, RenderedViewsGiveTheirPose) {
  // The pose is the best of at most 30 minimal samples under a 5 px
  // threshold, not refined: most views are localised, and the median and
  // at least half of the views come within 3 degrees and 3 % of the
  // distance; single samples of close-by points miss by a few degrees more,
  // and a view that fails waits for the next frame.
  const auto& targets = test::trainedTargets(3);
  const std::vector<test::View> views = {{0, 0, 1.0, 0},     {25, 40, 1.2, 10},  {40, 160, 1.0, -25},
                                         {30, 270, 1.6, 90}, {15, 300, 0.8, 180}, {35, 90, 1.1, 45}};
  Camera camera;
  auto bootstrapper = modeBootstrapper(&camera);
  std::vector<double> rotationErrors, translationErrors;
  int localised = 0, close = 0;
  for (const auto& target : targets) {
    ASSERT_NE(target.map, nullptr);
    for (const test::View& view : views) {
      const test::ViewPose truth = test::viewPose(target.photo, view);
      auto frame = test::frameOf(test::renderView(target.photo, truth));
      test::setStandardIntrinsics(camera, *frame);
      bootstrapper->setData(target.map.get());
      std::vector<Feature*> features;
      ASSERT_TRUE(bootstrapper->extractFeatures2(features, frame.get()));
      // As in the mode, a view that fails is tried again in the next frame.
      bool posed = false;
      for (int attempt = 0; attempt < 2 && !posed; ++attempt) posed = bootstrapper->process(frame.get(), features);
      if (!posed) continue;
      ++localised;
      EXPECT_EQ(bootstrapper->getFailureCount(), 0);
      const double rotation = test::rotationErrorDegrees(bootstrapper->getPose(), truth.targetToCamera);
      const double translation = test::translationError(bootstrapper->getPose(), truth.targetToCamera) / truth.distance;
      rotationErrors.push_back(rotation);
      translationErrors.push_back(translation);
      close += rotation < 3.0 && translation < 0.03;
      // The temporary points are gone and no feature names one.
      for (const Feature* f : features) EXPECT_EQ(f->mappoint, nullptr);
    }
  }
  const int viewCount = static_cast<int>(targets.size() * views.size());
  EXPECT_GE(localised * 5, viewCount * 4) << localised << " of " << viewCount << " views localised";
  ASSERT_FALSE(rotationErrors.empty());
  std::sort(rotationErrors.begin(), rotationErrors.end());
  std::sort(translationErrors.begin(), translationErrors.end());
  EXPECT_LT(rotationErrors[rotationErrors.size() / 2], 3.0);
  EXPECT_LT(translationErrors[translationErrors.size() / 2], 0.03);
  EXPECT_GE(close * 2, viewCount) << close << " of " << viewCount << " views within 3 degrees and 3 %";
}

TEST_F(BootstrapperTest, Graf1IsFoundInGraf3AsTheGroundTruthHomographySays) {
  const auto& targets = test::trainedTargets(1);
  ASSERT_NE(targets[0].map, nullptr);
  cv::FileStorage storage(test::testDataPath("H1to3p.xml"), cv::FileStorage::READ);
  cv::Mat h13;
  storage["H13"] >> h13;
  ASSERT_EQ(h13.rows, 3);

  // graf3 as it is, with the mode's nominal camera (f = width), over the
  // frames the mode would spend on it: the bootstrapper's own extraction and
  // the recogniser's four phases.
  auto frame = test::frameOf(test::loadTestImage("graf3.png"));
  Camera camera;
  camera.setDirectImageSize(frame->getStandardLayer()->getWidth(), frame->getStandardLayer()->getHeight());
  auto bootstrapper = modeBootstrapper(&camera);
  Recognizer recognizer;
  ASSERT_TRUE(recognizer.initialize());
  Map* map = targets[0].map.get();
  bootstrapper->setData(map);
  const double standardScale = static_cast<double>(1 << frame->getStandardLayerCount());
  int localised = 0;
  for (int pass = 0; pass < 5; ++pass) {
    std::vector<Feature*> features;
    ASSERT_TRUE(pass == 0 ? bootstrapper->extractFeatures2(features, frame.get())
                          : recognizer.extractFeatures2(features, frame.get()));
    if (!bootstrapper->process(frame.get(), features)) continue;
    ++localised;
    const P3PModelEstimator* estimator = bootstrapper->getEstimator();
    const std::vector<MatchPair>& pairs = bootstrapper->getCorrespondencePairs();
    ASSERT_EQ(static_cast<int>(pairs.size()), estimator->getCorrCount());
    int inliers = 0, agreeing = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (estimator->getInliers()[i] == 0) continue;
      ++inliers;
      const Feature* q = features[static_cast<size_t>(pairs[i].queryIndex)];
      const Mappoint* p = map->getFeatures()[static_cast<size_t>(pairs[i].trainIndex)]->mappoint;
      const cv::Mat x1 =
          (cv::Mat_<double>(3, 1) << 800.0 * (p->position.x() + 0.5), 800.0 * p->position.y() + 320.0, 1);
      const cv::Mat x3 = h13 * x1;
      // In pixels of the standard layer, the unit of the inlier threshold.
      const double s = static_cast<double>(1 << q->level);
      const double dx = (q->x * s - x3.at<double>(0) / x3.at<double>(2)) / standardScale;
      const double dy = (q->y * s - x3.at<double>(1) / x3.at<double>(2)) / standardScale;
      if (dx * dx + dy * dy <= 25.0) ++agreeing;
    }
    EXPECT_GE(inliers, 15);
    EXPECT_GE(agreeing * 5, inliers * 4) << "pass " << pass << ": " << agreeing << " of " << inliers;
  }
  EXPECT_GE(localised, 3);
}

TEST_F(BootstrapperTest, ViewChecks) {
  const float deg = 3.14159265f / 180.0f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Eigen::Matrix3f I = Eigen::Matrix3f::Identity();
  auto atAngle = [&](float angle) { return Eigen::Vector3f(std::sin(angle * deg), 0.0f, -std::cos(angle * deg)); };
  struct Case {
    const char* what;
    SE3 pose;
    bool accepted;
  };
  Eigen::Matrix3f nanRotation = I;
  nanRotation(1, 1) = nan;
  const Case cases[] = {
      {"in front", poseFromCentre(I, {0, 0, -1}), true},
      {"in front, turned", poseFromCentre(Eigen::Matrix3f(Eigen::AngleAxisf(1.0f, Eigen::Vector3f(1, 2, 3).normalized())),
                                          {0.2f, -0.1f, -2.0f}),
       true},
      {"behind by 0.001", poseFromCentre(I, {0, 0, 0.001f}), false},
      {"behind", poseFromCentre(I, {0.3f, 0, 1.0f}), false},
      {"on the plane (90 degrees)", poseFromCentre(I, {1, 0, 0}), false},
      {"64.9 degrees", poseFromCentre(I, atAngle(64.9f)), true},
      {"65.1 degrees", poseFromCentre(I, atAngle(65.1f)), false},
      {"66 degrees", poseFromCentre(I, atAngle(66.0f)), false},
      {"centre at the origin", poseFromCentre(I, {0, 0, 0}), false},
      {"centre within 1e-6", poseFromCentre(I, {0, 0, -1e-7f}), false},
      {"NaN translation", poseFromCentre(I, {0, 0, nan}), false},
      {"NaN in x", poseFromCentre(I, {nan, 0, -1}), false},
      {"infinite", poseFromCentre(I, {0, 0, -inf}), false},
      {"NaN rotation", [&] { SE3 p; p.setRotation(SO3(nanRotation)); p.setTranslation({0, 0, 1}); return p; }(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(Bootstrapper::isViewAccepted(c.pose), c.accepted) << c.what;
}

/// Query and train features with given orientations; pairs refer to them.
struct OrientationScene {
  std::vector<Feature> queryStore, trainStore;
  std::vector<Feature*> query, train;
  std::vector<MatchPair> pairs;

  /// A pair whose orientation difference lands in `bin` (0 to 70).
  void addPairInBin(int bin) {
    const int trainOrientation = bin >= 35 ? bin - 35 : 0;
    const int queryOrientation = bin >= 35 ? 0 : 35 - bin;
    addPair(trainOrientation, queryOrientation);
  }
  void addPair(int trainOrientation, int queryOrientation) {
    const int index = static_cast<int>(pairs.size());
    queryStore[static_cast<size_t>(index)].orientation = static_cast<uint8_t>(queryOrientation);
    trainStore[static_cast<size_t>(index)].orientation = static_cast<uint8_t>(trainOrientation);
    pairs.emplace_back(index, index, static_cast<float>(index));
  }
  OrientationScene() : queryStore(64), trainStore(64) {
    for (Feature& f : queryStore) query.push_back(&f);
    for (Feature& f : trainStore) train.push_back(&f);
  }
};

std::vector<int> binsOf(const OrientationScene& scene, const std::vector<MatchPair>& pairs) {
  std::vector<int> bins;
  for (const MatchPair& p : pairs) {
    bins.push_back(35 + scene.train[static_cast<size_t>(p.trainIndex)]->orientation -
                   scene.query[static_cast<size_t>(p.queryIndex)]->orientation);
  }
  return bins;
}

TEST_F(BootstrapperTest, OrientationFilterKeepsThePeakAndTwoBinsEachSide) {
  struct Case {
    const char* what;
    std::vector<int> bins;     ///< of the pairs, in list order
    std::vector<int> kept;     ///< bins of the kept pairs, in kept order
  };
  const std::vector<Case> cases = {
      {"peak in bin 0 wraps around", {3, 0, 69, 1, 68, 0, 70, 2, 0}, {69, 70, 0, 0, 0, 1, 2}},
      {"equal peaks: the lower bin", {40, 10, 40, 10, 13, 12}, {10, 10, 12}},
      {"peak in the middle", {35, 34, 36, 37, 38, 33, 35, 5}, {33, 34, 35, 35, 36, 37}},
  };
  for (const Case& c : cases) {
    OrientationScene scene;
    for (int bin : c.bins) scene.addPairInBin(bin);
    std::vector<MatchPair> pairs = scene.pairs;
    Bootstrapper::filterByOrientation(pairs, scene.query, scene.train);
    EXPECT_EQ(binsOf(scene, pairs), c.kept) << c.what;
  }
  // Pairs naming no feature, and orientations beyond the 36 bins (possible
  // from a map file), are dropped without reading past the histogram.
  OrientationScene scene;
  for (int i = 0; i < 3; ++i) scene.addPairInBin(35);
  scene.addPair(200, 0);
  scene.addPair(0, 250);
  std::vector<MatchPair> pairs = scene.pairs;
  pairs.emplace_back(-1, 0);
  pairs.emplace_back(0, -1);
  pairs.emplace_back(0, 64);
  pairs.emplace_back(99, 0);
  Bootstrapper::filterByOrientation(pairs, scene.query, scene.train);
  ASSERT_EQ(pairs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(pairs[i].queryIndex, static_cast<int>(i));
}

/// Frame features that see a map's points from a given pose: each visible
/// point becomes a feature of the standard level at its rounded projection,
/// with its train feature's descriptor and orientation.
struct ProjectedQuery {
  std::unique_ptr<Frame> frame;
  std::vector<Feature> store;
  std::vector<Feature*> features;

  ProjectedQuery(Map& map, Camera& camera, const SE3& targetToCamera, size_t maxCount = 100000) {
    frame = test::frameOf(cv::Mat(test::kFrameHeight, test::kFrameWidth, CV_8UC1, cv::Scalar(100)));
    const int level = frame->getStandardLayerCount();
    const GrayImage* layer = frame->getStandardLayer();
    camera.setDirectImageSize(layer->getWidth(), layer->getHeight());
    camera.setParameter(250.0f, 250.0f, 160.0f, 120.0f);
    store.reserve(map.getFeatures().size());
    for (const Feature* train : map.getFeatures()) {
      if (store.size() >= maxCount || train->mappoint == nullptr) continue;
      const Eigen::Vector3f x = targetToCamera * train->mappoint->position;
      if (x.z() <= 0.01f) continue;
      const float u = 250.0f * x.x() / x.z() + 160.0f, v = 250.0f * x.y() / x.z() + 120.0f;
      if (u < 8 || v < 8 || u >= layer->getWidth() - 8 || v >= layer->getHeight() - 8) continue;
      Feature f;
      f.x = static_cast<int16_t>(std::lround(u));
      f.y = static_cast<int16_t>(std::lround(v));
      f.level = static_cast<uint8_t>(level);
      f.polarity = train->polarity;
      f.orientation = train->orientation;
      f.descriptor = train->descriptor;
      store.push_back(f);
    }
    for (Feature& f : store) features.push_back(&f);
  }
};

/// Target-to-camera pose looking at the target origin from `distance`,
/// `tilt` degrees off the normal; behind the target when `behind`.
SE3 lookingAtOrigin(float tilt, float distance, bool behind) {
  const float deg = 3.14159265f / 180.0f;
  const Eigen::Vector3f eye(distance * std::sin(tilt * deg), 0.0f,
                            (behind ? 1.0f : -1.0f) * distance * std::cos(tilt * deg));
  const Eigen::Vector3f z = (-eye).normalized();
  const Eigen::Vector3f x = Eigen::Vector3f(0, 1, 0).cross(z).normalized();
  const Eigen::Vector3f y = z.cross(x);
  Eigen::Matrix3f R;
  R.row(0) = x;
  R.row(1) = y;
  R.row(2) = z;
  return poseFromCentre(R, eye);
}

TEST_F(BootstrapperTest, BacksideAndSteepViewsAreRefused) {
  const auto& targets = test::trainedTargets(1);
  ASSERT_NE(targets[0].map, nullptr);
  Map& map = *targets[0].map;
  struct Case {
    const char* what;
    SE3 pose;
    bool accepted;
  };
  const Case cases[] = {
      {"front", lookingAtOrigin(0, 1.2f, false), true},
      {"40 degrees", lookingAtOrigin(40, 1.2f, false), true},
      {"62 degrees", lookingAtOrigin(62, 1.0f, false), true},
      {"69 degrees", lookingAtOrigin(69, 1.0f, false), false},
      {"behind", lookingAtOrigin(0, 1.2f, true), false},
      {"behind at 30 degrees", lookingAtOrigin(30, 1.2f, true), false},
  };
  for (const Case& c : cases) {
    Camera camera;
    ProjectedQuery query(map, camera, c.pose);
    ASSERT_GE(query.features.size(), 100u) << c.what;
    auto bootstrapper = modeBootstrapper(&camera);
    bootstrapper->setData(&map);
    EXPECT_EQ(bootstrapper->process(query.frame.get(), query.features), c.accepted) << c.what;
    // RANSAC itself found the pose (the camera on the right side, at about
    // the right angle): only the view checks refuse it.
    EXPECT_GE(bootstrapper->getEstimator()->getInlierCount(), 50) << c.what;
    const Eigen::Vector3f truth = c.pose.inverse().getTranslation();
    const Eigen::Vector3f found = bootstrapper->getPose().inverse().getTranslation();
    EXPECT_EQ(found.z() > 0.0f, truth.z() > 0.0f) << c.what;
    const float angle = std::acos(std::min(1.0f, truth.normalized().dot(found.normalized()))) * 180.0f / 3.14159265f;
    EXPECT_LT(angle, 5.0f) << c.what;
    EXPECT_EQ(bootstrapper->getFailureCount(), c.accepted ? 0 : 1);
  }
}

TEST_F(BootstrapperTest, InlierMinimumAndTooFewCorrespondences) {
  const auto& targets = test::trainedTargets(1);
  ASSERT_NE(targets[0].map, nullptr);
  Map& map = *targets[0].map;
  const SE3 pose = lookingAtOrigin(20, 1.2f, false);
  struct Case {
    size_t features;
    int minInliers;
    bool accepted;
  };
  // 15 exact correspondences give 15 inliers; 14 are too few for RANSAC.
  for (const Case& c : {Case{15, 15, true}, Case{15, 16, false}, Case{14, 12, false}}) {
    Camera camera;
    ProjectedQuery query(map, camera, pose, c.features);
    ASSERT_EQ(query.features.size(), c.features);
    auto bootstrapper = modeBootstrapper(&camera);
    bootstrapper->setMinInlierCount(c.minInliers);
    bootstrapper->setData(&map);
    EXPECT_EQ(bootstrapper->process(query.frame.get(), query.features), c.accepted)
        << c.features << " features, " << c.minInliers << " inliers needed";
  }
}

TEST_F(BootstrapperTest, MapsItCannotUse) {
  const auto& targets = test::trainedTargets(1);
  ASSERT_NE(targets[0].map, nullptr);
  Map& trained = *targets[0].map;
  const SE3 pose = lookingAtOrigin(10, 1.2f, false);
  Camera camera;
  ProjectedQuery query(trained, camera, pose);
  auto bootstrapper = modeBootstrapper(&camera);

  // No map, and a map without points or not localisable: false at once.
  EXPECT_FALSE(bootstrapper->process(query.frame.get(), query.features));
  EXPECT_EQ(bootstrapper->getBootFrame(), nullptr);
  Map empty;
  bootstrapper->setData(&empty);
  EXPECT_FALSE(bootstrapper->process(query.frame.get(), query.features));
  EXPECT_TRUE(bootstrapper->getCorrespondencePairs().empty());

  // No camera, or one without intrinsics.
  Bootstrapper noCamera;
  ASSERT_TRUE(noCamera.initialize("none"));
  noCamera.setData(&trained);
  EXPECT_FALSE(noCamera.process(query.frame.get(), query.features));
  Camera unset;
  noCamera.setCamera(&unset);
  EXPECT_FALSE(noCamera.process(query.frame.get(), query.features));
  for (const Feature* f : query.features) EXPECT_EQ(f->mappoint, nullptr);

  // A map whose features lack their points (as a map file may have them):
  // those matches are passed over. With every second point missing the
  // pose is still found from the rest; with none left it fails.
  std::vector<Mappoint*> saved;
  for (Feature* f : trained.getFeatures()) saved.push_back(f->mappoint);
  for (size_t i = 0; i < saved.size(); i += 2) trained.getFeatures()[i]->mappoint = nullptr;
  bootstrapper->setData(&trained);
  EXPECT_TRUE(bootstrapper->process(query.frame.get(), query.features));
  for (const MatchPair& p : bootstrapper->getCorrespondencePairs()) EXPECT_EQ(p.trainIndex % 2, 1);
  for (Feature* f : trained.getFeatures()) f->mappoint = nullptr;
  EXPECT_FALSE(bootstrapper->process(query.frame.get(), query.features));
  EXPECT_TRUE(bootstrapper->getCorrespondencePairs().empty());
  for (size_t i = 0; i < saved.size(); ++i) trained.getFeatures()[i]->mappoint = saved[i];

  // The features can be used again after a pass: none names a freed point.
  EXPECT_TRUE(bootstrapper->process(query.frame.get(), query.features));
  for (const Feature* f : query.features) EXPECT_EQ(f->mappoint, nullptr);
  EXPECT_TRUE(bootstrapper->process(query.frame.get(), query.features));
  EXPECT_EQ(bootstrapper->getBootFrame(), trained.getFrame(0));
}

TEST_F(BootstrapperTest, MatchesBeyondTheMapsFeaturesArePassedOver) {
  // A map whose matcher answers with train indices past the map's feature
  // list (its list holds 300 other features first): those pairs are never
  // used as an index, with and without the orientation filter.
  ImageTrainer trainer;
  const cv::Mat photo = test::texture(640, 480, 21);
  Map* trainedMap = nullptr;
  ASSERT_TRUE(trainer.trainDirectly(photo.data, photo.cols, photo.rows, 5, false, &trainedMap));
  std::unique_ptr<Map> map(trainedMap);
  const int mapSize = static_cast<int>(map->getFeatures().size());
  ASSERT_GT(mapSize, 300);
  test::FeatureSet list;
  std::mt19937 random(5);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 300; ++i) {
    test::FeatureSet::Descriptor d;
    for (uint8_t& v : d) v = static_cast<uint8_t>(byte(random));
    list.add(d, 1);
  }
  for (const Feature* f : map->getFeatures()) {
    test::FeatureSet::Descriptor d;
    std::copy(f->descriptor, f->descriptor + 36, d.begin());
    list.add(d, f->polarity);
  }
  Matcher* matcher = MatcherFactory::createN(MATCH_TYPE_LINEAR);
  matcher->setFeatures(&list.list());
  map->setMatcher(matcher);

  Camera camera;
  ProjectedQuery query(*map, camera, lookingAtOrigin(15, 1.2f, false));
  ASSERT_GT(query.features.size(), 100u);
  for (bool planar : {false, true}) {
    auto bootstrapper = modeBootstrapper(&camera);
    bootstrapper->setPlanarMode(planar);
    bootstrapper->setData(map.get());
    bootstrapper->process(query.frame.get(), query.features);
    for (const MatchPair& p : bootstrapper->getCorrespondencePairs()) {
      EXPECT_GE(p.trainIndex, 0);
      EXPECT_LT(p.trainIndex, mapSize);
    }
  }
}

TEST_F(BootstrapperTest, InitializeLoadsAMapOrReportsIt) {
  Bootstrapper bootstrapper;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(bootstrapper.initialize("/nonexistent/orvex/target.2dmap"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OrvexAR-Native: Map load failed!\n");
  EXPECT_EQ(bootstrapper.getData(), nullptr);

  const auto& targets = test::trainedTargets(1);
  ASSERT_NE(targets[0].map, nullptr);
  const std::string path = testing::TempDir() + "orvex_bootstrapper_target.2dmap";
  ASSERT_TRUE(targets[0].map->save(path, ""));
  ASSERT_TRUE(bootstrapper.initialize(path));
  std::remove(path.c_str());
  ASSERT_NE(bootstrapper.getData(), nullptr);
  EXPECT_EQ(bootstrapper.getData()->getFeatures().size(), targets[0].map->getFeatures().size());

  // The loaded map localises a render of its target by itself.
  Camera camera;
  const test::ViewPose truth = test::viewPose(targets[0].photo, {20, 60, 1.1, 0});
  auto frame = test::frameOf(test::renderView(targets[0].photo, truth));
  test::setStandardIntrinsics(camera, *frame);
  bootstrapper.setCamera(&camera);
  bootstrapper.setPlanarMode(true);
  bool posed = false;
  for (int attempt = 0; attempt < 2 && !posed; ++attempt) posed = bootstrapper.process(frame.get());
  EXPECT_TRUE(posed);
  EXPECT_LT(test::translationError(bootstrapper.getPose(), truth.targetToCamera), 0.05 * truth.distance);
  bootstrapper.clear();
  EXPECT_EQ(bootstrapper.getData(), nullptr);

  // A map handed over after a load stays the caller's: destroying the
  // bootstrapper frees only the map it loaded.
  {
    Bootstrapper owner;
    ASSERT_TRUE(targets[0].map->save(path, ""));
    ASSERT_TRUE(owner.initialize(path));
    std::remove(path.c_str());
    owner.setData(targets[0].map.get());
  }
  EXPECT_FALSE(targets[0].map->getFeatures().empty());
  EXPECT_TRUE(targets[0].map->isLocalizable());
}

}  // namespace
}  // namespace orvexAR
