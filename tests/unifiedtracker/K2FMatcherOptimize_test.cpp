#include <gtest/gtest.h>

#include "Tracker/UnifiedTracker/K2FMatcher.h"
#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace orvexAR {
namespace {

/// The pose of rotation q (normalised) and translation t.
SE3d makePose(const Eigen::Quaterniond& q, const Eigen::Vector3d& t) {
  SE3d out;
  SE3d::fromQuaternion(q.normalized(), t, out);
  return out;
}

constexpr double kFx = 500.0;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

/// A frame without pyramid (the refinement reads only the camera, the pose
/// and the measurements) and the points its measurements link.
struct PoseProblem {
  kvFrame frame;
  std::vector<std::unique_ptr<kvPoint>> points;
  SE3d truth;
  std::vector<cv::Point3d> inlierWorld;
  std::vector<cv::Point2d> inlierPixels;

  PoseProblem() { frame.camera.setParameter(kWidth, kHeight, float(kFx), float(kFx), 320.0f, 240.0f, nullptr); }

  /// Adds a measurement of world point X observed along bearing f (not
  /// normalised, so unit-plane values stay exact) at a level.
  kvMea* add(const Eigen::Vector3d& X, const Eigen::Vector3d& f, int level = 0) {
    auto* m = new kvMea();
    m->frame = &frame;
    m->level = level;
    m->gradient[0] = 1.0;
    m->f() = f;
    points.push_back(std::make_unique<kvPoint>(X));
    m->point = points.back().get();
    frame.addFeature(m);
    return m;
  }

  int linkedCount() const {
    int n = 0;
    for (const kvMea* m : frame.getMeasurements()) n += m->point != nullptr ? 1 : 0;
    return n;
  }
};

double rotationError(const SE3d& a, const SE3d& b) {
  return Eigen::AngleAxisd(a.rotationMatrix() * b.rotationMatrix().transpose()).angle();
}

double translationError(const SE3d& a, const SE3d& b) { return (a.translation() - b.translation()).norm(); }

SE3d perturbed(const SE3d& truth, std::mt19937& rng, double rotation, double translation) {
  std::normal_distribution<double> n(0.0, 1.0);
  Vector6d d;
  for (int i = 0; i < 3; ++i) d[i] = translation * n(rng);
  for (int i = 3; i < 6; ++i) d[i] = rotation * n(rng);
  return SE3d::exp(d) * truth;
}

/// 120 points 2 to 6 m in front of the true camera; pixel noise of
/// `pixelNoise` x 2^level at random levels up to maxLevel; 20 % of them
/// moved 20 to 60 pixels (outliers).
void fillSet(PoseProblem& p, std::mt19937& rng, double pixelNoise, int maxLevel) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  const Eigen::Vector3d axis = Eigen::Vector3d(unit(rng), unit(rng), unit(rng)).normalized();
  p.truth = makePose(Eigen::Quaterniond(Eigen::AngleAxisd(0.3 * unit(rng), axis)),
                 Eigen::Vector3d(0.2 * unit(rng), -0.1, 0.3 * unit(rng)));
  const SE3d worldFromCam = p.truth.inverse();
  for (int i = 0; i < 120; ++i) {
    const double z = 2.0 + 4.0 * unit(rng);
    const Eigen::Vector2d px(20.0 + 600.0 * unit(rng), 20.0 + 440.0 * unit(rng));
    const Eigen::Vector3d cam((px.x() - 320.0) / kFx * z, (px.y() - 240.0) / kFx * z, z);
    const Eigen::Vector3d X = worldFromCam * cam;
    const int level = int(unit(rng) * (maxLevel + 1)) % (maxLevel + 1);
    const bool outlier = i % 5 == 0;
    Eigen::Vector2d observed = px + pixelNoise * double(1 << level) * Eigen::Vector2d(noise(rng), noise(rng));
    if (outlier) {
      const double angle = 6.283185307179586 * unit(rng);
      observed += (20.0 + 40.0 * unit(rng)) * Eigen::Vector2d(std::cos(angle), std::sin(angle));
    } else {
      p.inlierWorld.emplace_back(X.x(), X.y(), X.z());
      p.inlierPixels.emplace_back(observed.x(), observed.y());
    }
    p.add(X, p.frame.camera.cam2world(observed), level);
  }
}

/// OpenCV's Levenberg-Marquardt refinement on the true inliers from start.
SE3d refineWithOpenCv(const PoseProblem& p, const SE3d& start) {
  cv::Mat K = (cv::Mat_<double>(3, 3) << kFx, 0, 320.0, 0, kFx, 240.0, 0, 0, 1);
  cv::Mat R, rvec, tvec;
  cv::eigen2cv(Eigen::Matrix3d(start.rotationMatrix()), R);
  cv::Rodrigues(R, rvec);
  cv::eigen2cv(Eigen::Vector3d(start.translation()), tvec);
  cv::solvePnPRefineLM(p.inlierWorld, p.inlierPixels, K, cv::noArray(), rvec, tvec);
  cv::Rodrigues(rvec, R);
  Eigen::Matrix3d Re;
  Eigen::Vector3d te;
  cv::cv2eigen(R, Re);
  cv::cv2eigen(tvec, te);
  return makePose(Eigen::Quaterniond(Re).normalized(), te);
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

struct Errors {
  double rotation;
  double translation;
};

/// Median errors of the refinement over 20 seeded sets, and of OpenCV's on
/// the inliers from the same starts.
void refineSets(double pixelNoise, int maxLevel, Errors& ours, Errors& peer) {
  std::vector<double> r, t, pr, pt;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    PoseProblem p;
    fillSet(p, rng, pixelNoise, maxLevel);
    const SE3d start = perturbed(p.truth, rng, 0.002, 0.005);
    p.frame.setPose(start);
    double scale = 0, initialError = 0, finalError = 0;
    int observations = 0;
    K2FMatcher::optimize(2.0, 10, false, &p.frame, scale, initialError, finalError, observations);
    SE3d result;
    ASSERT_TRUE(p.frame.getPose(result));
    r.push_back(rotationError(result, p.truth));
    t.push_back(translationError(result, p.truth));
    const SE3d cvResult = refineWithOpenCv(p, start);
    pr.push_back(rotationError(cvResult, p.truth));
    pt.push_back(translationError(cvResult, p.truth));
    EXPECT_GT(initialError, finalError);
    EXPECT_GT(scale, 0.0);
  }
  ours = {median(r), median(t)};
  peer = {median(pr), median(pt)};
}

TEST(PoseRefinement, OutliersCostLittleAgainstLeastSquaresOnTheTrueInliers) {
  Errors level0, peer0, levels, peerLevels;
  refineSets(0.5, 0, level0, peer0);
  EXPECT_LE(level0.rotation, 1.2 * peer0.rotation) << "peer " << peer0.rotation;
  EXPECT_LE(level0.translation, 1.2 * peer0.translation) << "peer " << peer0.translation;
  // Levels 0 to 2, noise growing with the level: the level scaling keeps
  // the coarse measurements from dominating.
  refineSets(0.5, 2, levels, peerLevels);
  EXPECT_LE(levels.rotation, 3.0 * level0.rotation);
  EXPECT_LE(levels.translation, 3.0 * level0.translation);
}

/// Measurements with zero residual at the identity pose, and one whose
/// unit-plane error is exactly `error` (before the level division).
struct PruningCase {
  double errorTimesFx;
  int level;
  bool kept;
};

TEST(PoseRefinement, PrunesAtTheThresholdTimesTwoToTheLevel) {
  const PruningCase cases[] = {
      {2.0, 0, true}, {2.01, 0, false}, {4.0, 1, true}, {4.02, 1, false}, {3.0, 1, true},
  };
  for (const PruningCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.errorTimesFx << " at level " << c.level);
    PoseProblem p;
    p.frame.setPose(SE3d());
    for (int i = 0; i < 10; ++i) {
      const Eigen::Vector3d X(0.1 * i - 0.5, 0.05 * i, 1.0);
      p.add(X, X);
    }
    kvMea* probe = p.add(Eigen::Vector3d(0, 0, 5), Eigen::Vector3d(c.errorTimesFx / kFx, 0, 1), c.level);
    double scale = -1, initialError = -1, finalError = -1;
    int observations = 0;
    K2FMatcher::optimize(2.0, 10, false, &p.frame, scale, initialError, finalError, observations);
    // Median residual 0: scale 0, every weight 0, the pose stays.
    EXPECT_EQ(scale, 0.0);
    EXPECT_EQ(p.frame.translation, Eigen::Vector3d::Zero());
    EXPECT_EQ(probe->point != nullptr, c.kept);
    EXPECT_EQ(observations, c.kept ? 11 : 10);
    EXPECT_EQ(p.frame.measurementCount(), 11u);
  }
}

TEST(PoseRefinement, ObservationsCountLinkedMinusPruned) {
  PoseProblem p;
  p.frame.setPose(SE3d());
  for (int i = 0; i < 9; ++i) {
    const Eigen::Vector3d X(0.1 * i - 0.4, -0.05 * i, 2.0);
    p.add(X, X);
  }
  for (int i = 0; i < 3; ++i) p.add(Eigen::Vector3d(0.1 * i, 0.2, 2.0), Eigen::Vector3d(0.05 * i + 0.02, 0.1 + 0.03, 1.0));
  // One measurement that does not take part.
  p.add(Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(0.5, 0.5, 1))->point = nullptr;
  double scale = 0, initialError = 0, finalError = 0;
  int observations = 0;
  K2FMatcher::optimize(2.0, 10, false, &p.frame, scale, initialError, finalError, observations);
  EXPECT_EQ(observations, 9);
  EXPECT_EQ(p.linkedCount(), 9);
  EXPECT_EQ(initialError, 0.0);  // the median of 12 squared errors is one of the nine zeros
}

TEST(PoseRefinement, NothingLinkedWritesNothing) {
  PoseProblem p;
  const SE3d start = makePose(Eigen::Quaterniond(Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitY())), Eigen::Vector3d(1, 2, 3));
  p.frame.setPose(start);
  p.add(Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(0, 0, 1))->point = nullptr;
  p.frame.poseCovariance.setConstant(7.0);
  double scale = 1.5, initialError = 2.5, finalError = 3.5;
  int observations = 42;
  K2FMatcher::optimize(2.0, 10, false, &p.frame, scale, initialError, finalError, observations);
  EXPECT_EQ(observations, 42);
  EXPECT_EQ(scale, 1.5);
  EXPECT_EQ(initialError, 2.5);
  EXPECT_EQ(finalError, 3.5);
  EXPECT_EQ(p.frame.poseCovariance(0, 0), 7.0);
  EXPECT_EQ(p.frame.translation, start.translation());
}

TEST(PoseRefinement, OneExactMeasurementLeavesThePose) {
  PoseProblem p;
  const SE3d start = makePose(Eigen::Quaterniond(Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitX())),
                   Eigen::Vector3d(0.1, -0.2, 0.3));
  p.frame.setPose(start);
  const Eigen::Vector3d X(0.3, 0.1, 3.0);
  p.add(X, start * X);
  double scale = -1, initialError = -1, finalError = -1;
  int observations = 0;
  K2FMatcher::optimize(2.0, 10, false, &p.frame, scale, initialError, finalError, observations);
  SE3d after;
  ASSERT_TRUE(p.frame.getPose(after));
  EXPECT_LT(translationError(after, start), 1e-15);
  EXPECT_LT(rotationError(after, start), 1e-12);
  EXPECT_EQ(scale, 0.0);
  EXPECT_EQ(observations, 1);
  // A is zero: its inverse is not finite, and nothing checks it.
  EXPECT_FALSE(p.frame.poseCovariance.allFinite());
}

// A cost that rises in the third iteration sends the pose back to the
// result of the first step: running 3 iterations then ends where running 1
// does, while running 2 goes elsewhere. The sets are searched from fixed
// seeds with points close to the camera and a far start, where
// Gauss-Newton overshoots.
TEST(PoseRefinement, RisingCostRollsBackToTheLastAcceptedPose) {
  auto run = [](uint32_t seed, int iterations, SE3d& out) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    PoseProblem p;
    p.frame.setPose(SE3d());
    for (int i = 0; i < 30; ++i) {
      const Eigen::Vector3d X(0.5 * unit(rng), 0.4 * unit(rng), 0.6 + 0.3 * unit(rng));
      const Eigen::Vector2d m = DistortedCamera::project2d(X) + Eigen::Vector2d(unit(rng), unit(rng)) * 3.0 / kFx;
      p.add(X, DistortedCamera::unproject2d(m));
    }
    std::mt19937 startRng(seed + 1000);
    p.frame.setPose(perturbed(SE3d(), startRng, 0.25, 0.15));
    double scale = 0, initialError = 0, finalError = 0;
    int observations = 0;
    K2FMatcher::optimize(1000.0, iterations, false, &p.frame, scale, initialError, finalError, observations);
    p.frame.getPose(out);
  };
  int found = 0;
  for (uint32_t seed = 1; seed <= 200 && found < 2; ++seed) {
    SE3d one, two, three;
    run(seed, 1, one);
    run(seed, 2, two);
    run(seed, 3, three);
    if (translationError(two, one) < 1e-9) continue;  // converged or rolled back at k = 1
    if (translationError(three, one) < 1e-15 && rotationError(three, one) < 1e-15) ++found;
  }
  EXPECT_GE(found, 1);
}

}  // namespace
}  // namespace orvexAR
