// The calibration board's mean pose and tracking area on hand-made board
// poses: the one-marker and two-marker means, averaging about one axis,
// the rotation test, markers outside the board, the tracking-area figure
// and the ray-triangle test against an independent reference.

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "markers/CalibrationData.h"
#include "markers/MarkerLogic.h"

namespace orvexAR {
namespace {

constexpr float kDegree = static_cast<float>(M_PI / 180.0);

Eigen::Matrix4f poseOf(const Eigen::Matrix3f& R, const Eigen::Vector3f& t) {
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  m.topLeftCorner<3, 3>() = R;
  m.topRightCorner<3, 1>() = t;
  return m;
}

/// A marker trackable as normal tracking publishes it, with the board pose
/// `board` for marker `id`: the marker pose is the board pose shifted to
/// the marker's board centre.
Trackable boardMarker(int id, const Eigen::Matrix4f& board) {
  Eigen::Matrix4f shift = Eigen::Matrix4f::Identity();
  if (id >= 0 && id < CalibrationData::MARKER_COUNT) {
    shift(0, 3) = CalibrationData::getInstance().positions[static_cast<size_t>(id)][0];
    shift(1, 3) = CalibrationData::getInstance().positions[static_cast<size_t>(id)][1];
  }
  const Eigen::Matrix4f pose = board * shift;
  Trackable t;
  t.setType("marker");
  t.setName(std::to_string(id));
  t.setId(std::to_string(id));
  t.setPose(pose.data());
  t.setSize(0.05f, 0.05f);
  return t;
}

Eigen::Matrix4f poseOf(const Trackable& t) { return Eigen::Map<const Eigen::Matrix4f>(t.getPose()); }

Eigen::Matrix3f aboutAxis(const Eigen::Vector3f& axis, float degrees) {
  return Eigen::AngleAxisf(degrees * kDegree, axis.normalized()).toRotationMatrix();
}

TEST(MarkerLogicBoard, OneMarkerGivesItsBoardPose) {
  MarkerLogic logic;
  Trackable six;
  six.setType("marker");
  six.setName("6");
  six.setId("6");
  const Eigen::Matrix4f pose = poseOf(Eigen::Matrix3f::Identity(), Eigen::Vector3f(0.1f, 0, 0.5f));
  six.setPose(pose.data());
  six.setSize(0.05f, 0.05f);
  std::vector<Trackable> list = {six};
  logic.calculatingMeanPoseUseQuaternion(list);
  ASSERT_EQ(list.size(), 1u);
  const Trackable& c = list[0];
  EXPECT_STREQ(c.getId(), "-1");
  EXPECT_STREQ(c.getName(), "calibration");
  EXPECT_EQ(c.getType(), "marker");
  EXPECT_EQ(c.getWidth(), 1.0f);
  EXPECT_EQ(c.getHeight(), 1.0f);
  EXPECT_TRUE(poseOf(c).isApprox(poseOf(Eigen::Matrix3f::Identity(), Eigen::Vector3f(0.06f, 0, 0.5f)), 1e-6f));
}

TEST(MarkerLogicBoard, MeanOfAgreeingAndOfTurnedBoardPoses) {
  MarkerLogic logic;
  const Eigen::Matrix4f board = poseOf(aboutAxis({1, 2, 3}, 40), Eigen::Vector3f(0.02f, -0.01f, 0.4f));
  std::vector<Trackable> list = {boardMarker(1, board), boardMarker(10, board)};
  logic.calculatingMeanPoseUseQuaternion(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(poseOf(list[0]).isApprox(board, 1e-5f));

  const Eigen::Vector3f t(0, 0, 0.5f);
  list = {boardMarker(0, poseOf(Eigen::Matrix3f::Identity(), t)), boardMarker(5, poseOf(aboutAxis({0, 0, 1}, 90), t))};
  logic.calculatingMeanPoseUseQuaternion(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(poseOf(list[0]).isApprox(poseOf(aboutAxis({0, 0, 1}, 45), t), 1e-5f));
}

// Rotations about one axis within 180 degrees of each other: the running
// slerp gives the rotation by their mean angle, exactly. 170 and -170
// degrees take the short way round, through 180.
TEST(MarkerLogicBoard, RunningSlerpAboutOneAxis) {
  struct Case {
    Eigen::Vector3f axis;
    std::vector<float> degrees;
    float mean;
  };
  const Case cases[] = {
      {{0, 0, 1}, {10, 50, 100}, 160.0f / 3},
      {{1, 0, 0}, {-60, 0, 30, 90}, 15},
      {{1, -1, 2}, {-80, 80, 20, -40, 5}, -3},
      {{0, 1, 0}, {170, -170}, 180},
  };
  MarkerLogic logic;
  const Eigen::Vector3f t(0.01f, 0.02f, 0.6f);
  for (const Case& c : cases) {
    std::vector<Trackable> list;
    for (size_t k = 0; k < c.degrees.size(); ++k)
      list.push_back(boardMarker(static_cast<int>(k * 2), poseOf(aboutAxis(c.axis, c.degrees[k]), t)));
    logic.calculatingMeanPoseUseQuaternion(list);
    ASSERT_EQ(list.size(), 1u);
    const Eigen::Matrix3f R = poseOf(list[0]).topLeftCorner<3, 3>();
    EXPECT_TRUE(R.isApprox(aboutAxis(c.axis, c.mean), 1e-5f)) << c.mean << "\n" << R;
    const Eigen::Vector3f mean = poseOf(list[0]).topRightCorner<3, 1>();
    EXPECT_TRUE(mean.isApprox(t, 1e-5f));
  }
}

TEST(MarkerLogicBoard, MarkersOffTheBoardAndFailedRotationsTakeNoPart) {
  MarkerLogic logic;
  const Eigen::Matrix4f board = poseOf(aboutAxis({0, 1, 0}, 30), Eigen::Vector3f(0, 0, 0.5f));
  const Eigen::Matrix4f other = poseOf(aboutAxis({1, 0, 0}, 60), Eigen::Vector3f(0.3f, 0.1f, 0.9f));
  Eigen::Matrix4f scaled = board;
  scaled.topLeftCorner<3, 3>() *= 1.01f;
  // Markers 12, 4000 and -3 are not on the board: only marker 7 counts, and
  // the calibration trackable is a copy of the list's first element.
  std::vector<Trackable> list = {boardMarker(12, other), boardMarker(7, board), boardMarker(4000, other),
                                 boardMarker(-3, other), boardMarker(3, scaled)};
  list[0].setCloudName("first");
  logic.calculatingMeanPoseUseQuaternion(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(poseOf(list[0]).isApprox(board, 1e-5f));
  EXPECT_STREQ(list[0].getCloudName(), "first");

  // No board pose left: no calibration trackable.
  for (bool euler : {false, true}) {
    list = {boardMarker(12, other), boardMarker(3, scaled)};
    if (euler) {
      logic.calculatingMeanPoseUseEuler(list);
    } else {
      logic.calculatingMeanPoseUseQuaternion(list);
    }
    EXPECT_TRUE(list.empty());
    list.clear();
    logic.calculatingMeanPoseUseQuaternion(list);
    EXPECT_TRUE(list.empty());
  }
}

TEST(MarkerLogicBoard, RotationTestAndEulerMean) {
  MarkerLogic logic;
  const Eigen::Matrix3f R = aboutAxis({0.3f, -1, 0.5f}, 77);
  EXPECT_TRUE(logic.isRotationMatrix(R));
  EXPECT_FALSE(logic.isRotationMatrix(R * 1.01f));
  Eigen::Quaternionf q;
  EXPECT_FALSE(logic.rotationMatrixToQuaternion(poseOf(R * 1.01f, Eigen::Vector3f::Zero()), q));
  ASSERT_TRUE(logic.rotationMatrixToQuaternion(poseOf(R, Eigen::Vector3f::Zero()), q));
  EXPECT_TRUE(q.toRotationMatrix().isApprox(R, 1e-6f));

  // The Euler mean of one pose rebuilds it, also at the singular pitch of
  // 90 degrees; about one axis it is the mean angle.
  for (const Eigen::Matrix3f& rotation : {R, Eigen::Matrix3f(aboutAxis({0, 1, 0}, 90) * aboutAxis({1, 0, 0}, 20))}) {
    const Eigen::Matrix4f board = poseOf(rotation, Eigen::Vector3f(0.1f, 0.2f, 0.3f));
    std::vector<Trackable> list = {boardMarker(9, board)};
    logic.calculatingMeanPoseUseEuler(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].getName(), "calibration");
    EXPECT_TRUE(poseOf(list[0]).isApprox(board, 1e-5f)) << poseOf(list[0]);
  }
  const Eigen::Vector3f t(0, 0, 0.5f);
  std::vector<Trackable> list = {boardMarker(2, poseOf(aboutAxis({1, 0, 0}, 10), t)),
                                 boardMarker(4, poseOf(aboutAxis({1, 0, 0}, 50), t))};
  logic.calculatingMeanPoseUseEuler(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(poseOf(list[0]).isApprox(poseOf(aboutAxis({1, 0, 0}, 30), t), 1e-5f));
}

/// The board pose of a camera at `centre` (board coordinates) looking along
/// `direction`.
Eigen::Matrix4f cameraLooking(const Eigen::Vector3f& centre, const Eigen::Vector3f& direction) {
  const Eigen::Vector3f z = direction.normalized();
  const Eigen::Vector3f helper = std::fabs(z.y()) < 0.9f ? Eigen::Vector3f(0, 1, 0) : Eigen::Vector3f(1, 0, 0);
  const Eigen::Vector3f x = helper.cross(z).normalized();
  const Eigen::Vector3f y = z.cross(x);
  Eigen::Matrix3f R;
  R.row(0) = x;
  R.row(1) = y;
  R.row(2) = z;
  return poseOf(R, -R * centre);
}

TEST(MarkerLogicBoard, TrackingAreaOfTheViewingRay) {
  // Scaled figure: ring A of half-width 0.15 on the board, the cap at
  // z = -0.09 on the camera's side. The sloping face of ring A's edge from
  // vertex 1 to vertex 2 (x = 0.15) is area 9; its outward normal points
  // to +x and -z.
  const Eigen::Vector3f faceCentre = (Eigen::Vector3f(0.15f, 0.06f, 0) + Eigen::Vector3f(0.15f, -0.06f, 0) +
                                      Eigen::Vector3f(0.075f, 0.03f, -0.09f)) / 3.0f;
  const Eigen::Vector3f capCentre(0, 0, -0.09f);
  const Eigen::Vector3f faceNormal = Eigen::Vector3f(0.09f, 0, -0.075f).normalized();
  struct Case {
    const char* name;
    Eigen::Vector3f centre, direction;
    std::vector<int> areas;
  };
  const Case cases[] = {
      {"above the centre", {0, 0, -0.5f}, {0, 0, 1}, {32}},
      {"at the cap, tilted 20 degrees", capCentre + 0.5f * Eigen::Vector3f(std::sin(20 * kDegree), 0, -std::cos(20 * kDegree)),
       {-std::sin(20 * kDegree), 0, std::cos(20 * kDegree)}, {32}},
      {"beside the figure", {0.4f, 0.3f, -0.5f}, {0, 0, 1}, {}},
      {"facing the sloping face", faceCentre + 0.4f * faceNormal, -faceNormal, {9}},
      {"along the board", {-1, 0, -0.02f}, {1, 0, 0.02f}, {}},
      {"at the cap, tilted 40 degrees", capCentre + 0.5f * Eigen::Vector3f(0, std::sin(40 * kDegree), -std::cos(40 * kDegree)),
       {0, -std::sin(40 * kDegree), std::cos(40 * kDegree)}, {}},
  };
  MarkerLogic logic;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logic.calculatingTrackingArea(cameraLooking(c.centre, c.direction));
    EXPECT_EQ(std::vector<int>(logic.getTrackingAreas().begin(), logic.getTrackingAreas().end()), c.areas);
    const auto block = logic.getTrackingAreaBlock();
    std::array<float, MarkerLogic::TRACKING_AREA_BLOCK_SIZE> expected{};
    expected[3] = expected[4] = expected[5] = 0.3f;
    expected[6] = static_cast<float>(c.areas.size());
    for (size_t i = 0; i < c.areas.size(); ++i) expected[7 + i] = static_cast<float>(c.areas[i]);
    EXPECT_EQ(block, expected);
  }
}

/// Independent reference: Moller-Trumbore's barycentric ray-triangle test
/// on the half-line from r0 through r1; true with the hit point when it
/// meets the triangle.
bool referenceHit(const Eigen::Vector3d& r0, const Eigen::Vector3d& r1, const Eigen::Vector3d& a,
                  const Eigen::Vector3d& b, const Eigen::Vector3d& c, Eigen::Vector3d* hit, double* margin) {
  const Eigen::Vector3d d = r1 - r0, e1 = b - a, e2 = c - a;
  const Eigen::Vector3d p = d.cross(e2);
  const double det = e1.dot(p);
  if (std::fabs(det) < 1e-12) return false;
  const Eigen::Vector3d s = r0 - a;
  const double u = s.dot(p) / det;
  const Eigen::Vector3d q = s.cross(e1);
  const double v = d.dot(q) / det;
  const double t = e2.dot(q) / det;
  *margin = std::min({std::fabs(u), std::fabs(v), std::fabs(1 - u - v), std::fabs(t)});
  *hit = r0 + t * d;
  return u >= 0 && v >= 0 && u + v <= 1 && t >= 0;
}

TEST(MarkerLogicBoard, HitTestMatchesABarycentricReference) {
  MarkerLogic logic;
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
  auto point = [&] { return Eigen::Vector3f(coord(rng), coord(rng), coord(rng)); };
  int hits = 0, unfacing = 0;
  for (int k = 0; k < 20000; ++k) {
    const std::vector<Eigen::Vector3f> tri = {point(), point(), point()};
    const Eigen::Vector3f r0 = 3.0f * point();
    // Aim near the triangle so that hits are common.
    const Eigen::Vector3f target = (tri[0] + tri[1] + tri[2]) / 3.0f + 0.5f * point();
    const Eigen::Vector3f r1 = r0 + (target - r0).normalized();
    const Eigen::Vector3f n = (tri[1] - tri[0]).cross(tri[2] - tri[0]);
    Eigen::Vector3f hit(9, 9, 9);
    const int result = logic.hitTest(hit, {r0, r1}, tri);
    if (n.norm() < 1e-6f) {
      EXPECT_EQ(result, -1);
      continue;
    }
    const double facing = -n.normalized().cast<double>().dot((r1 - r0).cast<double>());
    if (std::fabs(facing - 0.8660254) < 1e-5) continue;
    Eigen::Vector3d refHit;
    double margin = 0;
    const bool meets = referenceHit(r0.cast<double>(), r1.cast<double>(), tri[0].cast<double>(),
                                    tri[1].cast<double>(), tri[2].cast<double>(), &refHit, &margin);
    if (margin < 1e-4) continue;
    const bool expected = facing >= 0.8660254 && meets;
    ASSERT_EQ(result == 1, expected) << k << " result " << result;
    if (expected) {
      EXPECT_LT((hit.cast<double>() - refHit).norm(), 1e-4) << k;
      ++hits;
    }
    if (meets && facing < 0.8660254) ++unfacing;
  }
  EXPECT_GT(hits, 500);
  EXPECT_GT(unfacing, 500);

  // Degenerate triangles, too few points and a ray in the triangle's plane.
  Eigen::Vector3f hit;
  EXPECT_EQ(logic.hitTest(hit, {{0, 0, -1}, {0, 0, 0}}, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}), -1);
  EXPECT_EQ(logic.hitTest(hit, {{0, 0, -1}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), -1);
  EXPECT_EQ(logic.hitTest(hit, {{0, 0, -1}, {0, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}), -1);
  // Facing: the triangle's normal (0, 0, -1) against the ray along +z.
  EXPECT_EQ(logic.hitTest(hit, {{0.2f, 0.2f, -1}, {0.2f, 0.2f, 0}}, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}), 1);
  EXPECT_TRUE(hit.isApprox(Eigen::Vector3f(0.2f, 0.2f, 0)));
  EXPECT_EQ(logic.hitTest(hit, {{0.2f, 0.2f, -1}, {0.2f, 0.2f, 0}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), 0);
}

}  // namespace
}  // namespace orvexAR
