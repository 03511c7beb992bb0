// Reading and writing the ".2dmap" file of a Map: a header (int32 version,
// 32-character identifier) and the body (align matrix, scale, keyframes,
// features with descriptors, map points, the two index tables, the matcher
// name and the matcher's own block). Little-endian, no padding.
//
// A file is outside input: the reader bounds every size and count by the
// bytes the file still holds before it allocates, checks the floats it
// uses, and builds the new content aside, so a refused file leaves the map
// as it was.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <limits>
#include <ostream>
#include <unordered_map>

#include "features/descriptor/DescriptorExtractor.h"
#include "features/match/Matcher.h"
#include "features/match/MatcherFactory.h"
#include "features/records/SavableFeature.h"
#include "features/records/SavableMappoint.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/Measurement.h"
#include "foundation/image/GrayImage.h"
#include "foundation/util/Log.h"
#include "imagetarget/Map.h"
#include "runtime/FileInfo.h"
#include "runtime/SDKVersion.h"

namespace orvexAR {

namespace {

constexpr uint64_t kDescLen = static_cast<uint64_t>(DescriptorExtractor::m_descLen);
constexpr uint64_t kPoseBytes = 6 * sizeof(float);
/// Least bytes one keyframe, feature and point take in the body.
constexpr uint64_t kMinKeyframeBytes = 3 * sizeof(int32_t) + 1 + kPoseBytes;
constexpr uint64_t kFeatureBytes = sizeof(SavableFeature) + kDescLen + sizeof(int32_t);
constexpr uint64_t kPointBytes = sizeof(SavableMappoint) + sizeof(int32_t);

bool allFinite(const float* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

/// Sequential reads bounded by the bytes the file holds after the start.
class BoundedReader {
 public:
  BoundedReader(std::FILE* file, const std::string& name) : file_(file), name_(name) {
    const long start = std::ftell(file);
    if (start >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
      const long end = std::ftell(file);
      if (end >= start && std::fseek(file, start, SEEK_SET) == 0) {
        left_ = static_cast<uint64_t>(end - start);
        measured_ = true;
      }
    }
  }

  bool measured() const { return measured_; }
  uint64_t left() const { return left_; }

  /// Reads n bytes of `item`; false with a diagnostic line when the file
  /// ends first.
  bool read(void* out, uint64_t n, const char* item) {
    if (n > left_ || (n > 0 && std::fread(out, 1, static_cast<size_t>(n), file_) != n)) {
      return fail(item, "ends before it");
    }
    left_ -= n;
    return true;
  }

  bool readInt(int32_t& value, const char* item) { return read(&value, sizeof(value), item); }

  /// A count of records of at least `bytes` each (plus `trailer` bytes
  /// after them) that the rest of the file can hold.
  bool readCount(int32_t& count, uint64_t bytes, uint64_t trailer, const char* item) {
    if (!readInt(count, item)) return false;
    if (count < 0) return fail(item, "is negative");
    if (static_cast<uint64_t>(count) * bytes + trailer > left_) return fail(item, "exceeds the file");
    return true;
  }

  bool fail(const char* item, const char* what) {
    logLine("map file %s: %s %s", name_.c_str(), item, what);
    return false;
  }

 private:
  std::FILE* file_;
  const std::string& name_;
  uint64_t left_ = 0;
  bool measured_ = false;
};

template <class T>
void put(std::ostream& stream, const T& value) {
  stream.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

}  // namespace

/// A body read completely, before it replaces a map's content.
struct MapContent {
  float alignMatrix[16] = {};
  float scale = 1.0f;
  std::vector<std::unique_ptr<Keyframe>> keyframes;
  std::vector<SE3> poses;
  std::vector<Feature> block;
  std::vector<uint8_t> descriptors;
  std::vector<int32_t> featurePoint;  ///< B10 as read
  std::vector<std::unique_ptr<Mappoint>> points;
  std::vector<int32_t> pointKeyframe;  ///< B11 as read
  int matchType = MATCH_TYPE_NONE;

  bool read(BoundedReader& in);
  void install(Map& map);
};

bool MapContent::read(BoundedReader& in) {
  if (!in.read(alignMatrix, sizeof(alignMatrix), "align matrix")) return false;
  if (!in.read(&scale, sizeof(scale), "scale")) return false;
  if (!std::isfinite(scale)) return in.fail("scale", "is not finite");

  int32_t k = 0;
  if (!in.readCount(k, kMinKeyframeBytes, 0, "keyframe count")) return false;
  keyframes.reserve(static_cast<size_t>(k));
  for (int32_t i = 0; i < k; ++i) {
    int32_t width = 0, height = 0, bytes = 0;
    if (!in.readInt(width, "keyframe width") || !in.readInt(height, "keyframe height") ||
        !in.readInt(bytes, "keyframe byte count")) {
      return false;
    }
    if (width <= 0 || height <= 0) return in.fail("keyframe size", "is not positive");
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (bytes < 0 || pixels > static_cast<uint64_t>(bytes)) return in.fail("keyframe byte count", "is below width x height");
    if (static_cast<uint64_t>(bytes) + kPoseBytes > in.left()) return in.fail("keyframe image", "exceeds the file");
    std::vector<uint8_t> image(static_cast<size_t>(bytes));
    if (!in.read(image.data(), image.size(), "keyframe image")) return false;
    float pose[6];
    if (!in.read(pose, sizeof(pose), "keyframe pose")) return false;
    if (!allFinite(pose, 6)) return in.fail("keyframe pose", "is not finite");
    std::unique_ptr<Keyframe> keyframe(new Keyframe());
    keyframe->setLayersWithoutClone(new GrayImage(width, height, image.data(), false));
    const SE3 cameraFromWorld = SE3::exp(Eigen::Map<const Eigen::Matrix<float, 6, 1>>(pose));
    // A finite but huge rotation vector has no finite rotation.
    if (!cameraFromWorld.getMatrix().allFinite() || !cameraFromWorld.log().allFinite()) {
      return in.fail("keyframe pose", "is not a rigid transform");
    }
    keyframe->setPose(cameraFromWorld);
    poses.push_back(cameraFromWorld);
    keyframes.push_back(std::move(keyframe));
  }

  int32_t n = 0;
  if (!in.readCount(n, kFeatureBytes, 0, "feature count")) return false;
  std::vector<SavableFeature> records(static_cast<size_t>(n));
  if (!in.read(records.data(), records.size() * sizeof(SavableFeature), "feature records")) return false;
  descriptors.resize(static_cast<size_t>(n) * kDescLen);
  if (!in.read(descriptors.data(), descriptors.size(), "descriptors")) return false;
  block.resize(static_cast<size_t>(n));
  for (size_t j = 0; j < block.size(); ++j) {
    Feature& f = block[j];
    f.x = records[j].x;
    f.y = records[j].y;
    f.polarity = records[j].polarity;
    f.level = records[j].level;
    f.orientation = records[j].orientation;
    f.spare = records[j].spare;
  }

  int32_t m = 0;
  if (!in.readCount(m, kPointBytes, sizeof(int32_t) * static_cast<uint64_t>(n), "map point count")) return false;
  std::vector<SavableMappoint> saved(static_cast<size_t>(m));
  if (!in.read(saved.data(), saved.size() * sizeof(SavableMappoint), "map point records")) return false;
  points.reserve(saved.size());
  for (const SavableMappoint& s : saved) {
    if (!allFinite(reinterpret_cast<const float*>(&s), 13)) return in.fail("map point record", "is not finite");
    std::unique_ptr<Mappoint> p(
        new Mappoint(s.sourceUnitPlane[0], s.sourceUnitPlane[1], s.sourcePixel[0], s.sourcePixel[1], 1.0f));
    p->position = Eigen::Vector3f(s.position[0], s.position[1], s.position[2]);
    p->rightPoint = Eigen::Vector3f(s.rightPoint[0], s.rightPoint[1], s.rightPoint[2]);
    p->downPoint = Eigen::Vector3f(s.downPoint[0], s.downPoint[1], s.downPoint[2]);
    p->optimised = true;
    p->initialised = true;
    p->pointLevel = 4;
    points.push_back(std::move(p));
  }

  featurePoint.resize(static_cast<size_t>(n));
  if (!in.read(featurePoint.data(), featurePoint.size() * sizeof(int32_t), "feature point indices")) return false;
  pointKeyframe.resize(static_cast<size_t>(m));
  if (!in.read(pointKeyframe.data(), pointKeyframe.size() * sizeof(int32_t), "point keyframe indices")) return false;

  char name[MATCH_TYPE_NAME_LENGTH];
  if (!in.read(name, sizeof(name), "matcher name")) return false;
  matchType = MatcherFactory::getType(name);
  if (matchType == MATCH_TYPE_NONE) return in.fail("matcher name", "is unknown");
  return true;
}

void MapContent::install(Map& map) {
  map.m_matcher.reset();
  map.deleteKeyframes();
  map.deletePoints();
  map.deleteFeatureBlocks();
  std::memcpy(map.m_alignMatrix, alignMatrix, sizeof(alignMatrix));
  map.m_scale = scale;
  map.m_keyframePoses = poses;

  // Points with a source keyframe measure it at their source pixel; the
  // others are freed.
  const size_t k = keyframes.size();
  std::vector<Mappoint*> pointOf(points.size(), nullptr);
  for (size_t i = 0; i < points.size(); ++i) {
    const int32_t source = pointKeyframe[i];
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
  map.m_featureBlock.swap(block);
  map.m_descriptorBlock.swap(descriptors);
  map.m_blockCount = static_cast<int>(map.m_featureBlock.size());
  for (size_t j = 0; j < map.m_featureBlock.size(); ++j) {
    Feature& f = map.m_featureBlock[j];
    f.descriptor = map.m_descriptorBlock.data() + kDescLen * j;
    const int32_t index = featurePoint[j];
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

bool Map::readBody(std::FILE* file, const std::string& name) {
  BoundedReader in(file, name);
  if (!in.measured()) return in.fail("body", "cannot be measured");
  MapContent content;
  if (!content.read(in)) return false;
  const int type = content.matchType;
  content.install(*this);
  m_matcher.reset(MatcherFactory::createN(type));
  (void)m_matcher->load(file);               // the block is the matcher's own business
  (void)m_matcher->setFeatures(&m_features);  // a refusing matcher still leaves a usable map
  m_localizable = true;
  return true;
}

int Map::getMapVersion(std::FILE* file) {
  int32_t version = 0;
  if (std::fread(&version, sizeof(version), 1, file) != 1) return 0;
  return version;
}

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
  for (Frame* frame : m_keyframes) {
    if (frame->getStandardLayer() == nullptr) return false;
  }
  stream.write(reinterpret_cast<const char*>(m_alignMatrix), sizeof(m_alignMatrix));
  put(stream, m_scale);

  put(stream, static_cast<int32_t>(m_keyframes.size()));
  std::unordered_map<const Frame*, int32_t> keyframeIndex;
  for (size_t k = 0; k < m_keyframes.size(); ++k) {
    const GrayImage* level = m_keyframes[k]->getStandardLayer();
    const int32_t width = level->getWidth();
    const int32_t height = level->getHeight();
    put(stream, width);
    put(stream, height);
    put(stream, static_cast<int32_t>(static_cast<int64_t>(width) * height));
    for (int32_t row = 0; row < height; ++row) {
      stream.write(reinterpret_cast<const char*>(level->getData() + static_cast<size_t>(row) * level->getStride()),
                   width);
    }
    const SE3 pose = (k < m_keyframePoses.size() ? m_keyframePoses[k] : SE3()) * m_convertPose;
    const Eigen::VectorXf v = pose.log();
    for (int i = 0; i < 6; ++i) put(stream, v[i]);
    keyframeIndex[m_keyframes[k]] = static_cast<int32_t>(k);
  }

  put(stream, static_cast<int32_t>(m_features.size()));
  for (const Feature* feature : m_features) {
    SavableFeature record;
    record.set(*feature);
    put(stream, record);
  }
  static const uint8_t kZeroDescriptor[kDescLen] = {};
  for (const Feature* feature : m_features) {
    const uint8_t* d = feature->descriptor != nullptr ? feature->descriptor : kZeroDescriptor;
    stream.write(reinterpret_cast<const char*>(d), kDescLen);
  }

  put(stream, static_cast<int32_t>(m_mappoints.size()));
  std::unordered_map<const Mappoint*, int32_t> pointIndex;
  for (size_t i = 0; i < m_mappoints.size(); ++i) {
    const Mappoint& p = *m_mappoints[i];
    SavableMappoint record;
    record.set(p);
    const Eigen::Vector3f position = m_invConvertPose * p.position;
    const Eigen::Vector3f right = m_invConvertPose * p.rightPoint;
    const Eigen::Vector3f down = m_invConvertPose * p.downPoint;
    for (int c = 0; c < 3; ++c) {
      record.position[c] = position[c];
      record.rightPoint[c] = right[c];
      record.downPoint[c] = down[c];
    }
    put(stream, record);
    pointIndex.emplace(m_mappoints[i], static_cast<int32_t>(i));
  }
  for (const Feature* feature : m_features) {
    auto found = feature->mappoint != nullptr ? pointIndex.find(feature->mappoint) : pointIndex.end();
    put(stream, found != pointIndex.end() ? found->second : NO_INDEX);
  }
  for (const Mappoint* point : m_mappoints) {
    auto found = point->sourceFrame != nullptr ? keyframeIndex.find(point->sourceFrame) : keyframeIndex.end();
    put(stream, found != keyframeIndex.end() ? found->second : NO_INDEX);
  }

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
  if (bytes.size() > static_cast<size_t>(length) - head.size()) return false;
  std::memcpy(buffer + head.size(), bytes.data(), bytes.size());
  length = static_cast<int>(head.size() + bytes.size());
  return true;
}

bool Map::save(const std::string& path, const std::string& uuid) {
  m_savedPath = path;
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(&temporary[0]);
  if (fd < 0) {
    logLine("Save fopen is failed");
    return false;
  }
  (void)::fchmod(fd, 0644);
  ::close(fd);
  bool written = false;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    written = out.is_open() && save(out, uuid);
    out.close();
    written = written && !out.fail();
  }
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    logLine("map file %s: writing failed", path.c_str());
    return false;
  }
  return true;
}

}  // namespace orvexAR
