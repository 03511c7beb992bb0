#pragma once
// Runs of the visual-inertial tracker (or the anchor mode's tracker) along a
// ground-truth camera path against a working map of the true geometry:
// keyframes rendered at chosen path frames, the first frame measured at its
// true pose as the bootstrap leaves it, then every frame processed in turn
// from a ring of three.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "slam/VVIOMapper.h"
#include "slam/VVIOTracker.h"
#include "tests/slam/VIOTrackerScene.h"
#include "tests/support/CameraPath.h"

namespace orvexAR::test {

struct TrackerRun {
  std::vector<VIOTrackerMode> modes;  ///< per processed frame (frame 1 on)
  std::vector<PoseError> errors;      ///< camera pose against the truth
  double depth = 1.0;                 ///< median scene depth of the first view
};

/// What a run needs: the path, the frames, samples or none, the map's
/// keyframe frames; `after` runs after each processed frame.
struct RunSetup {
  std::string path = "orbit";
  int frames = 40;
  bool samples = true;
  std::vector<int> keyframes{0};
  /// Every n-th grid corner of each keyframe has a point (1: all).
  int keyframeEvery = 1;
  VIOMapper* mapper = nullptr;
  /// The mapper of an anchor tracker's run.
  VVIOMapper* anchorMapper = nullptr;
  vxMap* localizable = nullptr;
  std::function<void(int index, Frame& frame, VIOTracker& tracker)> after;
};

inline void attachMapper(VIOTracker& tracker, const RunSetup& setup) { tracker.setMapper(setup.mapper); }
inline void attachMapper(VVIOTracker& tracker, const RunSetup& setup) { tracker.setMapper(setup.anchorMapper); }

/// Builds the true map into `map` and runs the tracker on it.
template <class Tracker = VIOTracker>
TrackerRun runTracker(const RunSetup& setup, vxMap& map, Camera& camera) {
  TrackerRun out;
  const auto path = CameraPath::named(setup.path);
  if (!path) {
    ADD_FAILURE() << "no path " << setup.path;
    return out;
  }
  const AttitudeStream stream(*path);
  setViewCamera(camera);
  for (int k : setup.keyframes) {
    const ScenePose pose = path->frame(k).pose;
    addTrueKeyframe(map, camera, roomScene().render(pose, viewOptions()), pose, k + 1, 0, 0,
                    viewOptions().resolvedIntrinsics(), setup.keyframeEvery);
  }
  if (setup.localizable != nullptr) map.copyTo(setup.localizable);
  Tracker tracker;
  tracker.setCamera(&camera);
  tracker.setMap(&map);
  tracker.setLocalizableMap(setup.localizable);
  attachMapper(tracker, setup);
  std::vector<std::unique_ptr<Frame>> ring;
  for (int i = 0; i < 3; ++i) ring.push_back(std::make_unique<Frame>());
  auto sampleOf = [&](int i) {
    return setup.samples ? stream.sampleAt(path->frame(i).timestampUs) : AttitudeStream::noSample();
  };
  const ScenePose first = path->frame(0).pose;
  const RoomFrame render0 = roomScene().render(first, viewOptions());
  out.depth = medianDepth(render0.depth);
  Frame& f0 = *ring[0];
  fillTracked(f0, render0.gray, 1, sampleOf(0));
  f0.setPose(toSE3(first));
  measureVisiblePoints(map, camera, f0, first);
  camera.setPose(f0.getPose());
  Eigen::Matrix3f S0;
  if (tracker.normalizeSensorData(S0, f0.getSensorData())) {
    tracker.setPrevFrame(&f0, SO3(S0));
  } else {
    tracker.setPrevFrame(&f0);
  }
  tracker.setMode(VIO_MODE_TRACKING);
  for (int i = 1; i < setup.frames; ++i) {
    Frame& f = *ring[static_cast<size_t>(i % 3)];
    const ScenePose truth = path->frame(i).pose;
    fillTracked(f, roomScene().render(truth, viewOptions()).gray, i + 1, sampleOf(i));
    out.modes.push_back(tracker.process(&f));
    out.errors.push_back(errorOf(camera.getPose(), truth));
    if (setup.after) setup.after(i, f, tracker);
  }
  return out;
}

inline bool isTracked(VIOTrackerMode mode) { return mode == VIO_MODE_TRACKING || mode == VIO_MODE_SENSOR; }

/// Tracked frames within half a degree and 1% of the scene depth.
inline void expectAccurate(const TrackerRun& run, const char* what) {
  for (size_t i = 0; i < run.modes.size(); ++i) {
    if (!isTracked(run.modes[i])) continue;
    EXPECT_LT(run.errors[i].degrees, 0.5) << what << " frame " << i + 1;
    EXPECT_LT(run.errors[i].centre, 0.01 * run.depth) << what << " frame " << i + 1;
  }
}

inline int trackedCount(const TrackerRun& run) {
  return static_cast<int>(std::count_if(run.modes.begin(), run.modes.end(), isTracked));
}

}  // namespace orvexAR::test
