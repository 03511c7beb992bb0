#pragma once
// MapFileBody: the body items that the ".2dmap" file and the SLAM map file
// share, from the align matrix to the matcher name: keyframe images with
// their stored poses, feature records with 36-byte descriptors, map-point
// records and the two index tables (9999999 for none). Little-endian, no
// padding.
//
// Reading fills plain records from a BoundedReader and checks them all
// (counts against the bytes left and the reader's limits, image sizes,
// finite poses and points) before a map takes any of it, so a refused file
// leaves the map untouched. Writing goes straight from a map's lists.
//
// Threading: none.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <vector>

#include "features/records/SavableFeature.h"
#include "features/records/SavableMappoint.h"
#include "foundation/geometry/SE3.h"

namespace orvexAR {

class BoundedReader;
class Feature;
class Frame;
class Mappoint;

/// Index written for a missing point or keyframe.
constexpr int32_t MAP_FILE_NO_INDEX = 9999999;
/// Oldest and newest file version with the current body layout.
constexpr int32_t MAP_FILE_MIN_VERSION = 30000;
constexpr int32_t MAP_FILE_MAX_VERSION = 40100;
/// Characters of a map identifier in the header (no terminator).
constexpr int MAP_FILE_UUID_LENGTH = 32;

/// One keyframe record as read.
struct MapFileKeyframe {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  ///< the stored bytes (at least width x height)
  SE3 pose;                     ///< exp of the stored 6-vector
};

struct MapFileBody {
  /// What a reader accepts besides well-formed items.
  struct Rules {
    bool hasScale = true;      ///< the older SLAM layout has no scale item
    uint64_t maxKeyframes = std::numeric_limits<uint64_t>::max();  ///< keyframes the reader can hold
    uint64_t maxPoints = std::numeric_limits<uint64_t>::max();     ///< map points the reader can hold
    bool needPyramid = false;  ///< refuse images too narrow for a pyramid
  };

  float alignMatrix[16] = {};
  float scale = 1.0f;  ///< 1 when the layout has no scale item
  std::vector<MapFileKeyframe> keyframes;
  std::vector<SavableFeature> features;
  std::vector<uint8_t> descriptors;  ///< 36 bytes per feature record
  std::vector<SavableMappoint> points;
  std::vector<int32_t> featurePoint;   ///< per feature record, as stored
  std::vector<int32_t> pointKeyframe;  ///< per point record, as stored
  int matchType = 3;                   ///< MATCH_TYPE_NONE until the name is read

  /// Reads the items from the align matrix to the matcher name. False with
  /// one diagnostic line naming the item for anything short, negative,
  /// oversized, beyond the rules, not finite, or an unknown matcher name.
  bool read(BoundedReader& in, const Rules& rules);

  /// Feature record j with descriptor slot j (the point reference is left
  /// null).
  Feature feature(size_t j) const;
  /// Sets the point fields a record holds: unit-plane position, source pixel,
  /// depth 1, position and offset points as stored, the adjusted and
  /// reconstructed flags, per-frame flags cleared, state 4.
  static void fill(const SavableMappoint& record, Mappoint& point);
};

/// What a map writer hands to writeMapFileBody.
struct MapFileSource {
  const float* alignMatrix = nullptr;     ///< 16 floats
  float scale = 1.0f;
  const std::vector<Frame*>* keyframes = nullptr;     ///< each with a standard layer
  std::function<SE3(size_t)> storedPose;              ///< pose written for keyframe k
  const std::vector<Feature*>* features = nullptr;    ///< the feature list, in order
  const std::vector<Mappoint*>* points = nullptr;     ///< the point list, in order
  SE3 inverseConvertPose;                             ///< applied to every stored 3-D point
};

/// True when every keyframe has a standard layer (the body can be written).
bool canWriteMapFileBody(const MapFileSource& source);
/// Writes the items from the align matrix to the point-to-keyframe table:
/// features, descriptors (zeros for a feature without one) and the
/// feature-to-point table all from the feature list. False when the stream
/// failed.
bool writeMapFileBody(std::ostream& stream, const MapFileSource& source);

}  // namespace orvexAR
