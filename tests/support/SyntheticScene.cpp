/*
 * Builds random camera and point scenes, disturbs them into starting guesses and solves them with
 * Ceres as a reference. makeScene draws the cameras first, then each point with its observations,
 * all from one seeded generator. perturbScene copies the poses and points and adds errors from a
 * generator of its own. solveBundleWithCeres takes only observations and intrinsics from the scene
 * and its start from the arguments, so the camera and point indices in the observations must fit
 * the vectors passed in.
 */
#include "tests/support/SyntheticScene.h"

#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <Eigen/Geometry>

#include <cmath>
#include <random>
#include <array>

namespace orvexAR::test {

// The depth is divided by unchecked, so a caller must first rule out points at or behind the
// camera, as makeScene does with its 0.5 depth test.
Eigen::Vector2d SyntheticScene::project(const ScenePose& pose, const Eigen::Vector3d& X) const {
  const Eigen::Vector3d Xc = pose.apply(X);
  return {K.fx * Xc.x() / Xc.z() + K.cx, K.fy * Xc.y() / Xc.z() + K.cy};
}

Eigen::Matrix3d rotationOf(const Eigen::Vector3d& w) {
  const double angle = w.norm();
  // Below this angle the axis w / angle would come from a division by almost zero; the identity is
  // then off by less than 1e-15 rad.
  if (angle < 1e-15) return Eigen::Matrix3d::Identity();
  return Eigen::AngleAxisd(angle, w / angle).toRotationMatrix();
}

SyntheticScene makeScene(const SceneOptions& options) {
  std::mt19937 rng(options.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  SyntheticScene scene;

  // Camera centres on an arc around the cloud centre, each looking at it.
  const Eigen::Vector3d centre(0.0, 0.0, 6.0);
  for (int c = 0; c < options.cameras; ++c) {
    // Angles are spread evenly over -0.35 to 0.35 rad: 8 cameras stand 0.1 rad apart. A single
    // camera takes 0, since the spread would divide by zero.
    const double a = options.cameras > 1 ? -0.35 + 0.7 * c / (options.cameras - 1) : 0.0;
    // At a = 0 the eye is the world origin, 6 units from the cloud centre; at a = 0.35 it is about
    // (2.06, 0.26, 0.36).
    const Eigen::Vector3d eye(6.0 * std::sin(a), 0.3 * std::sin(3.0 * a), 6.0 - 6.0 * std::cos(a));
    const Eigen::Vector3d z = (centre - eye).normalized();
    // The axes are right-handed (x = Y cross z, y = z cross x) and become the rows of R, which
    // makes R world-to-camera.
    const Eigen::Vector3d x = Eigen::Vector3d::UnitY().cross(z).normalized();
    const Eigen::Vector3d y = z.cross(x);
    ScenePose pose;
    pose.R.row(0) = x.transpose();
    pose.R.row(1) = y.transpose();
    pose.R.row(2) = z.transpose();
    // A turn of about 0.02 rad per axis in the camera's own frame, so the cameras do not all aim
    // exactly at the centre.
    pose.R = rotationOf(Eigen::Vector3d(gauss(rng), gauss(rng), gauss(rng)) * 0.02) * pose.R;
    // Must follow the last change of R: it makes R eye + t = 0, which keeps the camera centre
    // exactly at eye.
    pose.t = -pose.R * eye;
    scene.cameras.push_back(pose);
  }

  // A candidate seen by fewer than two cameras is dropped and another drawn, so the loop needs at
  // least two cameras with overlapping views to reach the requested count.
  while (static_cast<int>(scene.points.size()) < options.points) {
    const Eigen::Vector3d X(centre.x() + 2.4 * (2.0 * unit(rng) - 1.0),
                            centre.y() + 1.8 * (2.0 * unit(rng) - 1.0),
                            centre.z() + 2.0 * (2.0 * unit(rng) - 1.0));
    std::vector<SceneObservation> seen;
    for (int c = 0; c < options.cameras; ++c) {
      const ScenePose& pose = scene.cameras[static_cast<size_t>(c)];
      // Tested before projecting, because a point behind the camera would otherwise mirror into
      // the image and could pass the bounds test.
      if (pose.apply(X).z() < 0.5) continue;
      const Eigen::Vector2d px = scene.project(pose, X);
      // The bounds apply to the exact pixel; noise and gross errors are added afterwards, so a
      // measured pixel may lie outside the image.
      if (px.x() < 0 || px.y() < 0 || px.x() > scene.width - 1 || px.y() > scene.height - 1) continue;
      SceneObservation o;
      o.camera = c;
      // The index the point will have if it is accepted; points does not grow while its views are
      // gathered.
      o.point = static_cast<int>(scene.points.size());
      o.pixel = px + options.pixelNoise * Eigen::Vector2d(gauss(rng), gauss(rng));
      if (unit(rng) < options.outlierRate) {
        // The length is uniform between the two limits: with 15 and 60, a draw of 0.5 gives 37.5
        // pixels. The shift comes on top of the ordinary noise.
        const double len = options.outlierMin + (options.outlierMax - options.outlierMin) * unit(rng);
        const double dir = 6.283185307179586 * unit(rng);
        o.pixel += len * Eigen::Vector2d(std::cos(dir), std::sin(dir));
        o.outlier = true;
      }
      seen.push_back(o);
    }
    if (seen.size() < 2) continue;
    scene.points.push_back(X);
    scene.observations.insert(scene.observations.end(), seen.begin(), seen.end());
  }
  return scene;
}

void perturbScene(const SyntheticScene& scene, double rotationSigma, double translationSigma,
                  double pointSigma, uint32_t seed, std::vector<ScenePose>& cameras,
                  std::vector<Eigen::Vector3d>& points) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  // The draws are made even when s is 0, so switching one sigma off leaves the other errors of the
  // same seed unchanged.
  auto vec = [&](double s) {
    Eigen::Vector3d v;
    for (int i = 0; i < 3; ++i) v(i) = gauss(rng) * s;
    return v;
  };
  cameras = scene.cameras;
  for (ScenePose& pose : cameras) {
    // The rotation error acts in the camera frame and t is not recomputed, so the camera centre
    // moves too, even with a translationSigma of 0.
    pose.R = rotationOf(vec(rotationSigma)) * pose.R;
    pose.t += vec(translationSigma);
  }
  points = scene.points;
  for (Eigen::Vector3d& X : points) X += vec(pointSigma);
}

namespace {

// Measured minus projected pixel for one observation. The pose block is a rotation vector in
// entries 0 to 2 and a translation in 3 to 5, the layout solveBundleWithCeres fills and reads
// back.
struct Reprojection {
  Reprojection(double u, double v, const PinholeIntrinsics& K) : u(u), v(v), K(K) {}
  template <typename T>
  bool operator()(const T* pose, const T* point, T* residual) const {
    T Xc[3];
    ceres::AngleAxisRotatePoint(pose, point, Xc);
    Xc[0] += pose[3];
    Xc[1] += pose[4];
    Xc[2] += pose[5];
    residual[0] = T(u) - (T(K.fx) * Xc[0] / Xc[2] + T(K.cx));
    residual[1] = T(v) - (T(K.fy) * Xc[1] / Xc[2] + T(K.cy));
    return true;
  }
  double u, v;
  PinholeIntrinsics K;
};

}  // namespace

CeresBundleResult solveBundleWithCeres(const SyntheticScene& scene, const std::vector<ScenePose>& cameras,
                                       const std::vector<Eigen::Vector3d>& points,
                                       const CeresBundleOptions& options) {
  // Ceres keeps raw pointers into poses and xs and writes the solution there, so neither vector
  // may be resized once residual blocks are added.
  std::vector<std::array<double, 6>> poses(cameras.size());
  for (size_t c = 0; c < cameras.size(); ++c) {
    const Eigen::AngleAxisd aa(cameras[c].R);
    const Eigen::Vector3d w = aa.angle() * aa.axis();
    poses[c] = {w.x(), w.y(), w.z(), cameras[c].t.x(), cameras[c].t.y(), cameras[c].t.z()};
  }
  std::vector<Eigen::Vector3d> xs = points;

  ceres::Problem::Options problemOptions;
  // The problem deletes the loss functions allocated below, so they are not freed here.
  problemOptions.loss_function_ownership = ceres::TAKE_OWNERSHIP;
  ceres::Problem problem(problemOptions);
  for (const SceneObservation& o : scene.observations) {
    auto* cost = new ceres::AutoDiffCostFunction<Reprojection, 2, 6, 3>(
        new Reprojection(o.pixel.x(), o.pixel.y(), scene.K));
    // A positive huberScale wins over tukeyScale. The loss sees the squared length of the
    // two-component residual, so its width is a pixel distance, not a limit per coordinate.
    ceres::LossFunction* loss = options.huberScale > 0.0
                                    ? static_cast<ceres::LossFunction*>(new ceres::HuberLoss(options.huberScale))
                                    : new ceres::TukeyLoss(options.tukeyScale);
    problem.AddResidualBlock(cost, loss,
                             poses[static_cast<size_t>(o.camera)].data(),
                             xs[static_cast<size_t>(o.point)].data());
  }
  // A camera without observations has no parameter block, and Ceres aborts when asked to fix an
  // unknown one; it keeps its starting pose.
  for (size_t c = 0; c < poses.size(); ++c) {
    if (c < options.fixed.size() && options.fixed[c] && problem.HasParameterBlock(poses[c].data())) {
      problem.SetParameterBlockConstant(poses[c].data());
    }
  }

  ceres::Solver::Options solverOptions;
  solverOptions.linear_solver_type = options.sparseSchur ? ceres::SPARSE_SCHUR : ceres::DENSE_SCHUR;
  solverOptions.max_num_iterations = options.maxIterations;
  solverOptions.num_threads = 1;
  // With zero tolerances the small-change tests no longer end the run early, so it normally goes
  // on to maxIterations.
  if (options.allIterations) {
    solverOptions.function_tolerance = 0.0;
    solverOptions.gradient_tolerance = 0.0;
    solverOptions.parameter_tolerance = 0.0;
  }
  solverOptions.logging_type = ceres::SILENT;
  solverOptions.minimizer_progress_to_stdout = false;
  ceres::Solver::Summary summary;
  ceres::Solve(solverOptions, &problem, &summary);

  CeresBundleResult result;
  result.initialCost = summary.initial_cost;
  result.finalCost = summary.final_cost;
  // The summary's first entry is the evaluation of the start, so 11 entries mean 10 iterations.
  result.iterations = static_cast<int>(summary.iterations.size()) - 1;
  for (const auto& p : poses) {
    ScenePose pose;
    pose.R = rotationOf(Eigen::Vector3d(p[0], p[1], p[2]));
    pose.t = Eigen::Vector3d(p[3], p[4], p[5]);
    result.cameras.push_back(pose);
  }
  result.points = xs;
  return result;
}

}  // namespace orvexAR::test
