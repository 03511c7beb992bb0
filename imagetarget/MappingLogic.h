#pragma once
// MappingLogic: builds a planar map from nothing with the keyframe mapper,
// tracks it while it grows and publishes it as a "slam" trackable named
// "__Mapping__".
//
// States: 0 before boot (every frame rebuilds a single-frame preview map
// while the mapper is idle), 1 bootstrapping, 5 reconstructing, 6 and 7
// tracking, 3 localising against the described map, 8 verifying.
//
// Ownership: owns the bootstrapper, the tracker, the mapper and the working
// map; the mapper and the tracker borrow the map and the logic's camera.
//
// Threading: _process and _finalize run on the tracking thread under the
// base lock; the mapper's thread runs between boot and unboot. The
// tracking thread holds the mapper's working-map lock for the whole of
// _process (the tracker, the bootstrapper and the mapper's synchronize all
// touch the map) and while _finalize reads the map. `mapMutex_` guards the
// working map against unboot and save from other threads: unboot takes the
// base lock, then mapMutex_, then stops the mapper; _finalize takes
// mapMutex_ and then the working-map lock. Lock order: m_lock, mapMutex_,
// the working-map lock, the TrackedObject's lock.

#include <memory>
#include <mutex>

#include "runtime/IOLogic.h"

namespace orvexAR {

class Bootstrapper;
class Map;
class Mapper;
class Tracker;

class MappingLogic : public IOLogic {
 public:
  /// Name and identifier of the published trackable.
  static constexpr const char* TRACKABLE_NAME = "__Mapping__";

  MappingLogic();
  /// Stops the mapper thread before anything it uses goes.
  ~MappingLogic() override;

  void* getMap() override { return nullptr; }
  /// In state 0 only: starts the mapper, tracker mode 1, state 1.
  void boot() override;
  /// Above state 0: state 0, the mapper stopped and cleared, the tracker
  /// cleared.
  void unboot() override;
  int getKeyframeCount() override;
  int getFeatureCount() override;
  /// State 0: prints "Not save status." and fails. Otherwise writes the
  /// mapper's described copy ("Success to save map." / "Fail to save map.").
  bool save(const char* path) override;
  int getMapCount() override { return 0; }
  std::string getMapUuid(int i) override;
  /// Null: this logic's map has no loaded identifier.
  const char* getMapUuidText(int i);
  unsigned char* getMapKeyframe(int i) override;
  int getMapKeyframeSize(int i) override;
  int getMapKeyframeWidth(int i) override;
  int getMapKeyframeHeight(int i) override;
  void startDebugging() {}

  Mapper* getMapper() { return mapper_.get(); }
  Tracker* getTracker() { return tracker_.get(); }
  /// The working map; its users hold the mapper's working-map lock.
  Map* getWorkingMap() { return map_.get(); }

 protected:
  bool _initialize() override;
  void _process(Frame* frame) override;
  void _finalize() override;

 private:
  std::unique_ptr<Bootstrapper> bootstrapper_;
  std::unique_ptr<Tracker> tracker_;
  std::unique_ptr<Mapper> mapper_;
  std::unique_ptr<Map> map_;
  bool unbooted_ = false;
  std::mutex mapMutex_;  ///< see the threading contract
};

}  // namespace orvexAR
