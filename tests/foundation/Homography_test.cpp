/*
 * Checks a 3 x 3 homography between the unit planes of two cameras: projecting points, updating
 * the model, differentiating it and splitting it into rotation, translation and plane normal.
 * Tests write the matrix straight through getModel(), and setParameter supplies the image size and
 * intrinsics that turn unit-plane results into pixels. Per-point results such as projection, warp
 * and Jacobian are stored in the Mappoint passed in. A successful decompose leaves hypotheses in
 * the object, and calculateJacobianWrtRTandPlane works from these, so it has to come second.
 * Expected values come from closed forms, central differences and OpenCV's own decomposition.
 */
#include "foundation/geometry/Homography.h"

#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <random>

namespace orvexAR {
namespace {

// The vector is a rotation axis scaled by the angle in radians.
Eigen::Matrix3f rotation(const Eigen::Vector3f& w) { return SO3::exp(w).getMatrix(); }

/// Plane-induced homography on unit planes: R + t n^T / d, n . X = d for
/// plane points X of the reference camera.
Eigen::Matrix3f planeHomography(const Eigen::Matrix3f& R, const Eigen::Vector3f& t, const Eigen::Vector3f& n,
                                float d) {
  // On the plane n . X / d is 1, so R X + t equals (R + t n^T / d) X. With R = I, t = (0, 0, 1), n
  // = (0, 0, 1) and d = 2 this is diag(1, 1, 1.5).
  return R + t * n.transpose() / d;
}

TEST(Homography, ConstructionAndProjectionEdges) {
  Homography h;
  EXPECT_EQ(h.getWidth(), 0);
  EXPECT_TRUE(h.getModel().isIdentity());
  EXPECT_TRUE(h.getK().isIdentity());
  EXPECT_TRUE(h.getHypotheses().empty());

  h.setParameter(640, 480, 500, 500, 320, 240);
  float u = 0, v = 0;
  // The first two arguments receive the result. Under the identity model the origin of the unit
  // plane lands on the principal point.
  h.project(u, v, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(u, 320.0f);
  EXPECT_FLOAT_EQ(v, 240.0f);

  float out[4][2];
  h.getNormalizedVertices(out);
  // Both axes are divided by the width, 640, and the focal length plays no part. Columns 0 to 639
  // become -320/640 = -0.5 to 319/640, rows 0 to 479 become -240/640 = -0.375 to 239/640. The
  // vertices start with the last row.
  const float e = 1.0f / 640.0f;
  const float expected[4][2] = {{-0.5f, 0.375f - e}, {0.5f - e, 0.375f - e}, {0.5f - e, -0.375f}, {-0.5f, -0.375f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(out[i][0], expected[i][0], 1e-6f) << i;
    EXPECT_NEAR(out[i][1], expected[i][1], 1e-6f) << i;
  }
}

TEST(Homography, UpdateModelMultipliesOnTheLeft) {
  Homography h;
  Eigen::Matrix3f H0;
  H0 << 1, 2, 3, 0, 1, 4, 0, 0, 1;
  Eigen::Matrix3f M;
  // M and H0 must not commute, or the two orders could not be told apart: the first row of M * H0
  // is 2, 4, 6, that of H0 * M is 4, 5, 3.
  M << 2, 0, 0, 1, 1, 0, 0, 1, 1;
  h.getModel() = H0;
  h.updateModel(M);
  EXPECT_TRUE(h.getModel().isApprox(M * H0));
  EXPECT_FALSE(h.getModel().isApprox(H0 * M));
  h.setIdentity();
  EXPECT_TRUE(h.getModel().isIdentity());
}

TEST(Homography, ExponentialOfTheGenerators) {
  EXPECT_TRUE(Homography::exp(std::vector<float>(8, 0.0f)).isIdentity());
  std::vector<float> p(8, 0.0f);
  // This generator squares to zero, so the series ends after I + A and the result is a pure
  // translation by 0.7.
  p[0] = 0.7f;
  Eigen::Matrix3f T;
  T << 1, 0, 0.7f, 0, 1, 0, 0, 0, 1;
  EXPECT_TRUE(Homography::exp(p).isApprox(T, 1e-6f));
  // A shorter vector is refused with the identity rather than read past its end.
  EXPECT_TRUE(Homography::exp(std::vector<float>(5, 1.0f)).isIdentity());

  // Trace-free generators: det exp(A) = 1, and exp(A) exp(-A) = I, also for
  // norms that need squaring.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> val(-1.5f, 1.5f);
  for (int trial = 0; trial < 20; ++trial) {
    // Negating all eight parameters negates the generator matrix. A commutes with -A, so the two
    // exponentials must cancel.
    std::vector<float> a(8), b(8);
    for (int i = 0; i < 8; ++i) {
      a[static_cast<size_t>(i)] = val(rng);
      b[static_cast<size_t>(i)] = -a[static_cast<size_t>(i)];
    }
    const Eigen::Matrix3f E = Homography::exp(a);
    EXPECT_NEAR(E.determinant(), 1.0f, 1e-3f);
    EXPECT_TRUE((E * Homography::exp(b)).isIdentity(1e-3f)) << trial;
    // The generator layout, row by row.
    const Eigen::Matrix3f A = Homography::generator(a.data());
    EXPECT_EQ(A(0, 2), a[0]);
    EXPECT_EQ(A(1, 2), a[1]);
    EXPECT_EQ(A(0, 1), a[2]);
    EXPECT_EQ(A(1, 0), a[3]);
    EXPECT_EQ(A(0, 0), a[4]);
    EXPECT_EQ(A(2, 2), a[5]);
    EXPECT_EQ(A(2, 0), a[6]);
    EXPECT_EQ(A(2, 1), a[7]);
    // The remaining diagonal entry has no parameter of its own. A zero trace forces A(1, 1) =
    // -(a[4] + a[5]), which is what keeps the determinant of the exponential at 1.
    EXPECT_NEAR(A.trace(), 0.0f, 1e-6f);
  }
}

TEST(Homography, JacobianMatchesNumericalDerivativeOfTheLeftIncrement) {
  Homography h;
  h.setParameter(640, 480, 520, 510, 318, 243);
  h.getModel() = planeHomography(rotation({0.1f, -0.2f, 0.05f}), {0.2f, -0.1f, 0.3f}, {0.1f, 0.2f, 1.0f}, 2.0f);
  const float scale = 0.5f;
  Mappoint m(0.15f, -0.1f, 0, 0, 1);
  // The analytic Jacobian is taken at the unperturbed model; the differences below vary that same
  // model at the same point and scale.
  h.project(scale, &m);
  h.calculateJacobian(scale, &m);
  const Eigen::Matrix3f H0 = h.getModel();
  // The step balances two errors. A smaller one would amplify float rounding: values between 128
  // and 256 are spaced about 1.5e-5 apart, which the division by 0.002 already turns into almost
  // 0.01.
  const float eps = 1e-3f;
  for (int k = 0; k < 8; ++k) {
    std::vector<float> p(8, 0.0f);
    p[static_cast<size_t>(k)] = eps;
    Homography plus = h;
    // The increment goes on the left, the same side as in updateModel. Working on copies keeps the
    // intrinsics and leaves h unchanged for the next parameter.
    plus.getModel() = Homography::exp(p) * H0;
    p[static_cast<size_t>(k)] = -eps;
    Homography minus = h;
    minus.getModel() = Homography::exp(p) * H0;
    // Fresh points take the perturbed projections, so the Jacobian stored in m is not disturbed.
    Mappoint a(m.sourceUnitPlane.x(), m.sourceUnitPlane.y(), 0, 0, 1);
    Mappoint b(m.sourceUnitPlane.x(), m.sourceUnitPlane.y(), 0, 0, 1);
    plus.project(scale, &a);
    minus.project(scale, &b);
    const Eigen::Vector2f numeric = (a.projection - b.projection) / (2 * eps);
    // The tolerance is 2 percent of the derivative plus 0.02, so entries near zero are not held to
    // a purely relative bound.
    EXPECT_NEAR(m.jacobian(0, k), numeric.x(), 0.02f * (1 + std::fabs(numeric.x()))) << k;
    EXPECT_NEAR(m.jacobian(1, k), numeric.y(), 0.02f * (1 + std::fabs(numeric.y()))) << k;
  }
}

TEST(Homography, ProjectAndCalculateWarpSearchableEdges) {
  Frame frame;
  frame.allocate(640, 480);
  Homography h;
  // With focal lengths 1 and centre 0, unit-plane coordinates are pixel coordinates, so the points
  // below can be placed directly on the image edge.
  h.setParameter(640, 480, 1, 1, 0, 0);

  // Depth 0.0009: behind the limit.
  h.getModel() = Eigen::Vector3f(1, 1, 0.0009f).asDiagonal();
  Mappoint shallow(0, 0, 0, 0, 1);
  // The flag is set beforehand so that false proves the call cleared it. The point would project
  // to (0, 0), inside the image, which leaves its depth as the only reason for rejection.
  shallow.searchable = true;
  std::vector<Mappoint*> one{&shallow};
  h.projectAndCalculateWarp(&frame, one);
  EXPECT_FALSE(shallow.searchable);

  // Projects exactly onto the last column; its neighbours one unit right and
  // down give D1 = (2, 0), D2 = (0, 4): the warp is their inverse.
  h.setIdentity();
  Mappoint edge(639, 0, 0, 0, 1);
  edge.rightPoint = Eigen::Vector3f(641, 0, 1);
  edge.downPoint = Eigen::Vector3f(639, 4, 1);
  // Half a pixel past the last column is already outside, while 639 itself is accepted.
  Mappoint outside(639.5f, 0, 0, 0, 1);
  outside.searchable = true;
  std::vector<Mappoint*> points{&edge, &outside};
  h.projectAndCalculateWarp(&frame, points);
  EXPECT_TRUE(edge.searchable);
  EXPECT_FALSE(outside.searchable);
  EXPECT_FLOAT_EQ(edge.projection.x(), 639.0f);
  // The expected level is read from the frame, so this holds whatever number of layers allocate
  // sets up.
  EXPECT_EQ(edge.searchLevel, frame.getStandardLayerCount());
  EXPECT_EQ(edge.sourceLevel, frame.getStandardLayerCount());
  EXPECT_FLOAT_EQ(edge.warp(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(edge.warp(0, 1), 0.0f);
  EXPECT_FLOAT_EQ(edge.warp(1, 0), 0.0f);
  EXPECT_FLOAT_EQ(edge.warp(1, 1), 0.25f);
}

/// A plane in front of both cameras seen through a known motion, mostly
/// forward, so that the second solution of the decomposition also has every
/// point in front of both cameras.
struct PlaneScene {
  Eigen::Matrix3f R = rotation({0.05f, -0.3f, 0.08f});
  // The homography contains only t / d, so a decomposition can recover the direction of t but not
  // its length independently of d.
  Eigen::Vector3f t{0.1f, 0.05f, 0.5f};
  Eigen::Vector3f n = Eigen::Vector3f(0.1f, -0.2f, 1.0f).normalized();
  float d = 3.0f;
  std::vector<Eigen::Vector2f> unitPoints;
  PlaneScene() {
    for (int i = 0; i < 7; ++i) {
      // A 7 x 5 grid of 35 points, spanning -0.3 to 0.3 across and -0.2 to 0.2 down.
      for (int j = 0; j < 5; ++j) unitPoints.emplace_back(-0.3f + 0.1f * i, -0.2f + 0.1f * j);
    }
  }
  Eigen::Matrix3f H() const { return planeHomography(R, t, n, d); }
};

TEST(Homography, DecomposeRecoversTheMotionLikeOpenCV) {
  const PlaneScene scene;
  Homography h;
  h.getModel() = scene.H();
  SE3 pose;
  ASSERT_TRUE(h.decompose(pose, scene.unitPoints));
  const auto& hyps = h.getHypotheses();
  ASSERT_EQ(hyps.size(), 2u);
  const int N = static_cast<int>(scene.unitPoints.size());
  // A score of -35 for both means that all points count in favour of each, so the score cannot
  // separate the true motion from the other solution. The returned pose is therefore compared with
  // the first hypothesis, not with the scene.
  EXPECT_EQ(hyps[0].score, -N);
  EXPECT_EQ(hyps[1].score, -N);
  EXPECT_TRUE(pose.getRotation().getMatrix().isApprox(hyps[0].pose.getRotation().getMatrix()));

  // Every kept hypothesis is one of OpenCV's solutions (rotation, normal and
  // translation direction), and one of them is the true motion.
  cv::Mat Hcv;
  cv::eigen2cv(Eigen::Matrix3d(scene.H().cast<double>()), Hcv);
  std::vector<cv::Mat> Rs, ts, ns;
  // The camera matrix is the identity because H already acts on unit planes. OpenCV is expected to
  // return four solutions here, two more than decompose keeps.
  const int count = cv::decomposeHomographyMat(Hcv, cv::Mat::eye(3, 3, CV_64F), Rs, ts, ns);
  ASSERT_EQ(count, 4);
  bool foundTrue = false;
  for (const DecompHypothesis& hyp : hyps) {
    const Eigen::Matrix3f R = hyp.pose.getRotation().getMatrix();
    const Eigen::Vector3f tDir = hyp.pose.getTranslation().normalized();
    bool matched = false;
    for (int k = 0; k < count; ++k) {
      Eigen::Matrix3d Rk;
      Eigen::Vector3d tk, nk;
      cv::cv2eigen(Rs[static_cast<size_t>(k)], Rk);
      cv::cv2eigen(ts[static_cast<size_t>(k)], tk);
      cv::cv2eigen(ns[static_cast<size_t>(k)], nk);
      const bool sameR = R.cast<double>().isApprox(Rk, 1e-4);
      // Flipping the signs of both t and n leaves t n^T, and so the homography, unchanged. The
      // normal is therefore accepted with either sign.
      const bool sameN = hyp.normal.cast<double>().isApprox(nk.normalized(), 1e-4) ||
                         hyp.normal.cast<double>().isApprox(-nk.normalized(), 1e-4);
      // Only the direction is compared, again with a free sign. A value above 1 - 1e-4 allows an
      // angle of about 0.014 radians.
      const double tAlign = std::fabs(tDir.cast<double>().dot(tk.normalized()));
      if (sameR && sameN && tAlign > 1 - 1e-4) matched = true;
    }
    EXPECT_TRUE(matched);
    if (R.isApprox(scene.R, 1e-4f)) {
      foundTrue = true;
      EXPECT_TRUE(hyp.normal.isApprox(scene.n, 1e-3f) || hyp.normal.isApprox(-scene.n, 1e-3f));
      EXPECT_GT(std::fabs(tDir.dot(scene.t.normalized())), 1 - 1e-4f);
    }
  }
  EXPECT_TRUE(foundTrue);
  EXPECT_TRUE(h.getFirstPose().getRotation().getMatrix().isApprox(hyps[0].pose.getRotation().getMatrix()));
  EXPECT_TRUE(h.getFirstPlaneNormal().isApprox(hyps[0].normal));

  // The map-point form reads the points' sourceUnitPlane.
  std::vector<std::unique_ptr<Mappoint>> owned;
  std::vector<Mappoint*> points;
  for (const Eigen::Vector2f& r : scene.unitPoints) {
    owned.push_back(std::make_unique<Mappoint>(r.x(), r.y(), 0, 0, 1));
    points.push_back(owned.back().get());
  }
  // A new object ensures that the second pose comes from the map-point form and not from
  // hypotheses kept by the first call.
  Homography g;
  g.getModel() = scene.H();
  SE3 pose2;
  ASSERT_TRUE(g.decompose(pose2, points));
  EXPECT_TRUE(pose2.getRotation().getMatrix().isApprox(pose.getRotation().getMatrix()));
}

TEST(Homography, DecomposeRefusesDegenerateModels) {
  struct Case {
    const char* name;
    Eigen::Matrix3f H;
  };
  Eigen::Matrix3f rank2 = Eigen::Matrix3f::Identity();
  rank2(2, 2) = 0.0f;
  Eigen::Matrix3f nan = Eigen::Matrix3f::Identity();
  nan(0, 1) = std::numeric_limits<float>::quiet_NaN();
  // The identity and the scaled rotation have three equal singular values, 1, 1, 1 and 2, 2, 2:
  // without translation there is no plane to recover. The rank 2 and zero matrices cannot be
  // inverted.
  const Case cases[] = {
      {"identity (repeated singular values)", Eigen::Matrix3f::Identity()},
      {"scaled rotation", 2.0f * rotation({0.1f, 0.2f, 0.3f})},
      {"rank 2", rank2},
      {"zero", Eigen::Matrix3f::Zero()},
      {"not finite", nan},
  };
  const std::vector<Eigen::Vector2f> points{{0, 0}, {0.1f, 0.1f}};
  for (const Case& c : cases) {
    Homography h;
    // A previous success must not survive a failed call.
    h.getModel() = PlaneScene().H();
    SE3 pose;
    ASSERT_TRUE(h.decompose(pose, PlaneScene().unitPoints));
    h.getModel() = c.H;
    // An arbitrary pose other than the identity, so that either overwriting or resetting the
    // output on failure would be noticed.
    SE3 untouched(SO3::exp({0.1f, 0, 0}), {1, 2, 3});
    SE3 out = untouched;
    EXPECT_FALSE(h.decompose(out, points)) << c.name;
    EXPECT_TRUE(h.getHypotheses().empty()) << c.name;
    EXPECT_TRUE(out.getTranslation().isApprox(untouched.getTranslation())) << c.name;
    // With no hypotheses left the getters must not index an empty list; they fall back to the
    // identity pose and the normal (0, 0, 1).
    EXPECT_TRUE(h.getFirstPose().getRotation().getMatrix().isIdentity()) << c.name;
    EXPECT_TRUE(h.getFirstPose().getTranslation().isZero()) << c.name;
    EXPECT_TRUE(h.getFirstPlaneNormal().isApprox(Eigen::Vector3f(0, 0, 1))) << c.name;
    std::vector<Mappoint*> none;
    EXPECT_FALSE(h.calculateJacobianWrtRTandPlane(none)) << c.name;
  }
}

TEST(Homography, JacobianWrtRotationTranslationAndPlane) {
  const PlaneScene scene;
  Homography h;
  h.setParameter(640, 480, 500, 500, 320, 240);
  h.getModel() = scene.H();
  SE3 pose;
  ASSERT_TRUE(h.decompose(pose, scene.unitPoints));

  Mappoint used(0.12f, -0.08f, 0, 0, 1);
  // Only initialised points receive a Jacobian. The other one is filled with 7 so that any write
  // to it would show.
  used.initialised = true;
  Mappoint skipped(0.1f, 0.1f, 0, 0, 1);
  skipped.jacobian.setConstant(7.0f);
  std::vector<Mappoint*> points{&used, &skipped};
  ASSERT_TRUE(h.calculateJacobianWrtRTandPlane(points));
  EXPECT_TRUE((skipped.jacobian.array() == 7.0f).all());

  // The derivatives are taken about the first hypothesis, so the reference function below has to
  // start from the same rotation, translation, normal and d.
  const DecompHypothesis& hyp = h.getHypotheses()[0];
  const Eigen::Matrix3f R0 = hyp.pose.getRotation().getMatrix();
  const Eigen::Vector3f t0 = hyp.pose.getTranslation();
  const Eigen::Vector3f n0 = hyp.normal;
  const Eigen::Vector3f r(used.sourceUnitPlane.x(), used.sourceUnitPlane.y(), 1.0f);
  // Recomputes the pixel from eight increments: 0 to 2 rotate from the left, 3 to 5 add to the
  // translation and 6 to 7 tilt the plane normal.
  auto pixel = [&](const Eigen::Matrix<double, 8, 1>& x) {
    const Eigen::Matrix3d R = SO3::exp(x.head<3>().cast<float>()).getMatrix().cast<double>() * R0.cast<double>();
    const Eigen::Vector3d t = t0.cast<double>() + x.segment<3>(3);
    // Both tilt directions are perpendicular to n0, for instance n0.x - n0.z * (n0.x / n0.z) = 0,
    // so the normal keeps its length to first order and needs only two parameters. This requires a
    // non-zero n0.z.
    const Eigen::Vector3d n = n0.cast<double>() + x(6) * Eigen::Vector3d(1, 0, -n0.x() / n0.z()) +
                              x(7) * Eigen::Vector3d(0, 1, -n0.y() / n0.z());
    // This is the homography multiplied by d. The common factor cancels when dividing by p.z, so
    // the pixel is unaffected.
    const Eigen::Vector3d p = (hyp.d * R + t * n.transpose()) * r.cast<double>();
    return Eigen::Vector2d(500 * p.x() / p.z() + 320, 500 * p.y() / p.z() + 240);
  };
  const Eigen::Vector2d base = pixel(Eigen::Matrix<double, 8, 1>::Zero());
  // Confirms that the stored camera position and the reference function agree at zero increment
  // before their derivatives are compared.
  EXPECT_NEAR(500 * used.cameraPosition.x() / used.cameraPosition.z() + 320, base.x(), 1e-2);
  for (int k = 0; k < 8; ++k) {
    const double eps = 1e-3;
    Eigen::Matrix<double, 8, 1> x = Eigen::Matrix<double, 8, 1>::Zero();
    x(k) = eps;
    // The forward value has to be evaluated before x(k) is overwritten with the backward step.
    const Eigen::Vector2d plus = pixel(x);
    x(k) = -eps;
    const Eigen::Vector2d numeric = (plus - pixel(x)) / (2 * eps);
    EXPECT_NEAR(used.jacobian(0, k), numeric.x(), 0.02 * (1 + std::fabs(numeric.x()))) << k;
    EXPECT_NEAR(used.jacobian(1, k), numeric.y(), 0.02 * (1 + std::fabs(numeric.y()))) << k;
  }
}

}  // namespace
}  // namespace orvexAR
