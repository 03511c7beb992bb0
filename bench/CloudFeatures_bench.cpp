// Cloud query features (pyramid, Hessian detection and orientation
// descriptors, one thread) beside OpenCV's SIFT and KAZE detectAndCompute on
// the sample photo: CloudFeatures_<size>/ours, /sift and /kaze.
//
// CloudQuality_<case>_<method> (one iteration each, not a timing pair) report
// as counters, for each method, the repeatability and the share of correct
// nearest-neighbour matches between graf1 and graf3 (the published
// homography) and between graf1 and warps of it by known homographies:
//   repeatability: features of the first image (positions x, y times scale,
//     orientation copies counted once) whose mapped position lies in the
//     second image and within 2 px x scale (x the homography's local scale)
//     of one of its features;
//   matching: nearest neighbours by L2 distance on the descriptors, kept when
//     the nearest is below 0.8 of the second nearest; correct when within
//     the same distance of the mapped position.
// Ours are fixed by the recognition service: reported, not tuned.
// Run them with --benchmark_filter=CloudQuality.

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "cloud/client/FeatureExtractor.h"
#include "tests/support/TestData.h"

namespace {

using namespace orvexAR::cloudclient;

const cv::Mat& graf(int which) {
  static const cv::Mat g1 = cv::imread(orvexAR::test::testDataPath("graf1.png"), cv::IMREAD_GRAYSCALE);
  static const cv::Mat g3 = cv::imread(orvexAR::test::testDataPath("graf3.png"), cv::IMREAD_GRAYSCALE);
  return which == 1 ? g1 : g3;
}

cv::Mat photoAt(int width, int height) {
  const cv::Mat& source = graf(1);
  if (source.empty() || (source.cols == width && source.rows == height)) return source;
  cv::Mat scaled;
  cv::resize(source, scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  return scaled;
}

std::shared_ptr<Img> toImg(const cv::Mat& gray) {
  auto img = Img_Create_Y8(gray.cols, gray.rows);
  for (int y = 0; y < gray.rows; ++y) {
    std::memcpy(img->data.get() + size_t(y) * gray.cols, gray.ptr(y), size_t(gray.cols));
  }
  return img;
}

// --- timing pairs ---

void oursTime(benchmark::State& state, int width, int height) {
  const cv::Mat img = photoAt(width, height);
  if (img.empty()) return state.SkipWithError("graf1.png missing");
  const std::shared_ptr<Img> image = toImg(img);
  int32_t count = 0;
  for (auto _ : state) {
    auto features = std::make_shared<FeatureList>();
    ExtractFeature_Y8(image, features);
    count = features->count();
    benchmark::DoNotOptimize(features.get());
  }
  state.counters["features"] = count;
}

void peerTime(benchmark::State& state, int width, int height, bool sift) {
  const cv::Mat img = photoAt(width, height);
  if (img.empty()) return state.SkipWithError("graf1.png missing");
  const orvexAR::bench::SingleThreadedOpenCV single;
  cv::Ptr<cv::Feature2D> detector = sift ? cv::Ptr<cv::Feature2D>(cv::SIFT::create())
                                         : cv::Ptr<cv::Feature2D>(cv::KAZE::create());
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  for (auto _ : state) {
    keypoints.clear();
    detector->detectAndCompute(img, cv::noArray(), keypoints, descriptors);
    benchmark::DoNotOptimize(descriptors.data);
  }
  state.counters["features"] = double(keypoints.size());
}

// --- quality ---

/// Features of one image in image pixels, with their scale and descriptors.
struct Detected {
  std::vector<cv::Point2f> points;  ///< one per descriptor
  std::vector<float> scales;
  cv::Mat descriptors;              ///< CV_32F, one row per point
  std::vector<size_t> unique;       ///< indices of distinct positions (copies once)
};

Detected detectOurs(const cv::Mat& img) {
  auto features = std::make_shared<FeatureList>();
  ExtractFeature_Y8(toImg(img), features);
  Detected d;
  d.descriptors = cv::Mat(features->count(), 64, CV_32F);
  std::set<std::tuple<int32_t, int32_t, float>> seen;
  for (int32_t i = 0; i < features->count(); ++i) {
    const auto& f = features->Get(i);
    d.points.emplace_back(float(f->x) * f->scale, float(f->y) * f->scale);
    d.scales.push_back(f->scale);
    std::memcpy(d.descriptors.ptr<float>(i), f->descriptor->data.get(), 64 * sizeof(float));
    if (seen.insert({f->x, f->y, f->scale}).second) d.unique.push_back(size_t(i));
  }
  return d;
}

Detected detectPeer(const cv::Mat& img, bool sift) {
  const orvexAR::bench::SingleThreadedOpenCV single;
  cv::Ptr<cv::Feature2D> detector = sift ? cv::Ptr<cv::Feature2D>(cv::SIFT::create())
                                         : cv::Ptr<cv::Feature2D>(cv::KAZE::create());
  std::vector<cv::KeyPoint> keypoints;
  Detected d;
  detector->detectAndCompute(img, cv::noArray(), keypoints, d.descriptors);
  d.descriptors.convertTo(d.descriptors, CV_32F);
  std::set<std::pair<float, float>> seen;
  for (size_t i = 0; i < keypoints.size(); ++i) {
    // Octave of the keypoint: SIFT packs a signed octave in the low byte.
    int octave = keypoints[i].octave;
    if (sift) octave = int(int8_t(octave & 0xFF));
    d.points.push_back(keypoints[i].pt);
    d.scales.push_back(std::max(1.0f, std::ldexp(1.0f, octave)));
    if (seen.insert({keypoints[i].pt.x, keypoints[i].pt.y}).second) d.unique.push_back(i);
  }
  return d;
}

cv::Point2f mapped(const cv::Matx33d& h, cv::Point2f p) {
  const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
  return cv::Point2f(float(q[0] / q[2]), float(q[1] / q[2]));
}

/// sqrt |det| of the homography's Jacobian at p: its local scale.
double localScale(const cv::Matx33d& h, cv::Point2f p) {
  const double w = h(2, 0) * p.x + h(2, 1) * p.y + h(2, 2);
  const cv::Point2f q = mapped(h, p);
  const double j00 = (h(0, 0) - h(2, 0) * q.x) / w, j01 = (h(0, 1) - h(2, 1) * q.x) / w;
  const double j10 = (h(1, 0) - h(2, 0) * q.y) / w, j11 = (h(1, 1) - h(2, 1) * q.y) / w;
  return std::sqrt(std::fabs(j00 * j11 - j01 * j10));
}

struct Quality {
  double repeatability = 0;
  double correctMatches = 0;
  double matches = 0;
};

Quality evaluate(const Detected& a, const Detected& b, const cv::Matx33d& h, cv::Size sizeB) {
  Quality q;
  const auto tolerance = [&](size_t i) { return 2.0 * a.scales[i] * localScale(h, a.points[i]); };
  const auto inside = [&](cv::Point2f p) { return p.x >= 0 && p.y >= 0 && p.x < sizeB.width && p.y < sizeB.height; };
  int seen = 0, repeated = 0;
  for (size_t i : a.unique) {
    const cv::Point2f p = mapped(h, a.points[i]);
    if (!inside(p)) continue;
    ++seen;
    const double tol = tolerance(i);
    for (size_t j : b.unique) {
      if (cv::norm(b.points[j] - p) <= tol) {
        ++repeated;
        break;
      }
    }
  }
  q.repeatability = seen ? double(repeated) / seen : 0.0;
  if (a.descriptors.rows < 1 || b.descriptors.rows < 2) return q;
  std::vector<std::vector<cv::DMatch>> knn;
  cv::BFMatcher(cv::NORM_L2).knnMatch(a.descriptors, b.descriptors, knn, 2);
  int kept = 0, correct = 0;
  for (const auto& m : knn) {
    if (m.size() < 2 || !(m[0].distance < 0.8f * m[1].distance)) continue;
    const size_t i = size_t(m[0].queryIdx);
    const cv::Point2f p = mapped(h, a.points[i]);
    if (!inside(p)) continue;
    ++kept;
    if (cv::norm(b.points[size_t(m[0].trainIdx)] - p) <= tolerance(i)) ++correct;
  }
  q.matches = kept;
  q.correctMatches = kept ? double(correct) / kept : 0.0;
  return q;
}

/// The second image of a case and the homography from graf1 to it.
struct Case {
  std::string name;
  cv::Mat image;
  cv::Matx33d h;
};

std::vector<Case> qualityCases() {
  std::vector<Case> cases;
  const cv::Mat& g1 = graf(1);
  if (g1.empty()) return cases;
  cv::Mat h13;
  cv::FileStorage fs(orvexAR::test::testDataPath("H1to3p.xml"), cv::FileStorage::READ);
  fs["H13"] >> h13;
  if (!graf(3).empty() && !h13.empty()) cases.push_back({"graf1_graf3", graf(3), cv::Matx33d(h13)});
  const cv::Point2f centre(g1.cols / 2.0f, g1.rows / 2.0f);
  const auto about = [&](const cv::Mat& m23) {
    cv::Matx33d h = cv::Matx33d::eye();
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 3; ++c) h(r, c) = m23.at<double>(r, c);
    }
    return h;
  };
  const float w = float(g1.cols), hgt = float(g1.rows);
  const std::vector<cv::Point2f> corners{{0, 0}, {w, 0}, {w, hgt}, {0, hgt}};
  const std::vector<cv::Point2f> tilted{{0, 0}, {w, 0.1f * hgt}, {w, 0.9f * hgt}, {0, hgt}};
  const std::vector<std::pair<std::string, cv::Matx33d>> warps{
      {"rotate30", about(cv::getRotationMatrix2D(centre, 30.0, 1.0))},
      {"scale0.5", about(cv::getRotationMatrix2D(centre, 0.0, 0.5))},
      {"scale2", about(cv::getRotationMatrix2D(centre, 0.0, 2.0))},
      {"tilt", cv::Matx33d(cv::getPerspectiveTransform(corners, tilted))},
  };
  for (const auto& [name, h] : warps) {
    cv::Mat warped;
    cv::warpPerspective(g1, warped, cv::Mat(h), g1.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    cases.push_back({name, warped, h});
  }
  return cases;
}

/// Names of the cases qualityCases() builds, in its order.
const char* const CASE_NAMES[] = {"graf1_graf3", "rotate30", "scale0.5", "scale2", "tilt"};

void quality(benchmark::State& state, const std::string& name, int method) {
  static const std::vector<Case> cases = qualityCases();
  const Case* found = nullptr;
  for (const Case& c : cases) {
    if (c.name == name) found = &c;
  }
  if (!found) return state.SkipWithError("graf1.png, graf3.png or H1to3p.xml missing");
  const Case& c = *found;
  const cv::Mat& g1 = graf(1);
  Quality q;
  for (auto _ : state) {
    const Detected a = method == 0 ? detectOurs(g1) : detectPeer(g1, method == 1);
    const Detected b = method == 0 ? detectOurs(c.image) : detectPeer(c.image, method == 1);
    q = evaluate(a, b, c.h, c.image.size());
  }
  state.counters["repeatability"] = q.repeatability;
  state.counters["correct_matches"] = q.correctMatches;
  state.counters["matches"] = q.matches;
}

const bool registered = [] {
  for (const auto& size : {cv::Size(800, 640), cv::Size(640, 480)}) {
    const std::string tag = "CloudFeatures_" + std::to_string(size.width) + "x" + std::to_string(size.height);
    const int w = size.width, h = size.height;
    benchmark::RegisterBenchmark((tag + "/ours").c_str(), oursTime, w, h)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((tag + "/sift").c_str(), peerTime, w, h, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((tag + "/kaze").c_str(), peerTime, w, h, false)->Unit(benchmark::kMillisecond);
  }
  const char* methods[] = {"ours", "sift", "kaze"};
  for (const std::string name : CASE_NAMES) {
    for (int m = 0; m < 3; ++m) {
      benchmark::RegisterBenchmark(("CloudQuality_" + name + "_" + methods[m]).c_str(), quality, name, m)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
