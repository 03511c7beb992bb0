// Localising a 640 x 480 room view against a map of two keyframes, ours
// against the OpenCV way (ORB 500 on the frame, brute-force Hamming matches
// with the 0.8 ratio test against ORB descriptors of the same keyframes,
// RANSAC AP3P with 30 iterations and 5 px). The same keyframes, points (at
// their rendered depths) and frames, views up to 20 degrees from a
// keyframe; one thread. Counters: the share of frames localised within 3
// degrees and 3% of the scene depth (the view's median depth), and the mean inliers. Our frames come
// as pyramids (the tracking loop builds them for every frame anyway); ORB
// builds its own.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/features2d.hpp>

#include "bench/SingleThreadedOpenCV.h"
#include "bench/support/OpenCvRelocaliser.h"
#include "features/match/Matcher.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "slam/Localizer.h"
#include "slam/MemoryPool.h"
#include "slam/vxMap.h"
#include "tests/support/DescribedMap.h"
#include "tests/support/RoomScene.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

constexpr double KEYFRAME_YAWS[] = {0.0, 40.0};
constexpr double FRAME_YAWS[] = {-20.0, -10.0, 10.0, 20.0, 30.0, 55.0, 60.0};

test::ScenePose orbitPose(double yawDegrees) {
  const double yaw = yawDegrees * M_PI / 180.0;
  const Eigen::Vector3d centre = test::room::tableCentre();
  return test::lookAtZUp(centre + Eigen::Vector3d(1.2 * std::cos(yaw), 1.2 * std::sin(yaw), 0.75), centre);
}

struct View {
  test::ScenePose pose;
  test::RoomFrame render;
};

/// The rendered keyframes and frames, made once.
struct Views {
  std::vector<View> keyframes;
  std::vector<View> frames;
  std::vector<double> sceneDepths;  ///< median depth of each frame's view
  test::PinholeIntrinsics K;
};

const Views& views() {
  static const Views v = [] {
    Views out;
    test::RoomScene scene;
    std::string error;
    if (!scene.build("room", test::testDataDir(), {}, &error)) std::fprintf(stderr, "%s\n", error.c_str());
    const test::RoomRenderOptions options;
    out.K = options.resolvedIntrinsics();
    for (double yaw : KEYFRAME_YAWS) out.keyframes.push_back({orbitPose(yaw), scene.render(orbitPose(yaw), options)});
    for (double yaw : FRAME_YAWS) {
      out.frames.push_back({orbitPose(yaw), scene.render(orbitPose(yaw), options)});
      out.sceneDepths.push_back(test::medianDepth(out.frames.back().render.depth));
    }
    return out;
  }();
  return v;
}

bool closeEnough(const test::ScenePose& estimate, const test::ScenePose& truth, double sceneDepth) {
  const test::PoseError e = test::poseError(estimate, truth);
  return e.degrees < 3.0 && e.centre < 0.03 * sceneDepth;
}

void Localize_ours(benchmark::State& state) {
  const Views& v = views();
  MemoryPool::getInstance()->setSize(3000, 8, 0);
  Camera camera;
  Localizer localizer;
  localizer.setUp(&camera, Localizer::Role::InstantMode);
  auto map = std::make_unique<vxMap>();
  map->resetFeatures(600);
  for (const View& k : v.keyframes) {
    test::addDescribedKeyframe(*map, k.render.gray, k.pose, test::worldFromDepth(k.render.depth, v.K, k.pose));
  }
  test::finishDescription(*map, MATCH_TYPE_SPILL);
  localizer.setData(map.get());
  std::vector<std::unique_ptr<Frame>> frames;
  for (const View& f : v.frames) {
    frames.push_back(std::make_unique<Frame>());
    test::fillFrame(*frames.back(), f.render.gray);
  }
  test::setStandardCamera(camera, *frames.front(), v.K);

  size_t i = 0;
  double good = 0, tries = 0;
  for (auto _ : state) {
    const size_t n = i++ % frames.size();
    const bool found = localizer.process(frames[n].get());
    benchmark::DoNotOptimize(found);
    tries += 1;
    good += found && closeEnough(test::toScenePose(localizer.getPose()), v.frames[n].pose, v.sceneDepths[n]);
  }
  state.counters["success"] = tries > 0 ? good / tries : 0;
  state.counters["map_features"] = static_cast<double>(map->getFeatures().size());
}
BENCHMARK(Localize_ours)->Name("Localize_640x480/ours")->Unit(benchmark::kMicrosecond);

void Localize_opencv(benchmark::State& state) {
  const bench::SingleThreadedOpenCV single;
  const Views& v = views();
  cv::Ptr<cv::ORB> orb = cv::ORB::create(500);
  const cv::Matx33d K(v.K.fx, 0, v.K.cx, 0, v.K.fy, v.K.cy, 0, 0, 1);

  // Keyframe descriptors with the world points their pixels show.
  cv::Mat trainDescriptors;
  std::vector<cv::Point3f> trainPoints;
  for (const View& k : v.keyframes) {
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    orb->detectAndCompute(k.render.gray, cv::noArray(), keypoints, descriptors);
    const test::WorldOfPixel world = test::worldFromDepth(k.render.depth, v.K, k.pose);
    for (size_t j = 0; j < keypoints.size(); ++j) {
      Eigen::Vector3d X;
      if (!world(keypoints[j].pt.x, keypoints[j].pt.y, &X)) continue;
      trainDescriptors.push_back(descriptors.row(static_cast<int>(j)));
      trainPoints.emplace_back(static_cast<float>(X.x()), static_cast<float>(X.y()), static_cast<float>(X.z()));
    }
  }

  const double described = static_cast<double>(trainPoints.size());
  bench::RelocaliserOptions options;
  options.features = 500;
  options.pnpIterations = 30;
  bench::OpenCvRelocaliser peer(K, trainDescriptors, std::move(trainPoints), options);
  size_t i = 0;
  double good = 0, tries = 0, inlierSum = 0;
  for (auto _ : state) {
    const size_t n = i++ % v.frames.size();
    int inliers = 0;
    const std::optional<test::ScenePose> estimate = peer.locate(v.frames[n].render.gray, &inliers);
    benchmark::DoNotOptimize(estimate);
    tries += 1;
    inlierSum += inliers;
    good += estimate && inliers >= 20 && closeEnough(*estimate, v.frames[n].pose, v.sceneDepths[n]);
  }
  state.counters["success"] = tries > 0 ? good / tries : 0;
  state.counters["inliers"] = tries > 0 ? inlierSum / tries : 0;
  state.counters["map_features"] = described;
}
BENCHMARK(Localize_opencv)->Name("Localize_640x480/opencv")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvexAR
