/*
 * Turns images with known poses into a localizable map and measures pose error against the truth.
 * For each keyframe, features found on one pyramid level are taken to base pixels, looked up in
 * the caller's world function and tied to pool map points. finishDescription must come after the
 * last addDescribedKeyframe, because it hands the collected features to the matcher. The pixel and
 * intrinsics helpers share one half-pixel shift, so they have to change together.
 */
#include "tests/support/DescribedMap.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>

#include "features/descriptor/DescriptorExtractor.h"
#include "features/extract/KeypointExtractor.h"
#include "features/match/Matcher.h"
#include "features/match/MatcherFactory.h"
#include "features/records/Feature.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/Measurement.h"
#include "foundation/geometry/SE3.h"
#include "foundation/image/GrayImage.h"
#include "slam/MemoryPool.h"
#include "slam/vxMap.h"

namespace orvexAR::test {

double medianDepth(const cv::Mat& depth) {
  std::vector<float> finite;
  for (int r = 0; r < depth.rows; ++r) {
    for (int c = 0; c < depth.cols; ++c) {
      const float z = depth.at<float>(r, c);
      if (std::isfinite(z)) finite.push_back(z);
    }
  }
  if (finite.empty()) return 0.0;
  // A partial sort is enough here. For an even count this picks the upper middle value: of four
  // depths, the third smallest.
  std::nth_element(finite.begin(), finite.begin() + static_cast<std::ptrdiff_t>(finite.size() / 2), finite.end());
  return finite[finite.size() / 2];
}

double basePixel(double levelPixel, int level) {
  // Pixel 3 of level 2 covers base pixels 12 to 15, whose mean is 3 * 4 + 1.5 = 13.5.
  const double s = std::ldexp(1.0, level);
  return levelPixel * s + (s - 1.0) / 2.0;
}

PinholeIntrinsics levelIntrinsics(const PinholeIntrinsics& K, int level) {
  const double s = std::ldexp(1.0, level);
  const double shift = (s - 1.0) / 2.0;
  // The principal point goes through the inverse of basePixel: cx = 320 becomes (320 - 0.5) / 2 =
  // 159.75 at level 1. The focal lengths only scale.
  return {K.fx / s, K.fy / s, (K.cx - shift) / s, (K.cy - shift) / s};
}

void setStandardCamera(Camera& camera, Frame& frame, const PinholeIntrinsics& K) {
  // The layer count serves as a level index, so the frame needs its pyramid before this call.
  const PinholeIntrinsics L = levelIntrinsics(K, frame.getStandardLayerCount());
  camera.setParameter(static_cast<float>(L.fx), static_cast<float>(L.fy), static_cast<float>(L.cx),
                      static_cast<float>(L.cy));
}

void fillFrame(Frame& frame, const cv::Mat& gray) {
  frame.allocate(gray.cols, gray.rows);
  // GrayImage receives no row stride, so the rows must be packed; a cropped view is cloned first.
  // The buffer has to live until setPyramid returns.
  const cv::Mat continuous = gray.isContinuous() ? gray : gray.clone();
  GrayImage image(continuous.cols, continuous.rows, continuous.data, false);
  frame.setPyramid(&image);
}

WorldOfPixel worldFromDepth(const cv::Mat& depth, const PinholeIntrinsics& K, const ScenePose& camFromWorld) {
  // The captured depth shares its pixels with the caller's matrix: they stay alive with the
  // function, but later writes to them change its results.
  return [depth, K, camFromWorld](double u, double v, Eigen::Vector3d* world) {
    const int x0 = static_cast<int>(std::floor(u));
    const int y0 = static_cast<int>(std::floor(v));
    // The block needs a right and a lower neighbour, so in a 640 px wide map u = 639 already
    // fails.
    if (x0 < 0 || y0 < 0 || x0 + 1 >= depth.cols || y0 + 1 >= depth.rows) return false;
    float lo = depth.at<float>(y0, x0), hi = lo, sum = 0;
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        const float d = depth.at<float>(y0 + dy, x0 + dx);
        if (!std::isfinite(d)) return false;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
        sum += d;
      }
    }
    // With a nearest depth of 2.00 m, a block reaching beyond 2.02 m is refused, since its mean
    // would lie on neither surface.
    if (hi > lo * 1.01f) return false;
    // Camera depth is affine across the 2 x 2 block on a plane: the mean is
    // the depth at its centre.
    const double z = sum / 4.0;
    const Eigen::Vector3d cam(z * (u - K.cx) / K.fx, z * (v - K.cy) / K.fy, z);
    *world = camFromWorld.R.transpose() * (cam - camFromWorld.t);
    return true;
  };
}

SE3 toSE3(const ScenePose& pose) {
  return SE3(SO3(Eigen::Matrix3f(pose.R.cast<float>())), pose.t.cast<float>());
}

ScenePose toScenePose(const SE3& pose) {
  ScenePose out;
  out.R = pose.getRotation().getMatrix().cast<double>();
  out.t = pose.getTranslation().cast<double>();
  return out;
}

PoseError poseError(const ScenePose& estimate, const ScenePose& truth) {
  const Eigen::Matrix3d dR = estimate.R * truth.R.transpose();
  // Rounding can push the cosine just past 1 for equal rotations, and acos would then return NaN.
  const double c = std::max(-1.0, std::min(1.0, (dR.trace() - 1.0) / 2.0));
  return {std::acos(c) * 180.0 / M_PI, (estimate.centre() - truth.centre()).norm()};
}

int addDescribedKeyframe(vxMap& map, const cv::Mat& gray, const ScenePose& camFromWorld, const WorldOfPixel& world,
                         const DescribeOptions& options) {
  auto pool = MemoryPool::getInstance();
  Keyframe* keyframe = pool->allocateKeyframe();
  // Leaves before the map is touched.
  if (keyframe == nullptr) return -1;
  fillFrame(*keyframe, gray);
  keyframe->setPose(toSE3(camFromWorld));
  map.addFrame(keyframe);

  KeypointExtractor keypointExtractor;
  keypointExtractor.setGrid(Configuration::Image::image_cell_y_count, Configuration::Image::image_cell_x_count);
  std::vector<Keypoint*> keypoints;
  keypointExtractor.extractWithBorder(keyframe, options.level, options.border, options.maxKeypoints, keypoints);
  DescriptorExtractor descriptorExtractor;
  std::vector<Feature*> features;
  descriptorExtractor.extract(features, keyframe, keypoints, options.multiOrientation);
  std::vector<Feature*> described;
  const int standard = keyframe->getStandardLayerCount();
  for (Feature* f : features) {
    Eigen::Vector3d X;
    const double u = basePixel(f->x, f->level), v = basePixel(f->y, f->level);
    // Features without a descriptor or a known world point are skipped before a map point is
    // allocated, so they use up none of the pool.
    if (f->descriptor == nullptr || !world(u, v, &X)) continue;
    Mappoint* p = pool->allocateMappoint();
    // An exhausted pool ends the loop but not the call: the features described so far are still
    // added.
    if (p == nullptr) break;
    p->pointLevel = 4;
    p->validity = 30;
    p->position = X.cast<float>();
    p->sourceFrame = keyframe;
    p->sourceKeyframeId = keyframe->getKeyframeId();
    map.addMappoint(p);
    // Inverse of basePixel for the standard layer, the one setStandardCamera describes. With
    // standard level 2, base pixel 13.5 is stored as (13.5 - 1.5) / 4 = 3.
    const double s = std::ldexp(1.0, standard), shift = (s - 1.0) / 2.0;
    keyframe->addMeasurement(p, Measurement(static_cast<float>((u - shift) / s), static_cast<float>((v - shift) / s), p,
                                            keyframe));
    map.relate(p, keyframe);
    f->mappoint = p;
    described.push_back(f);
  }
  // Counting by difference reports what the map really took, which may be fewer than were offered.
  const size_t before = map.getFeatures().size();
  map.addFeatures(described);
  // Has to follow addFeatures, which is handed the features with their map points set.
  for (Feature* f : features) f->mappoint = nullptr;
  return static_cast<int>(map.getFeatures().size() - before);
}

// The matcher is installed before it is trained, so when setFeatures refuses, the map already
// holds it and doneAddFeatures has not run.
bool finishDescription(vxMap& map, int matchType) {
  Matcher* matcher = MatcherFactory::createN(matchType);
  if (matcher == nullptr) return false;
  map.setMatcher(matcher);
  if (!matcher->setFeatures(&map.getFeatures())) return false;
  map.doneAddFeatures();
  return true;
}

}  // namespace orvexAR::test
