#pragma once
// Small SLAM maps built by hand for the map-file tests and the fuzz seeds:
// keyframes from the pool over seeded random 64 x 48 images, features with
// random descriptors and one pool point per feature, each measured at its
// source pixel by its source keyframe; and the byte offsets of the items of
// such a map's file.

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "features/match/Matcher.h"
#include "features/match/MatcherFactory.h"
#include "features/records/Feature.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/Measurement.h"
#include "foundation/image/GrayImage.h"
#include "slam/MemoryPool.h"
#include "slam/vxMap.h"

namespace orvexAR::test {

/// Keyframe size of the hand-made maps (its own standard layer).
constexpr int kSmallWidth = 64;
constexpr int kSmallHeight = 48;
constexpr char kSmallUuid[] = "00112233445566778899AABBCCDDEEFF";

/// Fills `map` with `keyframes` keyframes of width x height random pixels
/// and `count` features and points (point i born in keyframe i %
/// keyframes), trained with a matcher of the type; false when the pool runs
/// out.
inline bool makeSmallMap(vxMap& map, int keyframes, int count, int matchType, uint32_t seed = 11,
                         int width = kSmallWidth, int height = kSmallHeight) {
  auto pool = MemoryPool::getInstance();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<Keyframe*> frames;
  for (int k = 0; k < keyframes; ++k) {
    Keyframe* keyframe = pool->allocateKeyframe();
    if (keyframe == nullptr) return false;
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height));
    for (uint8_t& p : pixels) p = static_cast<uint8_t>(byte(random));
    keyframe->setLayersWithoutClone(new GrayImage(width, height, pixels.data(), false));
    const float tilt = 0.1f * static_cast<float>(k);
    Eigen::Matrix<float, 6, 1> v;
    v << tilt, -tilt / 2, tilt / 3, 0.2f * static_cast<float>(k), 0.05f, -0.1f * static_cast<float>(k);
    keyframe->setPose(SE3::exp(v));
    map.addFrame(keyframe);
    frames.push_back(keyframe);
  }
  std::vector<std::vector<uint8_t>> descriptors(static_cast<size_t>(count), std::vector<uint8_t>(36));
  std::vector<Feature> features(static_cast<size_t>(count));
  std::vector<Feature*> list;
  for (int i = 0; i < count; ++i) {
    Mappoint* p = pool->allocateMappoint();
    if (p == nullptr || frames.empty()) return false;
    Keyframe* source = frames[static_cast<size_t>(i % keyframes)];
    const float u = static_cast<float>(i % width), v = static_cast<float>((i * 7) % height);
    p->sourcePixel = Eigen::Vector2f(u, v);
    p->sourceUnitPlane = Eigen::Vector2f((u - width / 2.0f) / 50.0f, (v - height / 2.0f) / 50.0f);
    p->sourceDepth = 1.0f;
    p->position = Eigen::Vector3f(p->sourceUnitPlane.x() * 2, p->sourceUnitPlane.y() * 2, 2.0f + 0.01f * i);
    p->rightPoint = p->position + Eigen::Vector3f(0.04f, 0, 0);
    p->downPoint = p->position + Eigen::Vector3f(0, 0.04f, 0);
    p->optimised = p->initialised = true;
    p->pointLevel = 4;
    p->sourceFrame = source;
    p->sourceKeyframeId = source->getKeyframeId();
    map.addMappoint(p);
    source->addMeasurement(p, Measurement(u, v, p, source));
    map.relate(p, source);

    Feature& f = features[static_cast<size_t>(i)];
    f.x = static_cast<int16_t>(u);
    f.y = static_cast<int16_t>(v);
    f.polarity = static_cast<uint8_t>(i % 2);
    f.level = static_cast<uint8_t>(i % 3);
    f.orientation = static_cast<uint8_t>(i % 36);
    for (uint8_t& d : descriptors[static_cast<size_t>(i)]) d = static_cast<uint8_t>(byte(random));
    f.descriptor = descriptors[static_cast<size_t>(i)].data();
    f.mappoint = p;
    list.push_back(&f);
  }
  map.resetFeatures(count);
  map.addFeatures(list);
  Matcher* matcher = MatcherFactory::createN(matchType);
  map.setMatcher(matcher);
  (void)matcher->setFeatures(&map.getFeatures());
  map.doneAddFeatures();
  return true;
}

/// The map's file bytes with the given identifier.
inline std::string mapBytes(vxMap& map, const std::string& uuid = kSmallUuid) {
  std::ostringstream out;
  map.save(out, uuid);
  return out.str();
}

/// Byte offsets of the items of a current-layout file with k keyframes of w
/// x h pixels, n features, m points and c observations (no matcher block).
struct SlamFileLayout {
  size_t scale, keyframeCount, featureCount, features, descriptors, pointCount, points, featurePoint, pointKeyframe,
      matcherName, observationCount, observations, end;
  std::vector<size_t> width, height, byteCount, pixels, pose;
  SlamFileLayout(int k, int w, int h, int n, int m, int c) {
    scale = 36 + 64;
    keyframeCount = scale + 4;
    size_t at = keyframeCount + 4;
    for (int i = 0; i < k; ++i) {
      width.push_back(at);
      height.push_back(at + 4);
      byteCount.push_back(at + 8);
      pixels.push_back(at + 12);
      pose.push_back(at + 12 + static_cast<size_t>(w * h));
      at = pose.back() + 24;
    }
    featureCount = at;
    features = featureCount + 4;
    descriptors = features + 8 * static_cast<size_t>(n);
    pointCount = descriptors + 36 * static_cast<size_t>(n);
    points = pointCount + 4;
    featurePoint = points + 52 * static_cast<size_t>(m);
    pointKeyframe = featurePoint + 4 * static_cast<size_t>(n);
    matcherName = pointKeyframe + 4 * static_cast<size_t>(m);
    observationCount = matcherName + 7;
    observations = observationCount + 4;
    end = observations + 16 * static_cast<size_t>(c);
  }
};

}  // namespace orvexAR::test
