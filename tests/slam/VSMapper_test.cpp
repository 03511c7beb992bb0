// SLAM mapper: the first keyframe's grid, the conditioning measure, the
// triangulation beside OpenCV, the ground plane and its frame, the
// synchronisation of an adjustment (outliers, released points), the
// two-view start on rendered table and floor views, description and the
// map file, and the depth statistics.

#include "slam/VSMapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "features/extract/KeypointGridExtractor.h"
#include "features/records/Feature.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/Homography.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/geometry/Plane.h"
#include "foundation/image/GrayImage.h"
#include "foundation/optim/Optimizer.h"
#include "slam/MemoryPool.h"
#include "slam/VSTracker.h"
#include "slam/records/Bundle.h"
#include "slam/records/Larva.h"
#include "slam/vxMap.h"
#include "tests/slam/MapperScene.h"
#include "tests/slam/TwoViewStart.h"
#include "tests/support/SyntheticScene.h"

namespace orvexAR {
namespace {

using test::VIEW_HEIGHT;
using test::VIEW_WIDTH;

// The clamp is needed because rounding can push the dot product of two unit vectors slightly past
// 1, where acos returns NaN and every EXPECT_LT on the angle would fail. The angle is signed by
// direction: opposite vectors give 180 degrees, not 0, so callers must orient both vectors first.
double degreesBetween(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  const double c = a.normalized().dot(b.normalized());
  return std::acos(std::max(-1.0, std::min(1.0, c))) * 180.0 / M_PI;
}

/// A mapper with a map and the views' camera, pools of the SLAM mode.
class VSMapperFixture : public ::testing::Test {
 protected:
  // The pools belong to a process-wide singleton, so they are sized here before any test allocates
  // a keyframe or point. The mapper gets its map and camera only after initialize succeeds.
  void SetUp() override {
    MemoryPool::getInstance()->setSize(3000, 150, 1000);
    test::setViewCamera(camera);
    ASSERT_TRUE(mapper.initialize());
    mapper.setMap(&map);
    mapper.setCamera(&camera);
  }
  // The mapper is stopped before anything is cleared, and cleared before the map, because its
  // queue, bundle and seeds hold pointers to the map's keyframes and points.
  void TearDown() override {
    mapper.stop();
    mapper.clear();
    map.clear();
  }
  /// A pool keyframe with a small pyramid and the pose, added to the map.
  Keyframe* addKeyframe(const SE3& pose) {
    Keyframe* k = MemoryPool::getInstance()->allocateKeyframe();
    k->allocate(64, 48);
    k->setPose(pose);
    map.addFrame(k);
    return k;
  }
  /// A pool point at the world position, added to the map.
  Mappoint* addPoint(const Eigen::Vector3f& position, Frame* source) {
    Mappoint* p = MemoryPool::getInstance()->allocateMappoint();
    p->position = position;
    p->sourceFrame = source;
    // Born in the source keyframe, or in the last one: young enough that the
    // clean-up asks for no observers.
    const Frame* born = source != nullptr ? source : (map.empty() ? nullptr : map.getFrames().back());
    // The isKeyframe check comes first because the static_cast would otherwise be invalid for a
    // plain Frame. With no source and an empty map, the id stays as the pool handed it out.
    if (born != nullptr && born->isKeyframe()) p->sourceKeyframeId = static_cast<const Keyframe*>(born)->getKeyframeId();
    p->initialised = true;
    // pointLevel holds the point's state. State 4 is what synchronize leaves on surviving points,
    // so these points start out as established ones.
    p->pointLevel = 4;
    map.addMappoint(p);
    return p;
  }
  Camera camera;
  vxMap map;
  VSMapper mapper;
};

// ---- first keyframe ---------------------------------------------------------

/// A black image with `n` bright squares, one per 16 x 16 cell.
cv::Mat squares(int width, int height, int n) {
  cv::Mat image(height, width, CV_8UC1, cv::Scalar(0));
  int placed = 0;
  // Only odd cells are used and the last cell is left out, so no two squares touch. A 320 x 240
  // image has 20 x 15 cells, which gives columns 1 to 17 and rows 1 to 13, or 63 squares at most.
  // A larger n silently draws fewer.
  for (int cy = 1; cy + 1 < height / 16 && placed < n; cy += 2) {
    for (int cx = 1; cx + 1 < width / 16 && placed < n; cx += 2) {
      // The 8 x 8 square sits 4 pixels inside its cell, so its corners never fall on a cell
      // border. The first one covers pixels 20 to 27 in both directions.
      cv::rectangle(image, cv::Rect(cx * 16 + 4, cy * 16 + 4, 8, 8), cv::Scalar(255), cv::FILLED);
      ++placed;
    }
  }
  return image;
}

TEST_F(VSMapperFixture, FirstKeyframeNeedsMoreThanTenKeypoints) {
  // Ten and eleven squares sit on the two sides of the limit. The refused frame comes first, so
  // the second pass also shows that a refusal leaves the mapper able to accept the next frame.
  for (const int n : {10, 11}) {
    SCOPED_TRACE(n);
    Frame frame;
    test::fillFrame(frame, squares(VIEW_WIDTH, VIEW_HEIGHT, n));
    frame.setFrameId(7);
    const bool accepted = mapper.processFirstKeyframe(&frame);
    EXPECT_EQ(accepted, n == 11);
    if (!accepted) {
      EXPECT_TRUE(map.empty());
      continue;
    }
    ASSERT_EQ(map.getFrames().size(), 1u);
    Keyframe* k = static_cast<Keyframe*>(map.getFrame(0));
    EXPECT_TRUE(k->isFixed());
    EXPECT_EQ(k->getFrameId(), 7);
    // A tolerance of zero demands the exact identity: the first keyframe defines the map's
    // coordinate frame, so nothing may be rounded here.
    EXPECT_TRUE(k->getPose().getMatrix().isIdentity(0.0f));
    ASSERT_EQ(map.getMappoints().size(), 11u);
    // One view gives no depth, so each point is placed at depth 1 along its ray. Its x then equals
    // the unit-plane x, and initialised stays false until a second view triangulates it.
    for (const Mappoint* p : map.getMappoints()) {
      EXPECT_EQ(p->sourceFrame, k);
      EXPECT_FLOAT_EQ(p->position.z(), 1.0f);
      EXPECT_FLOAT_EQ(p->position.x(), p->sourceUnitPlane.x());
      EXPECT_FLOAT_EQ(p->rightPoint.z(), 1.0f);
      EXPECT_FALSE(p->initialised);
    }
  }
}

TEST_F(VSMapperFixture, GridCellsCoverTheStandardLayer) {
  struct Case {
    int width, height, columns, rows;
  };
  // The second size shows that the cell count rounds up: 330 / 16 is 20.6 and gives 21 columns,
  // and 245 / 16 is 15.3 and gives 16 rows. Rounding to nearest would give 15 rows and leave the
  // bottom strip without a cell.
  for (const Case c : {Case{320, 240, 20, 15}, Case{330, 245, 21, 16}}) {
    SCOPED_TRACE(c.width);
    Frame frame;
    test::fillFrame(frame, squares(c.width, c.height, 40));
    // The expected counts hold only if the standard layer keeps the input's width, so this is
    // asserted before the grid is looked at.
    ASSERT_EQ(frame.getStandardLayer()->getWidth(), c.width);
    ASSERT_TRUE(mapper.processFirstKeyframe(&frame));
    EXPECT_EQ(mapper.getGridExtractor()->getColumns(), c.columns);
    EXPECT_EQ(mapper.getGridExtractor()->getRows(), c.rows);
  }
}

// ---- conditioning -------------------------------------------------------------

/// Eight points whose first Jacobian columns give the normal matrix
/// diag(d0, ..., d7).
std::vector<std::unique_ptr<Mappoint>> diagonalPoints(const std::vector<double>& d) {
  // Point i has the single entry sqrt(d[i]) in column i of its first row, so summing the products
  // of the rows puts d[i] at (i, i) and nothing off the diagonal. An entry of 50 is stored as
  // about 7.07. The list may hold at most eight values, one per column.
  std::vector<std::unique_ptr<Mappoint>> points;
  for (size_t i = 0; i < d.size(); ++i) {
    auto p = std::make_unique<Mappoint>();
    p->initialised = true;
    p->jacobian(0, static_cast<int>(i)) = static_cast<float>(std::sqrt(d[i]));
    p->jacobian(0, 9) = 1e3f;  // beyond the eight columns: not read
    points.push_back(std::move(p));
  }
  return points;
}

// The returned pointers do not own the points, so the vector of unique_ptr must outlive their use.
std::vector<Mappoint*> raw(const std::vector<std::unique_ptr<Mappoint>>& points) {
  std::vector<Mappoint*> out;
  for (const auto& p : points) out.push_back(p.get());
  return out;
}

TEST(VSMapperFlyable, PercentageOfThePivotRatio) {
  struct Case {
    std::vector<double> diagonal;
    float expected;
  };
  // The expected values fall on a line in the logarithm of the ratio between the largest and
  // smallest pivot, losing 40 per decade: 1e4 gives 100, 1e5 gives 60 and 10^6.5 gives 0. The
  // third case has a ratio of 1e8 and stays at 0 instead of going negative.
  const Case cases[] = {
      {{1e3, 50, 40, 30, 3, 2, 1, 0.1}, 100.0f},       // ratio 1e4
      {{1e4, 50, 40, 30, 3, 2, 1, 0.1}, 60.0f},        // ratio 1e5
      {{1e4, 50, 40, 30, 3, 2, 1, 1e-4}, 0.0f},        // D7 at the floor
      {{0.1, 1, 2, 3, 30, 40, 50, 1e3}, 100.0f},       // order of the input does not matter
  };
  for (const Case& c : cases) {
    auto points = diagonalPoints(c.diagonal);
    EXPECT_NEAR(VSMapper::calculateFlyablePercentage(raw(points)), c.expected, 1e-3f);
  }
  // Only reconstructed points count.
  auto points = diagonalPoints({1e3, 50, 40, 30, 3, 2, 1, 0.1});
  // Without this point nothing fills the eighth column, so the smallest pivot is zero. The result
  // must be 0, not a division by zero.
  points[7]->initialised = false;
  EXPECT_EQ(VSMapper::calculateFlyablePercentage(raw(points)), 0.0f);
  EXPECT_NEAR(VSMapper::flyablePercentageOfRatio(std::pow(10.0, 6.5)), 0.0f, 1e-4f);
}

// ---- triangulation --------------------------------------------------------------

TEST_F(VSMapperFixture, ReconstructMatchesOpenCVAndSkipsPointsBehind) {
  Keyframe* first = addKeyframe(SE3());
  // Two degrees of parallax at depth 2: a sideways step of 2 tan(2 deg).
  const float step = 2.0f * std::tan(2.0f * static_cast<float>(M_PI) / 180.0f);
  // The pose maps the first view's coordinates into the second, so the negative x translation
  // moves the second camera to the right. The small turn about y makes the result wrong if the
  // rotation is left out.
  const SE3 pose(SO3(Eigen::AngleAxisf(0.02f, Eigen::Vector3f::UnitY()).toRotationMatrix()),
                 Eigen::Vector3f(-step, 0.0f, 0.0f));
  std::mt19937 engine(3);
  std::uniform_real_distribution<float> spread(-0.5f, 0.5f);
  std::vector<Mappoint*> points;
  std::vector<Eigen::Vector3f> truth;
  // Both matrices start with no columns and grow by one per point, giving the 2 x N layout
  // cv::triangulatePoints reads. They hold unit-plane coordinates, so the projection matrices need
  // no intrinsics.
  cv::Mat x1(2, 0, CV_64F), x2(2, 0, CV_64F);
  for (int i = 0; i < 20; ++i) {
    const Eigen::Vector3f X(spread(engine), spread(engine), 2.0f + spread(engine));
    Mappoint* p = addPoint(Eigen::Vector3f::Zero(), first);
    // A point that is refined but not yet initialised has been found in the second view and still
    // waits for its depth, which is the input reconstruct works on.
    p->initialised = false;
    p->refined = true;
    p->sourceUnitPlane = X.head<2>() / X.z();
    float u = 0, v = 0;
    camera.project(u, v, pose, X);
    p->foundPosition = Eigen::Vector2f(u, v);
    float ux = 0, uy = 0;
    // The ray for OpenCV is taken back from the same float pixel that goes into foundPosition, so
    // both triangulations start from equally rounded input and can be compared tightly.
    camera.unproject(ux, uy, u, v);
    cv::Mat a = (cv::Mat_<double>(2, 1) << p->sourceUnitPlane.x(), p->sourceUnitPlane.y());
    cv::Mat b = (cv::Mat_<double>(2, 1) << ux, uy);
    cv::hconcat(x1, a, x1);
    cv::hconcat(x2, b, x2);
    points.push_back(p);
    truth.push_back(X);
  }
  // One point behind the first camera.
  Mappoint* behind = addPoint(Eigen::Vector3f::Zero(), first);
  behind->initialised = false;
  behind->refined = true;
  // Dividing by the negative depth gives the unit-plane point (-0.05, -0.05), an ordinary looking
  // ray. The two rays still meet, but behind the camera, so only the sign of the depth can reject
  // the point.
  const Eigen::Vector3f Xb(0.1f, 0.1f, -2.0f);
  behind->sourceUnitPlane = Xb.head<2>() / Xb.z();
  float ub = 0, vb = 0;
  camera.project(ub, vb, pose, Xb);
  behind->foundPosition = Eigen::Vector2f(ub, vb);
  points.push_back(behind);

  cv::Matx34d P1 = cv::Matx34d::eye();
  cv::Matx34d P2;
  const Eigen::Matrix4f M = pose.getMatrix();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) P2(r, c) = M(r, c);
  cv::Mat X4;
  cv::triangulatePoints(P1, P2, x1, x2, X4);

  // There are 21 points in the list, and the return value counts just the 20 that received a
  // position.
  EXPECT_EQ(mapper.reconstruct(pose, points), 20);
  EXPECT_FALSE(behind->initialised);
  for (int i = 0; i < 20; ++i) {
    // OpenCV returns homogeneous points, one per column, so the first three rows are divided by
    // the fourth before comparing.
    const Eigen::Vector3d cvX(X4.at<double>(0, i) / X4.at<double>(3, i), X4.at<double>(1, i) / X4.at<double>(3, i),
                              X4.at<double>(2, i) / X4.at<double>(3, i));
    const Eigen::Vector3d ours = points[static_cast<size_t>(i)]->position.cast<double>();
    EXPECT_TRUE(points[static_cast<size_t>(i)]->initialised);
    // The bound against OpenCV is relative and tight because both methods see the same pixels. The
    // bound against the truth is looser, since at about two degrees of parallax a tiny pixel
    // rounding already shifts the depth.
    EXPECT_LT((ours - cvX).norm() / cvX.norm(), 1e-4) << i;
    EXPECT_LT((ours - truth[static_cast<size_t>(i)].cast<double>()).norm(), 1e-2) << i;
  }
}

// ---- ground plane -----------------------------------------------------------------

class VSMapperPlane : public VSMapperFixture {
 protected:
  // Members are spread over a square of two units a side about the origin. Clutter is lifted 0.3
  // to 1.3 along the normal, always to the same side, so it stays clearly off the plane. The
  // normal need not have unit length, the seed is fixed so that runs repeat, and the map must
  // already hold a frame to serve as source.
  void fill(const Eigen::Vector3f& origin, const Eigen::Vector3f& normal, int members, int clutter) {
    std::mt19937 engine(11);
    std::uniform_real_distribution<float> spread(-1.0f, 1.0f);
    const Eigen::Vector3f n = normal.normalized();
    const Eigen::Vector3f u = n.unitOrthogonal();
    const Eigen::Vector3f v = n.cross(u);
    Frame* source = map.getFrame(0);
    for (int i = 0; i < members; ++i) addPoint(origin + spread(engine) * u + spread(engine) * v, source);
    for (int i = 0; i < clutter; ++i) {
      addPoint(origin + spread(engine) * u + spread(engine) * v + (0.3f + std::fabs(spread(engine))) * n, source);
    }
  }
};

TEST_F(VSMapperPlane, GroundPlaneFrameScaleAndConvertPose) {
  struct Case {
    const char* name;
    float rollDegrees;
  };
  for (const Case c : {Case{"level", 0.0f}, Case{"rolled", 30.0f}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty map, so the frame and scale read below come from this case's
    // points.
    map.clear();
    // The camera looks along +z at a plane tilted 20 degrees about x, at
    // depth 1.5, rolled about its axis.
    const Eigen::Matrix3f roll = Eigen::AngleAxisf(c.rollDegrees * static_cast<float>(M_PI) / 180.0f,
                                                   Eigen::Vector3f::UnitZ())
                                     .toRotationMatrix();
    addKeyframe(SE3());
    addKeyframe(SE3(SO3(roll), Eigen::Vector3f(0.1f, 0.0f, 0.0f)));
    // The checks below take the x axis from the camera but the viewing direction and distance from
    // the last keyframe, so the two poses must agree.
    camera.setPose(map.getFrames().back()->getPose());
    // Turning (0, 0, -1) by 20 degrees about x gives about (0, 0.34, -0.94), which points back
    // towards the camera. The plane frame's z must look along the view instead, so it is compared
    // with the negated normal.
    const Eigen::Vector3f normal =
        Eigen::AngleAxisf(20.0f * static_cast<float>(M_PI) / 180.0f, Eigen::Vector3f::UnitX()) * Eigen::Vector3f(0, 0, -1);
    fill(Eigen::Vector3f(0.0f, 0.0f, 1.5f), normal, 200, 40);
    mapper.setCoordinate(0.01f);

    const SE3 frame = map.getConvertPose();
    const Eigen::Matrix3f R = frame.getRotation().getMatrix();
    const Eigen::Vector3f z = R.col(2);
    // z on the normal, turned to the camera's viewing side.
    EXPECT_LT(degreesBetween(z.cast<double>(), (-normal).cast<double>()), 1.0);
    // The pose maps world to camera, so the third column of the inverse rotation is the camera's
    // optical axis in world coordinates.
    const Eigen::Vector3f viewing = map.getFrames().back()->getPose().inverse().getRotation().getMatrix().col(2);
    EXPECT_GE(z.dot(viewing), 0.0f);
    // x in the plane, the frame orthonormal and right-handed.
    EXPECT_LT(std::fabs(R.col(0).dot(z)), 1e-5f);
    EXPECT_NEAR((R.transpose() * R - Eigen::Matrix3f::Identity()).norm(), 0.0f, 1e-5f);
    // A mirrored frame also passes the orthonormality check, with determinant -1, so the sign is
    // tested separately.
    EXPECT_NEAR(R.determinant(), 1.0f, 1e-5f);
    // x follows the camera's x axis projected onto the plane.
    const Eigen::Vector3f camX = camera.getPose().getRotation().getMatrix().transpose().col(0);
    const Eigen::Vector3f expectedX = (camX - camX.dot(z) * z).normalized();
    EXPECT_LT(degreesBetween(R.col(0).cast<double>(), expectedX.cast<double>()), 0.5);
    // The origin on the plane, at distance 1 in map units from the camera.
    EXPECT_NEAR((frame.getTranslation() - Eigen::Vector3f(0, 0, 1.5f)).dot(normal), 0.0f, 2e-3f);
    // P takes plane coordinates to the camera, so its translation is the plane's origin as the
    // camera sees it. An origin 1.6 away must give a scale of 0.625.
    const SE3 P = map.getFrames().back()->getPose() * frame;
    EXPECT_NEAR(P.getTranslation().norm() * map.getScale(), 1.0f, 1e-5f);
  }
}

TEST_F(VSMapperPlane, NoPlaneWithoutMoreThanSixtyMembers) {
  struct Case {
    int members;
    int clutter;
  };
  // Sixty members are one short of the smallest accepted count, and the 30 clutter points must not
  // be taken to make up the difference. Two points cannot span a plane, and the last case covers a
  // map without points.
  for (const Case c : {Case{60, 30}, Case{2, 0}, Case{0, 0}}) {
    SCOPED_TRACE(c.members);
    map.clear();
    // The scale is set to a known value for each case, because the check below proves that
    // setCoordinate left it alone.
    map.setScale(1.0f);
    addKeyframe(SE3());
    camera.setPose(SE3());
    fill(Eigen::Vector3f(0, 0, 2), Eigen::Vector3f(0, 0, -1), c.members, c.clutter);
    mapper.setCoordinate(0.01f);
    EXPECT_FALSE(map.isPoseConverted());
    EXPECT_EQ(map.getScale(), 1.0f);
  }
}

TEST_F(VSMapperPlane, PlaneOriginAtTheCameraSetsNoScale) {
  addKeyframe(SE3());
  camera.setPose(SE3());
  // A plane through the camera centre, members spread symmetrically so
  // their mean is the centre.
  Frame* source = map.getFrame(0);
  // The grid gives 17 x 9 - 1 = 152 members, well over the minimum, so the refusal comes from the
  // origin's distance and not from the count. At distance zero no scale can bring the origin to
  // distance 1.
  for (int i = -8; i <= 8; ++i) {
    for (int j = -4; j <= 4; ++j) {
      if (i == 0 && j == 0) continue;
      addPoint(Eigen::Vector3f(0.1f * static_cast<float>(i), 0.0f, 0.1f * static_cast<float>(j)), source);
    }
  }
  mapper.setCoordinate(0.01f);
  EXPECT_EQ(map.getScale(), 1.0f);
  EXPECT_FALSE(map.isPoseConverted());
}

TEST_F(VSMapperPlane, FurtherPlaneAndItsMemberFilter) {
  addKeyframe(SE3());
  camera.setPose(SE3());
  fill(Eigen::Vector3f(0, 0, 2), Eigen::Vector3f(0, 0, -1), 80, 10);
  mapper.findPlanes();
  ASSERT_EQ(map.getPlanes().size(), 1u);
  Plane* plane = map.getPlanes()[0];
  EXPECT_EQ(plane->planeId, 1);
  EXPECT_GE(plane->memberPoints.size(), 80u);
  for (const Mappoint* p : plane->memberPoints) EXPECT_EQ(p->planeId, 1);
  // A second call leaves a map with a plane alone.
  mapper.findPlanes();
  EXPECT_EQ(map.getPlanes().size(), 1u);

  // Four different members are picked before the filter runs, since erasing from the set would
  // invalidate iterators to the erased entries.
  auto it = plane->memberPoints.begin();
  Mappoint* other = *it++;
  Mappoint* removed = *it++;
  Mappoint* excluded = *it++;
  Mappoint* far = *it++;
  // Each of the four points breaks a different condition: it belongs to another plane, is in state
  // 0, has a negative validity, or lies far away. The plane is z = 2, so moving the last one along
  // x keeps it on the plane, and it can be dropped only for its distance.
  other->planeId = 2;
  removed->pointLevel = 0;
  excluded->validity = -1;
  far->position.x() = 101.0f;
  const size_t before = plane->memberPoints.size();
  mapper.filterPointsOnPlane(plane);
  EXPECT_EQ(plane->memberPoints.size(), before - 4);
  for (const Mappoint* p : {other, removed, excluded, far}) EXPECT_EQ(plane->memberPoints.count(const_cast<Mappoint*>(p)), 0u);
}

// ---- synchronisation ------------------------------------------------------------------

TEST_F(VSMapperFixture, SynchronizeRemovesPointsLeftWithTooFewObservations) {
  // Four keyframes; point A is seen by three of them, B by all four.
  std::vector<Keyframe*> keyframes;
  for (int i = 0; i < 4; ++i) {
    keyframes.push_back(addKeyframe(SE3(SO3(), Eigen::Vector3f(0.1f * static_cast<float>(i), 0, 0))));
  }
  // The first keyframe is held fixed as the reference of the adjustment, and its pose is not among
  // the values changed below.
  keyframes[0]->setFixed(true);
  Mappoint* a = addPoint(Eigen::Vector3f(0.1f, 0.0f, 2.0f), keyframes[0]);
  Mappoint* b = addPoint(Eigen::Vector3f(-0.1f, 0.0f, 2.0f), keyframes[0]);
  for (int i = 0; i < 4; ++i) {
    if (i < 3) keyframes[size_t(i)]->addMeasurement(a, Measurement(100, 100, a, keyframes[size_t(i)]));
    keyframes[size_t(i)]->addMeasurement(b, Measurement(120, 100, b, keyframes[size_t(i)]));
  }
  Bundle& bundle = *mapper.getBundle();
  // The bundle is built from the measurements, so they must be added first. Its indices follow the
  // order of the arguments: camera i is keyframes[i], point 0 is A and point 1 is B.
  ASSERT_TRUE(bundle.setData(keyframes, {a, b}));
  // The result is written by hand instead of running the optimizer. Each value differs from the
  // map's, so the checks below can tell whether it was copied back.
  bundle.points[0].position = Eigen::Vector3f(0.2f, 0.0f, 2.0f);
  bundle.points[1].position = Eigen::Vector3f(-0.2f, 0.0f, 2.0f);
  bundle.cameras[1].pose = SE3(SO3(), Eigen::Vector3f(0.5f, 0, 0));
  // Dropping the third keyframe's observations leaves A with two of its three, and it must go. B
  // keeps three of its four and stays.
  for (BundleMea& m : bundle.measurements) m.outlier = m.cameraIndex == 2;
  bundle.resultPending = true;

  mapper.synchronize();
  EXPECT_FALSE(bundle.resultPending);
  EXPECT_TRUE(bundle.measurements.empty());
  // A went out of use and out of every keyframe; the clean-up returned it.
  for (Keyframe* k : keyframes) EXPECT_EQ(k->getMeasurements().count(a), 0u);
  // The removed point has gone back to the pool, so it is looked up by address only and never
  // read.
  EXPECT_EQ(std::count(map.getMappoints().begin(), map.getMappoints().end(), a), 0);
  // B stays, moved, with its offset points, not related (four keyframes).
  ASSERT_EQ(std::count(map.getMappoints().begin(), map.getMappoints().end(), b), 1);
  EXPECT_TRUE(b->position.isApprox(Eigen::Vector3f(-0.2f, 0.0f, 2.0f)));
  EXPECT_TRUE(b->optimised);
  EXPECT_EQ(b->pointLevel, 4);
  EXPECT_TRUE(map.getRelations().empty());
  EXPECT_NEAR(b->rightPoint.z(), 2.0f, 1e-5f);
  EXPECT_TRUE(keyframes[1]->getPose().getTranslation().isApprox(Eigen::Vector3f(0.5f, 0, 0)));
  // A pending-free synchronisation changes nothing.
  const Eigen::Vector3f kept = b->position;
  // With resultPending cleared, the call must return without touching the map even though the
  // bundle still exists.
  mapper.synchronize();
  EXPECT_EQ(b->position, kept);
}

TEST_F(VSMapperFixture, SynchronizeKeepsOffsetsOfAPointWithoutSourceKeyframe) {
  std::vector<Keyframe*> keyframes = {addKeyframe(SE3()), addKeyframe(SE3(SO3(), Eigen::Vector3f(0.1f, 0, 0)))};
  keyframes[0]->setFixed(true);
  Mappoint* p = addPoint(Eigen::Vector3f(0, 0, 2), nullptr);
  // The value 7 is a marker that no computation here would produce. Without a source keyframe the
  // offset points cannot be derived again, so they must survive while the position is updated.
  p->rightPoint = Eigen::Vector3f(7, 7, 7);
  for (Keyframe* k : keyframes) k->addMeasurement(p, Measurement(160, 120, p, k));
  Bundle& bundle = *mapper.getBundle();
  ASSERT_TRUE(bundle.setData(keyframes, {p}));
  bundle.points[0].position = Eigen::Vector3f(0, 0, 2.5f);
  bundle.resultPending = true;
  mapper.synchronize();
  EXPECT_EQ(p->position.z(), 2.5f);
  EXPECT_EQ(p->rightPoint, Eigen::Vector3f(7, 7, 7));
  // Two keyframes: state 4, related to both.
  EXPECT_EQ(p->pointLevel, 4);
  // Both keyframes are related to the point here, whereas the point seen from four keyframes in
  // the previous test gets no relation.
  EXPECT_EQ(map.getRelationOfMappoint(p).size(), 2u);
}

// ---- depth statistics ------------------------------------------------------------------

TEST(VSTrackerDepth, MedianAndMinimumOfTheInliersInFront) {
  std::vector<std::unique_ptr<Mappoint>> owned;
  // The raw pointer handed out stays valid while the vector grows, because only the unique_ptr
  // moves and not the point it owns.
  auto make = [&](float z, bool inlier) {
    owned.push_back(std::make_unique<Mappoint>());
    owned.back()->cameraPosition = Eigen::Vector3f(0, 0, z);
    owned.back()->inlier = inlier;
    return owned.back().get();
  };
  // Each rejected value would spoil a result if counted: the outlier at 0.5 would become the
  // minimum, as would 1e-7 and -1, and NaN would break the ordering. That leaves 3, 1, 2 and 4,
  // and 4 / 2 picks index 2 of the sorted depths.
  std::vector<Mappoint*> points = {make(3, true), make(1, true), make(0.5f, false), make(2, true),
                                   make(1e-7f, true), make(-1, true), make(4, true),
                                   make(std::numeric_limits<float>::quiet_NaN(), true)};
  float median = -1, minimum = -1;
  ASSERT_TRUE(VSTracker::calculateDepthStatistics(median, minimum, points));
  EXPECT_EQ(median, 3.0f);  // of 1, 2, 3, 4 the element at index 2
  EXPECT_EQ(minimum, 1.0f);
  // An outlier, a depth of almost zero and a negative depth leave nothing to measure. The call
  // must return false and keep its outputs, which the -1 set beforehand makes visible.
  std::vector<Mappoint*> none = {points[2], points[4], points[5]};
  median = minimum = -1;
  EXPECT_FALSE(VSTracker::calculateDepthStatistics(median, minimum, none));
  EXPECT_EQ(median, -1.0f);
  EXPECT_EQ(minimum, -1.0f);
}

// ---- the two-view start on rendered views -------------------------------------------------

class VSMapperStart : public VSMapperFixture {
 protected:
  // A null frame means the start was refused. The frame is kept in the fixture so that tests can
  // follow it through a later synchronize.
  bool runStart(const test::StartCase& c, test::ScenePose& firstPose, test::ScenePose& secondPose) {
    completedFrame = test::runTwoViewStart(mapper, map, camera, c, views, firstPose, secondPose);
    return completedFrame != nullptr;
  }
  test::StartViews views;
  Frame* completedFrame = nullptr;
};

using test::START_CASES;
using test::StartCase;

TEST_F(VSMapperStart, RenderedViewsGiveTheMotionAndTheGroundPlane) {
  for (const StartCase& c : START_CASES) {
    SCOPED_TRACE(c.name);
    mapper.clear();
    map.clear();
    test::ScenePose firstPose, secondPose;
    ASSERT_TRUE(runStart(c, firstPose, secondPose)) << "flyable " << mapper.getFlyablePercentage();
    EXPECT_GE(mapper.getFlyablePercentage(), VSMapper::FLYABLE_READY);
    EXPECT_EQ(map.getInitializingProgress(), mapper.getFlyablePercentage());
    ASSERT_EQ(map.getFrames().size(), 2u);

    // The decomposed motion against the truth.
    const SE3 decomposed = completedFrame->getPose();
    // With x = R X + t in each view, eliminating X gives R21 = R2 R1^T and t21 = t2 - R21 t1, the
    // motion from the first view to the second.
    const Eigen::Matrix3d R21 = secondPose.R * firstPose.R.transpose();
    const Eigen::Vector3d t21 = secondPose.t - R21 * firstPose.t;
    const Eigen::Matrix3d dR = decomposed.getRotation().getMatrix().cast<double>() * R21.transpose();
    EXPECT_LT(Eigen::AngleAxisd(dR).angle() * 180.0 / M_PI, 0.5);
    // Two views do not fix the length of the translation, so only its direction is compared.
    EXPECT_LT(degreesBetween(decomposed.getTranslation().cast<double>(), t21), 2.0);

    // The ground plane: z on the true normal (turned to the viewing side), x
    // in the plane, and distance times scale 1.
    const Eigen::Matrix3d R = map.getConvertPose().getRotation().getMatrix().cast<double>();
    // The first keyframe has the identity pose, so map coordinates are the first camera's, and the
    // scene's up direction is rotated into them before comparing.
    const Eigen::Vector3d up = firstPose.R * Eigen::Vector3d::UnitZ();
    EXPECT_LT(degreesBetween(R.col(2), -up), 1.0);
    EXPECT_LT(std::fabs(R.col(0).dot(R.col(2))), 1e-5);
    const SE3 P = map.getFrame(1)->getPose() * map.getConvertPose();
    EXPECT_NEAR(P.getTranslation().norm() * map.getScale(), 1.0f, 1e-4f);
    EXPECT_TRUE(camera.getPose().getMatrix().isApprox(map.getFrame(1)->getPose().getMatrix()));

    // The adjustment waits; the thread's queue holds the second keyframe.
    EXPECT_TRUE(mapper.getBundle()->resultPending);
    ASSERT_EQ(mapper.getWaitingFrames().size(), 1u);
    EXPECT_EQ(mapper.getWaitingFrames()[0], map.getFrame(1));
    EXPECT_EQ(mapper.getKeptFrame(), completedFrame);

    // Untriangulated points left use; synchronize moves the rest to state 4.
    mapper.synchronize();
    EXPECT_FALSE(mapper.getBundle()->resultPending);
    for (const Mappoint* p : map.getMappoints()) {
      EXPECT_EQ(p->pointLevel, 4);
      EXPECT_TRUE(p->optimised);
    }
    EXPECT_TRUE(map.verifyMeasurements());
    EXPECT_TRUE(map.verifyRelation());
    // The tracker's frame must not keep a measurement of a point that has left the map, since that
    // pointer would refer to an object already returned to the pool.
    for (const auto& entry : completedFrame->getMeasurements()) {
      EXPECT_EQ(std::count(map.getMappoints().begin(), map.getMappoints().end(), entry.first), 1);
    }
  }
}

// Our adjustment of the start against Ceres on the same observations and
// start (Tukey's loss at our final cut-off, the same ten iterations),
// compared by our robust cost.
TEST_F(VSMapperStart, AdjustedStartCostIsWithinTwoPercentOfCeres) {
  test::ScenePose firstPose, secondPose;
  ASSERT_TRUE(runStart(START_CASES[0], firstPose, secondPose));
  Bundle& bundle = *mapper.getBundle();
  ASSERT_TRUE(bundle.resultPending);
  // The start: the keyframes' and points' values the adjustment was built
  // from (the map holds them until the synchronisation).
  test::SyntheticScene problem;
  const test::PinholeIntrinsics K = test::viewOptions().resolvedIntrinsics();
  problem.K = K;
  problem.width = VIEW_WIDTH;
  problem.height = VIEW_HEIGHT;
  std::vector<test::ScenePose> start;
  // The starting poses come from the keyframes because bundle.cameras already holds the adjusted
  // ones. The order must be kept, as the measurements refer to cameras and points by index.
  for (Keyframe* k : bundle.keyframes) start.push_back(test::toScenePose(k->getPose()));
  std::vector<Eigen::Vector3d> startPoints;
  for (Mappoint* p : bundle.mappoints) startPoints.push_back(p->position.cast<double>());
  for (const BundleMea& m : bundle.measurements) {
    test::SceneObservation o;
    o.camera = m.cameraIndex;
    o.point = m.pointIndex;
    o.pixel = m.observation.cast<double>();
    problem.observations.push_back(o);
  }
  problem.cameras = start;
  problem.points = startPoints;

  std::vector<test::ScenePose> ours;
  for (const BundleCamera& c : bundle.cameras) ours.push_back(test::toScenePose(c.pose));
  std::vector<Eigen::Vector3d> ourPoints;
  for (const BundlePoint& p : bundle.points) ourPoints.push_back(p.position.cast<double>());

  // The squared errors are brought up to date before they are read, as the cut-off is estimated
  // from the inliers' errors.
  Optimizer::projectAndCalculateError(&bundle);
  std::vector<float> e;
  for (const BundleMea& m : bundle.measurements) {
    if (!m.outlier) e.push_back(m.squaredError);
  }
  const float c2 = std::min(Optimizer::calculateSigmaSquared(WEIGHT_SMALL_SAMPLE, e), bundle.maxSigmaSq);
  // A cut-off of zero would give Ceres a loss of zero width and make the comparison meaningless.
  ASSERT_GT(c2, 0.0f);
  test::CeresBundleOptions options;
  // c2 is in squared pixels while the Tukey scale is in pixels, hence the root: a c2 of 9 becomes
  // a scale of 3.
  options.tukeyScale = std::sqrt(static_cast<double>(c2));
  // The same budget as ours: the bundle's ten iterations.
  options.maxIterations = bundle.maxIteration;
  // Holding the first camera matches the fixed first keyframe, so neither solver can drift by
  // moving the whole scene.
  options.fixed = {true};
  const test::CeresBundleResult ceres = test::solveBundleWithCeres(problem, start, startPoints, options);

  // Both solutions are scored by the same function with the same cut-off, since costs under
  // different cut-offs cannot be compared. Only the trial values are overwritten, and each call
  // sets them all, so the order of the calls does not matter.
  auto cost = [&](const std::vector<test::ScenePose>& cameras, const std::vector<Eigen::Vector3d>& points) {
    for (size_t c = 0; c < cameras.size(); ++c) bundle.cameras[c].trialPose = test::toSE3(cameras[c]);
    for (size_t j = 0; j < points.size(); ++j) bundle.points[j].trialPosition = points[j].cast<float>();
    return Optimizer::calculateNewError(&bundle, c2);
  };
  const float ourCost = cost(ours, ourPoints);
  const float ceresCost = cost(ceres.cameras, ceres.points);
  EXPECT_LE(ourCost, cost(start, startPoints));
  EXPECT_LE(ourCost, 1.02f * ceresCost) << "ours " << ourCost << " ceres " << ceresCost;
}

TEST_F(VSMapperStart, OutliersOfTheStartLeaveTheTrackersFrame) {
  test::ScenePose firstPose, secondPose;
  ASSERT_TRUE(runStart(START_CASES[0], firstPose, secondPose));
  Bundle& bundle = *mapper.getBundle();
  ASSERT_TRUE(bundle.resultPending);
  // Mark the observations of three points as outliers in the second view.
  std::vector<Mappoint*> marked;
  for (BundleMea& m : bundle.measurements) {
    // Index 1 is the second view. Of its observations the first three are taken, each belonging to
    // a different point, and every such point is left with a single view.
    if (m.cameraIndex != 1 || marked.size() >= 3) continue;
    m.outlier = true;
    marked.push_back(bundle.mappoints[size_t(m.pointIndex)]);
  }
  ASSERT_EQ(marked.size(), 3u);
  // Without this check the test could pass for points the tracker's frame had never measured.
  for (Mappoint* p : marked) ASSERT_EQ(completedFrame->getMeasurements().count(p), 1u);
  mapper.synchronize();
  for (Mappoint* p : marked) {
    EXPECT_EQ(completedFrame->getMeasurements().count(p), 0u);
    for (Frame* k : map.getFrames()) EXPECT_EQ(k->getMeasurements().count(p), 0u);
    EXPECT_EQ(std::count(map.getMappoints().begin(), map.getMappoints().end(), p), 0);
  }
  // Once the result is applied, the mapper lets go of the frame it had kept for the update.
  EXPECT_EQ(mapper.getKeptFrame(), nullptr);
}

TEST_F(VSMapperStart, LowConditioningRefusesAndLeavesTheFirstKeyframe) {
  // A step too short for 99.9 on the first frames: each refusal leaves one
  // keyframe, no measurements in it and the reconstructed flags clear.
  StartCase c = START_CASES[0];
  c.step = Eigen::Vector3d(0.0, 0.004, 0.0);
  test::ScenePose firstPose, secondPose;
  // The free count is taken before the start so that a keyframe lent for a refused attempt and not
  // returned shows up as a difference.
  const int freeBefore = MemoryPool::getInstance()->getRemainKeyframeCount();
  EXPECT_FALSE(runStart(c, firstPose, secondPose));
  // Only the first keyframe is lent.
  EXPECT_EQ(MemoryPool::getInstance()->getRemainKeyframeCount(), freeBefore - 1);
  EXPECT_LT(mapper.getFlyablePercentage(), VSMapper::FLYABLE_READY);
  ASSERT_EQ(map.getFrames().size(), 1u);
  EXPECT_TRUE(map.getFrame(0)->getMeasurements().empty());
  for (const Mappoint* p : map.getMappoints()) EXPECT_FALSE(p->initialised);
  EXPECT_FALSE(mapper.getBundle()->resultPending);
  EXPECT_TRUE(mapper.getWaitingFrames().empty());
}

TEST_F(VSMapperStart, StepWaitsForTheResultThenSeedsAndDescribes) {
  test::ScenePose firstPose, secondPose;
  ASSERT_TRUE(runStart(START_CASES[0], firstPose, secondPose));
  Keyframe* second = static_cast<Keyframe*>(map.getFrame(1));
  // The counter is read before any step, so the later check shows that the waiting step did not
  // count and the one after synchronize did.
  const int counter = mapper.getKeyframeCounter();
  // The pending result holds the step: the keyframe stays queued.
  VSMapper::process(&mapper);
  ASSERT_EQ(mapper.getWaitingFrames().size(), 1u);
  mapper.synchronize();
  VSMapper::process(&mapper);
  EXPECT_TRUE(mapper.getWaitingFrames().empty());
  const int seeds = mapper.getLarvaCount();
  EXPECT_GT(seeds, 0);
  EXPECT_EQ(mapper.getKeyframeCounter(), counter + 1);
  for (const Larva* l : mapper.getLarvas()) {
    EXPECT_FALSE(l->emergency);
    EXPECT_FALSE(l->point->isEdge);
    EXPECT_EQ(l->point->sourceFrame, second);
  }
  // Every measured cell of the keyframe is masked: no seed within a cell of
  // a measurement.
  for (const Larva* l : mapper.getLarvas()) {
    for (const auto& entry : second->getMeasurements()) {
      const Eigen::Vector2f d = l->point->sourcePixel - Eigen::Vector2f(entry.second.u, entry.second.v);
      // The seed's pixel is truncated to its cell while the measurement is rounded first, so a u
      // of 31.6 becomes 32 and falls in cell 2, not 1. A seed is wrong only if both column and row
      // agree.
      const bool sameCell = static_cast<int>(l->point->sourcePixel.x()) / 16 == MathUtil::round(entry.second.u) / 16 &&
                            static_cast<int>(l->point->sourcePixel.y()) / 16 == MathUtil::round(entry.second.v) / 16;
      EXPECT_FALSE(sameCell) << d.transpose();
    }
  }

  // A describe request suppresses seeding; the next step describes.
  mapper.describe();
  EXPECT_FALSE(mapper.isDescriptionDone());
  // While the description is still due, this call must return without seeding, so the count stays
  // at the earlier value.
  mapper.addNewLarvas(second);
  EXPECT_EQ(mapper.getLarvaCount(), seeds);
  VSMapper::process(&mapper);
  EXPECT_TRUE(mapper.isDescriptionDone());
  EXPECT_TRUE(map.isLocalizable());
  EXPECT_FALSE(mapper.isBusy());

  // Removing the keyframe's seeds returns them at once.
  const int freeSeeds = MemoryPool::getInstance()->getRemainLarvaCount();
  mapper.removeLarvasFromKeyframe(second);
  EXPECT_EQ(mapper.getLarvaCount(), 0);
  EXPECT_EQ(MemoryPool::getInstance()->getRemainLarvaCount(), freeSeeds + seeds);
}

// ---- description and the map file -------------------------------------------------------

TEST_F(VSMapperFixture, WriteMapRefusesAnEmptyMap) {
  // A file left by an earlier run would make the check that nothing was written fail, so it is
  // deleted first.
  const std::string path = ::testing::TempDir() + "vsmapper_empty.map";
  std::remove(path.c_str());
  EXPECT_FALSE(mapper.writeMap(path));
  EXPECT_FALSE(map.isLocalizable());
  EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
}

TEST_F(VSMapperStart, GrownMapIsDescribedWrittenAndReadBack) {
  test::ScenePose firstPose, secondPose;
  ASSERT_TRUE(runStart(START_CASES[0], firstPose, secondPose));
  // The adjusted poses and points must reach the map before it is written, otherwise the file
  // would hold the values from before the adjustment.
  mapper.synchronize();
  const std::string path = ::testing::TempDir() + "vsmapper_grown.map";
  // No describe call comes before this one, so writeMap has to build the features and the matcher
  // itself.
  ASSERT_TRUE(mapper.writeMap(path));
  EXPECT_TRUE(map.isLocalizable());
  ASSERT_NE(map.getMatcher(), nullptr);
  // Features only on levels the keyframes have.
  for (const Feature* f : map.getFeatures()) {
    EXPECT_LT(static_cast<int>(f->level), map.getFrame(0)->getLayerCount());
  }
  size_t observations = 0;
  for (const Frame* k : map.getFrames()) observations += k->getMeasurements().size();

  vxMap loaded;
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(loaded.load(file));
  std::fclose(file);
  EXPECT_EQ(loaded.getFrames().size(), 2u);
  const size_t M = loaded.getMappoints().size();
  size_t loadedObservations = 0;
  for (const Frame* k : loaded.getFrames()) loadedObservations += k->getMeasurements().size();
  EXPECT_GT(M, 0u);
  // A loaded point needs at least one observation, so there cannot be more points than
  // observations. Reading back may lose observations, but it must neither add any nor change the
  // number of points.
  EXPECT_LE(M, loadedObservations);
  EXPECT_LE(loadedObservations, observations);
  EXPECT_EQ(M, map.getMappoints().size());
  loaded.clear();
  std::remove(path.c_str());
}

}  // namespace
}  // namespace orvexAR
