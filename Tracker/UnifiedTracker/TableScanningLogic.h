#pragma once
// The table-scanning mode: scans a table and what stands on it into a map,
// saves it as a ".3dmap" file, relocalises against a loaded one and keeps
// anchors, scale and position set by JSON commands.
//
// The box is kept in object coordinates (the map's convert pose carries
// them into the map): with the tracker's extent e, the box scale k,
// position p and offset o, its centre is e p + o and its size e k. Every
// tracked frame measures which cells of the box surface the keyframes and
// the current camera look at (BoxCoverage.h).
//
// This build holds no tracker, mapper or relocaliser yet: the extent is
// (1, 1, 1), no file loads, nothing is published and saving fails.
//
// Threading: boot, load, enableBoundingBox and calculatingTrackingArea run
// on the tracking thread; analysisJsonCommand, save, unboot and
// getNearestPoint may come from the application's threads. A command holds
// the base lock m_lock while it runs, so it never overlaps a frame, and then
// the mode's own lock. The mode's own lock m_modeLock guards the state, the
// bounding-box flag, the box parameters, the coverage results and the map
// pointer; the map guards its anchor list with its own anchor lock.

#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <Eigen/Core>

#include "Tracker/UnifiedTracker/BoxCoverage.h"
#include "runtime/IOLogic.h"

struct cJSON;

namespace orvexAR {

class kvFrame;
class kvMap;

class TableScanningLogic : public IOLogic {
 public:
  TableScanningLogic();
  ~TableScanningLogic() override;

  /// Null: the mode hands out no map object.
  void* getMap() override { return nullptr; }
  /// Restarts relocaliser and mapper, clears tracker and map; state 1.
  void boot() override;
  /// State 0, threads stopped, everything cleared, guide data cleared.
  void unboot() override;
  /// Keyframes of the working map.
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  /// Writes the ".3dmap" file when the map has at least 5 keyframes and the
  /// state is 6; prints "Success to save map." or "Fail to save map.";
  /// true on success.
  bool save(const char* path) override;
  int getMapCount() override { return 0; }
  std::string getMapUuid(int) override { return std::string(); }
  unsigned char* getMapKeyframe(int) override { return nullptr; }
  int getMapKeyframeSize(int) override { return 0; }
  int getMapKeyframeWidth(int) override { return 0; }
  int getMapKeyframeHeight(int) override { return 0; }
  /// The nearest map point to the screen point in the newest tracked image;
  /// `world` stays as it was while no image has been tracked.
  void getNearestPoint(float* screen, float* world) override;

  /// In state 6 only, runs a "medium_scanner" command: "add_anchor" and
  /// "remove_anchor" on the map's anchors, "set_scale", "set_pos" and
  /// "move_pos" on the box; otherwise nothing. Text that is no JSON object
  /// with a string item prints one line. Called on the application's
  /// threads; takes the base lock, so not from inside a frame.
  virtual void analysisJsonCommand(const std::string& command);
  /// Loads the relocalisation vocabulary; nothing without a relocaliser.
  virtual void setVocabulary(const char* path, bool isAssetFile);
  /// Reads a ".3dmap" file into the working map and enters state 4; false
  /// when the file cannot be read.
  virtual bool load(const char* path, bool isAssetFile);
  /// Turns the object bounding box on or off.
  virtual void enableBoundingBox(bool on);

  bool isBoundingBoxEnabled();

  /// The map being built (null before initialize).
  kvMap* getSlamMap();
  /// Sets the state directly.
  void setMode(IOStatus state);

  /// The ray-triangle test of the coverage (BoxCoverage.h).
  static int hitTest(Eigen::Vector3f& point, const Eigen::Vector3f ray[2], const Eigen::Vector3f triangle[3]) {
    return coverage::hitTest(point, ray, triangle);
  }
  /// Rebuilds the current cell (the cell `frame` looks at, -1 for none) and
  /// the covered cells (those some keyframe of the map looks at). Nothing
  /// without a map. Tracking thread.
  void calculatingTrackingArea(const kvFrame& frame);
  /// The guide data's 27 floats: box centre, size, covered count + 1,
  /// current cell, covered cells ascending, zeros.
  std::array<float, coverage::BOX_ARRAY_FLOATS> getBoundingBoxArray();

  /// The box parameters and the box they give (object coordinates).
  Eigen::Vector3f getBoxScale();
  Eigen::Vector3f getBoxPosition();
  Eigen::Vector3f getBoxOffset();
  Eigen::Vector3f getBoxCentre();
  Eigen::Vector3f getBoxSize();
  int getCurrentCell();
  std::set<int> getCoveredCells();

 protected:
  /// Creates the map when missing; guide feature type 0.
  bool _initialize() override;

 private:
  /// The commands; the caller holds m_modeLock and a map exists.
  void addAnchor(const cJSON* command);
  void removeAnchor(const cJSON* command);
  void excuteMediumScannerCommand(const cJSON* command, const std::string& name);
  void setBoundingBox(const cJSON* command, const std::string& name);
  /// Scale (1, 1, 1), position and offset 0; the caller holds m_modeLock.
  void resetBoxLocked();
  Eigen::Vector3f boxCentreLocked() const;
  Eigen::Vector3f boxSizeLocked() const;

  std::mutex m_modeLock;       ///< the mode's own lock (see the threading note)
  bool m_boundingBox = true;   ///< guarded by m_modeLock
  std::unique_ptr<kvMap> m_map;  ///< made by _initialize; guarded by m_modeLock
  /// The tracker's box extent; (1, 1, 1) until a tracker measures it.
  Eigen::Vector3f m_boxExtent = Eigen::Vector3f::Ones();
  Eigen::Vector3f m_boxScale = Eigen::Vector3f::Ones();      ///< guarded by m_modeLock
  Eigen::Vector3f m_boxPosition = Eigen::Vector3f::Zero();   ///< guarded by m_modeLock
  Eigen::Vector3f m_boxOffset = Eigen::Vector3f::Zero();     ///< guarded by m_modeLock
  int m_currentCell = -1;      ///< guarded by m_modeLock
  std::set<int> m_coveredCells;  ///< guarded by m_modeLock
};

}  // namespace orvexAR
