// Two-view triangulation of the planar keyframe mapper against OpenCV's
// linear triangulation on the same correspondences.
//
// Triangulate/<points>: a source view at the identity and a second view
// 0.3 units to the side, turned 10 degrees, points 1 to 3 units deep, 0.3 px
// noise on the second view. Both sides solve the same four-row linear system
// per point (ours in float through a 4 x 4 SVD, OpenCV in double); both report
// the mean 3-D error against the truth.

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "imagetarget/Mapper.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>

#include <Eigen/Geometry>
#include <memory>
#include <random>
#include <vector>

namespace {

using orvexAR::Camera;
using orvexAR::Frame;
using orvexAR::Mapper;
using orvexAR::Mappoint;
using orvexAR::SE3;
using orvexAR::SO3;

constexpr float kF = 500.0f, kCx = 320.0f, kCy = 240.0f;

struct Correspondences {
  std::vector<Eigen::Vector3f> truth;
  std::vector<Eigen::Vector2f> first;   ///< unit plane of the source view
  std::vector<Eigen::Vector2f> second;  ///< pixels of the second view
  SE3 pose;
};

Correspondences makeCorrespondences(int n) {
  Correspondences c;
  const Eigen::Matrix3f R = Eigen::AngleAxisf(10.0f * 3.14159265f / 180.0f, Eigen::Vector3f::UnitY()).toRotationMatrix();
  c.pose = SE3(SO3(R), Eigen::Vector3f(-0.3f, 0.0f, 0.02f));
  std::mt19937 random(7);
  std::uniform_real_distribution<float> lateral(-0.5f, 0.5f), depth(1.0f, 3.0f);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  for (int i = 0; i < n; ++i) {
    const float z = depth(random);
    const Eigen::Vector3f X(lateral(random) * z, lateral(random) * z * 0.75f, z);
    const Eigen::Vector3f Y = c.pose * X;
    c.truth.push_back(X);
    c.first.emplace_back(X.x() / X.z(), X.y() / X.z());
    c.second.emplace_back(kF * Y.x() / Y.z() + kCx + noise(random), kF * Y.y() / Y.z() + kCy + noise(random));
  }
  return c;
}

void TriangulateOurs(benchmark::State& state) {
  const Correspondences c = makeCorrespondences(static_cast<int>(state.range(0)));
  Camera camera;
  camera.setParameter(640, 480);
  camera.setParameter(kF, kF, kCx, kCy);
  Frame source;
  Mapper mapper;
  mapper.setCamera(&camera);
  std::vector<std::unique_ptr<Mappoint>> owned;
  std::vector<Mappoint*> points;
  for (size_t i = 0; i < c.truth.size(); ++i) {
    owned.push_back(std::make_unique<Mappoint>(c.first[i].x(), c.first[i].y(), 0.0f, 0.0f, 1.0f));
    owned.back()->sourceFrame = &source;
    owned.back()->refined = true;
    owned.back()->foundPosition = c.second[i];
    points.push_back(owned.back().get());
  }
  int count = 0;
  for (auto _ : state) {
    count = mapper.reconstruct(c.pose, points);
    benchmark::DoNotOptimize(count);
  }
  double error = 0.0;
  for (size_t i = 0; i < points.size(); ++i) error += (points[i]->position - c.truth[i]).norm();
  state.counters["points"] = count;
  state.counters["mean_error"] = error / static_cast<double>(points.size());
}

void TriangulateOpenCV(benchmark::State& state) {
  const Correspondences c = makeCorrespondences(static_cast<int>(state.range(0)));
  cv::Matx34d P1 = cv::Matx34d::eye(), P2;
  const Eigen::Matrix3f& R = c.pose.getRotation().getMatrix();
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) P2(r, k) = R(r, k);
    P2(r, 3) = c.pose.getTranslation()[r];
  }
  // The second view in unit-plane coordinates, as ours back-projects it.
  cv::Mat a(2, static_cast<int>(c.truth.size()), CV_64F), b(2, static_cast<int>(c.truth.size()), CV_64F);
  for (size_t i = 0; i < c.truth.size(); ++i) {
    a.at<double>(0, int(i)) = c.first[i].x();
    a.at<double>(1, int(i)) = c.first[i].y();
    b.at<double>(0, int(i)) = (c.second[i].x() - kCx) / kF;
    b.at<double>(1, int(i)) = (c.second[i].y() - kCy) / kF;
  }
  cv::Mat out;
  for (auto _ : state) {
    cv::triangulatePoints(P1, P2, a, b, out);
    benchmark::DoNotOptimize(out.data);
  }
  double error = 0.0;
  for (size_t i = 0; i < c.truth.size(); ++i) {
    const double w = out.at<double>(3, int(i));
    const Eigen::Vector3d X(out.at<double>(0, int(i)) / w, out.at<double>(1, int(i)) / w, out.at<double>(2, int(i)) / w);
    error += (X - c.truth[i].cast<double>()).norm();
  }
  state.counters["points"] = static_cast<double>(c.truth.size());
  state.counters["mean_error"] = error / static_cast<double>(c.truth.size());
}

}  // namespace

BENCHMARK(TriangulateOurs)->Name("Triangulate/ours")->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(TriangulateOpenCV)->Name("Triangulate/opencv")->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);
