#pragma once
// The verification of a mapper's drift check: a temporary tracker of the
// mapper's kind, at the kept frame's relocalised pose with the kept frame as
// its previous frame, verifies the tracked frame against the localizable
// map.
//
// Threading: the tracking thread (inside the mapper's synchronize).

#include <random>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"

namespace orvexAR {

class vxMap;

/// True with `frame` at the verified pose. `modeCamera` gives the
/// intrinsics; `random` orders the points of trackers that shuffle them.
template <class Tracker>
bool verifyFromKeptFrame(Camera* modeCamera, vxMap* localizable, Frame* kept, Frame* frame, int minInliers,
                         std::mt19937* random) {
  Camera camera;
  camera.setParameter(modeCamera);
  camera.setPose(kept->getPose());
  Tracker tracker;
  tracker.setCamera(&camera);
  tracker.setPrevFrame(kept);
  tracker.setMap(localizable);
  tracker.setMinInlierCountForVerification(minInliers);
  tracker.setRandomEngine(random);
  return tracker.verify(frame);
}

}  // namespace orvexAR
