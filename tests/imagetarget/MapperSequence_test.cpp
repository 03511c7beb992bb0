// The planar tracker's reconstruction path with the keyframe mapper on a
// rendered sweep: the single-frame map, the two-view map built while the
// plane is tracked, the mapper's background steps run in order, the
// described map written as a ".2dmap", read back and tracked again.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/Measurement.h"
#include "imagetarget/Bootstrapper.h"
#include "imagetarget/Map.h"
#include "imagetarget/Mapper.h"
#include "imagetarget/Tracker.h"
#include "slam/records/Bundle.h"
#include "tests/imagetarget/MapperFixture.h"
#include "tests/imagetarget/MappingSequence.h"

namespace orvexAR {
namespace {

/// RMS distance of the points to their least-squares plane over their mean
/// depth along the plane normal, and the plane normal.
double planeFit(const std::vector<Eigen::Vector3d>& points, Eigen::Vector3d& normal) {
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (const auto& p : points) mean += p;
  mean /= double(points.size());
  Eigen::Matrix3d C = Eigen::Matrix3d::Zero();
  for (const auto& p : points) C += (p - mean) * (p - mean).transpose();
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(C);
  normal = eig.eigenvectors().col(0);
  const double rms = std::sqrt(eig.eigenvalues()(0) / double(points.size()));
  return rms / std::abs(normal.dot(mean));
}

class MapperSequenceTest : public test::MapperFixture {
 protected:
  void SetUp() override {
    test::MapperFixture::SetUp();
    if (HasFatalFailure()) return;
    tracker_.setMap(&map_);
    tracker_.setCamera(&camera_);
    tracker_.setMapper(&mapper_);
  }

  Frame* frame(int i) { return ring_.next(test::sweepImage(*photo_, i), i); }

  /// Single-frame map of frame 0, then the sweep until the tracker leaves
  /// reconstruction; the frame index reached, or -1 when it failed.
  int buildStereo(int maxFrames) {
    Frame* first = frame(0);
    if (!mapper_.buildBootstrapMap(first)) return -1;
    tracker_.setPrevFrame(first);
    tracker_.setMode(TRACKER_MODE_RECONSTRUCTING);
    for (int i = 1; i < maxFrames; ++i) {
      const TrackerMode mode = tracker_.process(frame(i));
      if (mode == TRACKER_MODE_TRACKING) return i;
      if (mode != TRACKER_MODE_RECONSTRUCTING) return -1;
    }
    return -1;
  }

  Tracker tracker_;
};

TEST_F(MapperSequenceTest, SweepBuildsAPlanarTwoViewMapDescribesItAndTracksItAgain) {
  const int reached = buildStereo(80);
  ASSERT_GT(reached, 0) << "the two-view map was never built; flyable " << mapper_.getFlyablePercentage();
  EXPECT_GE(mapper_.getFlyablePercentage(), Mapper::STEREO_READY_PERCENTAGE);
  ASSERT_EQ(map_.getFrames().size(), 2u);
  EXPECT_TRUE(map_.isLaunched3d());
  EXPECT_EQ(mapper_.getStep(), Mapper::STEP_ADD_KEYFRAME);
  ASSERT_TRUE(mapper_.isResultPending());
  mapper_.synchronize();

  // The triangulated points lie on one plane in front of the first camera.
  std::vector<Eigen::Vector3d> points;
  for (const Mappoint* p : map_.getMappoints())
    if (p->validity >= 0 && p->initialised) points.push_back(p->position.cast<double>());
  ASSERT_GT(points.size(), 30u);
  Eigen::Vector3d normal;
  EXPECT_LT(planeFit(points, normal), 0.01);
  // The true plane faces the first camera (its optical axis is the normal).
  EXPECT_GT(std::abs(normal.z()), 0.99);
  // The second keyframe moved the way the sweep did (scale is free).
  const SE3 second = map_.getFrame(1)->getPose();
  const Eigen::Vector3f centre = -(second.getRotation().getMatrix().transpose() * second.getTranslation());
  const cv::Vec3d moved = test::sweepEye(reached) - test::sweepEye(0);
  const Eigen::Vector3f truth = Eigen::Vector3f(float(moved[0]), float(moved[1]), float(moved[2])).normalized();
  EXPECT_GT(centre.normalized().dot(truth), 0.97f);

  // The background cycle after the two-view map: 1, 2, 5, 0.
  const size_t before = map_.getMappoints().size();
  for (int expected : {Mapper::STEP_STICKY, Mapper::STEP_DESCRIBE, Mapper::STEP_IDLE}) {
    mapper_.process();
    EXPECT_EQ(mapper_.getStep(), expected);
    mapper_.synchronize();
    EXPECT_FALSE(mapper_.isResultPending());
  }
  EXPECT_GE(map_.getMappoints().size(), before);  // potentials may have joined
  EXPECT_TRUE(mapper_.getPotentials().empty());
  ASSERT_TRUE(map_.isLocalizable());

  const std::string path = ::testing::TempDir() + "/mapper_sequence.2dmap";
  ASSERT_TRUE(mapper_.writeMap(path));
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 7u);
  EXPECT_EQ(bytes.substr(bytes.size() - 7), std::string("SPILL \0", 7));

  Map loaded;
  ASSERT_TRUE(loaded.load(path));
  ASSERT_EQ(loaded.getFrames().size(), 2u);
  ASSERT_TRUE(loaded.isLocalizable());

  // Localise a view between the two keyframes against the file and track on.
  Camera camera;
  test::setUpCamera(camera);
  Bootstrapper bootstrapper;
  ASSERT_TRUE(bootstrapper.initialize("none"));
  bootstrapper.setData(&loaded);
  bootstrapper.setCamera(&camera);
  Tracker tracker;
  tracker.setMap(&loaded);
  tracker.setCamera(&camera);
  const int view = reached / 2;
  Frame* start = frame(view);
  ASSERT_TRUE(bootstrapper.process(start));
  camera.setPose(bootstrapper.getPose());
  tracker.setPrevFrame(start);
  tracker.setMode(TRACKER_MODE_TRACKING);
  int tracked = 0;
  for (int i = view + 1; i <= view + 5; ++i)
    if (tracker.process(frame(i)) == TRACKER_MODE_TRACKING) ++tracked;
  EXPECT_EQ(tracked, 5);
}

TEST_F(MapperSequenceTest, WithoutAMapperReconstructionFailsLikeNoMode) {
  tracker_.setMapper(nullptr);
  Frame* first = frame(0);
  ASSERT_TRUE(mapper_.buildBootstrapMap(first));
  tracker_.setPrevFrame(first);
  tracker_.setMode(TRACKER_MODE_RECONSTRUCTING);
  EXPECT_EQ(tracker_.process(frame(1)), TRACKER_MODE_LOST);
}

TEST_F(MapperSequenceTest, AKeyframeWhoseAdjustmentFailsIsFreedWithItsPotentials) {
  ASSERT_TRUE(mapper_.buildBootstrapMap(frame(0)));
  Frame* first = map_.getFrame(0);
  // A waiting keyframe with pixels but a pose that sees nothing of the map:
  // no registration, its potentials find nothing, and the bundle has no
  // free camera with a measurement, so no adjustment becomes pending.
  auto* lost = new Keyframe();
  Frame* source = frame(1);
  lost->setLayersWithoutClone(GrayImage::cloneN(source->getBaseLayer()).release());
  lost->setPose(SE3(SO3(), Eigen::Vector3f(100.0f, 0.0f, 0.0f)));
  ASSERT_TRUE(mapper_.addKeyframe(lost));
  mapper_.process();  // step 1 from the waiting keyframe
  EXPECT_FALSE(mapper_.isResultPending());
  EXPECT_FALSE(mapper_.isWaitingKeyframe());
  EXPECT_EQ(map_.getFrames().size(), 1u);
  EXPECT_TRUE(mapper_.getPotentials().empty());
  for (const auto& entry : first->getMeasurements())  // no measurement of a freed potential
    EXPECT_NE(std::find(map_.getMappoints().begin(), map_.getMappoints().end(), entry.first),
              map_.getMappoints().end());
  // ASan reports the keyframe and the potentials if they were lost.
}

TEST_F(MapperSequenceTest, BackgroundStepsWithoutKeyframesOrANearestOneDoNothing) {
  // Empty map: serendipity has no keyframe to pick, adding has none to use.
  mapper_.setStep(Mapper::STEP_SERENDIPITY);
  mapper_.process();
  EXPECT_EQ(mapper_.getStep(), Mapper::STEP_STICKY);
  mapper_.setStep(Mapper::STEP_ADD_KEYFRAME);
  mapper_.process();
  EXPECT_FALSE(mapper_.isResultPending());

  // One keyframe: it has no nearest other keyframe to search in.
  ASSERT_TRUE(mapper_.buildBootstrapMap(frame(0)));
  std::vector<Mappoint*> joined;
  ASSERT_GT(mapper_.addPotentials(map_.getFrame(0), {}), 0);
  EXPECT_EQ(mapper_.searchPotentials(map_.getFrame(0), joined, 0), 0);
  EXPECT_TRUE(joined.empty());
  mapper_.setStep(Mapper::STEP_SERENDIPITY);
  mapper_.process();
  EXPECT_FALSE(mapper_.isResultPending());
  EXPECT_TRUE(mapper_.getPotentials().empty());
  EXPECT_EQ(map_.getFrames().size(), 1u);
}

TEST(TrackerDepthStatistics, MeanOverInliersDeviationOverAllPointsByTheInlierCount) {
  struct Case {
    std::vector<std::pair<float, bool>> depths;  // depth, inlier
    float mean, deviation;
  };
  const std::vector<Case> cases = {
      {{{1.0f, true}, {3.0f, true}}, 2.0f, 1.0f},
      // The outlier at depth 6 counts in the deviation, divided by 2.
      {{{1.0f, true}, {3.0f, true}, {6.0f, false}}, 2.0f, std::sqrt((1.0f + 1.0f + 16.0f) / 2.0f)},
      {{{5.0f, false}}, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<Mappoint>> owned;
    std::vector<Mappoint*> points;
    for (const auto& d : c.depths) {
      owned.push_back(std::make_unique<Mappoint>());
      owned.back()->position = Eigen::Vector3f(0.3f, -0.2f, d.first);
      owned.back()->inlier = d.second;
      points.push_back(owned.back().get());
    }
    float mean = -1.0f, deviation = -1.0f;
    Tracker::calculateDepthStatistics(SE3(), points, mean, deviation);
    EXPECT_FLOAT_EQ(mean, c.mean);
    EXPECT_NEAR(deviation, c.deviation, 1e-5f);
  }
}

}  // namespace
}  // namespace orvexAR
