#pragma once
// vxMap: the keyframe-and-point map of the SLAM family. One instance is the
// working map of each SLAM-family mode (the instant and anchor modes keep a
// second, localizable one); its tracker on the tracking thread and its
// mapping thread read and change it. It holds keyframes and fake frames
// (emergency keyframes a tracker inserts while it tracks on the motion
// sensor), map points, the points a mapping thread has converged but the
// tracker has not taken over (candidates), short-lived points (temporaries),
// which keyframes observe which point (relations) and how many points two
// keyframes share (friend counts), the planes the SLAM mapper finds, and the
// data that make it localizable: features with 36-byte descriptors and a
// matcher trained on them.
//
// Ownership: keyframes, fake frames, map points, candidates and temporaries
// are lent by the map object pool (MemoryPool) and go back to it when the
// map drops them, clears or is destroyed. Planes, the features, their
// descriptors and the matcher belong to the map.
//
// Points and keyframes that went back to the pool are named nowhere in the
// map: removing a keyframe erases its friend counts and its relations, and
// every point whose source keyframe it was keeps a null source keyframe
// (also a copyTo copy whose source keyframe was not copied). Readers of a
// point's source keyframe test it for null: the trackers, copyTo and the
// map file skip such points, and the mappers' bundle write-back keeps such a
// point's offset points. A point dropped from the map goes through
// releaseMappoint, which erases it from every keyframe's and fake frame's
// measurements before it returns to the pool.
//
// Threading: the map's operations take no lock; its callers hold one of
// its three locks while another thread may use the map, and no caller ever
// holds two of them at once:
//  - the map lock (getMapLock) for every change, and every read that must
//    see whole changes, of the keyframes, fake frames, map points,
//    relations, friend counts, features and matcher and of the keyframes'
//    measurement maps and poses (keyframe insertion, taking candidates over,
//    bundle write-back and synchronisation, file writing);
//  - the candidate lock (getCandidateLock) for every use of the candidate
//    and the temporary sets;
//  - the plane lock (getPlaneLock) for every use of the plane list and of
//    the convert pose and scale that go with it.
// The owning mode stops its mapping thread around clear and copyTo.

#include <Eigen/Core>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "features/records/FeatureBlock.h"
#include "foundation/geometry/SE3.h"
#include "foundation/util/MapIdentifier.h"
#include "runtime/FileInfo.h"

namespace orvexAR {

class Feature;
class Frame;
class Keyframe;
class Mappoint;
class Matcher;
class Plane;

class vxMap {
 public:
  /// The keyframes that observe one point, in the order they were related.
  using RelationList = std::list<Keyframe*>;
  /// Shared-point counts of one keyframe towards others.
  using FriendRow = std::map<Keyframe*, int32_t>;

  /// Empty map: uuid and name "__null", scale 1, identity convert poses,
  /// not localizable, no feature capacity, no matcher.
  vxMap();
  /// Returns every keyframe, fake frame, point, candidate and temporary to
  /// the pool; deletes planes, features and matcher.
  virtual ~vxMap();
  vxMap(const vxMap&) = delete;
  vxMap& operator=(const vxMap&) = delete;

  // Keyframes and fake frames.
  /// Appends a keyframe (a pool Keyframe); the map holds it from now on.
  void addFrame(Frame* frame);
  /// The keyframes in insertion order; the position is the keyframe index
  /// of the map file.
  std::vector<Frame*>& getFrames() { return m_keyframes; }
  const std::vector<Frame*>& getFrames() const { return m_keyframes; }
  /// Keyframe i; the caller passes a valid index.
  Frame* getFrame(int i) const { return m_keyframes[static_cast<size_t>(i)]; }
  /// True when there is no keyframe.
  bool empty() const { return m_keyframes.empty(); }
  /// True when a keyframe with this keyframe id is in the keyframes.
  bool isInFrameList(int id) const;
  /// Takes a keyframe out (every occurrence) and returns it to the pool,
  /// also when it was not in the keyframes. Each point it measures (states
  /// other than 1 and 2) is unrelated from it; a point left with a search
  /// counter of 0 or less, state 0 or fewer than 3 observers is dropped, and
  /// so is every candidate born in it. Its friend counts go with it; points
  /// born in it that stay keep a null source keyframe. With `released`, the
  /// points returned to the pool are appended to it (callers that hold
  /// measurements of them drop those; the pointers are not to be read).
  void removeFrame(Frame* frame, std::vector<Mappoint*>* released = nullptr);
  /// Appends an emergency keyframe.
  void addFakeFrame(Frame* frame);
  std::vector<Frame*>& getFakeFrames() { return m_fakeFrames; }
  /// Takes a fake frame out (every occurrence), drops every temporary whose
  /// source keyframe is null or this frame, and returns the frame to the pool.
  void removeFakeFrame(Frame* frame);
  /// The keyframe whose camera centre lies farthest from `position` (the
  /// first of equal distances); null for an empty map or when every
  /// distance is 0.
  Frame* getFurtestFrame(const Eigen::Vector3f& position) const;

  // Map points, candidates and temporaries.
  /// Appends a point (a pool Mappoint).
  void addMappoint(Mappoint* point);
  std::vector<Mappoint*>& getMappoints() { return m_mappoints; }
  const std::vector<Mappoint*>& getMappoints() const { return m_mappoints; }
  /// Replaces the point list (the caller keeps the pool ownership straight).
  void setMappoints(const std::vector<Mappoint*>& points);
  /// Clears the per-frame flags of every point.
  void resetMappoints();
  /// The first point whose unit-plane position is exactly (x, y); null if none.
  Mappoint* findMappoint(float x, float y) const;
  /// Drops a point from the whole map: unrelates it from every keyframe
  /// (friend counts included), erases it from every keyframe's and fake
  /// frame's measurements and from the points, candidates and temporaries,
  /// and returns it to the pool. Null does nothing.
  void releaseMappoint(Mappoint* point);

  void addCandidate(Mappoint* point) { m_candidates.insert(point); }
  std::set<Mappoint*>& getCandidates() { return m_candidates; }
  /// Takes a point out of the candidates (nothing when absent).
  void removeCandidate(Mappoint* point) { m_candidates.erase(point); }
  void addTemporary(Mappoint* point) { m_temporaries.insert(point); }
  std::set<Mappoint*>& getTemporaries() { return m_temporaries; }
  /// Takes a point out of the temporaries (nothing when absent).
  void removeTemporary(Mappoint* point) { m_temporaries.erase(point); }

  // Relations and friends.
  /// Records that the keyframe observes the point and counts the point for
  /// every keyframe already related to it, both ways. Nothing for a point in
  /// state 0 or 2. Relating the same pair twice lists it twice.
  void relate(Mappoint* point, Keyframe* keyframe);
  /// Uncounts the point between the keyframe and every keyframe related to
  /// it (itself included), then removes every occurrence of the keyframe.
  /// Nothing for a point without relations.
  void unrelate(Mappoint* point, Keyframe* keyframe);
  /// The point's relation list, created empty when it has none.
  RelationList& getRelationOfMappoint(Mappoint* point) { return m_relations[point]; }
  /// Erases the point's relation list (friend counts untouched).
  void removeMappointFromRelation(Mappoint* point) { m_relations.erase(point); }
  /// Keyframes sharing at least 12 points with the keyframe, in ascending
  /// pointer order.
  std::vector<Keyframe*> getFriends(Keyframe* keyframe) const;
  /// Shared-point count from one keyframe towards another; 0 when absent.
  int getFriendCount(Keyframe* from, Keyframe* to) const;
  /// The whole table, for checks.
  const std::map<Keyframe*, FriendRow>& getFriendTable() const { return m_friends; }
  const std::map<Mappoint*, RelationList>& getRelations() const { return m_relations; }

  // Culling, copying, clearing.
  /// Drops every point in state 0, with a negative search counter, with a
  /// coordinate beyond Configuration::Global::global_mappoint_max_range, or
  /// with fewer than 3 observers once the last keyframe's id is
  /// global_endurable_keyframe_count + 3 past its source keyframe's id.
  /// Candidates and temporaries are not examined. Nothing without keyframes.
  void cleanUp();
  /// Fills `target` (cleared by the caller) with copies from the pool of
  /// the searchable points that have a source keyframe and of the
  /// non-emergency keyframes (pyramid, pose, id, flags, corners), their
  /// measurements of copied points (naming the copies) and the relations
  /// these give. A copy keeps the copied source keyframe, or none. When the
  /// pool runs out, target is cleared again and the answer is false.
  bool copyTo(vxMap* target) const;
  /// Returns every keyframe, fake frame, point, candidate and temporary to
  /// the pool, deletes planes and separately owned features, empties the
  /// relations and friend counts; identity convert pose, not localizable,
  /// description count 0. Feature capacity, matcher, inverse convert pose,
  /// scale, name, uuid, path, align matrix and progress stay.
  void clear();

  // Localisation data.
  /// Not localizable; deletes the features and the matcher; with n > 0
  /// prepares room for n features.
  void resetFeatures(int n);
  /// resetFeatures(list size) and copies the list in; localizable.
  void setFeatures(const std::vector<Feature*>& features);
  /// Copies the list in when it fits the room left; otherwise nothing.
  void addFeatures(const std::vector<Feature*>& features);
  /// Localizable from now on.
  void doneAddFeatures() { m_localizable = true; }
  std::vector<Feature*>& getFeatures() { return m_features.list(); }
  /// Features the room holds (0 after resetFeatures(0)).
  int getFeatureCapacity() const { return m_features.capacity(); }
  /// Takes the matcher (trained on getFeatures()); an earlier one is deleted.
  void setMatcher(Matcher* matcher);
  Matcher* getMatcher() const { return m_matcher.get(); }
  bool isLocalizable() const { return m_localizable; }
  void setDescriptionCount(int count) { m_descriptionCount = count; }
  int getDescriptionCount() const { return m_descriptionCount; }

  // Planes.
  /// Appends a plane; the map owns it.
  void addPlane(Plane* plane);
  std::vector<Plane*>& getPlanes() { return m_planes; }

  // Poses and attributes.
  void setConvertPose(const SE3& pose) { m_convertPose = pose; }
  SE3 getConvertPose() const { return m_convertPose; }
  /// False only when the convert pose is exactly the identity.
  bool isPoseConverted() const;
  /// Stores the inverse of the given pose.
  void setInvConvertPose(const SE3& pose) { m_invConvertPose = pose.inverse(); }
  SE3 getInvConvertPose() const { return m_invConvertPose; }
  void setScale(float scale) { m_scale = scale; }
  float getScale() const { return m_scale; }
  void setName(const std::string& name) { m_name = name; }
  const std::string& getName() const { return m_name; }
  const std::string& getUuid() const { return m_uuid; }
  void setUuid(const std::string& uuid) { m_uuid = uuid; }
  /// Path of the last save; empty until then.
  const std::string& getFilePath() const { return m_filePath; }
  /// Copies 16 floats.
  void setAlignMatrix(const float* matrix);
  float* getAlignMatrix() { return m_alignMatrix; }
  void setInitializingProgress(float progress) { m_initializingProgress = progress; }
  float getInitializingProgress() const { return m_initializingProgress; }

  /// True when every measurement of a keyframe or fake frame names a point
  /// of the map (points, candidates or temporaries) and that frame. Changes
  /// nothing.
  bool verifyMeasurements() const;
  /// True when every related point is a map point (or candidate or
  /// temporary) measured by each keyframe of its list, and every keyframe
  /// named by a relation or friend count is in the keyframes or fake frames.
  /// Changes nothing.
  bool verifyRelation() const;

  // Locks (see the file comment).
  /// Keyframes, fake frames, points, relations, friends, features, matcher,
  /// measurements and poses.
  std::mutex& getMapLock() { return m_mapLock; }
  /// Candidates and temporaries.
  std::mutex& getCandidateLock() { return m_candidateLock; }
  /// Planes, with the convert pose and scale read to publish them.
  std::mutex& getPlaneLock() { return m_planeLock; }

  // Files: a header (int32 version, or "VERSION" and 8 skipped bytes for
  // the older form, then the 32-character uuid) and the body (align
  // matrix, scale, keyframes, features, points, index tables, matcher name
  // and block, then observations). The version stored in the file chooses
  // the body layout: 20000 the older one without the scale item, 30000 to
  // 40100 the current one. The writer runs under the map lock.
  /// Opens the file the entry names (asset and ordinary paths alike) and
  /// reads it with load(FILE*); false without a message when it does not open.
  bool load(FileInfo info);
  /// Reads the header, stores its version and uuid (the characters before
  /// the first zero byte) and reads the body for that version, adding its
  /// keyframes and points (from the pool) to the map and replacing the
  /// features and matcher. Every count, size and float of the file is
  /// checked before anything is allocated; a refused file prints one line
  /// naming the item and leaves the map's content as it was. False for a
  /// refused file or a version of no known layout.
  bool load(FILE* file);
  /// Version of a header: 20000 for the form beginning with "VERSION" (the
  /// 8 bytes after it are skipped), else the leading int32; -1 for a short
  /// header.
  static int getMapVersion(FILE* file);
  /// The next 32 bytes as the uuid (fewer when the file ends first).
  static std::string getMapUuid(FILE* file);
  /// The current and the older body from the file's position.
  bool readMapSDK0300(FILE* file);
  bool readMapSDK02xx(FILE* file);
  /// Version read from the last loaded header (0 before any load).
  int getVersion() const { return m_mapVersion; }

  /// Stores the path, then writes the map to a temporary file beside it and
  /// renames that into place only when every write and the close
  /// succeeded; false otherwise, the old file left as it was ("Save fopen is
  /// failed" when the temporary does not open).
  bool save(const char* path, const std::string& uuid);
  /// Header (the running version, then the uuid: a new one for an empty
  /// argument, not stored in the map; a shorter one padded with zero bytes)
  /// and body. False, nothing written, for a map without a matcher or with
  /// a keyframe without a pyramid; false when the stream fails.
  bool save(std::ostream& stream, const std::string& uuid);
  /// The body: keyframe poses as log(pose x convert pose) and points as
  /// (convert pose)^-1 x point; features, descriptors and the
  /// feature-to-point table from the feature list; observations of the map
  /// points by the keyframes, grouped by keyframe in ascending address
  /// order. False as save(stream) is.
  bool writeMapSDK0300(std::ostream& stream);
  /// 32 characters '0'-'9', 'A'-'F' into out (no terminator).
  void generateUUID(char* out) { m_identifier.generate(out); }

 private:
  /// load(FILE*) with the name the diagnostics give.
  bool loadNamed(FILE* file, const std::string& name);
  /// Reads a body (with or without the scale item) aside and installs it.
  bool readBody(FILE* file, const std::string& name, bool hasScale);
  /// The map can be written: a matcher and a pyramid in every keyframe.
  bool canWrite() const;
  /// Everything releaseMappoint does except taking the point out of the
  /// point list (callers that drop many rebuild the list once).
  void discardPoint(Mappoint* point);
  /// Erases the keyframe's friend row and its entry in every row, removes
  /// it from every relation list that still names it, and clears the source
  /// keyframe of every point born in it.
  void forgetKeyframe(Keyframe* keyframe);
  /// Pool release of everything lent; empties those collections.
  void releaseAll();
  /// Decrements the count from one keyframe towards another when it exists.
  void decrementFriend(Keyframe* from, Keyframe* to);
  /// True for a point of the points, candidates or temporaries.
  bool holdsPoint(Mappoint* point) const;
  bool holdsFrame(const Frame* frame) const;

  int32_t m_mapVersion = 0;       ///< version of the last loaded header
  std::string m_uuid = "__null";  ///< map identifier
  std::vector<Frame*> m_keyframes;   ///< pool Keyframes in insertion order (map lock)
  std::vector<Frame*> m_fakeFrames;  ///< emergency keyframes (map lock)
  FeatureBlock m_features;           ///< localisation features (map lock)
  std::vector<Mappoint*> m_mappoints;  ///< pool points in insertion order (map lock)
  std::map<Mappoint*, RelationList> m_relations;  ///< observers per point (map lock)
  std::set<Mappoint*> m_temporaries;  ///< short-lived points (candidate lock)
  std::set<Mappoint*> m_candidates;   ///< converged, not taken over (candidate lock)
  std::vector<Plane*> m_planes;       ///< owned (plane lock)
  std::unique_ptr<Matcher> m_matcher;  ///< trained on the features (map lock)
  std::map<Keyframe*, FriendRow> m_friends;  ///< co-visibility counts (map lock)
  bool m_localizable = false;  ///< features and matcher complete
  SE3 m_convertPose;           ///< stored coordinates -> working coordinates
  SE3 m_invConvertPose;        ///< inverse of a given convert pose
  std::string m_name = "__null";
  std::string m_filePath;            ///< path of the last save
  float m_alignMatrix[16] = {};      ///< alignment matrix of the file
  float m_scale = 1.0f;
  int32_t m_descriptionCount = 0;    ///< keyframes described so far
  MapIdentifier m_identifier;        ///< identifiers of the writer
  std::mutex m_mapLock;        ///< see the file comment
  std::mutex m_candidateLock;  ///< candidates and temporaries
  std::mutex m_planeLock;      ///< planes, convert pose and scale as published
  float m_initializingProgress = 0.0f;  ///< two-view start progress
};

}  // namespace orvexAR
