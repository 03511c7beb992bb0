// Marker pose by orthogonal iteration against the ground truth of synthetic
// views and against OpenCV's planar solvers, the mirrored-solution rules,
// the pass's flags, and degenerate corners.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <memory>
#include <vector>

#include "imagetarget/Map.h"
#include "markers/Marker.h"
#include "markers/pose/MarkerPoser.h"
#include "tests/support/MarkerViews.h"

namespace orvexAR {
namespace {

using test::MarkerView;
using test::MarkerViewOptions;

struct Pose {
  cv::Matx33d R;
  cv::Vec3d t;
};

Pose poseOf(const Marker& m) {
  Pose p;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) p.R(r, c) = m.pose[static_cast<size_t>(4 * c + r)];
  p.t = cv::Vec3d(m.pose[12], m.pose[13], m.pose[14]);
  return p;
}

void setPose(Marker& m, const cv::Matx33d& R, const cv::Vec3d& t) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m.pose[static_cast<size_t>(4 * c + r)] = static_cast<float>(R(r, c));
  for (int r = 0; r < 3; ++r) m.pose[static_cast<size_t>(12 + r)] = static_cast<float>(t[r]);
  m.pose[15] = 1.0f;
}

std::shared_ptr<Marker> markerOf(const MarkerView& view) {
  auto m = std::make_shared<Marker>(5);
  test::fillMarker(*m, view);
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

/// The OpenCV solver's pose on the view's corners (IPPE_SQUARE) or on all
/// its points (ITERATIVE).
Pose opencvPose(const MarkerViewOptions& o, const MarkerView& view, bool allPoints) {
  std::vector<cv::Point3f> model;
  std::vector<cv::Point2f> image;
  for (int i = 0; i < 4; ++i) {
    model.push_back(test::markerCornerModel(i));
    image.push_back(view.corners[static_cast<size_t>(i)]);
  }
  if (allPoints) {
    for (int j = 0; j < 9; ++j) {
      if (!view.found[static_cast<size_t>(j)]) continue;
      model.push_back(test::markerCellModel(j));
      image.push_back(view.cells[static_cast<size_t>(j)]);
    }
  }
  const cv::Matx33d K(o.f, 0, o.cx, 0, o.f, o.cy, 0, 0, 1);
  cv::Vec3d rvec, tvec;
  cv::solvePnP(model, image, K, cv::noArray(), rvec, tvec, false,
               allPoints ? cv::SOLVEPNP_ITERATIVE : cv::SOLVEPNP_IPPE_SQUARE);
  Pose p;
  cv::Rodrigues(rvec, p.R);
  p.t = tvec;
  return p;
}

/// Mean squared distance of the model points placed by (R, t) from their
/// lines of sight: the residual the estimates minimise.
double objectResidual(const MarkerViewOptions& o, const Marker& m, const Pose& p) {
  double sum = 0;
  int n = 0;
  auto add = [&](const cv::Point3f& X, const Point2f& u) {
    const cv::Vec3d q = p.R * cv::Vec3d(X.x, X.y, X.z) + p.t;
    const cv::Vec3d v((u.x - o.cx) / o.f, (u.y - o.cy) / o.f, 1.0);
    const cv::Vec3d off = q - v * (v.dot(q) / v.dot(v));
    sum += off.dot(off);
    ++n;
  };
  for (int i = 0; i < 4; ++i) add(test::markerCornerModel(i), m.getVertexAt(i));
  for (int j = 0; j < 9; ++j)
    if (m.cellFound[static_cast<size_t>(j)]) add(test::markerCellModel(j), m.cellPoints[static_cast<size_t>(j)]);
  return sum / n;
}

bool properAndInFront(const Pose& p) {
  return cv::norm(p.R.t() * p.R - cv::Matx33d::eye()) < 1e-4 && std::fabs(cv::determinant(p.R) - 1) < 1e-4 &&
         p.t[2] >= 0;
}

TEST(MarkerPoseEstimation, SetIntrinsicGivesTheCameraMatrix) {
  MarkerPoser poser;
  Eigen::Matrix3f expected;
  expected << 320, 0, 160, 0, 320, 120, 0, 0, 1;
  EXPECT_EQ(poser.getIntrinsic(), expected);
  poser.setIntrinsic(640, 320, 240);
  expected << 640, 0, 320, 0, 640, 240, 0, 0, 1;
  EXPECT_EQ(poser.getIntrinsic(), expected);
}

TEST(MarkerPoseEstimation, RotationOfAxisAndAngleIsRodrigues) {
  MarkerPoser poser;
  cv::RNG rng(7);
  for (int k = 0; k < 50; ++k) {
    cv::Vec3d axis(rng.gaussian(1), rng.gaussian(1), rng.gaussian(1));
    axis /= cv::norm(axis);
    const double angle = rng.uniform(-2 * M_PI, 2 * M_PI);
    RT rt;
    rt.x = static_cast<float>(axis[0]);
    rt.y = static_cast<float>(axis[1]);
    rt.z = static_cast<float>(axis[2]);
    rt.unused[0] = rt.unused[1] = rt.unused[2] = 1e30f;  // never read
    rt.angle = static_cast<float>(angle);
    Eigen::Matrix3f ours;
    poser.raa2Rm(ours, rt);
    cv::Matx33d theirs;
    cv::Rodrigues(axis * angle, theirs);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(ours(r, c), theirs(r, c), 2e-6) << k << " " << r << c;
  }
}

// Over seeded views from head-on to 75 degrees and 2 to 50 widths away: the
// initial estimate on corners and cells beats IPPE on the corners and is
// within 10% of OpenCV's iterative solver on the same points.
TEST(MarkerPoseEstimation, InitialEstimateAgainstOpenCvOverSeededViews) {
  const MarkerViewOptions options;
  const auto views = test::randomMarkerViews(options, 300, 11);
  MarkerPoser poser;
  poser.setIntrinsic(640, 320, 240);
  std::vector<double> ours[2], ippe[2], iterative[2];
  for (const MarkerView& view : views) {
    auto m = markerOf(view);
    poser.calcInitPoseNPoints(m);
    const Pose p = poseOf(*m);
    ASSERT_TRUE(properAndInFront(p));
    const Pose a = opencvPose(options, view, false), b = opencvPose(options, view, true);
    ours[0].push_back(test::rotationErrorDeg(p.R, view.R));
    ours[1].push_back(cv::norm(p.t - view.t));
    ippe[0].push_back(test::rotationErrorDeg(a.R, view.R));
    ippe[1].push_back(cv::norm(a.t - view.t));
    iterative[0].push_back(test::rotationErrorDeg(b.R, view.R));
    iterative[1].push_back(cv::norm(b.t - view.t));
  }
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "rotation" : "translation");
    EXPECT_LT(median(ours[k]), median(ippe[k]));
    EXPECT_LE(median(ours[k]), 1.1 * median(iterative[k]));
  }
}

// Where IPPE's two planar solutions differ clearly in reprojection error, the
// corner-only initial estimate picks the better one.
TEST(MarkerPoseEstimation, PicksTheBetterOfTheTwoPlanarSolutions) {
  const MarkerViewOptions options;
  const auto views = test::randomMarkerViews(options, 300, 12);
  MarkerPoser poser;
  poser.setIntrinsic(640, 320, 240);
  const cv::Matx33d K(options.f, 0, options.cx, 0, options.f, options.cy, 0, 0, 1);
  int compared = 0;
  for (const MarkerView& view : views) {
    std::vector<cv::Point3f> model;
    for (int i = 0; i < 4; ++i) model.push_back(test::markerCornerModel(i));
    std::vector<cv::Point2f> image(view.corners.begin(), view.corners.end());
    std::vector<cv::Mat> rvecs, tvecs;
    std::vector<double> errors;
    cv::solvePnPGeneric(model, image, K, cv::noArray(), rvecs, tvecs, false, cv::SOLVEPNP_IPPE_SQUARE,
                        cv::noArray(), cv::noArray(), errors);
    if (rvecs.size() != 2 || std::max(errors[0], errors[1]) < 2 * std::min(errors[0], errors[1])) continue;
    const size_t better = errors[0] < errors[1] ? 0 : 1;
    cv::Matx33d Rbetter, Rworse;
    cv::Rodrigues(rvecs[better], Rbetter);
    cv::Rodrigues(rvecs[1 - better], Rworse);
    auto m = markerOf(view);
    poser.calcInitPose(m);
    const Pose p = poseOf(*m);
    EXPECT_LT(test::rotationErrorDeg(p.R, Rbetter), test::rotationErrorDeg(p.R, Rworse)) << compared;
    ++compared;
  }
  EXPECT_GT(compared, 30);
}

TEST(MarkerPoseEstimation, CornersAloneAndAsymmetricCells) {
  MarkerViewOptions options;
  options.noise = 0.0;
  cv::Matx33d R;
  cv::Rodrigues(cv::Vec3d(0.4, -0.3, 0.2), R);
  R = cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1) * R;
  const cv::Vec3d t(30, -20, 400);
  cv::RNG rng(3);
  const MarkerView full = test::observeMarker(options, R, t, rng);
  MarkerPoser poser;
  poser.setIntrinsic(640, 320, 240);

  // No cell located: n = 4.
  MarkerView corners = full;
  corners.found.fill(false);
  auto m = markerOf(corners);
  poser.calcInitPoseNPoints(m);
  Pose p = poseOf(*m);
  EXPECT_LT(test::rotationErrorDeg(p.R, R), 0.05);
  EXPECT_LT(cv::norm(p.t - t), 0.05);

  // Cells on one side only, with a little noise: still the translation of the
  // marker centre, as with the full set.
  options.noise = 0.3;
  cv::RNG noise(4);
  MarkerView noisy = test::observeMarker(options, R, t, noise);
  auto all = markerOf(noisy);
  poser.calcInitPoseNPoints(all);
  for (const std::array<bool, 9>& set : {std::array<bool, 9>{true, true, false, true, false, false, false, false, false},
                                         std::array<bool, 9>{false, false, false, false, false, true, false, true, true}}) {
    MarkerView part = noisy;
    part.found = set;
    auto some = markerOf(part);
    poser.calcInitPoseNPoints(some);
    EXPECT_LT(cv::norm(poseOf(*some).t - poseOf(*all).t), 0.01 * cv::norm(t));
    EXPECT_LT(cv::norm(poseOf(*some).t - t), 0.01 * cv::norm(t));
  }
}

TEST(MarkerPoseEstimation, HeadOnKeepsTheDirectSolution) {
  MarkerViewOptions options;
  options.noise = 0.0;
  const cv::Matx33d R(1, 0, 0, 0, -1, 0, 0, 0, -1);
  MarkerPoser poser;
  poser.setIntrinsic(640, 320, 240);
  for (double depth : {100.0, 400.0, 1500.0}) {
    cv::RNG rng(1);
    auto m = markerOf(test::observeMarker(options, R, cv::Vec3d(0, 0, depth), rng));
    poser.calcInitPoseNPoints(m);
    for (float v : m->pose) ASSERT_TRUE(std::isfinite(v));
    const Pose p = poseOf(*m);
    EXPECT_LT(test::rotationErrorDeg(p.R, R), 0.05) << depth;
    EXPECT_LT(cv::norm(p.t - cv::Vec3d(0, 0, depth)), 1e-3 * depth) << depth;
    poser.calcContinuousPoseNPoints(m);
    EXPECT_LT(test::rotationErrorDeg(poseOf(*m).R, R), 0.05) << depth;
  }
}

/// `steps` kernel steps from (R, t): towards the local minimum near a start,
/// without any mirrored candidate.
Pose settle(const MarkerPoser& poser, const MarkerViewOptions& o, const Marker& m, const Pose& start, int steps) {
  const int n = 4 + static_cast<int>(std::count(m.cellFound.begin(), m.cellFound.end(), true));
  MarkerPoser::PointSet P(3, n), Q(3, n);
  std::vector<Eigen::Matrix3f> F;
  Eigen::Matrix3f sum = Eigen::Matrix3f::Zero();
  int i = 0;
  auto add = [&](const cv::Point3f& X, const Point2f& u) {
    P.col(i) = Eigen::Vector3f(X.x, X.y, X.z);
    const Eigen::Vector3f v(static_cast<float>((u.x - o.cx) / o.f), static_cast<float>((u.y - o.cy) / o.f), 1.0f);
    F.push_back(v * v.transpose() / v.squaredNorm());
    sum += F.back();
    ++i;
  };
  for (int k = 0; k < 4; ++k) add(test::markerCornerModel(k), m.getVertexAt(k));
  for (int j = 0; j < 9; ++j)
    if (m.cellFound[static_cast<size_t>(j)]) add(test::markerCellModel(j), m.cellPoints[static_cast<size_t>(j)]);
  const Eigen::Matrix3f G = (Eigen::Matrix3f::Identity() - sum / n).inverse() / n;
  Eigen::Matrix3f R;
  Eigen::Vector3f t;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) R(r, c) = static_cast<float>(start.R(r, c));
  t = Eigen::Vector3f(static_cast<float>(start.t[0]), static_cast<float>(start.t[1]), static_cast<float>(start.t[2]));
  Q = (R * P).colwise() + t;
  float err = 0;
  for (int k = 0; k < steps; ++k) poser.ABSKernelNPoints(R, t, Q, err, P, Q, F, G);
  if (t.z() < 0) {
    R.col(0) = -R.col(0);
    R.col(1) = -R.col(1);
    t = -t;
  }
  R.col(2) = R.col(0).cross(R.col(1)).normalized();
  Pose out;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) out.R(r, c) = R(r, c);
  out.t = cv::Vec3d(t.x(), t.y(), t.z());
  return out;
}

// The continuous estimate from the wrong one of the two planar minima: it
// turns to the other only when its residual is at least 0.1 and the other's
// is below half of it. Seeded noisy views land on both sides of each rule.
TEST(MarkerPoseEstimation, ContinuousEstimateTriesTheMirrorOnlyByItsRules) {
  MarkerViewOptions options;
  options.minTiltDeg = 5;
  options.maxTiltDeg = 40;
  options.minWidths = 3;
  options.maxWidths = 40;
  MarkerPoser poser;
  poser.setIntrinsic(640, 320, 240);
  const cv::Matx33d K(options.f, 0, options.cx, 0, options.f, options.cy, 0, 0, 1);
  std::vector<MarkerView> views;
  for (double noise : {0.0, 0.2, 1.0}) {
    options.noise = noise;
    const auto some = test::randomMarkerViews(options, 60, 21);
    views.insert(views.end(), some.begin(), some.end());
  }
  int small = 0, kept = 0, turned = 0;
  for (const MarkerView& view : views) {
    auto m = markerOf(view);
    std::vector<cv::Point3f> model;
    for (int i = 0; i < 4; ++i) model.push_back(test::markerCornerModel(i));
    std::vector<cv::Point2f> image(view.corners.begin(), view.corners.end());
    std::vector<cv::Mat> rvecs, tvecs;
    cv::solvePnPGeneric(model, image, K, cv::noArray(), rvecs, tvecs, false, cv::SOLVEPNP_IPPE_SQUARE);
    if (rvecs.size() != 2) continue;
    Pose minima[2];
    for (size_t s = 0; s < 2; ++s) {
      Pose start;
      cv::Rodrigues(rvecs[s], start.R);
      start.t = cv::Vec3d(tvecs[s]);
      minima[s] = settle(poser, options, *m, start, 400);
    }
    if (test::rotationErrorDeg(minima[0].R, minima[1].R) < 5) continue;  // one minimum only
    double e[2] = {objectResidual(options, *m, minima[0]), objectResidual(options, *m, minima[1])};
    const int worse = e[0] > e[1] ? 0 : 1;
    const double eA = e[worse], eB = e[1 - worse];
    // Only where the worse one is a minimum indeed, not a slow slope down to
    // the other.
    if (test::rotationErrorDeg(settle(poser, options, *m, minima[worse], 400).R, minima[worse].R) > 0.02) continue;
    // Too close to a boundary to tell the rule from float rounding.
    if (std::fabs(eA - 0.1) < 0.01 || std::fabs(eB / eA - 0.5) < 0.02) continue;
    setPose(*m, minima[worse].R, minima[worse].t);
    m->needsInitialPose = false;
    poser.calcContinuousPoseNPoints(m);
    const Pose p = poseOf(*m);
    const bool turns = eA >= 0.1 && eB / eA < 0.5;
    // The residual is flat around the wrong minimum: the refinement may
    // drift in it, but stays nearer to it than to the other.
    const Pose& expected = minima[turns ? 1 - worse : worse];
    const Pose& other = minima[turns ? worse : 1 - worse];
    EXPECT_LT(test::rotationErrorDeg(p.R, expected.R), test::rotationErrorDeg(p.R, other.R))
        << "e_A " << eA << " e_B " << eB;
    if (eA < 0.1 && eB / eA < 0.5) ++small;
    if (eA >= 0.1 && eB / eA >= 0.5) ++kept;
    if (turns) ++turned;
  }
  // Each side of both rules was seen: a small residual with a much better
  // mirror, a large one whose mirror is not better by half, and turns.
  EXPECT_GT(small, 0);
  EXPECT_GT(kept, 0);
  EXPECT_GT(turned, 0);
}

TEST(MarkerPoseEstimation, PassFlagsScoreThresholdAndMaps) {
  MarkerViewOptions options;
  cv::RNG rng(5);
  cv::Matx33d R;
  cv::Rodrigues(cv::Vec3d(0.3, 0.2, 0.1), R);
  R = cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1) * R;
  const MarkerView view = test::observeMarker(options, R, cv::Vec3d(10, 5, 500), rng);
  MarkerPoser poser;
  poser.setIntrinsic(640, 320, 240);

  auto fresh = markerOf(view), tracked = markerOf(view), low = markerOf(view), hidden = markerOf(view);
  tracked->needsInitialPose = false;
  setPose(*tracked, R, cv::Vec3d(10, 5, 500));
  low->needsInitialPose = false;
  low->trackingScore = -1.0f;
  setPose(*low, cv::Matx33d::eye(), cv::Vec3d(1, 2, 3));
  const auto lowPose = low->pose;
  hidden->setVisible(false);
  std::vector<std::shared_ptr<Marker>> list = {fresh, tracked, low, hidden, nullptr};
  EXPECT_TRUE(poser.estimatePose(list, false));

  EXPECT_FALSE(fresh->needsInitialPose);
  EXPECT_TRUE(fresh->poseRenewed);
  EXPECT_LT(test::rotationErrorDeg(poseOf(*fresh).R, R), 2.0);
  EXPECT_FALSE(tracked->needsInitialPose);
  EXPECT_FALSE(tracked->poseRenewed);
  EXPECT_LT(test::rotationErrorDeg(poseOf(*tracked).R, R), 2.0);
  EXPECT_EQ(low->pose, lowPose);
  EXPECT_TRUE(hidden->needsInitialPose);
  EXPECT_EQ(hidden->pose, (std::array<float, 16>{}));

  // A continuous estimate leaves a set poseRenewed set.
  EXPECT_TRUE(poser.estimatePose(fresh, false));
  EXPECT_FALSE(fresh->needsInitialPose);
  EXPECT_TRUE(fresh->poseRenewed);

  // Maps only for the markers posed in this pass.
  EXPECT_TRUE(poser.estimatePose(low, true));
  EXPECT_EQ(low->map, nullptr);
  EXPECT_EQ(low->pose, lowPose);
  EXPECT_TRUE(poser.estimatePose(tracked, true));
  EXPECT_NE(tracked->map, nullptr);
}

std::shared_ptr<Marker> markerWithCorners(const std::array<Point2f, 4>& corners, bool initial) {
  auto m = std::make_shared<Marker>(3);
  for (int i = 0; i < 4; ++i) m->setVertex(corners[static_cast<size_t>(i)], i);
  m->setVisible(true);
  setPose(*m, cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1), cv::Vec3d(0, 0, 300));
  m->needsInitialPose = initial;
  return m;
}

// No pass writes a non-finite pose. Corners that are not numbers, or a zero
// focal length, give none: the marker is made invisible and needs an
// initial pose again, its stored pose and flags stay. Coinciding corners
// either give none as well or a finite (meaningless) pose, as float
// rounding falls.
TEST(MarkerPoseEstimation, NonFinitePosesAreNeverWritten) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::array<Point2f, 4> corners;
    float focal;
    bool withdrawn;  ///< certainly no finite pose
  };
  const Case cases[] = {
      {"corner not a number", {{{100, 100}, {140, nan}, {150, 150}, {100, 140}}}, 640, true},
      {"zero focal length", {{{100, 100}, {140, 100}, {150, 150}, {100, 140}}}, 0, true},
      {"coinciding", {{{100, 100}, {100, 100}, {100, 100}, {100, 100}}}, 640, false},
      {"coinciding at the centre", {{{320, 240}, {320, 240}, {320, 240}, {320, 240}}}, 640, false},
  };
  MarkerPoser poser;
  for (const Case& c : cases) {
    poser.setIntrinsic(c.focal, 320, 240);
    for (bool initial : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (initial ? " initial" : " continuous"));
      auto m = markerWithCorners(c.corners, initial);
      const auto before = m->pose;
      std::vector<std::shared_ptr<Marker>> list = {m};
      EXPECT_TRUE(poser.estimatePose(list, true));
      const bool finite = std::all_of(m->pose.begin(), m->pose.end(), [](float v) { return std::isfinite(v); });
      if (c.withdrawn || !m->visible) {
        EXPECT_FALSE(m->visible);
        EXPECT_TRUE(m->needsInitialPose);
        EXPECT_FALSE(m->poseRenewed);
        EXPECT_EQ(m->pose, before);
        EXPECT_EQ(m->map, nullptr);
      } else {
        EXPECT_TRUE(finite);
      }
    }
  }
}

// Collinear corners are the marker seen edge-on: a finite pose whose plane
// holds the camera centre.
TEST(MarkerPoseEstimation, CollinearCornersGiveAnEdgeOnPose) {
  const std::array<Point2f, 4> cases[] = {
      {{{100, 100}, {140, 100}, {180, 100}, {220, 100}}},
      {{{100, 100}, {120, 110}, {160, 130}, {140, 120}}},
  };
  MarkerPoser poser;
  poser.setIntrinsic(640, 320, 240);
  for (const auto& corners : cases) {
    for (bool initial : {true, false}) {
      SCOPED_TRACE(initial ? "initial" : "continuous");
      auto m = markerWithCorners(corners, initial);
      EXPECT_TRUE(poser.estimatePose(m, false));
      EXPECT_TRUE(m->visible);
      EXPECT_FALSE(m->needsInitialPose);
      for (float v : m->pose) ASSERT_TRUE(std::isfinite(v));
      const Pose p = poseOf(*m);
      EXPECT_TRUE(properAndInFront(p));
      const cv::Vec3d normal(p.R(0, 2), p.R(1, 2), p.R(2, 2));
      EXPECT_LT(std::fabs(normal.dot(p.t) / cv::norm(p.t)), 0.05);
    }
  }
}

}  // namespace
}  // namespace orvexAR
