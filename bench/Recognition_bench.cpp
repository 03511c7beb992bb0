// Recognition and first pose per frame at 640 x 480 with 1, 3, 10 and 50
// loaded image targets: our recogniser (phase-cycled extraction, index vote)
// and bootstrapper (orientation-filtered matches, P3P RANSAC) as the
// image-target mode runs them in a recognising frame, side by side with what
// a user would otherwise assemble from OpenCV: ORB on the frame, one
// FLANN (LSH) matcher over every target's ORB descriptors, a vote by the
// matched descriptors' target, and solvePnPRansac (AP3P, 30 iterations,
// 5 px) against the best voted target. One thread; the frames are renders
// of the first three targets with known poses.
//
// Counters: recognised = share of frames whose shown target is the first
// candidate (or OpenCV's best voted target); listed = share whose shown
// target is among our candidates (a crop of the shown photo may come
// first); posed = share of frames with an accepted pose.

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "features/records/Feature.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "imagetarget/Bootstrapper.h"
#include "imagetarget/ImageTrainer.h"
#include "imagetarget/Map.h"
#include "imagetarget/Recognizer.h"
#include "tests/support/PlaneRenderer.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

using bench::SingleThreadedOpenCV;

constexpr int kMaxTargets = 50;
constexpr int kShownTargets = 3;
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

/// Target photos: the sample photos, then crops of them.
std::vector<cv::Mat> targetPhotos() {
  const char* names[] = {"graf1.png",   "baboon.jpg",   "building.jpg", "fruits.jpg",  "starry_night.jpg",
                         "box_in_scene.png", "aloeL.jpg", "4_barcodes.jpg", "singlemarkersoriginal.jpg",
                         "left01.jpg",  "graf3.png",    "left05.jpg"};
  std::vector<cv::Mat> photos;
  for (const char* name : names) photos.push_back(test::loadTestImage(name));
  const cv::Rect2d crops[] = {{0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5},
                              {0.25, 0.25, 0.5, 0.5}};
  const size_t whole = photos.size();
  for (const cv::Rect2d& crop : crops) {
    for (size_t i = 0; i < whole && photos.size() < static_cast<size_t>(kMaxTargets); ++i) {
      const cv::Mat& p = photos[i];
      const cv::Rect r(int(crop.x * p.cols), int(crop.y * p.rows), int(crop.width * p.cols), int(crop.height * p.rows));
      photos.push_back(p(r).clone());
    }
  }
  return photos;
}

/// Everything both sides share: photos, our maps, OpenCV's target
/// descriptors, and the frames.
struct Scene {
  std::vector<cv::Mat> photos;
  std::vector<std::unique_ptr<Map>> maps;
  std::vector<std::vector<cv::KeyPoint>> orbKeypoints;
  std::vector<cv::Mat> orbDescriptors;
  std::vector<cv::Mat> frames;
  std::vector<int> shown;  ///< target index of each frame
  test::PinholeIntrinsics K{500, 500, 319.5, 239.5};

  Scene() {
    Frame::setStandardSize(400, 300);
    photos = targetPhotos();
    ImageTrainer trainer;
    cv::Ptr<cv::ORB> orb = cv::ORB::create(1000);
    for (const cv::Mat& photo : photos) {
      Map* map = nullptr;
      trainer.trainDirectly(photo.data, photo.cols, photo.rows, 5, false, &map);
      maps.emplace_back(map);
      cv::Mat gray;
      cv::resize(photo, gray, cv::Size(640, int(640.0 / photo.cols * photo.rows)), 0, 0, cv::INTER_AREA);
      std::vector<cv::KeyPoint> keypoints;
      cv::Mat descriptors;
      orb->detectAndCompute(gray, cv::noArray(), keypoints, descriptors);
      // Plane coordinates of the target: origin at the centre, one unit its width.
      for (cv::KeyPoint& k : keypoints) k.pt = cv::Point2f(k.pt.x / 640.0f - 0.5f, (k.pt.y - gray.rows / 2.0f) / 640.0f);
      orbKeypoints.push_back(keypoints);
      orbDescriptors.push_back(descriptors);
    }
    const double views[][3] = {{0.0, 0.0, 1.1}, {0.35, 0.6, 1.2}, {0.5, 2.5, 1.0}, {0.3, 4.2, 1.4}};
    for (int t = 0; t < kShownTargets; ++t) {
      const cv::Mat& photo = photos[size_t(t)];
      test::PlaneRenderer renderer(photo, 1.0);
      const cv::Vec3d centre(0.5, 0.5 * photo.rows / photo.cols, 0.0);
      for (const auto& v : views) {
        const cv::Vec3d eye = centre + v[2] * cv::Vec3d(std::sin(v[0]) * std::cos(v[1]), std::sin(v[0]) * std::sin(v[1]),
                                                        -std::cos(v[0]));
        cv::Matx33d R;
        cv::Vec3d tr;
        test::lookAt(eye, centre, &R, &tr);
        frames.push_back(renderer.render(K, R, tr, kFrameWidth, kFrameHeight));
        shown.push_back(t);
      }
    }
  }
};

const Scene& scene() {
  static const Scene s;
  return s;
}

/// The frames that show one of the first `targets` targets.
std::vector<size_t> framesShowing(const Scene& s, int targets) {
  std::vector<size_t> frames;
  for (size_t f = 0; f < s.frames.size(); ++f) {
    if (s.shown[f] < targets) frames.push_back(f);
  }
  return frames;
}

void BM_Recognition_ours(benchmark::State& state) {
  SingleThreadedOpenCV single;
  const Scene& s = scene();
  Frame::setStandardSize(400, 300);
  const int targets = static_cast<int>(state.range(0));
  Recognizer recognizer;
  recognizer.initialize();
  for (int i = 0; i < targets; ++i) recognizer.addFeatures(s.maps[size_t(i)]->getFeatures());
  recognizer.build();
  Camera camera;
  camera.setDirectImageSize(320, 240);
  camera.setParameter(250.0f, 250.0f, 159.5f, 119.5f);
  Bootstrapper bootstrapper;
  bootstrapper.initialize("none");
  bootstrapper.setCamera(&camera);
  bootstrapper.setPlanarMode(true);
  bootstrapper.setMinInlierCount(Configuration::Image::image_min_ransac_inlier_count);
  Frame frame;
  frame.allocate(kFrameWidth, kFrameHeight);
  std::vector<Feature*> features;
  std::vector<int> candidates;
  const std::vector<size_t> frames = framesShowing(s, targets);
  size_t next = 0;
  int64_t recognised = 0, listed = 0, posed = 0;
  for (auto _ : state) {
    const size_t f = frames[next++ % frames.size()];
    GrayImage image(kFrameWidth, kFrameHeight, const_cast<uint8_t*>(s.frames[f].data), false, false);
    frame.reset();
    frame.setPyramid(&image);
    candidates.clear();
    if (!recognizer.extractFeatures2(features, &frame) || !recognizer.process(features, candidates)) continue;
    if (candidates.empty()) continue;
    recognised += candidates.front() == s.shown[f];
    listed += std::find(candidates.begin(), candidates.end(), s.shown[f]) != candidates.end();
    bootstrapper.setData(s.maps[size_t(candidates.front())].get());
    posed += bootstrapper.process(&frame, features);
  }
  state.counters["recognised"] = double(recognised) / double(state.iterations());
  state.counters["listed"] = double(listed) / double(state.iterations());
  state.counters["posed"] = double(posed) / double(state.iterations());
}
BENCHMARK(BM_Recognition_ours)->Name("Recognition/ours")->Arg(1)->Arg(3)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_Recognition_opencv(benchmark::State& state) {
  SingleThreadedOpenCV single;
  const Scene& s = scene();
  const int targets = static_cast<int>(state.range(0));
  cv::FlannBasedMatcher matcher(cv::makePtr<cv::flann::LshIndexParams>(12, 20, 2));
  matcher.add(std::vector<cv::Mat>(s.orbDescriptors.begin(), s.orbDescriptors.begin() + targets));
  matcher.train();
  cv::Ptr<cv::ORB> orb = cv::ORB::create(500);
  const cv::Matx33d K = s.K.matrix();
  const std::vector<size_t> frames = framesShowing(s, targets);
  size_t next = 0;
  int64_t recognised = 0, posed = 0;
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  std::vector<cv::DMatch> matches;
  for (auto _ : state) {
    const size_t f = frames[next++ % frames.size()];
    orb->detectAndCompute(s.frames[f], cv::noArray(), keypoints, descriptors);
    if (descriptors.empty()) continue;
    matcher.match(descriptors, matches);
    std::vector<int> votes(size_t(targets), 0);
    for (const cv::DMatch& m : matches) {
      if (m.imgIdx >= 0 && m.imgIdx < targets) ++votes[size_t(m.imgIdx)];
    }
    const int best = int(std::max_element(votes.begin(), votes.end()) - votes.begin());
    recognised += best == s.shown[f];
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    for (const cv::DMatch& m : matches) {
      if (m.imgIdx != best) continue;
      const cv::Point2f& p = s.orbKeypoints[size_t(best)][size_t(m.trainIdx)].pt;
      object.emplace_back(p.x, p.y, 0.0f);
      image.push_back(keypoints[size_t(m.queryIdx)].pt);
    }
    if (object.size() < 15) continue;
    cv::Mat rvec, tvec, inliers;
    const bool ok = cv::solvePnPRansac(object, image, K, cv::noArray(), rvec, tvec, false, 30, 5.0f, 0.97, inliers,
                                       cv::SOLVEPNP_AP3P);
    posed += ok && inliers.rows >= Configuration::Image::image_min_ransac_inlier_count;
  }
  state.counters["recognised"] = double(recognised) / double(state.iterations());
  state.counters["posed"] = double(posed) / double(state.iterations());
}
BENCHMARK(BM_Recognition_opencv)->Name("Recognition/opencv")->Arg(1)->Arg(3)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvexAR
