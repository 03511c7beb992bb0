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
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>

#include "bench/SingleThreadedOpenCV.h"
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
  cv::BFMatcher matcher(cv::NORM_HAMMING);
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

  size_t i = 0;
  double good = 0, tries = 0, inlierSum = 0;
  for (auto _ : state) {
    const size_t n = i++ % v.frames.size();
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    orb->detectAndCompute(v.frames[n].render.gray, cv::noArray(), keypoints, descriptors);
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(descriptors, trainDescriptors, knn, 2);
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    for (const auto& m : knn) {
      if (m.size() == 2 && m[0].distance < 0.8f * m[1].distance) {
        object.push_back(trainPoints[static_cast<size_t>(m[0].trainIdx)]);
        image.push_back(keypoints[static_cast<size_t>(m[0].queryIdx)].pt);
      }
    }
    cv::Mat rvec, tvec, inliers;
    const bool solved = object.size() >= 4 && cv::solvePnPRansac(object, image, K, cv::noArray(), rvec, tvec, false,
                                                                 30, 5.0f, 0.99, inliers, cv::SOLVEPNP_AP3P);
    benchmark::DoNotOptimize(solved);
    tries += 1;
    if (!solved) continue;
    inlierSum += inliers.rows;
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    test::ScenePose estimate;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) estimate.R(r, c) = R(r, c);
      estimate.t(r) = tvec.at<double>(r);
    }
    good += inliers.rows >= 20 && closeEnough(estimate, v.frames[n].pose, v.sceneDepths[n]);
  }
  state.counters["success"] = tries > 0 ? good / tries : 0;
  state.counters["inliers"] = tries > 0 ? inlierSum / tries : 0;
  state.counters["map_features"] = static_cast<double>(trainPoints.size());
}
BENCHMARK(Localize_opencv)->Name("Localize_640x480/opencv")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvexAR
