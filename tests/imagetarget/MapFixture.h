#pragma once
// Small planar maps built by hand for the map and map-file tests: one
// keyframe over a seeded random image, features with random descriptors and
// one point per feature on z = 0, as training lays them out.

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "features/match/MatcherFactory.h"
#include "features/records/Feature.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "imagetarget/Map.h"

namespace orvexAR {
namespace test {

/// Keyframe size of the fixture maps; the standard size is fixed to it so
/// level 0 is the standard level that the writer stores.
constexpr int kMapWidth = 64;
constexpr int kMapHeight = 48;
constexpr char kFixtureUuid[] = "0123456789ABCDEF0123456789ABCDEF";

/// A map of `count` features and points with the given matcher type.
inline std::unique_ptr<Map> makeFixtureMap(int count, int matchType, uint32_t seed = 7) {
  Frame::setStandardSize(kMapWidth, kMapHeight);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> pixels(kMapWidth * kMapHeight);
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(byte(random));

  std::unique_ptr<Map> map(new Map());
  Keyframe* keyframe = new Keyframe();
  keyframe->setLayersWithoutClone(new GrayImage(kMapWidth, kMapHeight, pixels.data(), false));
  keyframe->setFixed(true);

  std::vector<std::vector<uint8_t>> descriptors(static_cast<size_t>(count), std::vector<uint8_t>(36));
  std::vector<Feature> features(static_cast<size_t>(count));
  std::vector<Feature*> list;
  std::vector<Mappoint*> points;
  for (int i = 0; i < count; ++i) {
    Feature& f = features[static_cast<size_t>(i)];
    f.x = static_cast<int16_t>(i % kMapWidth);
    f.y = static_cast<int16_t>(i / kMapWidth);
    f.polarity = static_cast<uint8_t>(i % 2);
    f.orientation = static_cast<uint8_t>(i % 36);
    for (uint8_t& d : descriptors[static_cast<size_t>(i)]) d = static_cast<uint8_t>(byte(random));
    f.descriptor = descriptors[static_cast<size_t>(i)].data();
    const float t = static_cast<float>(f.x), u = static_cast<float>(f.y), w = static_cast<float>(kMapWidth);
    const float a = (t - w / 2) / w, b = (u - kMapHeight / 2.0f) / w;
    Mappoint* p = new Mappoint(a, b, t, u, 1.0f);
    p->sourceFrame = keyframe;
    p->optimised = p->initialised = true;
    p->position = Eigen::Vector3f(a, b, 0);
    p->rightPoint = Eigen::Vector3f((t + 1 - w / 2) / w, b, 0);
    p->downPoint = Eigen::Vector3f(a, (u + 1 - kMapHeight / 2.0f) / w, 0);
    f.mappoint = p;
    points.push_back(p);
    list.push_back(&f);
  }
  map->setFeatures(list);
  map->setMappoints(points);
  Matcher* matcher = MatcherFactory::createN(matchType);
  matcher->setFeatures(&map->getFeatures());
  map->setMatcher(matcher);
  map->addFrame(keyframe);
  return map;
}

/// The map's file bytes with the given identifier.
inline std::string fileBytes(Map& map, const std::string& uuid = kFixtureUuid) {
  std::ostringstream out;
  map.save(out, uuid);
  return out.str();
}

/// Byte offsets of the body items of a one-keyframe file of w x h pixels
/// with n features and m points.
struct FileLayout {
  size_t keyframeCount, width, height, byteCount, pixels, pose, featureCount, features, descriptors, pointCount,
      points, featurePoint, pointKeyframe, matcherName, end;
  FileLayout(int w, int h, int n, int m) {
    keyframeCount = 36 + 64 + 4;
    width = keyframeCount + 4;
    height = width + 4;
    byteCount = height + 4;
    pixels = byteCount + 4;
    pose = pixels + static_cast<size_t>(w * h);
    featureCount = pose + 24;
    features = featureCount + 4;
    descriptors = features + 8 * static_cast<size_t>(n);
    pointCount = descriptors + 36 * static_cast<size_t>(n);
    points = pointCount + 4;
    featurePoint = points + 52 * static_cast<size_t>(m);
    pointKeyframe = featurePoint + 4 * static_cast<size_t>(n);
    matcherName = pointKeyframe + 4 * static_cast<size_t>(m);
    end = matcherName + 7;
  }
};

template <class T>
void poke(std::string& bytes, size_t offset, T value) {
  std::memcpy(&bytes[offset], &value, sizeof(T));
}

template <class T>
T peek(const std::string& bytes, size_t offset) {
  T value;
  std::memcpy(&value, &bytes[offset], sizeof(T));
  return value;
}

}  // namespace test
}  // namespace orvexAR
