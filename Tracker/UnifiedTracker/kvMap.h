#pragma once
// kvMap: the scene map of the scanning family. It owns its keyframes
// (kvKeyframe, in insertion order), its points (every point made by
// createMappoint, including the deleted ones until clear or
// clearMappoints), the candidate points the depth-filter mapper proposes,
// the anchors placed in the scene (by value), the bounding box of the
// scanned region with the convert pose that maps box coordinates to map
// coordinates, and an unused legacy feature store. It borrows the
// bag-of-words database that a save writes and a load appends to.
//
// Point lifetime: deletion only marks a point (state 0) and moves it from
// the created to the deleted list, so pointers held elsewhere stay valid
// until clear or clearMappoints frees both lists.
//
// Candidates: a candidate point (state 1) and its observations belong to
// the map alone; no frame's measurement list holds any of them until
// addCandidatePointToFrame hands the candidate's measurement to its frame.
// Deleting or clearing a candidate frees every observation of its point.
//
// Threading: four locks, and no operation holds two of them.
// - pointsMutex guards the created and deleted lists (createMappoint,
//   deletePoint, clearMappoints, clear take it);
// - anchorMutex guards the anchor list (addTagAnchor, removeTagAnchor,
//   getAnchors, clear and the file operations take it);
// - keyframeMutex() is taken by the callers around changes and reads of the
//   keyframe vector and around bundle-adjustment write-back; no operation
//   here takes it;
// - candidateMutex() is taken by the callers around every candidate
//   operation; no operation here takes it.
// The map-point vector, box, convert pose, progress, legacy store, file
// record and identifier follow the keyframe lock of the callers. save,
// load and resave run on the caller's thread and take only the anchor lock
// (and the database's own lock).

#include "Tracker/UnifiedTracker/TagAnchor.h"
#include "foundation/geometry/SE3.h"
#include "foundation/util/MapIdentifier.h"

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace reloctoolkit {
class DB;
}

namespace orvexAR {

class Feature;
class Matcher;
class kvFrame;
class kvPoint;
struct kvMea;

class kvMap {
 public:
  /// A candidate point and the measurement that will join a keyframe.
  using Candidate = std::pair<kvPoint*, kvMea*>;

  /// Characters of the map identifier.
  static constexpr int IDENTIFIER_LENGTH = 32;
  /// The only file layout this reader and writer know.
  static constexpr int32_t FILE_VERSION = 40100;
  /// Largest keyframe width or height a map file may give.
  static constexpr int32_t MAX_KEYFRAME_SIDE = 8192;
  /// Narrowest keyframe a map file may give: three pyramid layers.
  static constexpr int32_t MIN_KEYFRAME_WIDTH = 102;
  /// Lowest keyframe a map file may give: a row in layer 2.
  static constexpr int32_t MIN_KEYFRAME_HEIGHT = 4;
  /// JPEG quality of the keyframe images.
  static constexpr int JPEG_QUALITY = 80;
  /// Bytes of a legacy store descriptor.
  static constexpr int LEGACY_DESCRIPTOR_BYTES = 36;
  /// Distance within which removeTagAnchor removes an anchor.
  static constexpr double ANCHOR_REMOVAL_DISTANCE = 1e-4;

  /// Byte ranges of the loaded file that resave copies, with what the file
  /// looked like when it was read.
  struct ResaveRecord {
    int64_t headLength = 0;      ///< bytes before the anchor count
    int64_t databaseOffset = 0;  ///< where the database block starts
    int64_t databaseLength = 0;  ///< bytes of the database block
    int64_t fileSize = 0;        ///< bytes of the whole file
  };

  /// An empty map: box (0, 0, 0, 1, 1, 1), identity convert pose, no
  /// database.
  kvMap();
  /// clear, then releases everything.
  virtual ~kvMap();
  kvMap(const kvMap&) = delete;
  kvMap& operator=(const kvMap&) = delete;

  /// Deletes the keyframes, frees the candidates (with every observation of
  /// their points), every created and deleted point, the legacy store and
  /// its matcher and the anchors; box and progress back to the start;
  /// resave record zero. Convert pose, identifier, name, file path and
  /// database stay.
  void clear();

  /// A new point (state 2) in the created list; not yet in the map points.
  kvPoint* createMappoint();
  /// Appends to the map points; the new count.
  long addMappoint(kvPoint* point);
  /// Empties the map points, frees the candidates as clear does and
  /// deletes every created and deleted point.
  void clearMappoints();
  std::vector<kvPoint*>& getMappoints() { return mappoints_; }
  long getMappointCount() const { return static_cast<long>(mappoints_.size()); }

  /// Appends a keyframe (the map owns it); the new count.
  long addFrame(kvFrame* keyframe);
  /// Keyframe i, or null outside 0 .. count - 1.
  kvFrame* getFrame(int i) const;
  std::vector<kvFrame*>& getFrames() { return keyframes_; }

  void setName(const std::string& name) { name_ = name; }
  const std::string& getName() const { return name_; }
  /// Borrows the database (not owned; may be null).
  void setDatabase(reloctoolkit::DB* database) { database_ = database; }
  reloctoolkit::DB* getDatabase() const { return database_; }

  /// Copies six floats: centre x, y, z, size x, y, z.
  void setBoundingBox(const float* six);
  /// The six floats of the box.
  float* getBoundingBox() { return boundingBox_; }
  const float* getBoundingBox() const { return boundingBox_; }
  /// The transform from box to map coordinates.
  void setConvertPose(const SE3& pose) { convertPose_ = pose; }
  SE3 getConvertPose() const { return convertPose_; }
  void setInitializingProgress(float percent) { initializingProgress_ = percent; }
  float getInitializingProgress() const { return initializingProgress_; }

  /// Appends a copy of the anchor.
  void addTagAnchor(const TagAnchor& anchor);
  /// Removes every anchor within ANCHOR_REMOVAL_DISTANCE of (x, y, z):
  /// differences of the float coordinates, squares summed in double,
  /// rounded to float before the square root, compared with <=.
  void removeTagAnchor(const float* position);
  /// A copy of the anchors in list order.
  std::vector<TagAnchor> getAnchors() const;

  /// Candidate lock (see the threading note).
  std::mutex& candidateMutex() { return candidateMutex_; }
  /// Keyframe lock (see the threading note).
  std::mutex& keyframeMutex() { return keyframeMutex_; }
  /// The candidates; the caller holds the candidate lock.
  std::list<Candidate>& getCandidates() { return candidates_; }
  /// Point state := 1; appends (point, its oldest observation). The seed
  /// variance is not kept.
  void newCandidatePoint(kvPoint* point, double variance);
  /// Every candidate whose point's newest observation was made in keyframe
  /// becomes a point (state 2, failed-reprojection count 0), its
  /// measurement joins its own frame's list and it leaves the candidates.
  void addCandidatePointToFrame(kvFrame* keyframe);
  /// deleteCandidate on the first candidate of point and removes it; false
  /// when point has none.
  bool deleteCandidatePoint(kvPoint* point);
  /// Frees the candidate's measurement and every observation of its point
  /// (descriptors first), empties the point's observations, clears the
  /// pair's measurement and deletes the point. The entry stays listed.
  void deleteCandidate(Candidate& candidate);
  /// State 0; moves the point from the created to the deleted list (a
  /// point already deleted, or not made by this map, is not moved). The map
  /// points keep it.
  void deletePoint(kvPoint* point);
  /// Unlinks every observation of the point from its measurement and its
  /// frame's key measurements, empties the observations, deletePoint.
  void safeDeletePoint(kvPoint* point);
  /// Unlinks measurement m (made in frame) from its point; a point left
  /// with at most two observations is deleted as by safeDeletePoint,
  /// otherwise it drops its observation in frame. Nothing when m has no
  /// point.
  void removePtFrameRef(kvFrame* frame, kvMea* m);

  /// Legacy feature store (no mode uses it). setMatcher takes ownership.
  void setMatcher(Matcher* matcher);
  Matcher* getMatcher() const { return legacyMatcher_.get(); }
  /// Frees the store and makes room for n records and descriptors; the
  /// feature list is empty.
  void resetFeatures(int n);
  /// resetFeatures(size), then copies every feature and its descriptor.
  void setFeatures(const std::vector<Feature*>& features);
  /// Appends copies when the room allows, else nothing.
  void addFeatures(const std::vector<Feature*>& features);
  std::vector<Feature*>& getFeatures() { return legacyList_; }

  /// Writes the ".3dmap" file through a temporary beside it, renamed over
  /// path once everything is written; false (path untouched) without a
  /// database, when the running version is not FILE_VERSION, when a
  /// keyframe cannot be written loadably, or on a write error.
  bool save(const char* path);
  /// Writes the file to a stream; false on the same faults. A map the file
  /// cannot hold writes nothing; another running version writes only the
  /// version and identifier; a failing database write leaves a part.
  bool save(std::ostream& out);
  /// Reads a ".3dmap" file; on success remembers path, keep flag and the
  /// resave record. Prints "file does not exist" or "file exist".
  bool load(const char* path, bool keep, bool withDatabase);
  /// Reads a map from the stream's position (seekable streams only): the
  /// keyframes and points are appended, box and convert pose replaced, the
  /// anchors replaced unless the file has none, the database block appended
  /// to the database when withDatabase. The whole file is checked first: a
  /// refused file prints one line naming the fault and changes nothing.
  bool load(std::FILE* file, bool withDatabase);
  /// Rewrites the anchor section of the file the map was loaded from (with
  /// its database block), through a temporary renamed over it. False (file
  /// untouched) when the map was not loaded with its database, the file no
  /// longer has the loaded size and identifier, or a write fails.
  bool resave();

  /// 32 characters from 0-9 and A-F (MapIdentifier).
  void generateUUID(char* out);
  /// Writes the version and identifier (a new one when id is empty; a
  /// shorter one padded with '0').
  void writeMapVersionAndUUID(std::ostream& out, int version, const std::string& id);
  /// Fields 1 and 2 alone.
  static int getMapVersion(std::FILE* file);
  static std::string getMapUuid(std::FILE* file);

  /// Identifier and version of the last loaded file.
  const std::string& getIdentifier() const { return loadedIdentifier_; }
  int getFileVersion() const { return fileVersion_; }
  const std::string& getFilePath() const { return filePath_; }
  bool getKeepFlag() const { return keep_; }
  const ResaveRecord& getResaveRecord() const { return resave_; }

 private:
  friend struct kvMapFile;

  /// Frees the candidates with their measurements and empties the list.
  void freeCandidates();
  /// Deletes every created and deleted point; the caller holds pointsMutex_.
  void deletePointsLocked();
  void freeLegacyStore();

  std::string loadedIdentifier_;              ///< from the last loaded file
  int fileVersion_ = 0;                       ///< from the last loaded file
  reloctoolkit::DB* database_ = nullptr;      ///< borrowed
  std::string name_;
  float boundingBox_[6] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
  std::vector<kvFrame*> keyframes_;           ///< owned kvKeyframe records
  std::vector<kvPoint*> mappoints_;           ///< owned through the two lists below

  std::vector<Feature> legacyStore_;          ///< legacy records
  std::vector<uint8_t> legacyDescriptors_;    ///< LEGACY_DESCRIPTOR_BYTES per record
  std::unique_ptr<Matcher> legacyMatcher_;
  std::vector<Feature*> legacyList_;          ///< into legacyStore_

  std::mutex pointsMutex_;                    ///< guards createdPoints_, deletedPoints_
  std::unordered_set<kvPoint*> createdPoints_;  ///< owned
  std::vector<kvPoint*> deletedPoints_;         ///< owned

  float initializingProgress_ = 0.0f;
  SE3 convertPose_;

  mutable std::mutex anchorMutex_;            ///< guards anchors_
  std::vector<TagAnchor> anchors_;

  std::mutex keyframeMutex_;                  ///< taken by callers (see above)
  std::list<Candidate> candidates_;
  std::mutex candidateMutex_;                 ///< taken by callers (see above)

  std::string filePath_;
  bool keep_ = false;
  ResaveRecord resave_;

  MapIdentifier identifier_;                  ///< source of new identifiers
};

}  // namespace orvexAR
