#pragma once
// vxMap: the keyframe-and-point map of the SLAM family. This part holds the
// keyframe list with the map lock and opens map files; the points,
// relations, localisation data and the file body come with the mapping
// threads.
//
// Ownership: keyframes are lent by the map object pool (MemoryPool) and go
// back to it when the map is destroyed.
//
// Threading: the map's operations take no lock. While another thread may
// use the map, callers hold the map lock (getMapLock) for every change of
// the keyframe list and of the keyframes' measurement maps and poses, and
// for every read of them: copy getFrames() and read the measurements inside
// one lock_guard on getMapLock(). Never call a map operation that locks
// (none do) while holding it.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/FileInfo.h"

namespace orvexAR {

class Frame;

class vxMap {
 public:
  /// Empty map: no keyframes, uuid "__null".
  vxMap();
  /// Returns every non-null keyframe to the pool.
  virtual ~vxMap();
  vxMap(const vxMap&) = delete;
  vxMap& operator=(const vxMap&) = delete;

  /// Appends a keyframe (a pool Keyframe) to the list; the map holds it
  /// from now on. Caller holds the map lock while others use the map.
  void addFrame(Frame* frame);
  /// The keyframes in insertion order; the position is the keyframe index
  /// of the map file. Callers that share the map copy the list under the
  /// map lock.
  std::vector<Frame*>& getFrames() { return m_keyframes; }
  const std::vector<Frame*>& getFrames() const { return m_keyframes; }
  /// Keyframe i; the caller passes a valid index.
  Frame* getFrame(int i) const { return m_keyframes[static_cast<size_t>(i)]; }
  /// True when there is no keyframe.
  bool empty() const { return m_keyframes.empty(); }

  /// Lock of the keyframes, their measurement maps and poses.
  std::mutex& getMapLock() { return m_mapLock; }

  /// Opens the file the entry names (asset and ordinary paths alike) for
  /// binary reading and reads it with load(FILE*); false when it does not
  /// open or cannot be read.
  bool load(FileInfo info);
  /// Reads the header (version and 32-character uuid) and stores both;
  /// false for a short header. The body readers come with the map-file
  /// support: until then the body is not read and load answers false.
  bool load(FILE* file);
  /// Version of a header: 20000 for the form beginning with "VERSION" (the
  /// 8 bytes after it are skipped), else the leading int32; -1 for a short
  /// header.
  static int getMapVersion(FILE* file);

  /// Version read from the last loaded header (0 before any load).
  int getVersion() const { return m_mapVersion; }
  const std::string& getUuid() const { return m_uuid; }
  void setUuid(const std::string& uuid) { m_uuid = uuid; }

 private:
  int32_t m_mapVersion = 0;      ///< version of the last loaded header
  std::string m_uuid = "__null";  ///< map identifier
  /// Keyframes lent by the pool, in insertion order; guarded by m_mapLock
  /// while the map is shared.
  std::vector<Frame*> m_keyframes;
  /// Guards the keyframe list and the keyframes' measurements and poses.
  std::mutex m_mapLock;
};

}  // namespace orvexAR
