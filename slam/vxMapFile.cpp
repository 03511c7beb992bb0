// Reading and writing the SLAM map file of a vxMap: the header (int32
// version, or the older "VERSION" form, then a 32-character uuid), the body
// items it shares with the ".2dmap" file, the matcher's name and block, and
// a trailing block of observations (count, then keyframe index, point
// index and pixel per record).
//
// A file is outside input: the shared body reader bounds every count by the
// bytes left and by the pool's free objects, and the whole file is read and
// checked aside before the map takes anything, so a refused file leaves the
// map as it was and returns nothing to the pool it did not take.

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>
#include <map>
#include <ostream>
#include <unordered_map>

#include "features/match/Matcher.h"
#include "features/match/MatcherFactory.h"
#include "features/records/Feature.h"
#include "features/records/MapFileBody.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/Measurement.h"
#include "foundation/image/GrayImage.h"
#include "foundation/util/BoundedReader.h"
#include "foundation/util/Log.h"
#include "foundation/util/ReplaceFile.h"
#include "runtime/SDKVersion.h"
#include "slam/MemoryPool.h"
#include "slam/records/SavableMeasurement.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace {

constexpr int OLD_HEADER_VERSION = 20000;
constexpr char OLD_HEADER_TAG[] = "VERSION";
constexpr size_t OLD_HEADER_TAG_LENGTH = 7;
constexpr long OLD_HEADER_SKIP = 8;
constexpr size_t UUID_LENGTH = MAP_FILE_UUID_LENGTH;

template <class T>
void put(std::ostream& stream, const T& value) {
  stream.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

Keyframe* asKeyframe(Frame* frame) {
  return frame != nullptr && frame->isKeyframe() ? static_cast<Keyframe*>(frame) : nullptr;
}

/// The observations after the matcher block, when the file has them.
struct Observations {
  bool present = false;  ///< the count lay between the point and feature counts
  std::vector<SavableMeasurement> records;

  /// Nothing left (or a read error) means no block; a count outside
  /// [points, features] leaves the records unread.
  bool read(BoundedReader& in, std::FILE* file, size_t points, size_t features) {
    if (in.left() == 0 || std::ferror(file) != 0) return true;
    int32_t count = 0;
    if (!in.readInt(count, "observation count")) return false;
    if (count < 0 || static_cast<size_t>(count) < points || static_cast<size_t>(count) > features) return true;
    if (static_cast<uint64_t>(count) * sizeof(SavableMeasurement) > in.left()) {
      return in.fail("observation count", "exceeds the file");
    }
    records.resize(static_cast<size_t>(count));
    if (!in.read(records.data(), records.size() * sizeof(SavableMeasurement), "observation records")) return false;
    for (const SavableMeasurement& r : records) {
      if (!std::isfinite(r.u) || !std::isfinite(r.v)) return in.fail("observation pixel", "is not finite");
    }
    present = true;
    return true;
  }
};

}  // namespace

// ------------------------------------------------------------------ reading

int vxMap::getMapVersion(FILE* file) {
  if (file == nullptr) return -1;
  const long start = std::ftell(file);
  char tag[OLD_HEADER_TAG_LENGTH];
  if (std::fread(tag, 1, OLD_HEADER_TAG_LENGTH, file) == OLD_HEADER_TAG_LENGTH &&
      std::memcmp(tag, OLD_HEADER_TAG, OLD_HEADER_TAG_LENGTH) == 0) {
    if (std::fseek(file, OLD_HEADER_SKIP, SEEK_CUR) != 0) return -1;
    return OLD_HEADER_VERSION;
  }
  if (start < 0 || std::fseek(file, start, SEEK_SET) != 0) return -1;
  int32_t version = 0;
  if (std::fread(&version, sizeof(version), 1, file) != 1) return -1;
  return version;
}

std::string vxMap::getMapUuid(FILE* file) {
  char uuid[UUID_LENGTH];
  const size_t got = file != nullptr ? std::fread(uuid, 1, sizeof(uuid), file) : 0;
  return std::string(uuid, got);
}

bool vxMap::load(FileInfo info) {
  const std::string name = info.getFileName();
  FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return false;
  const bool loaded = loadNamed(file, name);
  std::fclose(file);
  return loaded;
}

bool vxMap::load(FILE* file) { return loadNamed(file, "(stream)"); }

bool vxMap::loadNamed(FILE* file, const std::string& name) {
  const int version = getMapVersion(file);
  char uuid[UUID_LENGTH];
  if (version == -1 || std::fread(uuid, 1, UUID_LENGTH, file) != UUID_LENGTH) {
    logLine("map file %s: header ends before it", name.c_str());
    return false;
  }
  m_mapVersion = version;
  m_uuid.assign(uuid, static_cast<size_t>(std::find(uuid, uuid + UUID_LENGTH, '\0') - uuid));
  if (version == OLD_HEADER_VERSION) return readBody(file, name, false);
  if (version >= MAP_FILE_MIN_VERSION && version <= MAP_FILE_MAX_VERSION) return readBody(file, name, true);
  logLine("map file %s: version %d is not readable", name.c_str(), version);
  return false;
}

bool vxMap::readMapSDK0300(FILE* file) { return readBody(file, "(stream)", true); }

bool vxMap::readMapSDK02xx(FILE* file) { return readBody(file, "(stream)", false); }

bool vxMap::readBody(FILE* file, const std::string& name, bool hasScale) {
  if (file == nullptr) return false;
  auto pool = MemoryPool::getInstance();
  MapFileBody body;
  {
    BoundedReader in(file, name);
    if (!in.measured()) return in.fail("body", "cannot be measured");
    MapFileBody::Rules rules;
    rules.hasScale = hasScale;
    rules.maxKeyframes = static_cast<uint64_t>(std::max(0, pool->getRemainKeyframeCount()));
    rules.maxPoints = static_cast<uint64_t>(std::max(0, pool->getRemainMappointCount()));
    rules.needPyramid = true;
    if (!body.read(in, rules)) return false;
  }

  // The matcher reads its own block; one that refuses it (or has none)
  // leaves the file at the end of its name.
  std::unique_ptr<Matcher> matcher(MatcherFactory::createN(body.matchType));
  const long afterName = std::ftell(file);
  if (!matcher->load(file) && (afterName < 0 || std::fseek(file, afterName, SEEK_SET) != 0)) {
    logLine("map file %s: matcher block cannot be skipped", name.c_str());
    return false;
  }
  Observations observations;
  {
    BoundedReader in(file, name);
    if (!in.measured()) return in.fail("observations", "cannot be measured");
    if (!observations.read(in, file, body.points.size(), body.features.size())) return false;
  }

  // Pool objects: all that the file needs, or none.
  const size_t k = body.keyframes.size();
  std::vector<Keyframe*> keyframes;
  std::vector<Mappoint*> pointOf(body.points.size(), nullptr);
  auto giveBack = [&] {
    for (Keyframe* keyframe : keyframes) pool->releaseKeyframe(keyframe);
    for (Mappoint* p : pointOf) {
      if (p != nullptr) pool->releaseMappoint(p);
    }
  };
  for (size_t i = 0; i < k; ++i) {
    Keyframe* keyframe = pool->allocateKeyframe();
    if (keyframe == nullptr) {
      giveBack();
      logLine("map file %s: keyframe count exceeds the free keyframes", name.c_str());
      return false;
    }
    keyframe->clear();  // a recycled keyframe may still carry the corners of its last use
    keyframes.push_back(keyframe);
  }
  for (size_t i = 0; i < pointOf.size(); ++i) {
    const int32_t source = body.pointKeyframe[i];
    if (source < 0 || static_cast<size_t>(source) >= k) continue;  // dropped: no source keyframe
    pointOf[i] = pool->allocateMappoint();
    if (pointOf[i] == nullptr) {
      giveBack();
      logLine("map file %s: map point count exceeds the free map points", name.c_str());
      return false;
    }
  }

  // Everything is read and checked: the map takes it.
  std::memcpy(m_alignMatrix, body.alignMatrix, sizeof(m_alignMatrix));
  m_scale = body.scale;
  for (size_t i = 0; i < k; ++i) {
    MapFileKeyframe& stored = body.keyframes[i];
    Keyframe* keyframe = keyframes[i];
    keyframe->setLayersWithoutClone(new GrayImage(stored.width, stored.height, stored.pixels.data(), false));
    keyframe->setPose(stored.pose);
    std::vector<uint8_t>().swap(stored.pixels);
    m_keyframes.push_back(keyframe);
  }
  for (size_t i = 0; i < pointOf.size(); ++i) {
    Mappoint* p = pointOf[i];
    if (p == nullptr) continue;
    Keyframe* keyframe = keyframes[static_cast<size_t>(body.pointKeyframe[i])];
    MapFileBody::fill(body.points[i], *p);
    p->sourceFrame = keyframe;
    p->sourceKeyframeId = keyframe->getKeyframeId();
    keyframe->addMeasurement(p, Measurement(p->sourcePixel.x(), p->sourcePixel.y(), p, keyframe));
    m_mappoints.push_back(p);
  }

  // Only features whose point was kept are listed.
  resetFeatures(static_cast<int>(body.features.size()));
  std::vector<Feature> kept;
  kept.reserve(body.features.size());
  for (size_t j = 0; j < body.features.size(); ++j) {
    const int32_t index = body.featurePoint[j];
    if (index < 0 || static_cast<size_t>(index) >= pointOf.size() || pointOf[static_cast<size_t>(index)] == nullptr) {
      continue;
    }
    kept.push_back(body.feature(j));
    kept.back().mappoint = pointOf[static_cast<size_t>(index)];
  }
  std::vector<Feature*> list;
  list.reserve(kept.size());
  for (Feature& f : kept) list.push_back(&f);
  addFeatures(list);
  setMatcher(matcher.release());
  (void)m_matcher->setFeatures(&getFeatures());  // a refusing matcher still leaves a usable map
  m_localizable = true;

  if (observations.present) {
    for (const SavableMeasurement& r : observations.records) {
      if (r.keyframeIndex < 0 || static_cast<size_t>(r.keyframeIndex) >= k || r.pointIndex < 0 ||
          static_cast<size_t>(r.pointIndex) >= pointOf.size()) {
        continue;
      }
      Mappoint* p = pointOf[static_cast<size_t>(r.pointIndex)];
      if (p == nullptr) continue;
      Keyframe* keyframe = keyframes[static_cast<size_t>(r.keyframeIndex)];
      keyframe->addMeasurement(p, Measurement(r.u, r.v, p, keyframe));
      relate(p, keyframe);
    }
    for (Keyframe* keyframe : keyframes) keyframe->setCorners();
  }
  return true;
}

// ------------------------------------------------------------------ writing

bool vxMap::canWrite() const {
  if (m_matcher == nullptr) return false;
  for (Frame* frame : m_keyframes) {
    if (frame == nullptr || frame->getStandardLayer() == nullptr) return false;
  }
  return true;
}

bool vxMap::save(const char* path, const std::string& uuid) {
  if (path == nullptr) return false;
  m_filePath = path;
  return replaceFile(m_filePath, [&](std::ostream& stream) { return save(stream, uuid); });
}

bool vxMap::save(std::ostream& stream, const std::string& uuid) {
  if (!canWrite()) return false;
  put(stream, static_cast<int32_t>(SDKVersion::getInstance()->getSDKVersion()));
  char buffer[UUID_LENGTH] = {};  // a shorter identifier is padded with zero bytes
  if (uuid.empty()) {
    generateUUID(buffer);
  } else {
    std::memcpy(buffer, uuid.data(), std::min(uuid.size(), sizeof(buffer)));
  }
  stream.write(buffer, sizeof(buffer));
  return writeMapSDK0300(stream);
}

bool vxMap::writeMapSDK0300(std::ostream& stream) {
  if (!canWrite()) return false;
  MapFileSource source;
  source.alignMatrix = m_alignMatrix;
  source.scale = m_scale;
  source.keyframes = &m_keyframes;
  source.storedPose = [this](size_t k) { return m_keyframes[k]->getPose() * m_convertPose; };
  source.features = &getFeatures();
  source.points = &m_mappoints;
  source.inverseConvertPose = m_convertPose.inverse();
  if (!writeMapFileBody(stream, source)) return false;
  stream.write(m_matcher->getName(), MATCH_TYPE_NAME_LENGTH);
  (void)m_matcher->save(stream);

  // Observations of the map's own points (a live temporary has no index).
  std::unordered_map<const Mappoint*, int32_t> pointIndex;
  for (size_t i = 0; i < m_mappoints.size(); ++i) {
    const Mappoint* p = m_mappoints[i];
    if (p != nullptr && p->pointLevel != 0 && p->validity >= 0) pointIndex.emplace(p, static_cast<int32_t>(i));
  }
  std::map<const Keyframe*, int32_t> keyframeIndex;  // ascending address order
  for (size_t k = 0; k < m_keyframes.size(); ++k) {
    if (const Keyframe* keyframe = asKeyframe(m_keyframes[k])) keyframeIndex.emplace(keyframe, static_cast<int32_t>(k));
  }
  std::vector<SavableMeasurement> records;
  for (const auto& entry : keyframeIndex) {
    for (const auto& measured : entry.first->getMeasurements()) {
      const Measurement& m = measured.second;
      auto found = pointIndex.find(measured.first);
      if (found == pointIndex.end() || m.mappoint != measured.first || m.frame != entry.first) continue;
      SavableMeasurement r;
      r.keyframeIndex = entry.second;
      r.pointIndex = found->second;
      r.u = m.u;
      r.v = m.v;
      records.push_back(r);
    }
  }
  put(stream, static_cast<int32_t>(records.size()));
  stream.write(reinterpret_cast<const char*>(records.data()),
               static_cast<std::streamsize>(records.size() * sizeof(SavableMeasurement)));
  return static_cast<bool>(stream);
}

}  // namespace orvexAR
