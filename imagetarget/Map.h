#pragma once
// Map: the trained model of one planar image target. It holds the keyframe
// (the training image as a pyramid with a pose), the image's features with
// their 36-byte descriptors, one map point per feature on the target plane,
// the matcher that finds camera features among them and the target's
// identity (32-character identifier, name, physical scale). The keyframe
// mapper of the planar map uses the same class with several keyframes.
//
// Trained targets: map points lie on the plane z = 0, the origin at the
// centre of the keyframe's standard pyramid level, x to the right, y down,
// one unit being that level's width.
//
// Ownership: the map owns its keyframes, its points (also those that
// cleanupMappoints takes out of the list: they stay alive, since features
// may still refer to them, until clear or destruction), its feature and
// descriptor blocks, the features it cloned itself and its matcher.
//
// Threading: no lock of its own. The image-target mode uses its maps on the
// tracking thread; the keyframe mapper holds its own lock around copyTo and
// writing.

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "features/records/Feature.h"
#include "foundation/geometry/SE3.h"
#include "foundation/util/MapIdentifier.h"

namespace orvexAR {

class FileInfo;
class Frame;
class Mappoint;
class Matcher;

class Map {
 public:
  /// Identifier length in a map file (no terminator).
  static constexpr int UUID_LENGTH = 32;
  /// Oldest and newest file version the reader accepts and the writer stamps.
  static constexpr int MIN_FILE_VERSION = 30000;
  static constexpr int MAX_FILE_VERSION = 40100;
  /// Index written for a missing point or keyframe.
  static constexpr int32_t NO_INDEX = 9999999;

  /// Empty, not localizable; uuid and name "__null", scale 1, identity
  /// convert poses. Resets the process-wide keyframe id counter.
  Map();
  ~Map();
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  // Features.
  /// Copies the features (records and descriptors) into a new block of
  /// list-size entries and lists the copies; localizable. Deletes the matcher
  /// (set one afterwards). The callers' features stay theirs.
  void setFeatures(const std::vector<Feature*>& features);
  /// Not localizable; frees both blocks, the matcher and the map's own
  /// features; empty feature list; new blocks of n entries.
  void resetFeatures(int n);
  /// Copies the features into the next free block entries; nothing when the
  /// list is empty or does not fit.
  void addFeatures(const std::vector<Feature*>& features);
  /// Localizable after resetFeatures and addFeatures.
  void doneAddFeatures() { m_localizable = true; }
  /// Exchanges the features (with their storage), the matcher and the
  /// localisable flag with `other`, rebinding both matchers to their new
  /// lists. Keyframes and points stay. Lets a described copy be built aside
  /// and swapped in at once.
  void swapFeatures(Map& other);
  std::vector<Feature*>& getFeatures() { return m_features; }
  int getBlockCount() const { return m_blockCount; }

  // Keyframes and points.
  /// Appends the keyframe; the map owns it.
  void addFrame(Frame* frame) { m_keyframes.push_back(frame); }
  /// Keyframe i; i must be a valid index.
  Frame* getFrame(int i) { return m_keyframes[static_cast<size_t>(i)]; }
  std::vector<Frame*>& getFrames() { return m_keyframes; }
  bool empty() const { return m_keyframes.empty(); }
  /// Replaces the point list; the map owns the listed points from now on
  /// (the previous points stay owned until clear or destruction).
  void setMappoints(const std::vector<Mappoint*>& points);
  void addMappoint(Mappoint* point) { m_mappoints.push_back(point); }
  std::vector<Mappoint*>& getMappoints() { return m_mappoints; }
  /// Keyframe poses read from a file or copied with copyTo.
  std::vector<SE3>& getKeyframePoses() { return m_keyframePoses; }
  /// The first point whose unit-plane position equals (x, y) exactly; null.
  Mappoint* findMappoint(float x, float y);
  /// Clears every point's five per-frame flags.
  void resetMappoints();
  /// For every searched point: not found loses penalty / 2; then inlier
  /// gains reward, otherwise loses penalty / 2 (arithmetic shift).
  void evaluateMappoints(int reward, int penalty);
  /// Keeps the points with a positive search counter; the others get state
  /// 0 and leave the list (they stay owned by the map).
  void cleanupMappoints();
  /// Moves the listed points to (99999, 99999, 99999); true.
  bool deletePoint(const int* indices, int count);

  // Identity and pose.
  void setUuid(const std::string& uuid) { m_uuid = uuid; }
  const std::string& getUuid() const { return m_uuid; }
  void setName(const std::string& name) { m_name = name; }
  const std::string& getName() const { return m_name; }
  void setScale(float scale) { m_scale = scale; }
  float getScale() const { return m_scale; }
  const std::string& getSavedPath() const { return m_savedPath; }
  int getVersion() const { return m_version; }
  /// Copies 16 floats.
  void setAlignMatrix(const float* matrix);
  const float* getAlignMatrix() const { return m_alignMatrix; }
  void setConvertPose(const SE3& pose) { m_convertPose = pose; }
  /// Stores the inverse of pose.
  void setInvConvertPose(const SE3& pose) { m_invConvertPose = pose.inverse(); }
  SE3 getConvertPose() const { return m_convertPose; }
  SE3 getInvConvertPose() const { return m_invConvertPose; }
  /// Points and offset points become T^-1 applied to them; keyframe poses
  /// become pose * T.
  void convertCoordinate(const SE3& transform);
  void setLaunch3d(bool launched) { m_launched3d = launched; }
  bool isLaunched3d() const { return m_launched3d; }
  void setDirty(bool dirty) { m_dirty = dirty; }
  bool isDirty() const { return m_dirty; }
  bool isLocalizable() const { return m_localizable; }
  void setInitializingProgress(float progress) { m_initializingProgress = progress; }
  float getInitializingProgress() const { return m_initializingProgress; }

  // Matcher.
  Matcher* getMatcher() { return m_matcher.get(); }
  /// Takes ownership; a previous matcher is freed.
  void setMatcher(Matcher* matcher);

  // Files (".2dmap"): see MapFile.cpp.
  /// Opens the entry's file; on failure logs "Fail to read map file : %s".
  bool load(FileInfo& info);
  /// The same without the log line.
  bool load(const std::string& path);
  /// Reads the header (version and uuid fields take the file's values) and,
  /// for a version in the window, the body. Every size, count and float is
  /// checked against the bytes the file holds; a failing file logs one line
  /// naming the item and leaves the map's content as it was.
  bool load(std::FILE* file);
  /// Writes the map to a temporary file beside `path` and renames it into
  /// place when every write and the close succeeded; false otherwise (the
  /// old file stays). An empty uuid writes a fresh identifier. The map needs
  /// a matcher, and every keyframe a pyramid.
  bool save(const std::string& path, const std::string& uuid);
  /// Header and body to the stream; false (nothing written) for a running
  /// version outside the window or a map that cannot be written, and when the
  /// stream fails.
  bool save(std::ostream& stream, const std::string& uuid);
  /// In memory: `length` holds the buffer's capacity on entry. Writes the
  /// header (version in bytes 0 to 3, identifier in 4 to 35) whenever the
  /// buffer holds it and, for a running version inside the window, the body
  /// without the matcher block, setting `length` to the bytes written; true
  /// then. False, `length` unchanged, for a version outside the window, a
  /// map that cannot be written or a buffer too small (nothing past its
  /// capacity is ever written).
  bool save(unsigned char* buffer, int& length, const std::string& uuid);
  bool readMapSDK0300(std::FILE* file);
  bool writeMapSDK0300(std::ostream& stream);
  void writeMapVersionAndUUID(std::ostream& stream, int version, const std::string& uuid);
  /// 32 characters from '0'-'9' and 'A'-'F' into buffer (no terminator).
  void generateUUID(char* buffer);
  /// Header item H1 alone (0 when it cannot be read) and H2 alone.
  static int getMapVersion(std::FILE* file);
  static std::string getMapUuid(std::FILE* file);

  /// Deep copy of keyframes, poses, points, features and descriptors into
  /// target, which gets a new untrained spill-forest matcher.
  void copyTo(Map* target);
  /// Resets the keyframe id counter; deletes keyframes, points and the map's
  /// own features, empties the lists and clears the three flags. Keeps the
  /// blocks, the matcher, the pose list and the identity.
  void clear();

 private:
  /// The body; the matcher's name and block only with `withMatcher` (the
  /// map then needs a matcher).
  bool writeBody(std::ostream& stream, bool withMatcher);
  void deleteKeyframes();
  void deletePoints();
  void deleteFeatureBlocks();
  /// Appends a copy of the feature and its descriptor in block entry `slot`.
  void copyIntoBlock(const Feature& feature, int slot);

  /// load(FILE*) and readMapSDK0300 with the name the diagnostics give.
  bool loadNamed(std::FILE* file, const std::string& name);
  bool readBody(std::FILE* file, const std::string& name);
  /// Installs a fully read body in place of the current content.
  friend struct MapContent;

  std::vector<Frame*> m_keyframes;        ///< owned (Keyframe objects)
  std::vector<Feature*> m_features;       ///< in map order; block entries or m_ownFeatures
  std::vector<Mappoint*> m_mappoints;     ///< owned
  std::vector<std::unique_ptr<Mappoint>> m_retiredPoints;  ///< out of the list, still owned
  std::vector<SE3> m_keyframePoses;
  std::vector<uint8_t> m_descriptorBlock;  ///< 36 bytes per block entry
  std::vector<Feature> m_featureBlock;     ///< block-count entries; never resized in between
  std::vector<std::unique_ptr<Feature>> m_ownFeatures;      ///< clones made by copyTo
  std::vector<std::unique_ptr<uint8_t[]>> m_ownDescriptors; ///< their descriptors
  std::unique_ptr<Matcher> m_matcher;
  int m_blockCount = 0;
  bool m_launched3d = false;
  bool m_dirty = false;
  bool m_localizable = false;
  SE3 m_convertPose;
  SE3 m_invConvertPose;
  int m_version = 0;
  std::string m_uuid = "__null";
  std::string m_name = "__null";
  std::string m_savedPath;
  float m_alignMatrix[16] = {};
  float m_scale = 1.0f;
  float m_initializingProgress = 0.0f;
  MapIdentifier m_identifier;  ///< identifier source of the writer
};

}  // namespace orvexAR
