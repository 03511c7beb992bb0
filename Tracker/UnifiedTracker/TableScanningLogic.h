#pragma once
// The table-scanning mode: scans a table and what stands on it into a map,
// saves it as a ".3dmap" file, relocalises against a loaded one and keeps
// anchors, scale and position set by JSON commands.
//
// States: 0 idle (the corners of each frame are previewed), 1 bootstrapping
// a map from two views, 5 tracking while the map has at most four
// keyframes, 6 tracking an established map (the trackable "__medium__",
// coverage, anchors, commands, saving), 4 relocalising (after a load or a
// loss with more than four keyframes; a loss with fewer restarts the scan).
//
// The box is kept in object coordinates (the map's convert pose carries
// them into the map): with the tracker's extent e, the box scale k,
// position p and offset o, its centre is e p + o and its size e k. Every
// tracked frame in state 6 measures which cells of the box surface the
// keyframes and the current camera look at (BoxCoverage.h).
//
// Keyframe registration: every keyframe of the map gets one entry of the
// relocaliser's database, in map order. Before the mapper is cleared (a
// save, a verified relocalisation) the keyframes still waiting there go to
// the relocaliser's queue; a save registers that queue on its own thread
// after stopping the worker and writes the file only when every keyframe of
// the map has its entry in map order.
//
// Threading: boot, unboot, load, setVocabulary and enableBoundingBox run on
// the tracking thread between frames; analysisJsonCommand, save,
// getNearestPoint and the keyframe queries come from the application's
// threads. All of them hold the base lock m_lock while they run, so none
// overlaps a frame (_process and _finalize run under it). Inside it: the
// publication lock m_publishLock (held by _finalize and unboot), then the
// TrackedObject's lock, then the projected points' own lock. The mode's
// lock m_modeLock guards the box parameters, the box extent and the
// coverage results, and is taken alone. The map guards its anchor list
// with its own anchor lock. The mapper and the relocaliser run threads of
// their own and share the map under its locks.

#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "Tracker/UnifiedTracker/BoxCoverage.h"
#include "Tracker/UnifiedTracker/ScanModeLogic.h"

struct cJSON;

namespace orvexAR {

class Initializer;
class kvFrame;
class kvMap;

class TableScanningLogic : public ScanModeLogic {
 public:
  TableScanningLogic();
  /// Stops the mapper and the relocaliser and clears the tracker before
  /// anything they use is released.
  ~TableScanningLogic() override;

  /// Restarts relocaliser and mapper, clears tracker and map; state 1.
  void boot() override;
  /// State 0, threads stopped, everything cleared, guide data cleared.
  void unboot() override;
  /// Keyframes of the working map.
  int getKeyframeCount() override;
  /// 10000 x (map points the keyframe matcher gathered for its last frame)
  /// + (candidates waiting then).
  int getFeatureCount() override;
  /// Writes the ".3dmap" file when the map has at least 5 keyframes and the
  /// state is 6 (else false, silently); prints "Success to save map." or
  /// "Fail to save map."; true on success. The threads run again after.
  bool save(const char* path) override;
  int getMapCount() override;
  /// Gray pixels (a copy, valid until the next call) of the standard layer
  /// of keyframe `index`; null outside the map.
  unsigned char* getMapKeyframe(int index) override;
  /// Byte size, width and height of that layer; 0 unless the map has at
  /// least 2 keyframes and the index is in range.
  int getMapKeyframeSize(int index) override;
  int getMapKeyframeWidth(int index) override;
  int getMapKeyframeHeight(int index) override;
  /// The nearest published map point (object coordinates) to the screen
  /// point in the newest frame; (0, 0, 0) when there is none within 30
  /// pixels or no frame yet.
  void getNearestPoint(float* screen, float* world) override;

  /// In state 6 only, runs a "medium_scanner" command: "add_anchor" and
  /// "remove_anchor" on the map's anchors, "set_scale", "set_pos" and
  /// "move_pos" on the box; otherwise nothing. Called on the application's
  /// threads; takes the base lock, so not from inside a frame.
  virtual void analysisJsonCommand(const std::string& command);
  /// A new relocalisation database from the vocabulary file (the built-in
  /// vocabulary when it cannot be read), given to the map; the mapper then
  /// hands its keyframes to the relocaliser.
  virtual void setVocabulary(const char* path, bool isAssetFile);
  /// Reads a ".3dmap" file into the map and the relocaliser and enters
  /// state 4; false, the state as it was, when the file cannot be read.
  virtual bool load(const char* path, bool isAssetFile);
  /// Turns the object bounding box on or off (relocaliser, tracker, mapper).
  virtual void enableBoundingBox(bool on);

  bool isBoundingBoxEnabled();

  /// The map being built (null before initialize).
  kvMap* getSlamMap();
  /// Sets the state directly.
  void setMode(IOStatus state);
  /// The initialiser's first-keyframe step on `frame`.
  bool extracting(kvFrame* frame);
  /// Nothing; 0.
  int describeKeyframeN(void*) { return 0; }

  /// The ray-triangle test of the coverage (BoxCoverage.h).
  static int hitTest(Eigen::Vector3f& point, const Eigen::Vector3f ray[2], const Eigen::Vector3f triangle[3]) {
    return coverage::hitTest(point, ray, triangle);
  }
  /// The grid cell (row x 10 + column) of (px, py) in the rectangle at
  /// (x0, y0) of width x height split into columns x rows; -1 outside.
  static int hitTest(float x0, float y0, float width, float height, int columns, int rows, float px, float py);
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

  /// Gives every saved observation of a comparable point two described
  /// copies (levels 0 and 1) in its keyframe's comparable features; with
  /// the box on only points inside the box (object coordinates) count. The
  /// caller holds the base lock and the map's keyframe lock, threads
  /// stopped.
  void prepareComparableFeatures(const Eigen::Vector3f& centre, const Eigen::Vector3f& size);
  /// The same without the box test.
  void prepareComparableFeatures();

  bool isCameraChosen() const { return m_cameraChosen; }
  /// A copy of the points published with the last tracked frame.
  std::vector<ProjectedPoint> getProjectedPoints() const { return m_projected.points(); }

 protected:
  /// Creates and wires the missing collaborators; guide feature type 0.
  bool _initialize() override;
  /// Frame preparation, then the state step.
  void _process(Frame* frame) override;
  /// Publishes the frame's results.
  void _finalize() override;
  /// The camera of the first frame after construction or boot
  /// (chooseScanCamera, ScanFrames.h): always chosen.
  bool chooseCamera(int imageWidth, int imageHeight, int layerWidth, int layerHeight) override;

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

  void bootstrap(kvFrame* frame);
  void track(kvFrame* frame);
  void relocalise(kvFrame* frame);
  /// boot without the base lock (the caller holds it).
  void bootLocked();
  /// unboot's part: the threads stopped, the collaborators, the map and the
  /// box cleared.
  void clearForUnboot() override;
  /// Initialiser reset, relocaliser and mapper stopped and cleared, tracker
  /// and map cleared (threads not restarted); a map exists.
  void stopAndClearScan();
  /// Stops the mapper, queues its waiting keyframes to the relocaliser and
  /// clears it (not restarted).
  void stopAndClearMapperKeepingKeyframes();
  /// Registers the relocaliser's queue on this thread (worker stopped).
  void registerQueuedKeyframes();
  /// Whether the relocaliser lists exactly the map's keyframes in map order.
  bool everyKeyframeRegistered();
  /// Saves with the threads stopped; the caller holds the base lock.
  bool writeMapLocked(const char* path);
  /// The keyframe at index, null outside the map; caller holds m_lock.
  kvFrame* keyframeAt(int index, bool needsTwo);
  /// The keyframe query of getMapKeyframeSize, Width and Height.
  int measureKeyframe(int index, LayerMeasure what);

  std::unique_ptr<kvMap> m_map;
  std::unique_ptr<Initializer> m_initializer;

  std::mutex m_modeLock;       ///< guards the box fields, the extent and the coverage
  bool m_boundingBox = true;   ///< guarded by m_modeLock
  /// The tracker's box extent, copied after every tracked frame.
  Eigen::Vector3f m_boxExtent = Eigen::Vector3f::Ones();
  Eigen::Vector3f m_boxScale = Eigen::Vector3f::Ones();      ///< guarded by m_modeLock
  Eigen::Vector3f m_boxPosition = Eigen::Vector3f::Zero();   ///< guarded by m_modeLock
  Eigen::Vector3f m_boxOffset = Eigen::Vector3f::Zero();     ///< guarded by m_modeLock
  int m_currentCell = -1;      ///< guarded by m_modeLock
  std::set<int> m_coveredCells;  ///< guarded by m_modeLock

  std::vector<unsigned char> m_keyframePixels;  ///< getMapKeyframe's copy; base lock
};

}  // namespace orvexAR
