// Reading and writing the ".2dmap" file of a Map: a header (int32 version,
// 32-character identifier) and the body (align matrix, scale, keyframes,
// features with descriptors, map points, the two index tables, the matcher
// name and the matcher's own block). Little-endian, no padding.
//
// A file is outside input: the reader bounds every size and count by the
// bytes the file still holds before it allocates, checks the floats it
// uses, and builds the new content aside, so a refused file leaves the map
// as it was.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <ostream>

#include "features/match/Matcher.h"
#include "features/match/MatcherFactory.h"
#include "features/records/FeatureBlock.h"
#include "features/records/MapFileBody.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/Measurement.h"
#include "foundation/image/GrayImage.h"
#include "foundation/util/BoundedReader.h"
#include "foundation/util/Log.h"
#include "foundation/util/ReplaceFile.h"
#include "imagetarget/Map.h"
#include "runtime/FileInfo.h"
#include "runtime/SDKVersion.h"

namespace orvexAR {

namespace {

// Copies the value's raw bytes, so its type decides the field's width on disk. Callers cast to a
// fixed-width type first, as the version is cast to int32_t to take four bytes.
template <class T>
void put(std::ostream& stream, const T& value) {
  stream.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

}  // namespace

/// A body read completely, before it replaces a map's content.
struct MapContent {
  MapFileBody body;
  std::vector<std::unique_ptr<Keyframe>> keyframes;
  std::vector<std::unique_ptr<Mappoint>> points;

  bool read(BoundedReader& in);
  void install(Map& map);
};

// Turns the parsed body into keyframes and points held by unique_ptr, without touching a map. Both
// vectors keep the body's order, which install() relies on when it looks objects up by index.
bool MapContent::read(BoundedReader& in) {
  if (!body.read(in, MapFileBody::Rules())) return false;
  keyframes.reserve(body.keyframes.size());
  for (MapFileKeyframe& k : body.keyframes) {
    std::unique_ptr<Keyframe> keyframe(new Keyframe());
    keyframe->setLayersWithoutClone(new GrayImage(k.width, k.height, k.pixels.data(), false));
    keyframe->setPose(k.pose);
    keyframes.push_back(std::move(keyframe));
    // Swapping with an empty vector gives the pixel memory back at once, where clear() would keep
    // the capacity.
    std::vector<uint8_t>().swap(k.pixels);
  }
  points.reserve(body.points.size());
  for (const SavableMappoint& s : body.points) {
    std::unique_ptr<Mappoint> p(
        new Mappoint(s.sourceUnitPlane[0], s.sourceUnitPlane[1], s.sourcePixel[0], s.sourcePixel[1], 1.0f));
    MapFileBody::fill(s, *p);
    points.push_back(std::move(p));
  }
  return true;
}

// Moves the content into the map, which then owns the released objects. The old matcher goes first
// because it was given a pointer to m_features. The content can be installed only once, since its
// vectors are emptied or swapped here.
void MapContent::install(Map& map) {
  map.m_matcher.reset();
  map.deleteKeyframes();
  map.deletePoints();
  map.deleteFeatureBlocks();
  std::memcpy(map.m_alignMatrix, body.alignMatrix, sizeof(body.alignMatrix));
  map.m_scale = body.scale;
  map.m_keyframePoses.clear();
  for (const MapFileKeyframe& k : body.keyframes) map.m_keyframePoses.push_back(k.pose);

  // Points with a source keyframe measure it at their source pixel; the
  // others are freed.
  const size_t k = keyframes.size();
  // Maps a point's index in the file to the installed object; skipped points keep a null entry for
  // the feature loop to test.
  std::vector<Mappoint*> pointOf(points.size(), nullptr);
  for (size_t i = 0; i < points.size(); ++i) {
    const int32_t source = body.pointKeyframe[i];
    // With two keyframes, sources 0 and 1 are kept; -1 and 2 are skipped, and points.clear() then
    // frees those points because they were not released.
    if (source < 0 || static_cast<size_t>(source) >= k) continue;
    Mappoint* p = points[i].release();
    Keyframe* keyframe = keyframes[static_cast<size_t>(source)].get();
    p->sourceFrame = keyframe;
    p->sourceKeyframeId = keyframe->getKeyframeId();
    keyframe->addMeasurement(p, Measurement(p->sourcePixel.x(), p->sourcePixel.y(), p, keyframe));
    map.m_mappoints.push_back(p);
    pointOf[i] = p;
  }
  points.clear();
  for (auto& keyframe : keyframes) map.m_keyframes.push_back(keyframe.release());

  // Features keep their block entries; only those with a kept point are listed.
  map.m_featureBlock.resize(body.features.size());
  for (size_t j = 0; j < body.features.size(); ++j) map.m_featureBlock[j] = body.feature(j);
  // The swap comes before the loop takes data(), so the descriptor pointers refer to the storage
  // the map keeps.
  map.m_descriptorBlock.swap(body.descriptors);
  map.m_blockCount = static_cast<int>(map.m_featureBlock.size());
  for (size_t j = 0; j < map.m_featureBlock.size(); ++j) {
    Feature& f = map.m_featureBlock[j];
    // Feature 2 starts right after the first two descriptors. Resizing the block later would leave
    // these pointers dangling, and the same holds for the feature addresses listed below.
    f.descriptor = map.m_descriptorBlock.data() + FeatureBlock::DESCRIPTOR_LENGTH * j;
    const int32_t index = body.featurePoint[j];
    if (index < 0 || static_cast<size_t>(index) >= pointOf.size() || pointOf[static_cast<size_t>(index)] == nullptr) {
      continue;
    }
    f.mappoint = pointOf[static_cast<size_t>(index)];
    map.m_features.push_back(&f);
  }
}

bool Map::load(FileInfo& info) {
  const std::string name = info.getFileName();
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) {
    logLine("Fail to read map file : %s", name.c_str());
    return false;
  }
  const bool loaded = loadNamed(file, name);
  std::fclose(file);
  return loaded;
}

bool Map::load(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  const bool loaded = loadNamed(file, path);
  std::fclose(file);
  return loaded;
}

// Reads from the stream's current position and leaves closing it to the caller.
bool Map::load(std::FILE* file) { return loadNamed(file, "(stream)"); }

bool Map::loadNamed(std::FILE* file, const std::string& name) {
  int32_t version = 0;
  char uuid[UUID_LENGTH];
  if (std::fread(&version, sizeof(version), 1, file) != 1 || std::fread(uuid, sizeof(uuid), 1, file) != 1) {
    logLine("map file %s: header ends before it", name.c_str());
    return false;
  }
  m_version = version;
  m_uuid.assign(uuid, sizeof(uuid));
  if (version < MIN_FILE_VERSION || version > MAX_FILE_VERSION) {
    logLine("map file %s: version %d is not readable", name.c_str(), version);
    return false;
  }
  return readBody(file, name);
}

bool Map::readMapSDK0300(std::FILE* file) { return readBody(file, "(stream)"); }

// Expects the stream just behind the header. Reading finishes before install() changes the map,
// and a failed read drops the local content. The matcher comes last, because it needs m_features
// filled and its own block follows the body in the stream.
bool Map::readBody(std::FILE* file, const std::string& name) {
  BoundedReader in(file, name);
  if (!in.measured()) return in.fail("body", "cannot be measured");
  MapContent content;
  if (!content.read(in)) return false;
  const int type = content.body.matchType;
  content.install(*this);
  m_matcher.reset(MatcherFactory::createN(type));
  (void)m_matcher->load(file);               // the block is the matcher's own business
  (void)m_matcher->setFeatures(&m_features);  // a refusing matcher still leaves a usable map
  m_localizable = true;
  return true;
}

// Consumes four bytes, so getMapUuid() can follow on the same stream. A short read gives 0, which
// cannot be told from a stored 0.
int Map::getMapVersion(std::FILE* file) {
  int32_t version = 0;
  if (std::fread(&version, sizeof(version), 1, file) != 1) return 0;
  return version;
}

// A short read is not an error here: with 10 bytes left the result has 10 characters, so a caller
// has to check the length.
std::string Map::getMapUuid(std::FILE* file) {
  char uuid[UUID_LENGTH];
  const size_t got = std::fread(uuid, 1, sizeof(uuid), file);
  return std::string(uuid, got);
}

void Map::generateUUID(char* buffer) { m_identifier.generate(buffer); }

void Map::writeMapVersionAndUUID(std::ostream& stream, int version, const std::string& uuid) {
  put(stream, static_cast<int32_t>(version));
  char buffer[UUID_LENGTH];
  m_identifier.fill(buffer, uuid);
  stream.write(buffer, sizeof(buffer));
}

bool Map::writeMapSDK0300(std::ostream& stream) { return writeBody(stream, true); }

bool Map::writeBody(std::ostream& stream, bool withMatcher) {
  if (withMatcher && m_matcher == nullptr) return false;
  MapFileSource source;
  source.alignMatrix = m_alignMatrix;
  source.scale = m_scale;
  source.keyframes = &m_keyframes;
  // A keyframe without a stored pose starts from a default SE3. The lambda captures this, so the
  // source must not outlive the map.
  source.storedPose = [this](size_t k) {
    return (k < m_keyframePoses.size() ? m_keyframePoses[k] : SE3()) * m_convertPose;
  };
  source.features = &m_features;
  source.points = &m_mappoints;
  source.inverseConvertPose = m_invConvertPose;
  if (!canWriteMapFileBody(source)) return false;
  if (!writeMapFileBody(stream, source)) return false;
  if (withMatcher) {
    stream.write(m_matcher->getName(), MATCH_TYPE_NAME_LENGTH);
    (void)m_matcher->save(stream);
  }
  return static_cast<bool>(stream);
}

bool Map::save(std::ostream& stream, const std::string& uuid) {
  const int version = SDKVersion::getInstance()->getSDKVersion();
  if (version < MIN_FILE_VERSION || version > MAX_FILE_VERSION) return false;
  writeMapVersionAndUUID(stream, version, uuid);
  return writeMapSDK0300(stream) && static_cast<bool>(stream);
}

// On entry length is the buffer's capacity, on success the bytes used. With 1000 bytes and a
// 36-byte header, the body may take 964. The matcher's name and block are left out. On failure
// length keeps its value, though the header may already be in the buffer.
bool Map::save(unsigned char* buffer, int& length, const std::string& uuid) {
  if (buffer == nullptr || length < 0) return false;
  const int version = SDKVersion::getInstance()->getSDKVersion();
  std::ostringstream header;
  writeMapVersionAndUUID(header, version, uuid);
  const std::string head = header.str();
  if (static_cast<size_t>(length) < head.size()) return false;
  std::memcpy(buffer, head.data(), head.size());
  if (version < MIN_FILE_VERSION || version > MAX_FILE_VERSION) return false;
  std::ostringstream body;
  if (!writeBody(body, false)) return false;
  const std::string bytes = body.str();
  // The subtraction cannot wrap, because a buffer shorter than the header was refused above.
  if (bytes.size() > static_cast<size_t>(length) - head.size()) return false;
  std::memcpy(buffer + head.size(), bytes.data(), bytes.size());
  length = static_cast<int>(head.size() + bytes.size());
  return true;
}

// The path is remembered even when writing fails. The lambda hands the result of save() on to
// replaceFile.
bool Map::save(const std::string& path, const std::string& uuid) {
  m_savedPath = path;
  return replaceFile(path, [&](std::ostream& stream) { return save(stream, uuid); });
}

}  // namespace orvexAR
