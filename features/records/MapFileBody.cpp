/*
 * Reads and writes the shared body of the map files. Reading goes strictly in file order into the
 * vectors of the body, and each count is checked before it sizes a vector; the first failure ends
 * the read and leaves the body partly filled, so its contents count only after a true result.
 * Writing takes the map's lists directly and turns pointers into list indices, using lookup tables
 * built while keyframes and points are written. The item order in both directions must stay the
 * same.
 */
#include "features/records/MapFileBody.h"

#include <cmath>
#include <ostream>
#include <unordered_map>

#include "features/match/Matcher.h"
#include "features/match/MatcherFactory.h"
#include "features/records/Feature.h"
#include "features/records/FeatureBlock.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "foundation/util/BoundedReader.h"

namespace orvexAR {
namespace {

constexpr uint64_t kDescLen = FeatureBlock::DESCRIPTOR_LENGTH;
// Six floats, 24 bytes: the logarithm of a pose.
constexpr uint64_t kPoseBytes = 6 * sizeof(float);
/// Least bytes one keyframe, feature and point take in the body.
constexpr uint64_t kMinKeyframeBytes = 3 * sizeof(int32_t) + 1 + kPoseBytes;
// Includes the 4-byte entry in the feature-to-point table, which is stored later but is needed for
// every feature.
constexpr uint64_t kFeatureBytes = sizeof(SavableFeature) + kDescLen + sizeof(int32_t);
// Likewise counts the point's entry in the point-to-keyframe table.
constexpr uint64_t kPointBytes = sizeof(SavableMappoint) + sizeof(int32_t);

// Writes the object's bytes as they lie in memory, so T must be a plain record whose layout is the
// file layout.
template <class T>
void put(std::ostream& stream, const T& value) {
  stream.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

}  // namespace

bool MapFileBody::read(BoundedReader& in, const Rules& rules) {
  if (!in.read(alignMatrix, sizeof(alignMatrix), "align matrix")) return false;
  // Set explicitly, so a body that is read again does not keep an earlier scale when the layout
  // has none.
  scale = 1.0f;
  if (rules.hasScale) {
    if (!in.read(&scale, sizeof(scale), "scale")) return false;
    if (!std::isfinite(scale)) return in.fail("scale", "is not finite");
  }

  int32_t k = 0;
  if (!in.readCount(k, kMinKeyframeBytes, 0, "keyframe count")) return false;
  if (static_cast<uint64_t>(k) > rules.maxKeyframes) return in.fail("keyframe count", "exceeds the free keyframes");
  keyframes.resize(static_cast<size_t>(k));
  for (MapFileKeyframe& keyframe : keyframes) {
    int32_t bytes = 0;
    if (!in.readInt(keyframe.width, "keyframe width") || !in.readInt(keyframe.height, "keyframe height") ||
        !in.readInt(bytes, "keyframe byte count")) {
      return false;
    }
    if (keyframe.width <= 0 || keyframe.height <= 0) return in.fail("keyframe size", "is not positive");
    if (rules.needPyramid && Frame::getLayerCountForWidth(keyframe.width) == 0) {
      return in.fail("keyframe size", "is too small for a pyramid");
    }
    // Multiplied in 64 bits: 70000 x 70000 is 4.9 billion, which would overflow an int32_t. The
    // sign check above must come first, since a negative size would convert to a huge unsigned
    // value.
    const uint64_t pixels = static_cast<uint64_t>(keyframe.width) * static_cast<uint64_t>(keyframe.height);
    if (bytes < 0 || pixels > static_cast<uint64_t>(bytes)) return in.fail("keyframe byte count", "is below width x height");
    // Tested before the resize, so a false byte count is refused without allocating for it. The
    // pose that follows is included.
    if (static_cast<uint64_t>(bytes) + kPoseBytes > in.left()) return in.fail("keyframe image", "exceeds the file");
    // Sized by the stored byte count, which may exceed width x height; the surplus bytes are kept
    // too, so that the reader ends up at the pose.
    keyframe.pixels.resize(static_cast<size_t>(bytes));
    if (!in.read(keyframe.pixels.data(), keyframe.pixels.size(), "keyframe image")) return false;
    float pose[6];
    if (!in.read(pose, sizeof(pose), "keyframe pose")) return false;
    if (!allFinite(pose, 6)) return in.fail("keyframe pose", "is not finite");
    // The inverse of the log() taken by the writer.
    keyframe.pose = SE3::exp(Eigen::Map<const Eigen::Matrix<float, 6, 1>>(pose));
    // A finite but huge rotation vector has no finite rotation.
    if (!keyframe.pose.getMatrix().allFinite() || !keyframe.pose.log().allFinite()) {
      return in.fail("keyframe pose", "is not a rigid transform");
    }
  }

  int32_t n = 0;
  if (!in.readCount(n, kFeatureBytes, 0, "feature count")) return false;
  features.resize(static_cast<size_t>(n));
  // Records are read as one block, followed by all descriptors as another, so descriptor j starts
  // at byte 36 * j.
  if (!in.read(features.data(), features.size() * sizeof(SavableFeature), "feature records")) return false;
  descriptors.resize(static_cast<size_t>(n) * kDescLen);
  if (!in.read(descriptors.data(), descriptors.size(), "descriptors")) return false;

  int32_t m = 0;
  // The third argument adds the n feature-to-point entries, 4 bytes each, that still follow the
  // point records.
  if (!in.readCount(m, kPointBytes, sizeof(int32_t) * static_cast<uint64_t>(n), "map point count")) return false;
  if (static_cast<uint64_t>(m) > rules.maxPoints) return in.fail("map point count", "exceeds the free map points");
  points.resize(static_cast<size_t>(m));
  if (!in.read(points.data(), points.size() * sizeof(SavableMappoint), "map point records")) return false;
  for (const SavableMappoint& s : points) {
    // The record is read as 13 consecutive floats: 2 unit plane, 2 source pixel, and 3 each for
    // position, right point and down point. Changing the fields of SavableMappoint means changing
    // this count.
    if (!allFinite(reinterpret_cast<const float*>(&s), 13)) return in.fail("map point record", "is not finite");
  }

  featurePoint.resize(static_cast<size_t>(n));
  // Entries are kept as stored, 9999999 for none included, so compare an index with the table size
  // before using it.
  if (!in.read(featurePoint.data(), featurePoint.size() * sizeof(int32_t), "feature point indices")) return false;
  pointKeyframe.resize(static_cast<size_t>(m));
  if (!in.read(pointKeyframe.data(), pointKeyframe.size() * sizeof(int32_t), "point keyframe indices")) return false;

  char name[MATCH_TYPE_NAME_LENGTH];
  if (!in.read(name, sizeof(name), "matcher name")) return false;
  matchType = MatcherFactory::getType(name);
  if (matchType == MATCH_TYPE_NONE) return in.fail("matcher name", "is unknown");
  return true;
}

// The result borrows its descriptor from this body: it is valid only while the body lives and its
// descriptor vector is not resized. Copy the bytes to keep the feature longer. j must be below the
// number of feature records.
Feature MapFileBody::feature(size_t j) const {
  Feature f;
  const SavableFeature& r = features[j];
  f.x = r.x;
  f.y = r.y;
  f.polarity = r.polarity;
  f.level = r.level;
  f.orientation = r.orientation;
  f.spare = r.spare;
  f.descriptor = const_cast<uint8_t*>(descriptors.data()) + kDescLen * j;
  return f;
}

void MapFileBody::fill(const SavableMappoint& s, Mappoint& p) {
  p.sourceUnitPlane = Eigen::Vector2f(s.sourceUnitPlane[0], s.sourceUnitPlane[1]);
  p.sourcePixel = Eigen::Vector2f(s.sourcePixel[0], s.sourcePixel[1]);
  // Not taken from the record; a depth of 1 matches the stored unit-plane position.
  p.sourceDepth = 1.0f;
  p.position = Eigen::Vector3f(s.position[0], s.position[1], s.position[2]);
  p.rightPoint = Eigen::Vector3f(s.rightPoint[0], s.rightPoint[1], s.rightPoint[2]);
  p.downPoint = Eigen::Vector3f(s.downPoint[0], s.downPoint[1], s.downPoint[2]);
  p.optimised = true;
  p.initialised = true;
  p.reset();
  // Assigned after reset(), so the value stands whatever reset() does to the point's state.
  p.pointLevel = 4;
}

// Call this before writeMapFileBody, which uses the standard layers without a null check; asking
// first avoids starting a file that cannot be finished.
bool canWriteMapFileBody(const MapFileSource& source) {
  for (Frame* frame : *source.keyframes) {
    if (frame == nullptr || frame->getStandardLayer() == nullptr) return false;
  }
  return true;
}

// Stops after the point-to-keyframe table. The matcher name that read() expects next is left to
// the caller, and the scale is written unconditionally, so the output matches rules with hasScale
// set.
bool writeMapFileBody(std::ostream& stream, const MapFileSource& source) {
  stream.write(reinterpret_cast<const char*>(source.alignMatrix), 16 * sizeof(float));
  put(stream, source.scale);

  const std::vector<Frame*>& keyframes = *source.keyframes;
  put(stream, static_cast<int32_t>(keyframes.size()));
  std::unordered_map<const Frame*, int32_t> keyframeIndex;
  for (size_t k = 0; k < keyframes.size(); ++k) {
    const GrayImage* level = keyframes[k]->getStandardLayer();
    const int32_t width = level->getWidth();
    const int32_t height = level->getHeight();
    put(stream, width);
    put(stream, height);
    // The byte count covers the packed image: 640 x 480 gives 307200, whatever the stride.
    put(stream, static_cast<int32_t>(static_cast<int64_t>(width) * height));
    // Written row by row because the stride may be larger than the width; the padding must not
    // reach the file.
    for (int32_t row = 0; row < height; ++row) {
      stream.write(reinterpret_cast<const char*>(level->getData() + static_cast<size_t>(row) * level->getStride()),
                   width);
    }
    const Eigen::VectorXf v = source.storedPose(k).log();
    for (int i = 0; i < 6; ++i) put(stream, v[i]);
    // emplace keeps the first entry, so a keyframe listed twice is referred to by its lower index.
    keyframeIndex.emplace(keyframes[k], static_cast<int32_t>(k));
  }

  const std::vector<Feature*>& features = *source.features;
  put(stream, static_cast<int32_t>(features.size()));
  for (const Feature* feature : features) {
    SavableFeature record;
    record.set(*feature);
    put(stream, record);
  }
  static const uint8_t kZeroDescriptor[kDescLen] = {};
  // A second pass, because the reader expects the descriptors together after the last feature
  // record.
  for (const Feature* feature : features) {
    const uint8_t* d = feature->descriptor != nullptr ? feature->descriptor : kZeroDescriptor;
    stream.write(reinterpret_cast<const char*>(d), kDescLen);
  }

  const std::vector<Mappoint*>& points = *source.points;
  put(stream, static_cast<int32_t>(points.size()));
  std::unordered_map<const Mappoint*, int32_t> pointIndex;
  for (size_t i = 0; i < points.size(); ++i) {
    const Mappoint& p = *points[i];
    SavableMappoint record;
    record.set(p);
    // The three points set by record.set are replaced by their converted versions. The right and
    // down points are converted as full points, not as offsets, so they keep their relation to the
    // position. The map's own point is not changed.
    const Eigen::Vector3f position = source.inverseConvertPose * p.position;
    const Eigen::Vector3f right = source.inverseConvertPose * p.rightPoint;
    const Eigen::Vector3f down = source.inverseConvertPose * p.downPoint;
    for (int c = 0; c < 3; ++c) {
      record.position[c] = position[c];
      record.rightPoint[c] = right[c];
      record.downPoint[c] = down[c];
    }
    put(stream, record);
    pointIndex.emplace(points[i], static_cast<int32_t>(i));
  }
  for (const Feature* feature : features) {
    // A feature may refer to a point outside the list; it then gets the same 9999999 as a feature
    // without a point.
    auto found = feature->mappoint != nullptr ? pointIndex.find(feature->mappoint) : pointIndex.end();
    put(stream, found != pointIndex.end() ? found->second : MAP_FILE_NO_INDEX);
  }
  for (const Mappoint* point : points) {
    auto found = point->sourceFrame != nullptr ? keyframeIndex.find(point->sourceFrame) : keyframeIndex.end();
    put(stream, found != keyframeIndex.end() ? found->second : MAP_FILE_NO_INDEX);
  }
  // Stream errors persist, so this one test covers all the writes above.
  return static_cast<bool>(stream);
}

}  // namespace orvexAR
