// Pose and homography estimation and image alignment side by side with
// OpenCV on the same input: <what>/ours and <what>/opencv. Each benchmark
// also reports its accuracy as counters (rotation error in degrees,
// translation error, transfer error in pixels, inliers found).

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <Eigen/Geometry>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/estimation/ModelEstimator.h"
#include "foundation/estimation/P3PModelEstimator.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "foundation/motion/HomographyESMTracker.h"
#include "foundation/optim/Optimizer.h"
#include "tests/support/PlaneRenderer.h"
#include "tests/support/TestData.h"

namespace {

constexpr double kF = 500, kCx = 320, kCy = 240;

// 200 correspondences, 40 % of them outliers, 0.5 px noise on the inliers.
struct PnPProblem {
  Eigen::Matrix3d R;
  Eigen::Vector3d t;
  std::vector<cv::Point3f> world;
  std::vector<cv::Point2f> pixels;
  std::vector<float> scores;
};

const PnPProblem& pnpProblem() {
  static const PnPProblem problem = [] {
    PnPProblem p;
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> u(-1, 1), depth(2, 6), px(0, 640), py(0, 480);
    std::normal_distribution<double> noise(0, 0.5);
    p.R = Eigen::AngleAxisd(0.4, Eigen::Vector3d(0.3, -0.8, 0.2).normalized()).toRotationMatrix();
    p.t = Eigen::Vector3d(0.2, -0.1, 0.5);
    for (int i = 0; i < 200; ++i) {
      const double z = depth(rng);
      const Eigen::Vector3d cam(u(rng) * z * 0.6, u(rng) * z * 0.45, z);
      const Eigen::Vector3d w = p.R.transpose() * (cam - p.t);
      p.world.emplace_back(float(w.x()), float(w.y()), float(w.z()));
      const bool outlier = i % 5 < 2;
      if (outlier) {
        p.pixels.emplace_back(float(px(rng)), float(py(rng)));
      } else {
        p.pixels.emplace_back(float(kF * cam.x() / z + kCx + noise(rng)), float(kF * cam.y() / z + kCy + noise(rng)));
      }
      p.scores.push_back(float((outlier ? 30 : 10) + 40 * (u(rng) + 1) / 2));
    }
    return p;
  }();
  return problem;
}

void reportPose(benchmark::State& state, const Eigen::Matrix3d& R, const Eigen::Vector3d& t, int inliers) {
  const PnPProblem& p = pnpProblem();
  state.counters["rot_err_deg"] = Eigen::AngleAxisd(R * p.R.transpose()).angle() * 180.0 / M_PI;
  state.counters["t_err"] = (t - p.t).norm();
  state.counters["inliers"] = inliers;
}

// 500 iterations cover a 40 % outlier rate with a wide margin; both stop
// early once the confidence is reached. Our sampler restarts from the same
// seed in every run, so that every run (and the counters) is the same.
void p3pOurs(benchmark::State& state) {
  const PnPProblem& p = pnpProblem();
  orvexAR::P3PModelEstimator est;
  est.setCameraParameter(float(kF), float(kF), float(kCx), float(kCy));
  int inliers = 0;
  for (auto _ : state) {
    est.setRandomSeed(orvexAR::Configuration::Global::RANDOM_SEED);
    est.reset(int(p.world.size()));
    for (size_t i = 0; i < p.world.size(); ++i)
      est.addCorrespondence(float((p.pixels[i].x - kCx) / kF), float((p.pixels[i].y - kCy) / kF), p.world[i].x,
                            p.world[i].y, p.world[i].z, p.scores[i]);
    inliers = est.ransac(3.0f, 500, 0.99f, false);
    benchmark::DoNotOptimize(inliers);
  }
  reportPose(state, est.getPose().getRotation().getMatrix().cast<double>(),
             est.getPose().getTranslation().cast<double>(), inliers);
}
BENCHMARK(p3pOurs)->Name("p3p_ransac_200pts_40pct/ours")->Unit(benchmark::kMicrosecond);

void p3pOpenCv(benchmark::State& state) {
  const PnPProblem& p = pnpProblem();
  const cv::Matx33d K(kF, 0, kCx, 0, kF, kCy, 0, 0, 1);
  cv::Mat rvec, tvec;
  std::vector<int> inliers;
  for (auto _ : state) {
    cv::solvePnPRansac(p.world, p.pixels, K, cv::noArray(), rvec, tvec, false, 500, 3.0f, 0.99, inliers,
                       cv::SOLVEPNP_AP3P);
    benchmark::DoNotOptimize(rvec.data);
  }
  cv::Matx33d Rcv;
  cv::Rodrigues(rvec, Rcv);
  Eigen::Matrix3d R;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R(r, c) = Rcv(r, c);
  reportPose(state, R, Eigen::Vector3d(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2)),
             int(inliers.size()));
}
BENCHMARK(p3pOpenCv)->Name("p3p_ransac_200pts_40pct/opencv")->Unit(benchmark::kMicrosecond);

// Refinement steps of the pose optimiser after the sample search.
constexpr int kRefineSteps = 5;

// The sample search, then the pose optimiser on its inliers, against
// OpenCV's search, which refits on its inliers as well.
void p3pRefinedOurs(benchmark::State& state) {
  const PnPProblem& p = pnpProblem();
  orvexAR::P3PModelEstimator est;
  est.setCameraParameter(float(kF), float(kF), float(kCx), float(kCy));
  orvexAR::Camera camera;
  camera.setDirectImageSize(640, 480);
  camera.setParameter(float(kF), float(kF), float(kCx), float(kCy));
  std::vector<std::unique_ptr<orvexAR::Mappoint>> owned;
  for (size_t i = 0; i < p.world.size(); ++i) {
    auto m = std::make_unique<orvexAR::Mappoint>();
    m->position = Eigen::Vector3f(p.world[i].x, p.world[i].y, p.world[i].z);
    m->foundPosition = Eigen::Vector2f(p.pixels[i].x, p.pixels[i].y);
    m->searchable = m->searched = m->found = true;
    m->searchWeight = 1.0f;
    owned.push_back(std::move(m));
  }
  std::vector<orvexAR::Mappoint*> points;
  int inliers = 0;
  int kept = 0;  // within the optimiser's cut-off
  for (auto _ : state) {
    est.setRandomSeed(orvexAR::Configuration::Global::RANDOM_SEED);
    est.reset(int(p.world.size()));
    for (size_t i = 0; i < p.world.size(); ++i)
      est.addCorrespondence(float((p.pixels[i].x - kCx) / kF), float((p.pixels[i].y - kCy) / kF), p.world[i].x,
                            p.world[i].y, p.world[i].z, p.scores[i]);
    inliers = est.ransac(3.0f, 500, 0.99f, false);
    points.clear();
    for (int i = 0; i < est.getCorrCount(); ++i)
      if (est.getInliers()[i] == 255) points.push_back(owned[size_t(i)].get());
    camera.setPose(est.getPose());
    orvexAR::PoseRunState run;
    float mean = 0.0f;
    for (int k = 0; k < kRefineSteps; ++k) {
      for (orvexAR::Mappoint* m : points) {
        camera.project(1.0f, m);
        camera.calculateJacobian(1.0f, m);
      }
      camera.updatePose(orvexAR::Optimizer::solveCameraPose(run, kept, mean, points, k, 0.0f));
    }
    benchmark::DoNotOptimize(camera.getPose());
    benchmark::DoNotOptimize(kept);
  }
  reportPose(state, camera.getPose().getRotation().getMatrix().cast<double>(),
             camera.getPose().getTranslation().cast<double>(), inliers);
}
BENCHMARK(p3pRefinedOurs)->Name("p3p_refined_200pts_40pct/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(p3pOpenCv)->Name("p3p_refined_200pts_40pct/opencv")->Unit(benchmark::kMicrosecond);

// 300 correspondences of a known homography, 40 % outliers, 0.5 px noise.
struct HomographyProblem {
  Eigen::Matrix3f H;
  std::vector<cv::Point2f> src, dst;
  std::vector<float> scores;
};

const HomographyProblem& homographyProblem() {
  static const HomographyProblem problem = [] {
    HomographyProblem p;
    p.H << 1.1f, 0.08f, 25.0f, -0.06f, 0.95f, -10.0f, 1.5e-4f, -1e-4f, 1.0f;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> ux(0, 640), uy(0, 480), u01(0, 1);
    std::normal_distribution<float> noise(0, 0.5f);
    for (int i = 0; i < 300; ++i) {
      const float x = ux(rng), y = uy(rng);
      float u, v;
      orvexAR::ModelEstimator::transform_point(p.H, x, y, u, v);
      const bool outlier = i % 5 < 2;
      p.src.emplace_back(x, y);
      p.dst.push_back(outlier ? cv::Point2f(ux(rng), uy(rng)) : cv::Point2f(u + noise(rng), v + noise(rng)));
      p.scores.push_back((outlier ? 30.0f : 10.0f) + 40.0f * u01(rng));
    }
    return p;
  }();
  return problem;
}

double transferError(const Eigen::Matrix3f& A, const Eigen::Matrix3f& B, float w, float h) {
  double worst = 0;
  for (float y = 0; y <= h; y += h / 8)
    for (float x = 0; x <= w; x += w / 8) {
      float ua, va, ub, vb;
      orvexAR::ModelEstimator::transform_point(A, x, y, ua, va);
      orvexAR::ModelEstimator::transform_point(B, x, y, ub, vb);
      worst = std::max(worst, double(std::hypot(ua - ub, va - vb)));
    }
  return worst;
}

void homographyOurs(benchmark::State& state) {
  const HomographyProblem& p = homographyProblem();
  orvexAR::ModelEstimator est;
  int inliers = 0;
  for (auto _ : state) {
    est.reset_correspondences(int(p.src.size()));
    for (size_t i = 0; i < p.src.size(); ++i)
      est.add_correspondence(p.src[i].x, p.src[i].y, p.dst[i].x, p.dst[i].y, p.scores[i]);
    inliers = est.ransac(3.0f, 2000, 0.995f, false);
    benchmark::DoNotOptimize(inliers);
  }
  state.counters["transfer_err_px"] = transferError(est.getModel(), p.H, 640, 480);
  state.counters["inliers"] = inliers;
}
BENCHMARK(homographyOurs)->Name("homography_ransac_300pts_40pct/ours")->Unit(benchmark::kMicrosecond);

void homographyOpenCv(benchmark::State& state) {
  const HomographyProblem& p = homographyProblem();
  cv::Mat H, mask;
  for (auto _ : state) {
    H = cv::findHomography(p.src, p.dst, cv::RANSAC, 3.0, mask, 2000, 0.995);
    benchmark::DoNotOptimize(H.data);
  }
  Eigen::Matrix3f Hf;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) Hf(r, c) = float(H.at<double>(r, c) / H.at<double>(2, 2));
  state.counters["transfer_err_px"] = transferError(Hf, p.H, 640, 480);
  state.counters["inliers"] = cv::countNonZero(mask);
}
BENCHMARK(homographyOpenCv)->Name("homography_ransac_300pts_40pct/opencv")->Unit(benchmark::kMicrosecond);

// Two 160 x 120 views of graf1 on a plane, a few pixels apart (a coarse
// pyramid layer); both aligners start from the identity.
struct ImagePair {
  cv::Mat reference, current;
  Eigen::Matrix3f H;
};

const ImagePair& imagePair() {
  static const ImagePair pair = [] {
    ImagePair p;
    const cv::Mat photo = orvexAR::test::loadTestImage("graf1.png");
    orvexAR::test::PlaneRenderer renderer(photo, 0.3);
    orvexAR::test::PinholeIntrinsics K;
    K.fx = K.fy = 160;
    K.cx = 80;
    K.cy = 60;
    cv::Matx33d R;
    cv::Vec3d t;
    orvexAR::test::lookAt({0.15, 0.12, -0.25}, {0.15, 0.12, 0.0}, &R, &t);
    const cv::Matx33d R2 = orvexAR::test::rotationFromVector({0.02, -0.015, 0.03}) * R;
    const cv::Vec3d t2 = t + cv::Vec3d(0.004, -0.003, 0.006);
    orvexAR::test::RenderOptions options;
    options.blurSigma = 1.0;
    p.reference = renderer.render(K, R, t, 160, 120, options);
    p.current = renderer.render(K, R2, t2, 160, 120, options);
    const cv::Matx33d H = renderer.homography(K, R2, t2) * renderer.homography(K, R, t).inv();
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) p.H(r, c) = float(H(r, c) / H(2, 2));
    return p;
  }();
  return pair;
}

// Five calls of at most three steps each.
void esmOurs(benchmark::State& state) {
  const ImagePair& p = imagePair();
  orvexAR::GrayImage ref(p.reference.cols, p.reference.rows, p.reference.data, false);
  orvexAR::GrayImage cur(p.current.cols, p.current.rows, p.current.data, false);
  orvexAR::HomographyESMTracker esm;
  for (auto _ : state) {
    esm.setHomography(Eigen::Matrix3f::Identity());
    for (int call = 0; call < 5; ++call) esm.process(&ref, &cur);
    benchmark::DoNotOptimize(esm.getHomography().data());
  }
  state.counters["transfer_err_px"] = transferError(esm.getHomography(), p.H, 160, 120);
}
BENCHMARK(esmOurs)->Name("esm_homography_160x120/ours")->Unit(benchmark::kMicrosecond);

void esmOpenCv(benchmark::State& state) {
  const ImagePair& p = imagePair();
  cv::Mat warp;
  for (auto _ : state) {
    warp = cv::Mat::eye(3, 3, CV_32F);
    cv::findTransformECC(p.reference, p.current, warp, cv::MOTION_HOMOGRAPHY,
                         cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-5), cv::noArray(),
                         1);
    benchmark::DoNotOptimize(warp.data);
  }
  Eigen::Matrix3f H;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) H(r, c) = warp.at<float>(r, c) / warp.at<float>(2, 2);
  state.counters["transfer_err_px"] = transferError(H, p.H, 160, 120);
}
BENCHMARK(esmOpenCv)->Name("esm_homography_160x120/opencv")->Unit(benchmark::kMicrosecond);

}  // namespace
