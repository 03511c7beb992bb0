#include "Tracker/UnifiedTracker/BundleAdjustment.h"
#include "Tracker/UnifiedTracker/BundleGraph.h"
#include "foundation/Configuration.h"
#include "tests/support/BundleSceneMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace orvexAR::test {
namespace {

constexpr double kThreshold = Configuration::Slam::slam_ba_threshold;
constexpr double kFactor = Configuration::Slam::slam_ba_huber_width;

SceneOptions smallScene(double outlierRate) {
  SceneOptions options;
  options.cameras = 6;
  options.points = 150;
  options.pixelNoise = 0.5;
  options.outlierRate = outlierRate;
  options.seed = 7;
  return options;
}

SE3d seOf(const ScenePose& pose) {
  SE3d out;
  Eigen::Quaterniond q(pose.R);
  EXPECT_TRUE(SE3d::fromQuaternion(q, pose.t, out));
  return out;
}

/// Our graph of the whole scene from the given start, cameras 0 and 1 fixed,
/// unit-plane edges with the Huber width of threshold 2 at focal length fx.
void fillGraph(const SyntheticScene& scene, const std::vector<ScenePose>& cameras,
               const std::vector<Eigen::Vector3d>& points, BundleGraph& graph) {
  for (size_t c = 0; c < cameras.size(); ++c) graph.addPose(seOf(cameras[c]), c < 2);
  for (const Eigen::Vector3d& X : points) graph.addPoint(X);
  const double width = kThreshold / scene.K.fx * kFactor;
  for (const SceneObservation& o : scene.observations) {
    const Eigen::Vector2d m((o.pixel.x() - scene.K.cx) / scene.K.fx, (o.pixel.y() - scene.K.cy) / scene.K.fy);
    graph.addEdge(o.camera, o.point, m, width, 1.0);
  }
}

double relativeDifference(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
  return (a - b).norm() / std::max(b.norm(), 1e-12);
}

// Same minimum as the textbook formulation (angle-axis blocks, automatic
// derivatives, Huber of the same width in pixels, the same two cameras fixed),
// and the fixed ten iterations get within 1 % of its cost.
TEST(BundleGraph, MatchesReferenceFormulationWithOutliersAndNoise) {
  const SyntheticScene scene = makeScene(smallScene(0.05));
  std::vector<ScenePose> cameras;
  std::vector<Eigen::Vector3d> points;
  perturbScene(scene, 0.01, 0.05, 0.05, 3, cameras, points);
  cameras[0] = scene.cameras[0];
  cameras[1] = scene.cameras[1];

  CeresBundleOptions reference;
  reference.huberScale = kThreshold * kFactor;
  reference.maxIterations = 200;
  reference.allIterations = true;
  reference.fixed = {true, true};
  const CeresBundleResult converged = solveBundleWithCeres(scene, cameras, points, reference);

  BundleGraph graph;
  fillGraph(scene, cameras, points, graph);
  double initial = 0, final = 0;
  graph.run(200, initial, final, true);
  for (size_t c = 0; c < cameras.size(); ++c) {
    const SE3d pose = graph.pose(int(c));
    EXPECT_LT(relativeDifference(pose.rotationMatrix(), converged.cameras[c].R), 1e-6) << c;
    EXPECT_LT(relativeDifference(pose.translation(), converged.cameras[c].t), 1e-6) << c;
  }
  for (size_t i = 0; i < points.size(); ++i) {
    ASSERT_LT(relativeDifference(graph.point(int(i)), converged.points[i]), 1e-6) << i;
  }
  // Our total error is the sum of rho on the unit plane; the reference's cost
  // is half the sum in pixels.
  const double f2 = scene.K.fx * scene.K.fx;
  EXPECT_NEAR(final * f2, 2.0 * converged.finalCost, 1e-6 * converged.finalCost);

  BundleGraph tenIterations;
  fillGraph(scene, cameras, points, tenIterations);
  tenIterations.run(BundleAdjustment::ITERATIONS, initial, final);
  EXPECT_GT(initial, 3.0 * final);
  EXPECT_LE(final * f2, 1.01 * 2.0 * converged.finalCost);
}

// Local adjustment of all but the first two keyframes: the frames outside the
// set keep their poses bit for bit, planted outliers lose their point and
// inliers keep it; the map moves towards the truth.
TEST(BundleAdjustment, LocalAdjustmentKeepsFixedFramesAndRemovesOutliers) {
  SceneOptions options = smallScene(0.08);
  options.cameras = 8;
  const SyntheticScene scene = makeScene(options);
  std::vector<ScenePose> cameras;
  std::vector<Eigen::Vector3d> points;
  perturbScene(scene, 0.003, 0.02, 0.02, 5, cameras, points);
  cameras[0] = scene.cameras[0];
  cameras[1] = scene.cameras[1];
  SceneMap m(scene, cameras, points);
  const auto fixed0 = poseBytes(*m.frames[0]);
  const auto fixed1 = poseBytes(*m.frames[1]);
  const std::vector<kvFrame*> set(m.frames.begin() + 2, m.frames.end());

  BundleAdjustment adjuster;
  EXPECT_TRUE(adjuster.doLocalBA(set, m.map.get(), kThreshold, kFactor));
  EXPECT_EQ(poseBytes(*m.frames[0]), fixed0);
  EXPECT_EQ(poseBytes(*m.frames[1]), fixed1);

  int outliers = 0, outliersKept = 0, inliers = 0, inliersKept = 0;
  for (size_t i = 0; i < scene.observations.size(); ++i) {
    const bool kept = m.measurements[i]->point != nullptr;
    if (scene.observations[i].outlier) {
      ++outliers;
      outliersKept += kept;
    } else {
      ++inliers;
      inliersKept += kept;
    }
  }
  ASSERT_GT(outliers, 20);
  EXPECT_EQ(outliersKept, 0);
  EXPECT_GT(inliersKept, 0.97 * inliers);
  for (size_t c = 2; c < m.frames.size(); ++c) {
    EXPECT_LT((m.frames[c]->pos() - scene.cameras[c].centre()).norm(), 0.02) << c;
    EXPECT_EQ(m.frames[c]->baVertex, -1);
  }
  for (const kvPoint* p : m.points) EXPECT_EQ(p->baVertex, -1);
}

// One free frame among fixed ones, every observation exact but one, which a
// fixed frame makes `pixels` off at a pyramid level. With threshold 2, factor 1 and focal length 500 the Huber
// width is 0.004 on the plane: the errors before the run say which loss was
// applied, and the observation is removed beyond 2 pixels x 2^(level / 2).
TEST(BundleAdjustment, HuberWidthLevelWeightAndRemovalLimit) {
  struct Case {
    double pixels;
    int level;
    double initialError;  // f x sqrt(rho(chi2)) of the displaced observation
    bool removed;
  };
  const double d = 0.004;
  auto huber = [d](double r) { return r <= d ? r * r : 2 * d * r - d * d; };
  const Case cases[] = {
      {1.5, 0, 500 * std::sqrt(huber(0.003)), false},
      {5.0, 0, 500 * std::sqrt(huber(0.010)), true},
      {3.0, 2, 500 * std::sqrt(huber(0.003)), false},
      {10.0, 2, 500 * std::sqrt(huber(0.010)), true},
  };
  SceneOptions options = smallScene(0.0);
  options.pixelNoise = 0.0;
  options.points = 40;
  const SyntheticScene exact = makeScene(options);
  const int last = options.cameras - 1;
  // An observation in camera 0 of a point that the last camera sees too.
  size_t displaced = exact.observations.size();
  for (size_t i = 0; i < exact.observations.size() && displaced == exact.observations.size(); ++i) {
    const SceneObservation& o = exact.observations[i];
    if (o.camera != 0) continue;
    for (const SceneObservation& other : exact.observations) {
      if (other.point == o.point && other.camera == last) displaced = i;
    }
  }
  ASSERT_LT(displaced, exact.observations.size());
  for (const Case& c : cases) {
    SyntheticScene scene = exact;
    scene.observations[displaced].pixel.y() += c.pixels;
    SceneMap m(scene);
    m.measurements[displaced]->level = c.level;
    BundleAdjustment adjuster(kThreshold, kFactor);
    ASSERT_TRUE(adjuster.prepareLocalBA({m.frames[size_t(last)]}, m.map.get()));
    adjuster.doLocalBA();
    std::lock_guard<std::mutex> hold(m.map->keyframeMutex());
    ASSERT_TRUE(adjuster.sync(m.map.get()));
    EXPECT_NEAR(adjuster.getInitialError(), c.initialError, 1e-6 * c.initialError)
        << c.pixels << " px at level " << c.level;
    EXPECT_EQ(m.measurements[displaced]->point == nullptr, c.removed) << c.pixels << " px at level " << c.level;
  }
}

TEST(BundleAdjustment, EmptySetAndUnusableInputChangeNothing) {
  const SyntheticScene scene = makeScene(smallScene(0.0));
  SceneMap m(scene);
  m.frames[0]->baVertex = 5;
  const auto before = stateBytes(m);
  BundleAdjustment adjuster(kThreshold, kFactor);
  EXPECT_TRUE(adjuster.doLocalBA({}, m.map.get(), kThreshold, kFactor));
  EXPECT_TRUE(adjuster.prepareLocalBA({}, m.map.get()));
  EXPECT_EQ(adjuster.getState(), BundleAdjustment::IDLE);
  EXPECT_TRUE(adjuster.doGloblaBA(m.map.get()));
  // A first camera without focal length gives no threshold.
  kvKeyframe blind;
  EXPECT_TRUE(adjuster.doLocalBA({&blind}, m.map.get(), kThreshold, kFactor));
  EXPECT_TRUE(adjuster.doTwoViewBA(m.frames[0], m.frames[1], &blind.camera, m.map.get(), kThreshold, kFactor));
  EXPECT_EQ(m.frames[0]->baVertex, 5);
  EXPECT_EQ(stateBytes(m), before);
}

// A frame of the set with a broken pose and an observation whose unit-plane
// position is not finite (a bearing with z = 0) take no part: the result is
// the one of the same map without that frame's observations and without
// that observation, byte for byte, and neither loses its point.
TEST(BundleAdjustment, BrokenPosesAndNonFiniteObservationsTakeNoPart) {
  const SyntheticScene scene = makeScene(smallScene(0.05));
  std::vector<ScenePose> cameras;
  std::vector<Eigen::Vector3d> points;
  perturbScene(scene, 0.003, 0.02, 0.02, 21, cameras, points);
  constexpr int kBroken = 3;
  // An observation in frame 2 of a point that frame 4 sees too.
  size_t flat = scene.observations.size();
  for (size_t i = 0; i < scene.observations.size() && flat == scene.observations.size(); ++i) {
    if (scene.observations[i].camera != 2) continue;
    for (const SceneObservation& o : scene.observations) {
      if (o.point == scene.observations[i].point && o.camera == 4) flat = i;
    }
  }
  ASSERT_LT(flat, scene.observations.size());
  SyntheticScene without = scene;
  without.observations.clear();
  for (size_t i = 0; i < scene.observations.size(); ++i) {
    if (i != flat && scene.observations[i].camera != kBroken) without.observations.push_back(scene.observations[i]);
  }

  SceneMap a(scene, cameras, points), b(without, cameras, points);
  a.frames[kBroken]->quaternion.coeffs().setZero();
  a.measurements[flat]->f() = Eigen::Vector3d(1.0, 0.0, 0.0);
  const auto broken = poseBytes(*a.frames[kBroken]);
  BundleAdjustment adjuster;
  adjuster.doLocalBA({a.frames[2], a.frames[3], a.frames[4], a.frames[5]}, a.map.get(), kThreshold, kFactor);
  adjuster.doLocalBA({b.frames[2], b.frames[3], b.frames[4], b.frames[5]}, b.map.get(), kThreshold, kFactor);

  EXPECT_EQ(poseBytes(*a.frames[kBroken]), broken);
  EXPECT_EQ(a.frames[kBroken]->baVertex, -1);
  for (size_t c = 0; c < a.frames.size(); ++c) {
    if (c == size_t(kBroken)) continue;
    EXPECT_EQ(poseBytes(*a.frames[c]), poseBytes(*b.frames[c])) << c;
  }
  EXPECT_NE(poseBytes(*a.frames[2]), poseBytes(*SceneMap(scene, cameras, points).frames[2]));  // it ran
  for (size_t i = 0; i < a.points.size(); ++i) {
    ASSERT_EQ(std::memcmp(a.points[i]->position.data(), b.points[i]->position.data(), 3 * sizeof(double)), 0) << i;
  }
  // Only a point deleted for an outlier elsewhere unlinks them.
  auto keeps = [&](size_t i) {
    return a.measurements[i]->point != nullptr || a.points[size_t(scene.observations[i].point)]->state == kvPoint::DELETED;
  };
  EXPECT_TRUE(keeps(flat));
  for (size_t i = 0; i < scene.observations.size(); ++i) {
    if (scene.observations[i].camera != kBroken) continue;
    EXPECT_TRUE(keeps(i)) << i;
  }
}

// The asynchronous steps only in their states; a keyframe added in between
// (which drops the frame links) makes sync discard the result.
TEST(BundleAdjustment, AsynchronousStateTable) {
  const SyntheticScene scene = makeScene(smallScene(0.0));
  std::vector<ScenePose> cameras;
  std::vector<Eigen::Vector3d> points;
  perturbScene(scene, 0.002, 0.01, 0.01, 9, cameras, points);
  SceneMap m(scene, cameras, points);
  const std::vector<kvFrame*> set(m.frames.begin() + 3, m.frames.end());
  const auto start = stateBytes(m);

  BundleAdjustment adjuster(kThreshold, kFactor);
  EXPECT_FALSE(adjuster.doLocalBA());
  EXPECT_EQ(adjuster.getState(), BundleAdjustment::IDLE);
  {
    std::lock_guard<std::mutex> hold(m.map->keyframeMutex());
    EXPECT_FALSE(adjuster.sync(m.map.get()));
  }
  ASSERT_TRUE(adjuster.prepareLocalBA(set, m.map.get()));
  EXPECT_EQ(adjuster.getState(), BundleAdjustment::PREPARED);
  EXPECT_EQ(stateBytes(m), start);
  EXPECT_FALSE(adjuster.doLocalBA());
  EXPECT_EQ(adjuster.getState(), BundleAdjustment::DONE);
  const double final = adjuster.getFinalError();
  EXPECT_FALSE(adjuster.doLocalBA());  // state 3: nothing runs again
  EXPECT_EQ(adjuster.getFinalError(), final);
  EXPECT_EQ(stateBytes(m), start);     // the run works on copies
  {
    std::lock_guard<std::mutex> hold(m.map->keyframeMutex());
    BundleAdjustment::dropFrameLinks(*m.map);  // a keyframe was added
    EXPECT_FALSE(adjuster.sync(m.map.get()));
  }
  EXPECT_EQ(adjuster.getState(), BundleAdjustment::IDLE);
  EXPECT_EQ(stateBytes(m), start);

  ASSERT_TRUE(adjuster.prepareLocalBA(set, m.map.get()));
  adjuster.doLocalBA();
  {
    std::lock_guard<std::mutex> hold(m.map->keyframeMutex());
    EXPECT_TRUE(adjuster.sync(m.map.get()));
  }
  EXPECT_EQ(adjuster.getState(), BundleAdjustment::IDLE);
  EXPECT_NE(stateBytes(m), start);
  EXPECT_LT(adjuster.getFinalError(), adjuster.getInitialError());

  ASSERT_TRUE(adjuster.prepareLocalBA(set, m.map.get()));
  adjuster.clear();
  EXPECT_EQ(adjuster.getState(), BundleAdjustment::IDLE);
  EXPECT_FALSE(adjuster.doLocalBA());
}

// The same problem gives the same bytes: twice synchronously, and through
// the asynchronous steps; the set's order as given does not matter.
TEST(BundleAdjustment, SameProblemSameBytes) {
  const SyntheticScene scene = makeScene(smallScene(0.05));
  std::vector<ScenePose> cameras;
  std::vector<Eigen::Vector3d> points;
  perturbScene(scene, 0.003, 0.02, 0.02, 11, cameras, points);
  SceneMap a(scene, cameras, points), b(scene, cameras, points), c(scene, cameras, points);
  BundleAdjustment adjuster(kThreshold, kFactor);
  adjuster.doLocalBA({a.frames[2], a.frames[3], a.frames[4]}, a.map.get(), kThreshold, kFactor);
  adjuster.doLocalBA({b.frames[4], b.frames[2], b.frames[3]}, b.map.get(), kThreshold, kFactor);
  ASSERT_TRUE(adjuster.prepareLocalBA({c.frames[3], c.frames[4], c.frames[2]}, c.map.get()));
  adjuster.doLocalBA();
  {
    std::lock_guard<std::mutex> hold(c.map->keyframeMutex());
    ASSERT_TRUE(adjuster.sync(c.map.get()));
  }
  EXPECT_EQ(stateBytes(a), stateBytes(b));
  EXPECT_EQ(stateBytes(a), stateBytes(c));
  for (size_t i = 0; i < a.measurements.size(); ++i) {
    EXPECT_EQ(a.measurements[i]->point == nullptr, c.measurements[i]->point == nullptr) << i;
  }
}

// Two views: the first keeps its stored pose exactly (even a quaternion that
// is not quite unit), the second moves to the truth, and points with an
// observation beyond the threshold are deleted from the map.
TEST(BundleAdjustment, TwoViewKeepsFirstFrameAndDeletesOutlierPoints) {
  SceneOptions options = smallScene(0.0);
  options.cameras = 2;
  SyntheticScene scene = makeScene(options);
  std::vector<int> planted;
  for (size_t i = 0; i < scene.observations.size(); i += 17) {
    if (scene.observations[i].camera != 1) continue;
    scene.observations[i].pixel.y() += 12.0;  // across the epipolar lines
    planted.push_back(scene.observations[i].point);
  }
  ASSERT_GT(planted.size(), 2u);
  std::vector<ScenePose> cameras;
  std::vector<Eigen::Vector3d> points;
  perturbScene(scene, 0.002, 0.01, 0.01, 13, cameras, points);
  cameras[0] = scene.cameras[0];
  SceneMap m(scene, cameras, points);
  m.frames[0]->quaternion.coeffs() *= 1.0 + 1e-12;
  const auto first = poseBytes(*m.frames[0]);

  BundleAdjustment adjuster;
  EXPECT_TRUE(adjuster.doTwoViewBA(m.frames[0], m.frames[1], &m.frames[0]->camera, m.map.get(), kThreshold, kFactor));
  EXPECT_EQ(poseBytes(*m.frames[0]), first);
  // Gauge: one frame fixed, so the scale drifts freely; compare directions.
  const Eigen::Vector3d moved = m.frames[1]->pos() - m.frames[0]->pos();
  const Eigen::Vector3d truth = scene.cameras[1].centre() - scene.cameras[0].centre();
  EXPECT_LT(std::acos(std::min(1.0, moved.normalized().dot(truth.normalized()))), 0.01);
  for (int p : planted) EXPECT_EQ(m.points[size_t(p)]->state, kvPoint::DELETED) << p;
  int alive = 0;
  for (const kvPoint* p : m.points) alive += p->state != kvPoint::DELETED;
  EXPECT_GE(alive, int(m.points.size() - planted.size()) - 3);
  EXPECT_EQ(m.frames[0]->baVertex, -1);
  EXPECT_EQ(m.frames[1]->baVertex, -1);
}

}  // namespace
}  // namespace orvexAR::test
