#pragma once
// TrackingLogic: localises each frame against a list of planar maps loaded
// from ".2dmap" files, trying one map per frame in turn, verifies and tracks
// the pose with the planar map tracker and publishes it as an "object"
// trackable with the map's keyframe cameras and points.
//
// States: 3 localising, 8 verifying (returning to the state stored in
// m_prevState when verification fails), 6 and 7 tracking, 4 relocalising
// against the last map. boot loads the registered entries only while the
// reload flag (m_bootPending) is set; _initialize and unboot set it.
//
// Ownership: its bootstrapper, tracker and maps are PlanarMapListLogic's.
// Threading: see PlanarMapListLogic.

#include "imagetarget/PlanarMapListLogic.h"

namespace orvexAR {

class TrackingLogic : public PlanarMapListLogic {
 public:
  TrackingLogic();
  ~TrackingLogic() override;

  /// With the reload flag set: with entries, loads them in order and stops
  /// at the first that fails (it is discarded); state 3 when all loaded.
  /// Without entries but with maps, state 3. Clears the reload flag.
  void boot() override;
  /// Sets the reload flag.
  void unboot() override;
  /// The measured map point nearest the screen point, written when all its
  /// coordinates lie within [-50, 50]; nothing otherwise.
  void getNearestPoint(float* screen, float* world) override;

 protected:
  bool _initialize() override;
  void _process(Frame* frame) override;
  void _finalize() override;
};

}  // namespace orvexAR
