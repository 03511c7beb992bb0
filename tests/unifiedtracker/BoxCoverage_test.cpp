// The box shell, the ray-triangle test and the coverage step of the table
// scanning mode.

#include "Tracker/UnifiedTracker/BoxCoverage.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "tests/unifiedtracker/ScanModeFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace orvexAR {
namespace {

using coverage::hitTest;
using test::frameLookingAt;

Eigen::Vector3f normalOf(int k) {
  const auto& v = coverage::unitVertices();
  const auto& t = coverage::triangles()[k];
  return (v[t[1]] - v[t[0]]).cross(v[t[2]] - v[t[0]]);
}

TEST(BoxShell, EveryNormalPointsOutOfTheCup) {
  const auto& v = coverage::unitVertices();
  for (int k = 0; k < coverage::TRIANGLE_COUNT; ++k) {
    SCOPED_TRACE(k);
    const auto& t = coverage::triangles()[k];
    const Eigen::Vector3f centroid = (v[t[0]] + v[t[1]] + v[t[2]]) / 3.0f;
    const Eigen::Vector3f n = normalOf(k);
    // The origin lies inside the cup: outward means away from it.
    EXPECT_GT(n.dot(centroid), 0.0f);
    if (k < 16) {
      EXPECT_NEAR(n.z(), 0.0f, 1e-7f);  // the side band stands upright
    }
    if (k >= 32) {
      EXPECT_GT(-n.z(), 0.99f * n.norm());  // the cap faces down
    }
  }
  // The wrap-around triangles of each band.
  using Triple = std::array<int, 3>;
  EXPECT_EQ(coverage::triangles()[14], (Triple{7, 0, 15}));
  EXPECT_EQ(coverage::triangles()[15], (Triple{0, 8, 15}));
  EXPECT_EQ(coverage::triangles()[30], (Triple{15, 8, 23}));
  EXPECT_EQ(coverage::triangles()[31], (Triple{8, 16, 23}));
}

/// The edge-vector determinant form of the ray-triangle intersection, in
/// double: the ray parameter t (>= 0) and barycentric u, v, or false.
struct Reference {
  bool hit = false;
  double t = 0.0, u = 0.0, v = 0.0;
  Eigen::Vector3d point = Eigen::Vector3d::Zero();
};

Reference referenceHit(const Eigen::Vector3d& p0, const Eigen::Vector3d& dir, const Eigen::Vector3d tri[3]) {
  Reference r;
  const Eigen::Vector3d e1 = tri[1] - tri[0];
  const Eigen::Vector3d e2 = tri[2] - tri[0];
  const Eigen::Vector3d p = dir.cross(e2);
  const double det = e1.dot(p);
  if (std::fabs(det) < 1e-12) return r;
  const Eigen::Vector3d s = p0 - tri[0];
  r.u = s.dot(p) / det;
  const Eigen::Vector3d q = s.cross(e1);
  r.v = dir.dot(q) / det;
  r.t = e2.dot(q) / det;
  r.hit = r.u >= 0.0 && r.v >= 0.0 && r.u + r.v <= 1.0 && r.t >= 0.0;
  r.point = p0 + r.t * dir;
  return r;
}

TEST(BoxHitTest, AgreesWithTheDeterminantFormOnRandomRays) {
  std::mt19937 rng(20261231u);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  auto randomVector = [&](float scale) -> Eigen::Vector3f { return Eigen::Vector3f(unit(rng), unit(rng), unit(rng)) * scale; };
  int compared = 0, hits = 0, facingRejects = 0;
  for (int trial = 0; trial < 10000; ++trial) {
    const Eigen::Vector3f tri[3] = {randomVector(1.0f), randomVector(1.0f), randomVector(1.0f)};
    const Eigen::Vector3f n = (tri[1] - tri[0]).cross(tri[2] - tri[0]);
    if (n.norm() < 1e-3f) continue;
    // Aim at a point near the triangle from the side its normal faces (most
    // trials) or from anywhere.
    const Eigen::Vector3f target = (tri[0] + tri[1] + tri[2]) / 3.0f + randomVector(0.6f);
    const Eigen::Vector3f start =
        trial % 4 == 0 ? randomVector(3.0f)
                       : Eigen::Vector3f(target + (n.normalized() + randomVector(0.5f)).normalized() * 2.0f);
    const Eigen::Vector3f dir = (target - start).normalized();
    const Eigen::Vector3f ray[2] = {start, start + dir};
    const Eigen::Vector3f dirUsed = ray[1] - ray[0];
    Eigen::Vector3f point(0, 0, 0);
    const int result = hitTest(point, ray, tri);
    const double facing = -n.cast<double>().normalized().dot(dirUsed.cast<double>());
    if (std::fabs(facing - 0.8660254) < 1e-5) continue;
    if (facing < 0.8660254) {
      EXPECT_EQ(result, 0) << trial;
      ++facingRejects;
      continue;
    }
    const Eigen::Vector3d triD[3] = {tri[0].cast<double>(), tri[1].cast<double>(), tri[2].cast<double>()};
    const Reference ref = referenceHit(start.cast<double>(), dirUsed.cast<double>(), triD);
    // Leave out rays within 1e-4 of an edge or starting on the plane.
    const double w = 1.0 - ref.u - ref.v;
    if (std::fabs(ref.u) < 1e-4 || std::fabs(ref.v) < 1e-4 || std::fabs(w) < 1e-4 || std::fabs(ref.t) < 1e-4) {
      continue;
    }
    ++compared;
    ASSERT_EQ(result == 1, ref.hit) << trial;
    EXPECT_NE(result, -1);
    if (ref.hit) {
      ++hits;
      EXPECT_LT((point.cast<double>() - ref.point).norm(), 1e-5) << trial;
    }
  }
  EXPECT_GT(compared, 4000);
  EXPECT_GT(hits, 1500);
  EXPECT_GT(facingRejects, 500);
}

TEST(BoxHitTest, DegenerateTrianglesAndRaysInThePlane) {
  struct Case {
    const char* what;
    Eigen::Vector3f tri[3];
    Eigen::Vector3f ray[2];
    int expected;
  };
  const float a = std::sqrt(1.05e-6f);  // |n| = a^2 = 1.05e-6
  const Case cases[] = {
      {"collinear vertices", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {{0, 0, 1}, {0, 0, 0}}, -1},
      {"repeated vertex", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}, {0, 0, 0}}, -1},
      {"tiny triangle", {{0, 0, 0}, {1e-4f, 0, 0}, {0, 1e-4f, 0}}, {{0, 0, 1}, {0, 0, 0}}, -1},
      // The facing test turns away any ray along the face.
      {"ray in the plane of a unit triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{-1, 0.2f, 0}, {0, 0.2f, 0}}, 0},
      // A face whose |n . dir| falls under the limit while it still faces the
      // ray: in its plane 2, off it 0.
      {"start in the plane, |n . dir| under the limit", {{0, 0, 0}, {a, 0, 0}, {0, a, 0}},
       {{1e-4f, 1e-4f, 0}, {1e-4f, 1e-4f, -0.9f}}, 2},
      {"start off the plane, |n . dir| under the limit", {{0, 0, 0}, {a, 0, 0}, {0, a, 0}},
       {{1e-4f, 1e-4f, 1}, {1e-4f, 1e-4f, 0.1f}}, 0},
      // The normal of (0,0,0), (1,0,0), (0,1,0) is +z: seen from above it is hit.
      {"front face", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.2f, 0.2f, 1}, {0.2f, 0.2f, 0}}, 1},
      {"back face", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.2f, 0.2f, -1}, {0.2f, 0.2f, 0}}, 0},
      {"behind the start", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.2f, 0.2f, -1}, {0.2f, 0.2f, -2}}, 0},
      {"beside the face", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.8f, 0.8f, 1}, {0.8f, 0.8f, 0}}, 0},
  };
  for (const Case& c : cases) {
    Eigen::Vector3f point(9, 9, 9);
    EXPECT_EQ(hitTest(point, c.ray, c.tri), c.expected) << c.what;
  }
}

TEST(BoxHitTest, FacingLimitIsThirtyDegrees) {
  const Eigen::Vector3f tri[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const Eigen::Vector3f target(0.3f, 0.3f, 0.0f);
  for (const float degrees : {0.0f, 25.0f, 29.5f, 30.5f, 35.0f, 60.0f}) {
    const float angle = degrees * 3.14159265f / 180.0f;
    const Eigen::Vector3f dir(std::sin(angle), 0.0f, -std::cos(angle));
    const Eigen::Vector3f ray[2] = {target - 0.5f * dir, target + 0.5f * dir};
    Eigen::Vector3f point;
    EXPECT_EQ(hitTest(point, ray, tri), degrees < 30.0f ? 1 : 0) << degrees;
  }
}

class Coverage : public testing::Test {
 protected:
  void SetUp() override {
    mode = test::initialisedTableMode();
    map = mode->getSlamMap();
    ASSERT_NE(map, nullptr);
  }
  /// The current cell of a frame placed in object coordinates.
  int currentCellOf(const Eigen::Vector3d& centre, const Eigen::Vector3d& direction) {
    std::unique_ptr<kvFrame> frame(frameLookingAt(toWorld(centre), rotationToWorld() * direction));
    mode->calculatingTrackingArea(*frame);
    return mode->getCurrentCell();
  }
  Eigen::Vector3d toWorld(const Eigen::Vector3d& p) const {
    return (map->getConvertPose() * Eigen::Vector3f(p.cast<float>())).cast<double>();
  }
  Eigen::Matrix3d rotationToWorld() const { return map->getConvertPose().getRotation().getMatrix().cast<double>(); }
  void addKeyframe(const Eigen::Vector3d& centre, const Eigen::Vector3d& direction) {
    map->addFrame(frameLookingAt(toWorld(centre), rotationToWorld() * direction));
  }

  std::unique_ptr<TableScanningLogic> mode;
  kvMap* map = nullptr;
};

TEST_F(Coverage, CasesOfAUnitBox) {
  EXPECT_EQ(currentCellOf({0, 0, 2}, {0, 0, -1}), -1);  // only the inside of the cap
  EXPECT_EQ(currentCellOf({0, 0, -2}, {0, 0, 1}), coverage::CAP_CELL);
  EXPECT_EQ(currentCellOf({2, 0, 0.15}, {-1, 0, 0}), 1);
  EXPECT_EQ(currentCellOf({0, -2, 0.15}, {0, 1, 0}), 3);
  EXPECT_EQ(currentCellOf({0, 0, 2}, {0, 0, 1}), -1);  // looking away
  // The slanted band below cell 1, seen along its normal.
  const Eigen::Vector3f n = normalOf(18).normalized();
  const Eigen::Vector3d onFace(0.375, 0.0, -0.35);
  EXPECT_EQ(currentCellOf(onFace + 2.0 * n.cast<double>(), -n.cast<double>()), 9);
  // Through the middle of cell 1 at 35 degrees from its normal: nothing;
  // at 25 degrees: cell 1.
  for (const double degrees : {25.0, 35.0}) {
    const double angle = degrees * M_PI / 180.0;
    const Eigen::Vector3d dir(-std::cos(angle), std::sin(angle), 0.0);
    EXPECT_EQ(currentCellOf(Eigen::Vector3d(0.5, 0, 0.15) - 1.5 * dir, dir), degrees < 30 ? 1 : -1) << degrees;
  }
}

TEST_F(Coverage, ConvertPoseAndBoxCommandsMoveTheShell) {
  SE3 convert(SO3::exp(Eigen::Vector3f(0.0f, 0.0f, 1.5707964f)), Eigen::Vector3f(1.0f, 2.0f, 3.0f));
  map->setConvertPose(convert);
  EXPECT_EQ(currentCellOf({2, 0, 0.15}, {-1, 0, 0}), 1);
  mode->setMode(6);
  mode->analysisJsonCommand(R"({"medium_scanner":"set_pos","x_pos":2})");
  mode->analysisJsonCommand(R"({"medium_scanner":"set_scale","x_scale":2})");
  // The face of cell 1 now stands at x = 2 + 1 = 3.
  EXPECT_EQ(currentCellOf({2, 0, 0.15}, {-1, 0, 0}), -1);
  EXPECT_EQ(currentCellOf({4, 0, 0.15}, {-1, 0, 0}), 1);
  const auto box = mode->getBoundingBoxArray();
  EXPECT_FLOAT_EQ(box[0], 2.0f);
  EXPECT_FLOAT_EQ(box[3], 2.0f);
  EXPECT_FLOAT_EQ(box[4], 1.0f);
}

TEST_F(Coverage, KeyframesFillTheArray) {
  addKeyframe({0.05, -2, 0.15}, {0, 1, 0});
  addKeyframe({-0.05, -2, 0.1}, {0, 1, 0});
  addKeyframe({0, 0, -2}, {0, 0, 1});
  addKeyframe({0, 0, 2}, {0, 0, -1});  // hits nothing, adds nothing
  auto* broken = new kvFrame();
  broken->quaternion = Eigen::Quaterniond(0, 0, 0, 0);
  map->addFrame(broken);
  EXPECT_EQ(currentCellOf({2, 0, 0.15}, {-1, 0, 0}), 1);
  EXPECT_EQ(mode->getCoveredCells(), (std::set<int>{3, 32}));
  const auto box = mode->getBoundingBoxArray();
  const float expected[12] = {0, 0, 0, 1, 1, 1, 3, 1, 3, 32, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(box[i], expected[i]) << i;
  for (int i = 12; i < coverage::BOX_ARRAY_FLOATS; ++i) EXPECT_EQ(box[i], 0.0f) << i;
  // The next run rebuilds both results.
  map->clear();
  EXPECT_EQ(currentCellOf({0, 0, 2}, {0, 0, -1}), -1);
  EXPECT_TRUE(mode->getCoveredCells().empty());
  EXPECT_FLOAT_EQ(mode->getBoundingBoxArray()[6], 1.0f);
  EXPECT_FLOAT_EQ(mode->getBoundingBoxArray()[7], -1.0f);
}

}  // namespace
}  // namespace orvexAR
