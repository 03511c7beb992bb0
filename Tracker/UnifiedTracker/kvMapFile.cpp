// The ".3dmap" file of a kvMap, little-endian, no padding but the named:
// int32 version, 32 identifier characters, the box (6 float32), the convert
// pose (6 float32, rotation vector then translation), K keyframes (int32
// width, height, JPEG byte count n, n bytes of the gray JPEG of layer 0,
// quaternion w, x, y, z, translation, fx, fy, cx, cy as float64), P point
// records, M measurement entries (record, int32 descriptor flag, 32 bytes
// when it is 1), P observation lists (int32 count, measurement indices), F
// comparable features (record and 32 descriptor bytes), A anchor records
// and the database block.
//
// The writer lists only what the reader accepts: a point in state 2 or 3
// with a finite record whose position lies in the closed box, its
// measurements in keyframes with finite pixels and a level the keyframe's
// pyramid has, and comparable features whose point was listed. A keyframe
// that cannot be written loadably refuses the save.
//
// A file is outside input: the reader bounds every count by the bytes left
// before it allocates, checks every value it uses, and builds the new
// content aside; only a file that is good to its end (and a database block
// that the database takes) changes the map.

#include "Tracker/BoW/ByteIO.h"
#include "Tracker/BoW/DB.h"
#include "Tracker/UnifiedTracker/SavableKvMea.h"
#include "Tracker/UnifiedTracker/SavableKvPoint.h"
#include "Tracker/UnifiedTracker/SO3d.h"
#include "Tracker/UnifiedTracker/kvKeyframe.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "foundation/util/Log.h"
#include "runtime/SDKVersion.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <unordered_map>

namespace orvexAR {

namespace {

using reloctoolkit::BoundedReader;

// Descriptor size taken from kvMea, so the in-memory array, the writer's append and the reader's
// allocation all use the same length.
constexpr int kDescriptorBytes = kvMea::DESCRIPTOR_BYTES;
// Three int32 and eleven float64, 12 + 88 = 100 bytes: what a keyframe takes besides its JPEG. The
// reader divides the file by this minimum, so a count of 1000 keyframes needs at least 100000
// bytes left.
constexpr uint64_t kKeyframeFixedBytes = 3 * 4 + 11 * 8;
// Record plus descriptor flag. The 32 descriptor bytes are optional, so they stay out of this
// lower bound.
constexpr uint64_t kMeasurementEntryBytes = SavableKvMea::RECORD_BYTES + 4;
// A comparable feature has no flag and its descriptor bytes are present in every entry, so this is
// its exact size.
constexpr uint64_t kFeatureBytes = SavableKvMea::RECORD_BYTES + kDescriptorBytes;
// Version and identifier, 4 + 32 = 36 bytes; resave needs at least this much head before it
// compares the identifier.
constexpr uint64_t kHeaderBytes = 4 + kvMap::IDENTIFIER_LENGTH;

void putInt(std::string& out, int32_t v) { reloctoolkit::appendLE32(out, v); }

// Goes through the bit pattern, so the value read back is bit for bit the one written and the byte
// order does not depend on the machine.
void putFloat(std::string& out, float v) {
  int32_t bits;
  std::memcpy(&bits, &v, 4);
  putInt(out, bits);
}

void putDouble(std::string& out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  reloctoolkit::appendLE64(out, bits);
}

// Appends one fixed-size record. Record must offer RECORD_BYTES and a toRecord that fills exactly
// that many bytes, because the whole buffer is appended whatever toRecord set.
template <class Record>
void putRecord(std::string& out, const Record& record) {
  unsigned char bytes[Record::RECORD_BYTES];
  record.toRecord(bytes);
  out.append(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

// True for n = 0; a NaN or an infinity anywhere in the range makes it false.
bool finite(const double* values, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

bool finiteFloats(const float* values, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

// Shared by writer and reader, so a size accepted at save time is also accepted at load time. 640
// x 480 fits; 100 x 480 does not, because 100 is below the minimum width of 102.
bool keyframeSizeFits(int width, int height) {
  return width >= kvMap::MIN_KEYFRAME_WIDTH && width <= kvMap::MAX_KEYFRAME_SIDE &&
         height >= kvMap::MIN_KEYFRAME_HEIGHT && height <= kvMap::MAX_KEYFRAME_SIDE;
}

/// Whether the float intrinsics can stand in a map file.
bool intrinsicsFit(float fx, float fy, float cx, float cy) {
  // The test is on the float values, since floats are what the reader hands to the camera. A focal
  // length of 1e-60 held as double becomes 0 as float and is refused by fx > 0.
  const float values[4] = {fx, fy, cx, cy};
  return finiteFloats(values, 4) && fx > 0.0f && fy > 0.0f;
}

/// The frame header of a baseline or progressive JPEG: false unless the
/// bytes start a JPEG whose first frame header lies within them.
bool jpegFrameHeader(const unsigned char* p, size_t n, int& width, int& height, int& components) {
  // Width, height and components are set only when the result is true. An empty or tiny buffer
  // fails here, before any byte is indexed.
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  size_t i = 2;
  while (i + 2 <= n) {
    if (p[i] != 0xFF) return false;
    const unsigned char marker = p[i + 1];
    // A marker may be preceded by extra FF bytes. In FF FF C0 the first FF is skipped by one step
    // and the next round reads FF C0.
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    i += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA || i + 2 > n) return false;     // no frame header first
    const size_t length = (size_t{p[i]} << 8) | p[i + 1];
    // The length counts its own two bytes, so less than 2 is malformed. Checking the segment's end
    // here keeps the reads below and the step to the next marker inside the buffer.
    if (length < 2 || i + length > n) return false;
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding conditioning), which are skipped as ordinary segments.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Eight bytes reach just past the component count: length 2, precision 1, height 2, width 2,
      // count 1. With i + length within n, p[i + 7] is then in range.
      if (length < 8) return false;
      // Big-endian, unlike the map file itself: bytes 01 E0 give 256 + 224 = 480.
      height = (p[i + 3] << 8) | p[i + 4];
      width = (p[i + 5] << 8) | p[i + 6];
      components = p[i + 7];
      return true;
    }
    i += length;
  }
  return false;
}

/// Layer 0 of a keyframe, 8-bit gray, as a JPEG at the map quality.
bool encodeLayer(const GrayImage& layer, std::vector<unsigned char>& jpeg) {
  // Wraps the layer's pixels without copying them; the stride lets rows carry padding. The
  // const_cast is needed because cv::Mat takes a plain pointer, and the image is only read by the
  // encoder.
  const cv::Mat image(layer.getHeight(), layer.getWidth(), CV_8UC1, const_cast<uint8_t*>(layer.getData()),
                      static_cast<size_t>(layer.getStride()));
  try {
    return cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, kvMap::JPEG_QUALITY});
  } catch (const cv::Exception&) {
    return false;
  }
}

/// What a keyframe of the map file needs, taken from a live keyframe.
struct KeyframeRecord {
  const GrayImage* layer = nullptr;
  int layerCount = 0;
  double pose[7] = {};        ///< w, x, y, z, tx, ty, tz
  float intrinsics[4] = {};   ///< fx, fy, cx, cy
};

// Fills record and tells whether the keyframe passes the tests the reader will apply to it. On
// false the record may be partly filled or left from an earlier keyframe, so callers use it only
// after true.
bool describeKeyframe(const kvFrame& keyframe, KeyframeRecord& record) {
  record.layer = keyframe.getStandardLayer();
  record.layerCount = keyframe.pyramid != nullptr ? keyframe.pyramid->getLayerCount() : 0;
  if (record.layer == nullptr || !keyframeSizeFits(record.layer->getWidth(), record.layer->getHeight())) {
    return false;
  }
  const Eigen::Quaterniond& q = keyframe.quaternion;
  const double pose[7] = {q.w(), q.x(), q.y(), q.z(), keyframe.translation.x(), keyframe.translation.y(),
                          keyframe.translation.z()};
  std::copy(pose, pose + 7, record.pose);
  const DistortedCamera& c = keyframe.camera;
  // Narrowed to float before the check and the write. The file then stores these floats widened to
  // float64, and the reader's cast back to float returns the same values.
  const float intrinsics[4] = {float(c.getFx()), float(c.getFy()), float(c.getCx()), float(c.getCy())};
  std::copy(intrinsics, intrinsics + 4, record.intrinsics);
  return finite(pose, 7) && SO3d::isUsable(q) && intrinsicsFit(intrinsics[0], intrinsics[1], intrinsics[2],
                                                                  intrinsics[3]);
}

// With three layers, levels 0, 1 and 2 pass. A layer count of 0 lets nothing pass.
bool measurementFits(const kvMea& m, int layerCount) {
  return std::isfinite(m.u) && std::isfinite(m.v) && m.level >= 0 && m.level < layerCount;
}

// Deleted points (state 0) and candidates (state 1) fail the state test, so measurements that
// still refer to them are left out of the file.
bool pointRecordFits(const kvPoint& p) {
  const double values[5] = {p.position.x(), p.position.y(), p.position.z(), p.minDistance, p.maxDistance};
  return (p.state == kvPoint::NEW || p.state == kvPoint::GOOD) && finite(values, 5);
}

/// Deletes a measurement (descriptor first) the reader made but did not
/// hand to a keyframe.
struct MeasurementDeleter {
  void operator()(kvMea* m) const {
    delete[] m->descriptor;
    delete m;
  }
};
using OwnedMeasurement = std::unique_ptr<kvMea, MeasurementDeleter>;

}  // namespace

/// The map file's reader and writer, with access to the map's members.
struct kvMapFile {
  /// Checks every keyframe, then writes fields 3 to 15 to sink in pieces;
  /// false (nothing written) for a map the file cannot hold, false with a
  /// part written when an image cannot be encoded.
  static bool write(kvMap& map, std::ostream& sink);
  /// Whether every keyframe can be written loadably (one line if not).
  static bool writable(kvMap& map);
  static bool read(kvMap& map, std::FILE* file, bool withDatabase);
};

// Runs the keyframe checks without output, so that save can refuse before the version and
// identifier reach the stream. The record is scratch space and its content is dropped.
bool kvMapFile::writable(kvMap& map) {
  KeyframeRecord record;
  for (size_t k = 0; k < map.keyframes_.size(); ++k) {
    if (map.keyframes_[k] == nullptr || !describeKeyframe(*map.keyframes_[k], record)) {
      logLine("map not saved: keyframe %zu has no image, intrinsics or pose a map file can hold", k);
      return false;
    }
  }
  return true;
}

// Works in two passes. The keyframe loop writes the images and at the same time numbers the points
// and measurements that qualify; the later sections then write records using those numbers. The
// sink's state is not tested here: a failed stream ignores further writes, and save looks at its
// state at the end.
bool kvMapFile::write(kvMap& map, std::ostream& sink) {
  // Records gather in out, which goes to the sink after each large piece.
  std::string out;
  auto flush = [&]() {
    sink.write(out.data(), static_cast<std::streamsize>(out.size()));
    out.clear();
  };
  const std::vector<kvFrame*>& keyframes = map.keyframes_;
  // All keyframes are described before the first byte goes out, and the encoding loop below reuses
  // these records.
  std::vector<KeyframeRecord> records(keyframes.size());
  for (size_t k = 0; k < keyframes.size(); ++k) {
    if (keyframes[k] == nullptr || !describeKeyframe(*keyframes[k], records[k])) {
      logLine("map not saved: keyframe %zu has no image, intrinsics or pose a map file can hold", k);
      return false;
    }
  }

  // Box coordinates of map points: C = convert^-1, in double.
  const SE3& convert = map.convertPose_;
  const Eigen::Matrix3d rotation = convert.getRotation().getMatrix().cast<double>();
  const Eigen::Vector3d translation = convert.getTranslation().cast<double>();
  // The inverse of a rigid transform: from m = R b + t follows b = R^T m - R^T t, so no general
  // matrix inverse is needed.
  const Eigen::Matrix3d boxFromMapRotation = rotation.transpose();
  const Eigen::Vector3d boxFromMapTranslation = -(rotation.transpose() * translation);
  double low[3], high[3];
  for (int i = 0; i < 3; ++i) {
    // The box is stored as centre and full size, hence the half. Centre 0 and size 1 give the
    // range -0.5 to 0.5.
    low[i] = double(map.boundingBox_[i]) - double(map.boundingBox_[i + 3]) / 2.0;
    high[i] = double(map.boundingBox_[i]) + double(map.boundingBox_[i + 3]) / 2.0;
  }
  auto inBox = [&](const kvPoint& p) {
    const Eigen::Vector3d c = boxFromMapRotation * p.position + boxFromMapTranslation;
    for (int i = 0; i < 3; ++i) {
      // Written as a negated conjunction so that a NaN coordinate counts as outside. A point
      // exactly on a face is inside.
      if (!(c[i] >= low[i] && c[i] <= high[i])) return false;
    }
    return true;
  };

  for (int i = 0; i < 6; ++i) putFloat(out, map.boundingBox_[i]);
  // The logarithm packs the pose into six numbers; the reader rebuilds it with SE3::exp.
  const Eigen::VectorXf logConvert = convert.log();
  for (int i = 0; i < 6; ++i) putFloat(out, logConvert[i]);

  // Keyframes, and the selection of points and measurements.
  std::unordered_map<const kvPoint*, int32_t> pointIndex;
  std::unordered_map<const kvMea*, int32_t> measurementIndex;
  std::vector<const kvPoint*> points;
  std::vector<std::pair<const kvMea*, int32_t>> measurements;  // with keyframe index
  std::vector<std::pair<const kvMea*, int32_t>> features;      // with keyframe index
  putInt(out, static_cast<int32_t>(keyframes.size()));
  std::vector<unsigned char> jpeg;
  for (size_t k = 0; k < keyframes.size(); ++k) {
    const KeyframeRecord& record = records[k];
    if (!encodeLayer(*record.layer, jpeg)) {
      logLine("map not saved: keyframe %zu cannot be encoded", k);
      return false;
    }
    putInt(out, record.layer->getWidth());
    putInt(out, record.layer->getHeight());
    putInt(out, static_cast<int32_t>(jpeg.size()));
    // Empties the gathered bytes first, because the JPEG goes straight to the sink and must follow
    // its own width, height and length. It also keeps at most about one keyframe's small data in
    // memory.
    flush();
    sink.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    for (double v : record.pose) putDouble(out, v);
    for (float v : record.intrinsics) putDouble(out, v);

    for (const kvMea* m : keyframes[k]->getMeasurements()) {
      if (m == nullptr || m->point == nullptr || !measurementFits(*m, record.layerCount)) continue;
      const kvPoint* p = m->point;
      if (!pointRecordFits(*p) || !inBox(*p)) continue;
      if (measurementIndex.count(m) > 0) continue;  // listed twice in one keyframe
      // The index is the current size, which is where push_back then puts the point. When a second
      // measurement sees the same point, emplace inserts nothing and the first index stays.
      if (pointIndex.emplace(p, static_cast<int32_t>(points.size())).second) points.push_back(p);
      measurementIndex.emplace(m, static_cast<int32_t>(measurements.size()));
      measurements.emplace_back(m, static_cast<int32_t>(k));
    }
    for (const kvMea* f : keyframes[k]->comparableFeatures) {
      // Collected without looking at the point yet: a later keyframe may still cause that point to
      // be listed, so the point test waits until all keyframes are done.
      if (f != nullptr && measurementFits(*f, record.layerCount)) features.emplace_back(f, static_cast<int32_t>(k));
    }
  }

  putInt(out, static_cast<int32_t>(points.size()));
  for (const kvPoint* p : points) {
    SavableKvPoint record;
    record.set(p);
    putRecord(out, record);
  }

  putInt(out, static_cast<int32_t>(measurements.size()));
  for (const auto& [m, k] : measurements) {
    SavableKvMea record;
    record.set(m, k, pointIndex.at(m->point));
    putRecord(out, record);
    putInt(out, m->descriptor != nullptr ? 1 : 0);
    if (m->descriptor != nullptr) out.append(reinterpret_cast<const char*>(m->descriptor), kDescriptorBytes);
  }

  // Each point's observations, newest first, as measurement indices; those
  // not written (or not of this point, or repeated) are left out.
  std::vector<char> listed(measurements.size(), 0);
  std::vector<int32_t> list;
  for (const kvPoint* p : points) {
    list.clear();
    for (const kvMea* m : p->observations) {
      auto found = measurementIndex.find(m);
      // The lookup comes first: a null or unlisted observation is not in the map and is skipped
      // before m is dereferenced.
      if (found == measurementIndex.end() || m->point != p || listed[size_t(found->second)]) continue;
      listed[size_t(found->second)] = 1;
      list.push_back(found->second);
    }
    putInt(out, static_cast<int32_t>(list.size()));
    for (int32_t i : list) putInt(out, i);
  }

  // Comparable features whose point was written.
  int32_t featureCount = 0;
  std::string featureBytes;
  // Stands in for a missing descriptor, because a feature entry has no flag to say that the bytes
  // are absent. Such a feature loads with a descriptor of 32 zero bytes.
  static const unsigned char kNoDescriptor[kDescriptorBytes] = {};
  for (const auto& [f, k] : features) {
    auto found = f->point != nullptr ? pointIndex.find(f->point) : pointIndex.end();
    if (found == pointIndex.end()) continue;
    SavableKvMea record;
    record.set(f, k, found->second);
    putRecord(featureBytes, record);
    const unsigned char* d = f->descriptor != nullptr ? f->descriptor : kNoDescriptor;
    featureBytes.append(reinterpret_cast<const char*>(d), kDescriptorBytes);
    ++featureCount;
  }
  putInt(out, featureCount);
  out += featureBytes;

  // Works on a copy, so the anchor lock is held only while copying and not during the writes; the
  // count and the records come from the same snapshot.
  const std::vector<TagAnchor> anchors = map.getAnchors();
  putInt(out, static_cast<int32_t>(anchors.size()));
  for (const TagAnchor& a : anchors) putRecord(out, a);
  flush();
  return true;
}

bool kvMap::save(std::ostream& out) {
  if (database_ == nullptr) {
    logLine("map not saved: it has no database");
    return false;
  }
  // The running version decides how far the write goes. For any value but 40100 the stream
  // receives the 36 header bytes and the result is false.
  const int version = SDKVersion::getInstance()->getSDKVersion();
  // A map this file cannot hold is refused before anything is written.
  if (version == FILE_VERSION && !kvMapFile::writable(*this)) return false;
  writeMapVersionAndUUID(out, version, "");
  logLine("SDK Version : %d", version);
  if (version != FILE_VERSION) return false;
  if (!kvMapFile::write(*this, out)) return false;
  // The database writes its block only when its vocabulary is loaded.
  if (database_->hasVocabulary() && !database_->save(out)) return false;
  // Catches stream errors from all earlier writes, since the failure state of a stream stays set.
  return static_cast<bool>(out);
}

bool kvMap::save(const char* path) {
  if (path == nullptr) return false;
  if (database_ == nullptr) {
    logLine("map not saved: it has no database");
    return false;
  }
  // Tells a refusal inside the stream version of save from a failure around it, such as creating
  // or renaming the temporary. The line below is printed only for the latter.
  bool refused = false;
  const bool written = reloctoolkit::writeFileAtomically(path, [&](std::ostream& out) {
    refused = !save(out);
    return !refused;
  });
  if (!written && !refused) logLine("map file %s: writing failed", path);
  return written;
}

// --- reading ---------------------------------------------------------------

namespace {

/// Reads with a diagnostic line naming the item that is missing or wrong.
class MapReader {
 public:
  explicit MapReader(std::FILE* file) : in_(file) {}

  bool measured() const { return in_.measured(); }
  uint64_t left() const { return in_.left(); }
  // Offset in the file rather than in the map data: a stream that was not at 0 when reading began
  // keeps its start added.
  int64_t position() const { return static_cast<int64_t>(in_.start()) + int64_t(consumed_); }
  // Does not change while reading, because every byte read moves from left to consumed.
  int64_t end() const { return static_cast<int64_t>(in_.start()) + int64_t(consumed_ + in_.left()); }

  // Every read passes through here, which keeps consumed_ in step with the stream. On a short read
  // it prints the item's name and returns false, so callers just pass the false on.
  bool bytes(void* out, size_t n, const char* item) {
    if (!in_.bytes(out, n)) return fail(item, "ends before it");
    consumed_ += n;
    return true;
  }
  bool int32(int32_t& v, const char* item) {
    unsigned char b[4];
    if (!bytes(b, 4, item)) return false;
    v = reloctoolkit::readLE32(b);
    return true;
  }
  bool float32s(float* v, int n, const char* item) {
    for (int i = 0; i < n; ++i) {
      unsigned char b[4];
      if (!bytes(b, 4, item)) return false;
      const int32_t bits = reloctoolkit::readLE32(b);
      std::memcpy(&v[i], &bits, 4);
    }
    return true;
  }
  bool float64s(double* v, int n, const char* item) {
    for (int i = 0; i < n; ++i) {
      unsigned char b[8];
      if (!bytes(b, 8, item)) return false;
      const uint64_t bits = reloctoolkit::readLE64(b);
      std::memcpy(&v[i], &bits, 8);
    }
    return true;
  }
  /// A count n >= 0 of records of at least recordBytes each that fit in the
  /// bytes left.
  bool count(int32_t& n, uint64_t recordBytes, const char* item) {
    if (!int32(n, item)) return false;
    if (n < 0) return fail(item, "is negative");
    // Computed in 64 bits, so a count near 2^31 cannot wrap. With 100-byte records and 5000 bytes
    // left, 50 passes and 51 is refused, before the caller reserves memory for it.
    if (static_cast<uint64_t>(n) * recordBytes > in_.left()) return fail(item, "exceeds the file");
    return true;
  }
  bool fail(const char* item, const char* what) {
    logLine("map file refused: %s %s", item, what);
    return false;
  }
  bool failAt(const char* item, int64_t index, const char* what) {
    logLine("map file refused: %s %lld %s", item, static_cast<long long>(index), what);
    return false;
  }

 private:
  BoundedReader in_;
  uint64_t consumed_ = 0;
};

/// A file read completely, before it changes a map.
struct MapContent {
  int32_t version = 0;
  std::string identifier;
  float box[6] = {};
  SE3 convert;
  std::vector<std::unique_ptr<kvKeyframe>> keyframes;
  std::vector<std::unique_ptr<kvPoint>> points;
  // Parallel to measurements: entry i is the point index that measurement i named, used to check
  // the observation lists. Comparable features do not enter it.
  std::vector<int32_t> measurementPoint;  ///< point index of each measurement
  std::vector<kvMea*> measurements;       ///< owned by their keyframes
  bool hasAnchors = false;
  std::vector<TagAnchor> anchors;
  // headLength is set just before the anchor count is read, the database range in readDatabase,
  // and the file size in kvMapFile::read.
  kvMap::ResaveRecord record;
  bool withDatabase = false;
  reloctoolkit::DBBlock block;

  bool readHeader(MapReader& in);
  bool readBoxAndPose(MapReader& in);
  bool readKeyframe(MapReader& in, int32_t index);
  bool readMeasurement(MapReader& in, int32_t index, bool feature, OwnedMeasurement& out, int32_t& frame);
  bool readBody(MapReader& in);
  bool readDatabase(std::FILE* file, MapReader& in, reloctoolkit::DB* database);
};

bool MapContent::readHeader(MapReader& in) {
  char id[kvMap::IDENTIFIER_LENGTH];
  if (!in.int32(version, "version") || !in.bytes(id, sizeof(id), "identifier")) return false;
  // Assigned with its length, so a zero byte among the 32 does not cut the identifier short.
  identifier.assign(id, sizeof(id));
  return true;
}

bool MapContent::readBoxAndPose(MapReader& in) {
  float pose[6];
  if (!in.float32s(box, 6, "bounding box") || !in.float32s(pose, 6, "convert pose")) return false;
  if (!finiteFloats(box, 6)) return in.fail("bounding box", "is not finite");
  if (!finiteFloats(pose, 6)) return in.fail("convert pose", "is not finite");
  convert = SE3::exp(Eigen::Map<const Eigen::Matrix<float, 6, 1>>(pose));
  // A finite but huge rotation vector has no finite rotation.
  if (!convert.getMatrix().allFinite() || !convert.log().allFinite()) {
    return in.fail("convert pose", "is not a rigid transform");
  }
  return true;
}

bool MapContent::readKeyframe(MapReader& in, int32_t index) {
  int32_t width = 0, height = 0, n = 0;
  if (!in.int32(width, "keyframe width") || !in.int32(height, "keyframe height") ||
      !in.int32(n, "keyframe image length")) {
    return false;
  }
  if (!keyframeSizeFits(width, height)) return in.failAt("keyframe", index, "has a size out of range");
  // Besides the image, the 88 bytes of pose and intrinsics must still fit. With 1000 bytes left,
  // the largest length accepted is 912. The test precedes the allocation of n bytes.
  if (n < 0 || static_cast<uint64_t>(n) + 11 * 8 > in.left()) {
    return in.failAt("keyframe", index, "image length exceeds the file");
  }
  std::vector<unsigned char> jpeg(static_cast<size_t>(n));
  if (!in.bytes(jpeg.data(), jpeg.size(), "keyframe image")) return false;
  int jpegWidth = 0, jpegHeight = 0, components = 0;
  // Looks at the size inside the JPEG before decoding. As it must equal a width and height of at
  // most 8192, a small file cannot make the decoder allocate an image of some other, much larger
  // size.
  if (!jpegFrameHeader(jpeg.data(), jpeg.size(), jpegWidth, jpegHeight, components) || jpegWidth != width ||
      jpegHeight != height || components != 1) {
    return in.failAt("keyframe", index, "image is not a gray JPEG of its size");
  }
  cv::Mat image;
  try {
    // IMREAD_UNCHANGED keeps the stored channel count and ignores an orientation tag, which could
    // otherwise swap width and height.
    image = cv::imdecode(jpeg, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    image.release();
  }
  // The pixels are passed on below as a bare pointer without a stride, so the rows must lie
  // without gaps.
  if (image.empty() || image.type() != CV_8UC1 || image.cols != width || image.rows != height ||
      !image.isContinuous()) {
    return in.failAt("keyframe", index, "image does not decode to 8-bit gray of its size");
  }
  double values[11];
  if (!in.float64s(values, 11, "keyframe pose and intrinsics")) return false;
  if (!finite(values, 11)) return in.failAt("keyframe", index, "pose or intrinsics not finite");
  const Eigen::Quaterniond q(values[0], values[1], values[2], values[3]);
  if (!SO3d::isUsable(q)) return in.failAt("keyframe", index, "rotation is no rotation");
  const float fx = float(values[7]), fy = float(values[8]), cx = float(values[9]), cy = float(values[10]);
  if (!intrinsicsFit(fx, fy, cx, cy)) return in.failAt("keyframe", index, "intrinsics out of range");

  std::unique_ptr<kvKeyframe> keyframe(new kvKeyframe());
  keyframe->pyramid = new Frame();
  keyframe->ownsPyramid = true;
  keyframe->pyramid->setLayersWithoutClone(new GrayImage(width, height, image.data, false));
  // Stored quaternions may be slightly off unit length; the live keyframe gets a unit one.
  keyframe->quaternion = q.normalized();
  keyframe->translation = Eigen::Vector3d(values[4], values[5], values[6]);
  keyframe->camera.setParameter(width, height, fx, fy, cx, cy, nullptr);
  keyframes.push_back(std::move(keyframe));
  return true;
}

// Reads one entry of either kind and links it to its keyframe and point. Keyframes and points must
// already be read, since both indices are checked against those vectors. The result stays with
// out; the caller moves it into the keyframe named by frame.
bool MapContent::readMeasurement(MapReader& in, int32_t index, bool feature, OwnedMeasurement& out,
                                 int32_t& frame) {
  const char* item = feature ? "comparable feature" : "measurement";
  unsigned char bytes[SavableKvMea::RECORD_BYTES];
  if (!in.bytes(bytes, sizeof(bytes), item)) return false;
  SavableKvMea record;
  record.fromRecord(bytes);
  // Stays 1 for a comparable feature, whose entry has no flag, so both kinds share the descriptor
  // code below.
  int32_t flag = 1;
  if (!feature && !in.int32(flag, "descriptor flag")) return false;
  if (flag != 0 && flag != 1) return in.failAt(item, index, "has a descriptor flag other than 0 or 1");
  out.reset(new kvMea());
  if (flag == 1) {
    // Attached to the measurement before it is filled, so a short read frees it along with the
    // measurement.
    out->descriptor = new uint8_t[kDescriptorBytes];
    if (!in.bytes(out->descriptor, kDescriptorBytes, "descriptor")) return false;
  }
  int32_t point = 0;
  record.get(out.get(), frame, point);
  if (!std::isfinite(record.u) || !std::isfinite(record.v)) return in.failAt(item, index, "is not finite");
  if (frame < 0 || static_cast<size_t>(frame) >= keyframes.size()) {
    return in.failAt(item, index, "names no keyframe");
  }
  if (point < 0 || static_cast<size_t>(point) >= points.size()) return in.failAt(item, index, "names no point");
  kvKeyframe* keyframe = keyframes[size_t(frame)].get();
  // The level is compared with the pyramid just built from the decoded image, not with anything
  // the file claims.
  if (record.level < 0 || record.level >= keyframe->pyramid->getLayerCount()) {
    return in.failAt(item, index, "has a level its keyframe lacks");
  }
  kvMea* m = out.get();
  m->type = kvMea::POINT_FEATURE;
  m->frame = keyframe;
  m->point = points[size_t(point)].get();
  // Not stored in the file: computed from the pixel with the keyframe's camera, which readKeyframe
  // has set.
  m->f() = keyframe->camera.cam2world(m->u, m->v);
  m->gradient[0] = 1.0;
  m->gradient[1] = 0.0;
  // Reached only after all checks, so the vector grows by one exactly when the caller appends the
  // measurement.
  if (!feature) measurementPoint.push_back(point);
  return true;
}

// Follows the file's order, which is also the order of dependence: measurements name keyframes and
// points, observation lists name measurements. Each count is bounded before its vector grows.
bool MapContent::readBody(MapReader& in) {
  if (!readBoxAndPose(in)) return false;

  int32_t k = 0;
  if (!in.count(k, kKeyframeFixedBytes, "keyframe count")) return false;
  keyframes.reserve(size_t(k));
  for (int32_t i = 0; i < k; ++i) {
    if (!readKeyframe(in, i)) return false;
  }

  int32_t p = 0;
  if (!in.count(p, SavableKvPoint::RECORD_BYTES, "point count")) return false;
  points.reserve(size_t(p));
  for (int32_t i = 0; i < p; ++i) {
    unsigned char bytes[SavableKvPoint::RECORD_BYTES];
    if (!in.bytes(bytes, sizeof(bytes), "point")) return false;
    SavableKvPoint record;
    record.fromRecord(bytes);
    const double values[5] = {record.x, record.y, record.z, record.minDistance, record.maxDistance};
    if (!finite(values, 5)) return in.failAt("point", i, "is not finite");
    if (record.state != kvPoint::NEW && record.state != kvPoint::GOOD) {
      return in.failAt("point", i, "has a state other than 2 or 3");
    }
    std::unique_ptr<kvPoint> point(new kvPoint());
    record.get(point.get());
    points.push_back(std::move(point));
  }

  int32_t m = 0;
  if (!in.count(m, kMeasurementEntryBytes, "measurement count")) return false;
  measurements.reserve(size_t(m));
  measurementPoint.reserve(size_t(m));
  for (int32_t i = 0; i < m; ++i) {
    OwnedMeasurement owned;
    int32_t frame = 0;
    if (!readMeasurement(in, i, false, owned, frame)) return false;
    measurements.push_back(owned.get());
    // The keyframe takes over the measurement here; the measurements vector keeps a plain pointer
    // for the observation lists.
    keyframes[size_t(frame)]->addFeature(owned.release());
  }

  std::vector<char> listed(measurements.size(), 0);
  for (int32_t i = 0; i < p; ++i) {
    int32_t n = 0;
    if (!in.count(n, 4, "observation count")) return false;
    kvPoint* point = points[size_t(i)].get();
    for (int32_t j = 0; j < n; ++j) {
      int32_t index = 0;
      if (!in.int32(index, "observation")) return false;
      // The range test comes first because it protects the two lookups after it. Example: if
      // measurement 4 named point 2, index 4 is accepted once in the list of point 2 and refused
      // in any other list or a second time.
      if (index < 0 || index >= m || measurementPoint[size_t(index)] != i || listed[size_t(index)]) {
        return in.failAt("observation list of point", i, "names a measurement not of it, or one twice");
      }
      listed[size_t(index)] = 1;
      // Keeps the file's order, in which the writer put the newest observation first.
      point->observations.push_back(measurements[size_t(index)]);
    }
    point->observationCount = n;
  }

  int32_t f = 0;
  if (!in.count(f, kFeatureBytes, "comparable feature count")) return false;
  for (int32_t i = 0; i < f; ++i) {
    OwnedMeasurement owned;
    int32_t frame = 0;
    if (!readMeasurement(in, i, true, owned, frame)) return false;
    keyframes[size_t(frame)]->comparableFeatures.push_back(owned.release());
  }

  // Everything before this offset is independent of the anchors, so resave can copy it unchanged.
  record.headLength = in.position();
  int32_t a = 0;
  if (!in.count(a, TagAnchor::RECORD_BYTES, "anchor count")) return false;
  // Remembered because a file without anchors leaves the map's present anchors in place instead of
  // emptying them.
  hasAnchors = a > 0;
  anchors.resize(size_t(a));
  for (int32_t i = 0; i < a; ++i) {
    unsigned char bytes[TagAnchor::RECORD_BYTES];
    if (!in.bytes(bytes, sizeof(bytes), "anchor")) return false;
    const char* reason = "";
    if (!anchors[size_t(i)].fromRecord(bytes, reason)) return in.failAt("anchor", i, reason);
  }
  return true;
}

// Reads the block into this object; the database itself changes only at commitAppend. Afterwards
// the block has exactly one entry per keyframe of the file, with ids 0 to K - 1.
bool MapContent::readDatabase(std::FILE* file, MapReader& in, reloctoolkit::DB* database) {
  if (database == nullptr || !database->hasVocabulary()) {
    return in.fail("database block", "has no database with a vocabulary to go to");
  }
  record.databaseOffset = in.position();
  if (!database->readBlock(file, block)) return false;  // the database names the fault
  // readBlock takes its bytes from the stream directly, past the counting of MapReader, so the end
  // comes from the stream itself.
  const long end = std::ftell(file);
  record.databaseLength = end - record.databaseOffset;
  const size_t e = block.entries.size();
  for (size_t i = 0; i < e; ++i) {
    if (block.entries[i].id != static_cast<int32_t>(i)) {
      return in.fail("database block", "entry ids are not those of the keyframes");
    }
  }
  if (block.nextId != static_cast<int32_t>(e)) return in.fail("database block", "next id is not its entry count");
  if (e > keyframes.size()) return in.fail("database block", "has more entries than the map has keyframes");
  // Keyframes that waited for the relocaliser at save time have no entry.
  for (size_t i = e; i < keyframes.size(); ++i) {
    reloctoolkit::DBBlock::Entry empty;
    empty.id = static_cast<int32_t>(i);
    block.entries.push_back(std::move(empty));
  }
  block.nextId = static_cast<int32_t>(keyframes.size());
  withDatabase = true;
  return true;
}

}  // namespace

// Reads everything into a MapContent, then moves it into the map. The database is committed in
// between: it is the last step that can refuse, so a false result leaves the map's members as they
// were.
bool kvMapFile::read(kvMap& map, std::FILE* file, bool withDatabase) {
  if (file == nullptr) return false;
  MapReader in(file);
  if (!in.measured()) return in.fail("stream", "cannot be measured");
  MapContent content;
  if (!content.readHeader(in)) return false;
  if (SDKVersion::getInstance()->getSDKVersion() != kvMap::FILE_VERSION) {
    return in.fail("map", "cannot be read by this version");
  }
  if (!content.readBody(in)) return false;
  content.record.fileSize = in.end();
  if (withDatabase) {
    if (!content.readDatabase(file, in, map.database_)) return false;
    if (!map.database_->commitAppend(content.block)) return false;  // the database names the fault
  } else {
    // A zero database range makes resave refuse, since rewriting without the block would lose it.
    content.record = kvMap::ResaveRecord{content.record.headLength, 0, 0, content.record.fileSize};
  }

  // The whole file is good: it joins the map.
  map.fileVersion_ = content.version;
  map.loadedIdentifier_ = content.identifier;
  map.setBoundingBox(content.box);
  map.convertPose_ = content.convert;
  for (auto& keyframe : content.keyframes) map.keyframes_.push_back(keyframe.release());
  {
    // Registers the points as owned by the map first; the loop after the lock releases them from
    // content. In the opposite order get() would return null here.
    std::lock_guard<std::mutex> lock(map.pointsMutex_);
    for (auto& point : content.points) map.createdPoints_.insert(point.get());
  }
  for (auto& point : content.points) map.mappoints_.push_back(point.release());
  // Runs over all keyframes of the map, including those present before this load, after the points
  // and measurements are in place.
  for (kvFrame* keyframe : map.keyframes_) keyframe->setKeyframe();
  if (content.hasAnchors) {
    std::lock_guard<std::mutex> lock(map.anchorMutex_);
    map.anchors_ = std::move(content.anchors);
  }
  map.resave_ = content.record;
  return true;
}

bool kvMap::load(std::FILE* file, bool withDatabase) { return kvMapFile::read(*this, file, withDatabase); }

bool kvMap::load(const char* path, bool keep, bool withDatabase) {
  std::FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) {
    logLine("file does not exist");
    return false;
  }
  logLine("file exist");
  const bool loaded = load(file, withDatabase);
  std::fclose(file);
  if (!loaded) return false;
  // Path and keep flag change only after success, so a failed load leaves those of the previous
  // file.
  filePath_ = path;
  keep_ = keep;
  return true;
}

// --- rewriting the anchors -------------------------------------------------

bool kvMap::resave() {
  // Any zero means that there is no database block to carry over: nothing loaded, cleared since,
  // or loaded without the database.
  const ResaveRecord record = resave_;
  if (record.headLength <= 0 || record.databaseOffset <= 0 || record.databaseLength <= 0) {
    logLine("map file not rewritten: it was not loaded with its database");
    return false;
  }
  std::string bytes;
  {
    std::FILE* file = std::fopen(filePath_.c_str(), "rb");
    if (file == nullptr) {
      logLine("file does not exist");
      return false;
    }
    BoundedReader in(file);
    const bool sameSize = in.measured() && in.left() == static_cast<uint64_t>(record.fileSize);
    if (sameSize) {
      bytes.resize(static_cast<size_t>(record.fileSize));
      // bytes stays or becomes empty when the size differs or the read fails. The range test below
      // then fails, so these cases share one message with a changed identifier.
      if (!in.bytes(&bytes[0], bytes.size())) bytes.clear();
    }
    std::fclose(file);
  }
  const bool fits = record.headLength >= int64_t(kHeaderBytes) && record.headLength <= record.databaseOffset &&
                    record.databaseOffset + record.databaseLength <= int64_t(bytes.size());
  // fits is tested first: it guarantees at least 36 bytes, so the comparison of the 32 characters
  // after the version is in range.
  if (!fits || bytes.compare(4, IDENTIFIER_LENGTH, loadedIdentifier_) != 0) {
    logLine("map file %s not rewritten: it changed since it was loaded", filePath_.c_str());
    return false;
  }
  const std::vector<TagAnchor> anchors = getAnchors();
  std::string out = bytes.substr(0, size_t(record.headLength));
  putInt(out, static_cast<int32_t>(anchors.size()));
  for (const TagAnchor& a : anchors) putRecord(out, a);
  const int64_t databaseOffset = static_cast<int64_t>(out.size());
  // Head and database block are copied byte for byte; the anchor count and records between them
  // are new.
  out.append(bytes, size_t(record.databaseOffset), size_t(record.databaseLength));
  if (!reloctoolkit::writeFileAtomically(filePath_, out)) {
    logLine("map file %s: writing failed", filePath_.c_str());
    return false;
  }
  // Updated so that a further resave finds the file it just wrote. With a head of 1000 bytes and
  // no anchors, the block now starts at 1004. The head and the block's length did not change.
  resave_.databaseOffset = databaseOffset;
  resave_.fileSize = static_cast<int64_t>(out.size());
  return true;
}

// --- identifier ------------------------------------------------------------

void kvMap::generateUUID(char* out) { identifier_.generate(out); }

void kvMap::writeMapVersionAndUUID(std::ostream& out, int version, const std::string& id) {
  std::string bytes;
  putInt(bytes, version);
  // Exactly 32 characters with no terminating zero, hence the append with an explicit size.
  char text[IDENTIFIER_LENGTH];
  identifier_.fill(text, id);
  bytes.append(text, sizeof(text));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads from the current position and leaves the stream behind the version, where getMapUuid
// expects to start. A null file or a short read gives 0.
int kvMap::getMapVersion(std::FILE* file) {
  unsigned char b[4];
  if (file == nullptr || std::fread(b, 1, 4, file) != 4) return 0;
  return reloctoolkit::readLE32(b);
}

std::string kvMap::getMapUuid(std::FILE* file) {
  char text[IDENTIFIER_LENGTH];
  // A short or null file gives a shorter or empty string, so a caller can tell by the length
  // whether the identifier was complete.
  const size_t got = file != nullptr ? std::fread(text, 1, sizeof(text), file) : 0;
  return std::string(text, got);
}

}  // namespace orvexAR
