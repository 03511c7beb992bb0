/*
 * Tests the keyframe mapper one operation at a time, with exact synthetic geometry where possible
 * and a rendered view of the photo where keypoints are needed. The cases follow the order in which
 * a map grows: bootstrap from one frame, triangulation, keyframe selection and queueing, new
 * potentials, bundle adjustment, description and writing. Adjustment has two stages, since
 * adjustBundle() leaves a pending result that reaches the map only through synchronize(). Several
 * cases depend on the leak checker to prove that waiting keyframes and potentials are freed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <limits>
#include <memory>
#include <vector>

#include "features/extract/KeypointGridExtractor.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/Measurement.h"
#include "imagetarget/Map.h"
#include "imagetarget/Mapper.h"
#include "slam/records/Bundle.h"
#include "tests/imagetarget/MapperFixture.h"
#include "tests/support/PlanarTargetBoard.h"

namespace orvexAR {
namespace {

// The rotation vector's direction is the axis and its length the angle in radians. A zero vector
// has no axis, and dividing by its length would give NaN, so it maps to the identity. The pose
// takes world points into the camera, which puts the camera centre at -R^T t: a translation of
// (-1, 0, 0) without rotation means a centre at (1, 0, 0).
SE3 poseOf(const Eigen::Vector3f& rotationVector, const Eigen::Vector3f& translation) {
  const float angle = rotationVector.norm();
  const Eigen::Matrix3f R = angle > 0.0f ? Eigen::AngleAxisf(angle, rotationVector / angle).toRotationMatrix()
                                         : Eigen::Matrix3f::Identity();
  return SE3(SO3(R), translation);
}

/// A keyframe with the given pose (no pixels); owned by whoever adds it.
Keyframe* keyframeAt(const SE3& pose) {
  Keyframe* keyframe = new Keyframe();
  keyframe->setPose(pose);
  return keyframe;
}

// The test framework builds a new fixture object for each test, so the camera, map, mapper and
// ring start fresh, while the photo is shared by the suite.
class MapperTest : public test::MapperFixture {
 protected:
  /// The photo seen from 1.2 units in front of its centre.
  Frame* renderedFrame(int id) {
    test::PlaneRenderer renderer(*photo_, 1.0);
    // The eye and the target differ only in z, so the photo is seen head-on without perspective
    // distortion.
    const test::View v = test::viewFrom({0.5, 0.375, -1.2}, {0.5, 0.375, 0.0});
    test::RenderOptions options;
    options.noiseSigma = 1.0;
    return ring_.next(renderer.render(test::renderIntrinsics(), v.R, v.t, test::kFrameWidth, test::kFrameHeight, options),
                      id);
  }
};

TEST_F(MapperTest, BootstrapMapPutsOnePointPerKeypointOnTheUnitPlane) {
  Frame* frame = renderedFrame(17);
  ASSERT_TRUE(mapper_.buildBootstrapMap(frame));
  ASSERT_EQ(map_.getFrames().size(), 1u);
  Frame* keyframe = map_.getFrame(0);
  ASSERT_TRUE(keyframe->isKeyframe());
  EXPECT_TRUE(static_cast<Keyframe*>(keyframe)->isFixed());
  EXPECT_EQ(keyframe->getFrameId(), 17);
  EXPECT_TRUE(keyframe->getPose().getTranslation().isZero());
  EXPECT_NE(keyframe->getBaseLayer(), frame->getBaseLayer());  // a copy of the pixels

  // The same extraction is repeated on the same frame to get the expected keypoints. The
  // comparison goes by index, so it also requires the map's points to keep the extractor's order.
  KeypointGridExtractor grid;
  std::vector<Keypoint*> keypoints;
  ASSERT_GT(grid.extractByGridStrategy(frame, keypoints, false), 50);
  ASSERT_EQ(map_.getMappoints().size(), keypoints.size());
  for (size_t i = 0; i < keypoints.size(); ++i) {
    const Mappoint* p = map_.getMappoints()[i];
    EXPECT_EQ(p->sourceFrame, keyframe);
    // The depth of 1 is only a placeholder until a second view exists, so the points must not
    // count as triangulated yet.
    EXPECT_FALSE(p->initialised);
    EXPECT_EQ(p->validity, 30);
    EXPECT_FLOAT_EQ(p->sourcePixel.x(), float(keypoints[i]->x));
    EXPECT_FLOAT_EQ(p->position.z(), 1.0f);
    float u = 0, v = 0;
    camera_.project(u, v, p->position);
    EXPECT_NEAR(u, float(keypoints[i]->x), 1e-3f);
    EXPECT_NEAR(v, float(keypoints[i]->y), 1e-3f);
    // rightPoint and downPoint lie on the same plane as the position, one source pixel to the
    // right and one below, so each must project exactly one pixel further.
    camera_.project(u, v, p->rightPoint);
    EXPECT_NEAR(u, float(keypoints[i]->x + 1), 1e-3f);
    camera_.project(u, v, p->downPoint);
    EXPECT_NEAR(v, float(keypoints[i]->y + 1), 1e-3f);
  }

  // A flat frame has no keypoint: false, and the earlier map is gone.
  cv::Mat flat(test::kFrameHeight, test::kFrameWidth, CV_8UC1, cv::Scalar(90));
  EXPECT_FALSE(mapper_.buildBootstrapMap(ring_.next(flat, 18)));
  EXPECT_TRUE(map_.empty());
  EXPECT_TRUE(map_.getMappoints().empty());

  // A mapper that was given neither a map nor a camera must refuse the frame by returning false.
  Mapper unset;
  EXPECT_FALSE(unset.buildBootstrapMap(frame));
}

// The percentage falls linearly with the logarithm of the ratio, 100 - 40 * (log10(ratio) - 4),
// clamped to 0..100. A ratio of 1e5 gives 100 - 40 = 60, 10^6.5 gives 100 - 100 = 0, and 1e7 would
// give -20 and is held at 0.
TEST(MapperFlyable, ClosedFormOfTheConditionRatio) {
  const struct {
    double ratio;
    float percentage;
  } cases[] = {{1.0, 100.0f}, {1e4, 100.0f}, {1e5, 60.0f}, {1e6, 20.0f}, {std::pow(10.0, 6.5), 0.0f}, {1e7, 0.0f}};
  for (const auto& c : cases) EXPECT_NEAR(Mapper::flyablePercentageOfRatio(c.ratio), c.percentage, 1e-3f) << c.ratio;
}

/// Points whose two Jacobian rows make the normal matrix diag(d).
std::vector<std::unique_ptr<Mappoint>> pointsWithDiagonal(const std::vector<float>& d) {
  std::vector<std::unique_ptr<Mappoint>> points;
  // Each point carries two diagonal entries, one per Jacobian row, so eight values need four
  // points. Every column is touched by a single row, which keeps the off-diagonal entries of the
  // summed J^T J at zero.
  for (size_t k = 0; k < d.size(); k += 2) {
    auto p = std::make_unique<Mappoint>();
    p->initialised = true;
    // The square root is taken because the entry is squared again in J^T J.
    p->jacobian(0, int(k)) = std::sqrt(d[k]);
    if (k + 1 < d.size()) p->jacobian(1, int(k + 1)) = std::sqrt(d[k + 1]);
    points.push_back(std::move(p));
  }
  return points;
}

// The returned pointers are borrowed, so the owning vector has to outlive them.
std::vector<Mappoint*> raw(const std::vector<std::unique_ptr<Mappoint>>& points) {
  std::vector<Mappoint*> out;
  for (const auto& p : points) out.push_back(p.get());
  return out;
}

TEST(MapperFlyable, UsesThePivotedDiagonalOfTheInitialisedPoints) {
  // The largest entry sits in the second column: the pivoted diagonal starts
  // with it, the natural order would not.
  auto spread = pointsWithDiagonal({1, 1e5f, 1, 1, 1, 1, 1, 1});
  // The ratio of the largest to the smallest entry is 1e5 / 1, which the closed form maps to 60.
  EXPECT_NEAR(Mapper::calculateFlyablePercentage(raw(spread)), 60.0f, 1e-2f);

  auto even = pointsWithDiagonal({2, 2, 2, 2, 2, 2, 2, 2});
  EXPECT_NEAR(Mapper::calculateFlyablePercentage(raw(even)), 100.0f, 1e-3f);

  // The weakest direction at or below 1e-4: degenerate.
  auto flat = pointsWithDiagonal({1, 1, 1, 1, 1, 1, 1, 1e-4f});
  // The ratio here is only 1 / 1e-4 = 1e4, which by itself would still give 100. The zero
  // therefore comes from the separate limit on the smallest entry.
  EXPECT_EQ(Mapper::calculateFlyablePercentage(raw(flat)), 0.0f);

  // Points without a triangulated position do not count.
  for (auto& p : even) p->initialised = false;
  EXPECT_EQ(Mapper::calculateFlyablePercentage(raw(even)), 0.0f);
}

// The source camera sits at the origin, so the position of a point on its unit plane is simply X /
// Z. The second observation is the exact projection into the other view, which leaves
// triangulation as the only source of error.
TEST_F(MapperTest, ReconstructTriangulatesRefinedPointsInFrontOfTheSource) {
  map_.addFrame(keyframeAt(SE3()));
  Frame* source = map_.getFrame(0);
  const SE3 second = poseOf({0.02f, -0.15f, 0.01f}, {0.3f, 0.02f, 0.05f});
  // The last point lies at depth -2. Division by the negative depth puts it at (-0.1, -0.05) on
  // the unit plane, an ordinary position that does not reveal it is behind the camera; only the
  // triangulated depth does.
  const std::vector<Eigen::Vector3f> truth = {
      {0.1f, 0.2f, 1.5f}, {-0.4f, 0.1f, 2.0f}, {0.3f, -0.3f, 1.0f}, {0.0f, 0.0f, 3.0f}, {0.2f, 0.1f, -2.0f}};
  std::vector<std::unique_ptr<Mappoint>> points;
  for (const Eigen::Vector3f& X : truth) {
    auto p = std::make_unique<Mappoint>(X.x() / X.z(), X.y() / X.z(), 0.0f, 0.0f, 1.0f);
    p->sourceFrame = source;
    p->refined = true;
    camera_.project(p->foundPosition.x(), p->foundPosition.y(), second, X);
    points.push_back(std::move(p));
  }
  points[3]->refined = false;  // not searched: untouched

  // Five points go in, one is skipped as not refined and one is rejected for its depth, so three
  // are counted.
  EXPECT_EQ(mapper_.reconstruct(second, raw(points)), 3);
  for (int i : {0, 1, 2}) {
    EXPECT_TRUE(points[i]->initialised) << i;
    // The tolerance grows with depth, 2e-3 at depth 1 and 4e-3 at depth 2, because the same pixel
    // error moves a distant point further.
    EXPECT_LT((points[i]->position - truth[i]).norm(), 2e-3f * truth[i].z()) << i;
  }
  EXPECT_FALSE(points[3]->initialised);
  EXPECT_TRUE(points[3]->position.isZero());
  EXPECT_FALSE(points[4]->initialised);  // behind the source camera
}

// A candidate is rejected only if some keyframe is both close, relative to the scene depth, and
// looking in a similar direction. Failing either condition makes it far.
TEST_F(MapperTest, KeyframeIsFarAwayUnlessANearOneLooksTheSameWay) {
  EXPECT_TRUE(mapper_.isFarAwayFromExistingKeyframes({0, 0, 0}, {0, 0, 1}, 1.0f));  // no keyframe
  map_.addFrame(keyframeAt(SE3()));  // centre 0, axis (0, 0, 1)
  const float deg = 3.14159265f / 180.0f;
  const struct {
    Eigen::Vector3f centre;
    float dot;
    float depth;
    bool far;
  } cases[] = {
      {{0.1f, 0, 0}, 0.6f, 1.0f, false},   // near, same way
      {{0.1f, 0, 0}, 0.5f, 1.0f, true},    // near, turned away
      {{0.16f, 0, 0}, 1.0f, 1.0f, true},   // beyond 0.15 x depth
      {{0.16f, 0, 0}, 1.0f, 2.0f, false},  // within it at twice the depth
  };
  for (const auto& c : cases) {
    const float angle = std::acos(c.dot);
    // The vector has unit length and its dot product with the keyframe's axis (0, 0, 1) is
    // cos(angle), the wanted c.dot. At depth 1 the distance limit is 0.15, so 0.16 is far; at
    // depth 2 it is 0.30 and the same centre is near.
    const Eigen::Vector3f direction(std::sin(angle), 0.0f, std::cos(angle));
    EXPECT_EQ(mapper_.isFarAwayFromExistingKeyframes(c.centre, direction, c.depth), c.far)
        << c.centre.transpose() << " dot " << c.dot << " (" << angle / deg << " deg)";
  }
  // A waiting keyframe counts as well.
  ASSERT_TRUE(mapper_.addKeyframe(keyframeAt(poseOf({0, 0, 0}, {-1.0f, 0, 0}))));  // centre (1, 0, 0)
  // The candidate is 1.05 from the map's keyframe but 0.05 from the waiting one, so only the
  // waiting one can turn it down. At x = 1.5 it is 0.5 from the nearer of the two.
  EXPECT_FALSE(mapper_.isFarAwayFromExistingKeyframes({1.05f, 0, 0}, {0, 0, 1}, 1.0f));
  EXPECT_TRUE(mapper_.isFarAwayFromExistingKeyframes({1.5f, 0, 0}, {0, 0, 1}, 1.0f));
}

TEST_F(MapperTest, NearestKeyframeIsTheClosestOtherOne) {
  map_.addFrame(keyframeAt(SE3()));
  EXPECT_EQ(mapper_.findNearestKeyframe(map_.getFrame(0)), nullptr);
  map_.addFrame(keyframeAt(poseOf({0, 0, 0}, {-2.0f, 0, 0})));
  map_.addFrame(keyframeAt(poseOf({0, 0, 0}, {0, -1.0f, 0})));
  map_.addFrame(keyframeAt(poseOf({0, 0, 0}, {1.0f, 0, 0})));  // as far as keyframe 2: the first wins
  // The camera centres are (0, 0, 0), (2, 0, 0), (0, 1, 0) and (-1, 0, 0), in map order. From the
  // first, the distances are 2, 1 and 1, so the tie decides between the last two.
  EXPECT_EQ(mapper_.findNearestKeyframe(map_.getFrame(0)), map_.getFrame(2));
  // From (2, 0, 0) the others are 2, about 2.24 and 3 away.
  EXPECT_EQ(mapper_.findNearestKeyframe(map_.getFrame(1)), map_.getFrame(0));
  EXPECT_EQ(mapper_.findNearestKeyframe(nullptr), nullptr);
}

TEST_F(MapperTest, WaitingKeyframesAreFirstInFirstOutAndOwned) {
  EXPECT_FALSE(mapper_.addKeyframe(nullptr));
  EXPECT_FALSE(mapper_.isWaitingKeyframe());
  EXPECT_EQ(mapper_.fetchKeyframe(), nullptr);
  Keyframe* first = keyframeAt(SE3());
  ASSERT_TRUE(mapper_.addKeyframe(first));
  ASSERT_TRUE(mapper_.addKeyframe(keyframeAt(SE3())));
  ASSERT_TRUE(mapper_.addKeyframe(keyframeAt(SE3())));
  EXPECT_TRUE(mapper_.isWaitingKeyframe());
  // Fetching hands ownership to the caller, so the keyframe goes into a unique_ptr at once;
  // clear() no longer frees it.
  std::unique_ptr<Keyframe> taken(mapper_.fetchKeyframe());
  EXPECT_EQ(taken.get(), first);
  // A progress other than zero is set first, so that the zero read below must come from clear().
  map_.setInitializingProgress(50.0f);
  mapper_.clear();  // frees the two still waiting (the leak check sees it)
  EXPECT_FALSE(mapper_.isWaitingKeyframe());
  EXPECT_FALSE(mapper_.isBusy());
  EXPECT_EQ(map_.getInitializingProgress(), 0.0f);
  ASSERT_TRUE(mapper_.addKeyframe(keyframeAt(SE3())));  // freed by the destructor
}

TEST_F(MapperTest, PotentialsKeepClearOfTrackedPoints) {
  Frame* frame = renderedFrame(3);
  // New potentials take the frame's mean depth as their sourceDepth, and 1.25 makes that value
  // easy to recognise below.
  frame->setMeanDepth(1.25f);
  KeypointGridExtractor grid;
  std::vector<Keypoint*> keypoints;
  const int total = grid.extractByGridStrategy(frame, keypoints, false);
  ASSERT_GT(total, 50);
  const Eigen::Vector2f k(float(keypoints[10]->x), float(keypoints[10]->y));

  // The clearance is 3 pixels, compared as a squared distance: 8.99 blocks the keypoint, while 9.0
  // does not. A point that is not an inlier blocks nothing, even exactly on the keypoint.
  const struct {
    float squaredDistance;
    bool inlier;
    int added;
  } cases[] = {{8.99f, true, total - 1}, {9.0f, true, total}, {0.0f, false, total}};
  for (const auto& c : cases) {
    Mappoint tracked;
    tracked.inlier = c.inlier;
    tracked.searchLevel = frame->getStandardLayerCount() + 1;  // projection on the next coarser level
    // One level coarser halves the coordinates, so the full-size position is multiplied by 0.5.
    // The mapper has to scale it back before it compares distances.
    tracked.projection = (k + Eigen::Vector2f(std::sqrt(c.squaredDistance), 0.0f)) * 0.5f;
    // Potentials pile up across calls, so without this the size check below would also count those
    // of the previous case.
    mapper_.clear();
    EXPECT_EQ(mapper_.addPotentials(frame, {&tracked}), c.added) << c.squaredDistance;
    EXPECT_EQ(int(mapper_.getPotentials().size()), c.added);
  }
  for (const Mappoint* p : mapper_.getPotentials()) {
    EXPECT_EQ(p->sourceFrame, frame);
    EXPECT_FLOAT_EQ(p->sourceDepth, 1.25f);
    EXPECT_FALSE(p->initialised);
  }
  std::vector<Mappoint*> potentials(mapper_.getPotentials().begin(), mapper_.getPotentials().end());
  potentials[0]->sourceDepth = 0.5f;  // an inverse-depth seed of 0.5: depth 2
  // Only the depth along the viewing ray may change: the position must still project onto its
  // source pixel, and rightPoint has to move with it to stay one pixel to the right.
  mapper_.correctPotentials(potentials);
  float u = 0, v = 0;
  camera_.project(u, v, potentials[0]->position);
  EXPECT_NEAR(u, potentials[0]->sourcePixel.x(), 1e-3f);
  EXPECT_NEAR(v, potentials[0]->sourcePixel.y(), 1e-3f);
  EXPECT_NEAR(potentials[0]->position.z(), 2.0f, 1e-4f);
  camera_.project(u, v, potentials[0]->rightPoint);
  EXPECT_NEAR(u, potentials[0]->sourcePixel.x() + 1.0f, 1e-3f);
  // The destructor frees the potentials (the leak check sees it).
}

TEST_F(MapperTest, EpipolarSegmentStaysFiniteInsideAndShort) {
  // h is the margin kept free at the border. Positions must satisfy h < x < W - h - 1, and
  // likewise for y, so a window of h pixels to each side of a position stays within the image.
  const int W = test::kFrameWidth, H = test::kFrameHeight, h = 4;
  Camera view;
  test::setUpCamera(view);
  view.setPose(SE3());
  auto inside = [&](const std::vector<Eigen::Vector2i>& positions) {
    for (const Eigen::Vector2i& q : positions)
      if (!(q.x() > h && q.x() < W - h - 1 && q.y() > h && q.y() < H - h - 1)) return false;
    return true;
  };

  // An ordinary segment: about one position per pixel of its length.
  auto plain = Mapper::epipolarPositions(view, {-0.2f, 0.0f, 1.0f}, {0.2f, 0.0f, 1.0f}, W, H, h);
  // The segment spans 0.4 units at depth 1, which is about 200 pixels with this camera.
  EXPECT_NEAR(double(plain.size()), 200.0, 2.0);
  EXPECT_TRUE(inside(plain));
  // Positions are rounded to whole pixels, so steps of about one pixel could repeat a position and
  // search it twice.
  for (size_t i = 1; i < plain.size(); ++i) EXPECT_NE(plain[i], plain[i - 1]);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    Eigen::Vector3f a, b;
    const char* what;
  } guarded[] = {
      {{0.1f, 0.0f, -1.0f}, {0.1f, 0.05f, 2.0f}, "one end behind the view"},
      {{0.0f, 0.0f, 1e-9f}, {0.1f, 0.0f, 1.0f}, "one end on the view's plane"},
      {{-50.0f, 0.0f, 1.0f}, {50.0f, 0.1f, 1.0f}, "far outside the image on both sides"},
      {{nan, 0.0f, 1.0f}, {0.1f, 0.0f, 1.0f}, "a NaN end"},
      {{0.0f, 0.0f, 1.0f}, {inf, 0.0f, 1.0f}, "an infinite end"},
      {{0.0f, 0.0f, -1.0f}, {0.1f, 0.0f, -2.0f}, "wholly behind"},
  };
  // The bound of W + H shows that the segment is clipped before it is sampled. The third case is
  // 100 units wide at depth 1, which would otherwise mean tens of thousands of positions.
  for (const auto& g : guarded) {
    const auto positions = Mapper::epipolarPositions(view, g.a, g.b, W, H, h);
    EXPECT_LE(int(positions.size()), W + H) << g.what;
    EXPECT_TRUE(inside(positions)) << g.what;
  }
  // An empty list passes every check in the loop above, so these lines settle which outcome is
  // meant. A segment that crosses the view's plane keeps its front part, while a NaN end or a
  // segment wholly behind gives nothing.
  EXPECT_FALSE(Mapper::epipolarPositions(view, {0.1f, 0.0f, -1.0f}, {0.1f, 0.05f, 2.0f}, W, H, h).empty());
  EXPECT_TRUE(Mapper::epipolarPositions(view, {nan, 0.0f, 1.0f}, {0.1f, 0.0f, 1.0f}, W, H, h).empty());
  EXPECT_TRUE(Mapper::epipolarPositions(view, {0.0f, 0.0f, -1.0f}, {0.1f, 0.0f, -2.0f}, W, H, h).empty());
}

TEST_F(MapperTest, WorldCoordinateOfThePlaneAboutTheCentroid) {
  for (const Eigen::Vector3f& X : {Eigen::Vector3f(0, 0, 1), Eigen::Vector3f(2, 0, 1), Eigen::Vector3f(50, 50, 50)}) {
    auto* p = new Mappoint();
    p->position = X;
    // With the excluded point the centroid would be about (17.3, 16.7, 17.3) in place of (1, 0,
    // 1), so leaving it out by mistake cannot go unnoticed.
    p->validity = X.x() > 10.0f ? Mapper::EXCLUDED : 30;
    map_.addMappoint(p);
  }
  const Eigen::Vector3f normal = Eigen::Vector3f(0.0f, -0.3f, 1.0f);
  // The normal is passed at three times its length to show that the function normalises it itself.
  const SE3 T = mapper_.calculateWorldCoordinate(normal * 3.0f);
  const Eigen::Matrix3f R = T.getRotation().getMatrix();
  EXPECT_TRUE((R.transpose() * R).isIdentity(1e-5f));
  // Orthonormal columns alone would also allow a mirrored frame; a determinant of +1 rules that
  // out.
  EXPECT_NEAR(R.determinant(), 1.0f, 1e-5f);
  EXPECT_TRUE(R.col(2).isApprox(normal.normalized(), 1e-5f));
  EXPECT_NEAR(R.col(1).x(), 0.0f, 1e-6f);  // the y axis, made orthogonal to the normal
  EXPECT_GT(R.col(1).y(), 0.0f);
  EXPECT_TRUE(T.getTranslation().isApprox(Eigen::Vector3f(1, 0, 1), 1e-6f));  // excluded point left out
}

TEST_F(MapperTest, WriteMapRefusesAnUndescribedMap) {
  EXPECT_FALSE(mapper_.writeMap(::testing::TempDir() + "/undescribed.2dmap"));
  ASSERT_TRUE(mapper_.buildBootstrapMap(renderedFrame(1)));
  // The described-map test also calls setSharedMap() before writeMap(). What differs here is that
  // describeKeyframes() has not run, so the map has a keyframe and points but no features.
  mapper_.setSharedMap();
  EXPECT_FALSE(mapper_.writeMap(::testing::TempDir() + "/undescribed.2dmap"));  // no features yet
}

/// Mean reprojection error of the points measured in the keyframe.
double meanReprojection(const Camera& camera, const Frame& keyframe) {
  double sum = 0.0;
  int n = 0;
  for (const auto& entry : keyframe.getMeasurements()) {
    if (entry.first->validity < 0) continue;
    float u = 0, v = 0;
    camera.project(u, v, keyframe.getPose(), entry.first->position);
    sum += std::hypot(double(u - entry.second.u), double(v - entry.second.v));
    ++n;
  }
  // With no measurement left the result is a huge error and not 0, so the upper bound on the
  // adjusted error fails where it would otherwise pass on an empty set.
  return n > 0 ? sum / n : 1e9;
}

// Both views observe the same plane at z = 1, and the points already lie on it. Only the second
// pose and one observation are wrong, so a correct adjustment has to restore the pose and single
// out that observation.
TEST_F(MapperTest, AdjustmentIsAppliedBySynchronize) {
  ASSERT_TRUE(mapper_.buildBootstrapMap(renderedFrame(2)));
  auto* first = static_cast<Keyframe*>(map_.getFrame(0));
  // The list of tracked points is empty, so no keypoint is held back and each gets a second point
  // beside the one from the bootstrap map.
  ASSERT_GT(mapper_.addPotentials(first, {}), 20);  // the same keypoints again, at depth 1
  std::vector<Mappoint*> potentials(mapper_.getPotentials().begin(), mapper_.getPotentials().end());
  mapper_.correctPotentials(potentials);

  // A second view of the plane z = 1 from the side, its pose perturbed.
  const SE3 truth = poseOf({0.0f, -0.2f, 0.0f}, {0.25f, 0.0f, 0.05f});
  auto* second = new Keyframe();
  std::vector<Mappoint*> all = map_.getMappoints();
  all.insert(all.end(), potentials.begin(), potentials.end());
  for (Mappoint* p : all) {
    p->initialised = true;
    float u = 0, v = 0;
    camera_.project(u, v, truth, p->position);
    // The first camera is at the origin, so a point's source pixel is its exact observation there.
    // The second observation is projected with the true pose, before that pose is perturbed.
    first->addMeasurement(p, Measurement(p->sourcePixel.x(), p->sourcePixel.y(), p, first));
    second->addMeasurement(p, Measurement(u, v, p, second));
  }
  Mappoint* wrong = map_.getMappoints()[3];
  second->getMeasurements()[wrong].u += 40.0f;  // an outlier observation
  // The start is off by up to 0.002 in rotation and translation, close enough for the adjustment
  // to converge.
  second->setPose(poseOf({0.002f, -0.199f, 0.001f}, {0.248f, 0.002f, 0.05f}));
  const double before = meanReprojection(camera_, *second);
  const size_t mapPoints = map_.getMappoints().size();

  // The second keyframe is not in the map yet. It is passed to the adjustment as a plain pointer
  // and joins the map, which then owns it, only when the result is applied.
  ASSERT_TRUE(mapper_.adjustBundle({first, second}, all));
  ASSERT_TRUE(mapper_.isResultPending());
  EXPECT_EQ(map_.getFrames().size(), 1u);  // nothing applied yet
  mapper_.synchronize();
  EXPECT_FALSE(mapper_.isResultPending());

  ASSERT_EQ(map_.getFrames().size(), 2u);
  EXPECT_EQ(map_.getFrame(1), second);
  EXPECT_LT(meanReprojection(camera_, *second), 0.1 * before);
  EXPECT_LT(meanReprojection(camera_, *second), 0.5);
  EXPECT_TRUE(mapper_.getPotentials().empty());
  // The potentials joined; the point with the outlier left the list.
  EXPECT_EQ(map_.getMappoints().size(), mapPoints + potentials.size() - 1);
  // The excluded point can still be read here because leaving the list does not free it.
  EXPECT_EQ(wrong->validity, Mapper::EXCLUDED);
  EXPECT_EQ(second->getMeasurements().count(wrong), 0u);
  // One bootstrap point has left the list, so the joined potentials start at mapPoints - 1.
  for (size_t i = mapPoints - 1; i < map_.getMappoints().size(); ++i) {
    EXPECT_TRUE(map_.getMappoints()[i]->optimised);
    EXPECT_EQ(map_.getMappoints()[i]->sourceFrame, first);
  }
  mapper_.synchronize();  // nothing pending: no change
  EXPECT_EQ(map_.getFrames().size(), 2u);
}

TEST_F(MapperTest, DescribedMapIsWrittenAndReadBack) {
  ASSERT_TRUE(mapper_.buildBootstrapMap(renderedFrame(5)));
  Frame* keyframe = map_.getFrame(0);
  // Description works from the keyframe's measurements, so each point is first entered as measured
  // at its own source pixel.
  for (Mappoint* p : map_.getMappoints())
    keyframe->addMeasurement(p, Measurement(p->sourcePixel.x(), p->sourcePixel.y(), p, keyframe));
  const size_t points = map_.getMappoints().size();

  mapper_.describeKeyframes();
  ASSERT_TRUE(map_.isLocalizable());
  ASSERT_NE(map_.getMatcher(), nullptr);
  // Two levels per measurement, several orientations each; every feature
  // refers to a measured point.
  EXPECT_GE(map_.getFeatures().size(), points);
  for (const Feature* f : map_.getFeatures()) {
    ASSERT_NE(f->mappoint, nullptr);
    EXPECT_EQ(f->mappoint->sourceFrame, keyframe);
  }

  mapper_.setSharedMap();
  const std::string path = ::testing::TempDir() + "/mapper_described.2dmap";
  ASSERT_TRUE(mapper_.writeMap(path));
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 7u);
  // The file ends with the matcher's name and its terminating zero, 6 + 1 = 7 bytes. The explicit
  // length is needed because a string built from the literal alone would stop before the zero.
  EXPECT_EQ(bytes.substr(bytes.size() - 7), std::string("SPILL \0", 7));

  Map loaded;
  ASSERT_TRUE(loaded.load(path));
  EXPECT_EQ(loaded.getFrames().size(), 1u);
  // Equal feature counts show that loading restores the whole block, and the matcher must be
  // recreated from the stored name.
  EXPECT_EQ(loaded.getFeatures().size(), map_.getFeatures().size());
  EXPECT_TRUE(loaded.isLocalizable());
  EXPECT_NE(loaded.getMatcher(), nullptr);
}

}  // namespace
}  // namespace orvexAR
