#pragma once
// Small hand-made scene maps for the map and map-file tests: keyframes with
// a deterministic image, points, measurements and anchors, a database with
// the built-in vocabulary, and helpers around files.

#include "Tracker/BoW/DB.h"
#include "Tracker/UnifiedTracker/TagAnchor.h"
#include "Tracker/UnifiedTracker/kvKeyframe.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "tests/bow/BoWFixtures.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace orvexAR::test {

/// A database with the built-in vocabulary.
inline std::unique_ptr<reloctoolkit::DB> defaultDatabase() {
  auto db = std::make_unique<reloctoolkit::DB>();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(db->loadVocabulary("", true));
  testing::internal::GetCapturedStdout();
  return db;
}

/// Adds `entries` entries with features drawn from seed.
inline void fillDatabase(reloctoolkit::DB& db, int entries, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int e = 0; e < entries; ++e) {
    std::vector<xy> keypoints;
    reloctoolkit::DescriptorList descriptors;
    for (int i = 0; i < 4 + e; ++i) {
      keypoints.push_back({int32_t(10 + 7 * i), int32_t(5 + 3 * i), 0});
      reloctoolkit::Descriptor d(32);
      for (auto& b : d) b = static_cast<unsigned char>(rng() & 0xFF);
      descriptors.push_back(d);
    }
    int id = -1;
    EXPECT_TRUE(db.add(id, keypoints, descriptors));
  }
}

/// A width x height image of gradients and a few blocks (compresses to a
/// small JPEG with some detail).
inline std::vector<uint8_t> patternImage(int width, int height, int salt) {
  std::vector<uint8_t> pixels(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int v = (x * 2 + y * 3 + salt * 40) & 0xFF;
      if (((x / 16) + (y / 16) + salt) % 3 == 0) v = 255 - v;
      pixels[size_t(y) * size_t(width) + size_t(x)] = uint8_t(v);
    }
  }
  return pixels;
}

/// A keyframe with its own pyramid of the pattern image, a camera and the
/// world-to-camera pose (w, x, y, z quaternion, translation).
inline kvKeyframe* makeKeyframe(int width, int height, int salt, const Eigen::Quaterniond& q,
                                const Eigen::Vector3d& t) {
  kvKeyframe* keyframe = new kvKeyframe();
  const std::vector<uint8_t> pixels = patternImage(width, height, salt);
  keyframe->pyramid = new Frame();
  keyframe->ownsPyramid = true;
  keyframe->pyramid->setLayersWithoutClone(new GrayImage(width, height, pixels.data(), false));
  keyframe->camera.setParameter(width, height, 100.0f + float(salt), 101.5f, float(width) / 2, 47.25f, nullptr);
  keyframe->quaternion = q;
  keyframe->translation = t;
  return keyframe;
}

/// A new frame-owned record at (u, v) of level in keyframe, of point.
inline kvMea* newMeasurement(kvFrame* keyframe, kvPoint* point, double u, double v, int level) {
  kvMea* m = new kvMea();
  m->frame = keyframe;
  m->point = point;
  m->u = u;
  m->v = v;
  m->level = level;
  m->gradient[0] = 1.0;
  m->f() = keyframe->camera.cam2world(u, v);
  return m;
}

/// 32 descriptor bytes first, first + step, ...
inline uint8_t* newDescriptor(int first, int step) {
  uint8_t* d = new uint8_t[kvMea::DESCRIPTOR_BYTES];
  for (int i = 0; i < kvMea::DESCRIPTOR_BYTES; ++i) d[i] = uint8_t(first + step * i);
  return d;
}

/// A measurement of point in keyframe, appended to its list and, when
/// observe, to the point's observations, with a descriptor whose bytes
/// start at `first` when withDescriptor.
inline kvMea* addMeasurement(kvFrame* keyframe, kvPoint* point, double u, double v, int level, bool withDescriptor,
                             int first, bool observe = true) {
  kvMea* m = newMeasurement(keyframe, point, u, v, level);
  if (withDescriptor) m->descriptor = newDescriptor(first, 1);
  keyframe->addFeature(m);
  if (observe && point != nullptr) point->addFrameRef(m);
  return m;
}

/// A comparable feature of keyframe (always with a descriptor, bytes
/// first, first + 2, ...).
inline kvMea* addComparableFeature(kvFrame* keyframe, kvPoint* point, double u, double v, int level, int first) {
  kvMea* m = newMeasurement(keyframe, point, u, v, level);
  m->descriptor = newDescriptor(first, 2);
  keyframe->comparableFeatures.push_back(m);
  return m;
}

inline kvPoint* addPoint(kvMap& map, const Eigen::Vector3d& position, int state, double near, double far) {
  kvPoint* p = map.createMappoint();
  p->position = position;
  p->state = state;
  p->minDistance = near;
  p->maxDistance = far;
  map.addMappoint(p);
  return p;
}

inline TagAnchor anchor(const std::string& name, float x, float y, float z, float r = 0.0f, float s = 1.0f) {
  TagAnchor a;
  a.setName(name);
  const float position[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    a.position[i] = position[i];
    a.rotation[i] = r + float(i);
    a.scale[i] = s;
  }
  return a;
}

/// Exactly unit quaternions (w, x, y, z), so that normalising keeps them.
inline Eigen::Quaterniond firstRotation() { return Eigen::Quaterniond(0.5, 0.5, 0.5, 0.5); }
inline Eigen::Quaterniond secondRotation() { return Eigen::Quaterniond(0.5, -0.5, 0.5, 0.5); }

/// The golden map: two 128 x 96 keyframes, three points, four measurements
/// (one without descriptor), one comparable feature, two anchors; a convert
/// pose that turns about z and shifts along x; a box holding every point.
inline void buildGoldenMap(kvMap& map) {
  const float box[6] = {0.25f, -0.5f, 1.0f, 4.0f, 3.0f, 2.5f};
  map.setBoundingBox(box);
  Eigen::VectorXf convert(6);
  convert << 0.0f, 0.0f, 0.25f, 0.5f, 0.0f, 0.0f;
  map.setConvertPose(SE3::exp(convert));
  kvFrame* k0 = makeKeyframe(128, 96, 0, firstRotation(), Eigen::Vector3d(0.125, -0.25, 0.5));
  kvFrame* k1 = makeKeyframe(128, 96, 1, secondRotation(), Eigen::Vector3d(-0.5, 0.0, 0.75));
  map.addFrame(k0);
  map.addFrame(k1);
  kvPoint* p0 = addPoint(map, Eigen::Vector3d(0.5, 0.25, 1.0), kvPoint::GOOD, 0.5, 4.0);
  kvPoint* p1 = addPoint(map, Eigen::Vector3d(0.75, -0.5, 1.5), kvPoint::NEW, 0.25, 3.0);
  kvPoint* p2 = addPoint(map, Eigen::Vector3d(1.0, 0.0, 0.5), kvPoint::NEW, 0.125, 2.0);
  addMeasurement(k0, p0, 10.5, 20.25, 0, true, 1);
  addMeasurement(k0, p1, 30.0, 40.5, 1, false, 0);
  addMeasurement(k1, p0, 50.75, 60.0, 2, true, 100);
  addMeasurement(k1, p2, 70.0, 80.125, 0, true, 200);
  addComparableFeature(k1, p1, 90.5, 15.0, 1, 7);
  map.addTagAnchor(anchor("first", 1.0f, 0.5f, -2.0f));
  map.addTagAnchor(anchor("second anchor", 0.25f, 2.0f, 3.0f, 0.5f, 2.0f));
}

using reloctoolkit::test::readFile;
using reloctoolkit::test::writeFile;

/// A unique path in the temporary directory.
inline std::string temporaryPath(const std::string& name) {
  return ::testing::TempDir() + "/scenemap_" + std::to_string(::getpid()) + "_" + name;
}

/// Loads bytes as a map file through a read-only memory stream; the
/// diagnostic lines go to *log when given.
inline bool loadBytes(kvMap& map, const std::string& bytes, bool withDatabase, std::string* log = nullptr) {
  FILE* f = bytes.empty() ? std::tmpfile() : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (f == nullptr) return false;
  testing::internal::CaptureStdout();
  const bool ok = map.load(f, withDatabase);
  const std::string out = testing::internal::GetCapturedStdout();
  if (log != nullptr) *log = out;
  std::fclose(f);
  return ok;
}

/// Saves to a stream, diagnostics swallowed.
inline std::string saveBytes(kvMap& map) {
  std::ostringstream out;
  testing::internal::CaptureStdout();
  const bool ok = map.save(out);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ok);
  return out.str();
}

}  // namespace orvexAR::test
