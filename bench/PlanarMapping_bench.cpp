// Two-view triangulation of the planar keyframe mapper against OpenCV's
// linear triangulation on the same correspondences, and the mapper's
// background step per keyframe against Ceres solving the same bundle.
//
// Triangulate/<points>: a source view at the identity and a second view
// 0.3 units to the side, turned 10 degrees, points 1 to 3 units deep, 0.3 px
// noise on the second view. Both sides solve the same four-row linear system
// per point (ours in float through a 4 x 4 SVD, OpenCV in double); both report
// the mean 3-D error against the truth.
//
// BackgroundStep: a two-view map of a photo built from a rendered sweep,
// then one waiting keyframe per iteration (tracked frames further along the
// sweep): ours runs the whole background step of a keyframe (registration,
// potentials, epipolar search, triangulation and the adjustment), Ceres
// solves the bundle that step set up (Tukey 2 px, 10 iterations, sparse
// Schur, one thread), from the same start. Both report keyframes, points and
// observations of the bundles.

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/image/GrayImage.h"
#include "imagetarget/Map.h"
#include "imagetarget/Mapper.h"
#include "imagetarget/Tracker.h"
#include "slam/records/Bundle.h"
#include "tests/imagetarget/MappingSequence.h"
#include "tests/support/SyntheticScene.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>

#include <Eigen/Geometry>
#include <memory>
#include <random>
#include <vector>

namespace {

using orvexAR::Camera;
using orvexAR::Frame;
using orvexAR::Map;
using orvexAR::Mapper;
using orvexAR::Tracker;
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

constexpr int kStepKeyframes = 6;

/// The two-view map of the sweep and the keyframes to hand over; built per
/// benchmark run (the steps grow the map).
struct StepScene {
  Camera camera;
  Map map;
  Mapper mapper;
  Tracker tracker;
  orvexAR::test::FrameRing ring;
  std::vector<std::pair<std::unique_ptr<orvexAR::GrayImage>, SE3>> keyframes;  ///< base layer, pose
  bool ok = false;

  StepScene() {
    Frame::setStandardSize(orvexAR::test::kFrameWidth, orvexAR::test::kFrameHeight);
    const cv::Mat photo = orvexAR::test::photo640("graf1.png");
    if (photo.empty()) return;
    orvexAR::test::setUpCamera(camera);
    camera.setPose(SE3());
    mapper.initialize();
    mapper.setMap(&map);
    mapper.setCamera(&camera);
    tracker.setMap(&map);
    tracker.setCamera(&camera);
    tracker.setMapper(&mapper);
    auto frame = [&](int i) { return ring.next(orvexAR::test::sweepImage(photo, i), i); };
    Frame* first = frame(0);
    if (!mapper.buildBootstrapMap(first)) return;
    tracker.setPrevFrame(first);
    tracker.setMode(orvexAR::TRACKER_MODE_RECONSTRUCTING);
    int i = 1;
    for (; i < 80 && tracker.process(frame(i)) == orvexAR::TRACKER_MODE_RECONSTRUCTING; ++i) {
    }
    if (tracker.getMode() != orvexAR::TRACKER_MODE_TRACKING) return;
    mapper.synchronize();
    // The cycle after the two-view map, then keyframes along the sweep.
    for (int k = 0; k < 3; ++k) {
      mapper.process();
      mapper.synchronize();
    }
    tracker.setMapper(nullptr);  // the keyframes are handed over here
    for (int k = 0; k < kStepKeyframes; ++k) {
      Frame* f = frame(i + 3 * (k + 1));
      if (tracker.process(f) != orvexAR::TRACKER_MODE_TRACKING) return;
      keyframes.emplace_back(orvexAR::GrayImage::cloneN(f->getBaseLayer()), camera.getPose());
    }
    ok = true;
  }

  orvexAR::Keyframe* keyframe(int k) const {
    auto* K = new orvexAR::Keyframe();
    K->setLayersWithoutClone(orvexAR::GrayImage::cloneN(keyframes[size_t(k)].first.get()).release());
    K->setPose(keyframes[size_t(k)].second);
    return K;
  }
};

/// The bundle a step set up, from its start (poses of the keyframes and
/// positions of the points before the solve), as a scene for Ceres.
struct BundleSnapshot {
  orvexAR::test::SyntheticScene scene;
  std::vector<bool> fixed;
};

BundleSnapshot snapshot(const orvexAR::Bundle& b) {
  BundleSnapshot s;
  s.scene.K = orvexAR::test::PinholeIntrinsics{b.fx, b.fy, b.cx, b.cy};
  for (size_t c = 0; c < b.keyframes.size(); ++c) {
    orvexAR::test::ScenePose pose;
    pose.R = b.keyframes[c]->getPose().getRotation().getMatrix().cast<double>();
    pose.t = b.keyframes[c]->getPose().getTranslation().cast<double>();
    s.scene.cameras.push_back(pose);
    s.fixed.push_back(b.cameras[c].fixed);
  }
  for (const Mappoint* p : b.mappoints) s.scene.points.push_back(p->position.cast<double>());
  for (const orvexAR::BundleMea& m : b.measurements) {
    orvexAR::test::SceneObservation o;
    o.camera = m.cameraIndex;
    o.point = m.pointIndex;
    o.pixel = m.observation.cast<double>();
    s.scene.observations.push_back(o);
  }
  return s;
}

void reportStep(benchmark::State& state, const std::vector<BundleSnapshot>& bundles) {
  double cameras = 0, points = 0, observations = 0;
  for (const BundleSnapshot& b : bundles) {
    cameras += double(b.scene.cameras.size());
    points += double(b.scene.points.size());
    observations += double(b.scene.observations.size());
  }
  const double n = bundles.empty() ? 1.0 : double(bundles.size());
  state.counters["keyframes"] = cameras / n;
  state.counters["points"] = points / n;
  state.counters["observations"] = observations / n;
}

/// Runs the step of every keyframe once on a fresh scene; the bundles set up.
std::vector<BundleSnapshot> stepBundles() {
  StepScene scene;
  std::vector<BundleSnapshot> bundles;
  if (!scene.ok) return bundles;
  for (int k = 0; k < kStepKeyframes; ++k) {
    scene.mapper.addKeyframe(scene.keyframe(k));
    scene.mapper.process();
    if (!scene.mapper.isResultPending()) break;
    bundles.push_back(snapshot(scene.mapper.getBundle()));
    scene.mapper.synchronize();
  }
  return bundles;
}

void BackgroundStepOurs(benchmark::State& state) {
  std::unique_ptr<StepScene> scene;
  std::vector<BundleSnapshot> bundles;
  int k = kStepKeyframes;
  for (auto _ : state) {
    if (k == kStepKeyframes) {
      state.PauseTiming();
      scene = std::make_unique<StepScene>();
      k = 0;
      state.ResumeTiming();
      if (!scene->ok) {
        state.SkipWithError("no two-view map (test photo missing?)");
        break;
      }
    }
    scene->mapper.addKeyframe(scene->keyframe(k++));
    scene->mapper.process();
    state.PauseTiming();
    if (scene->mapper.isResultPending() && bundles.size() < size_t(kStepKeyframes))
      bundles.push_back(snapshot(scene->mapper.getBundle()));
    scene->mapper.synchronize();
    state.ResumeTiming();
  }
  reportStep(state, bundles);
}

void BackgroundStepCeres(benchmark::State& state) {
  static const std::vector<BundleSnapshot> bundles = stepBundles();
  if (bundles.empty()) {
    state.SkipWithError("no two-view map (test photo missing?)");
    return;
  }
  orvexAR::test::CeresBundleOptions options;
  options.tukeyScale = 2.0;
  options.maxIterations = 10;
  options.sparseSchur = true;
  size_t k = 0;
  for (auto _ : state) {
    const BundleSnapshot& b = bundles[k++ % bundles.size()];
    options.fixed = b.fixed;
    const orvexAR::test::CeresBundleResult r =
        orvexAR::test::solveBundleWithCeres(b.scene, b.scene.cameras, b.scene.points, options);
    benchmark::DoNotOptimize(r.points.data());
  }
  reportStep(state, bundles);
}

}  // namespace

BENCHMARK(BackgroundStepOurs)->Name("BackgroundStep/ours")->Iterations(2 * kStepKeyframes)->Unit(benchmark::kMillisecond);
BENCHMARK(BackgroundStepCeres)->Name("BackgroundStep/ceres")->Iterations(2 * kStepKeyframes)->Unit(benchmark::kMillisecond);
BENCHMARK(TriangulateOurs)->Name("Triangulate/ours")->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(TriangulateOpenCV)->Name("Triangulate/opencv")->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);
