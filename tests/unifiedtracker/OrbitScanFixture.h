#pragma once
// The scanning pipeline on the rendered orbit of the room: the initialiser
// builds the first two keyframes from the path's start, then the tracker
// follows frame after frame with the device attitude of each frame's time
// stamp, feeding the depth-filter mapper. Without a mapper thread the
// mapper works through its waiting list on the test thread after every
// frame, so every run is the same; with one (startMapper) it runs beside
// the tracking as in a scanning mode.
//
// Threading: the test thread is the tracking thread.

#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/Initializer.h"
#include "Tracker/UnifiedTracker/K2FMatcher.h"
#include "Tracker/UnifiedTracker/TSMapper.h"
#include "Tracker/UnifiedTracker/TSTracker.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "foundation/frame/Frame.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tests/support/ScanningViews.h"
#include "tests/support/SharedRoomScene.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <deque>
#include <memory>
#include <optional>

namespace orvexAR::test {

/// Mean of the finite values of a float image.
inline double finiteMean(const cv::Mat& depth) {
  double sum = 0.0;
  int count = 0;
  for (int y = 0; y < depth.rows; ++y) {
    for (int x = 0; x < depth.cols; ++x) {
      const float z = depth.at<float>(y, x);
      if (std::isfinite(z)) {
        sum += z;
        ++count;
      }
    }
  }
  return count > 0 ? sum / count : 0.0;
}

/// See the file comment.
struct OrbitScan {
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;

  std::optional<CameraPath> path = CameraPath::named("orbit");
  std::optional<AttitudeStream> attitude;
  RoomRenderOptions options;
  PinholeIntrinsics K;
  DistortedCamera camera;
  kvMap map;
  Initializer initializer;
  TSMapper mapper;
  TSTracker tracker;
  /// The newest frames (the tracker borrows the previous one).
  std::deque<std::unique_ptr<kvFrame>> frames;
  int next = 0;  ///< next path index
  double meanDepth = 0.0;  ///< mean rendered depth of the newest frame (metres)
  bool mapperThread = false;  ///< the mapper runs on its own thread

  OrbitScan() {
    options.width = kWidth;
    options.height = kHeight;
    K = options.resolvedIntrinsics();
    attitude.emplace(*path);
    camera.setParameter(kWidth, kHeight, float(K.fx), float(K.fy), float(K.cx), float(K.cy), nullptr);
    initializer.initialize();
    initializer.setMap(&map);
    initializer.setCamera(&camera);
    mapper.initialize();
    mapper.setMap(&map);
    tracker.setMap(&map);
    tracker.setMapper(&mapper);
    tracker.clear();
    tracker.setMode(TSTracker::MODE_IDLE);
  }

  ScenePose truth(int index) const { return path->frame(index).pose; }

  /// The next path frame rendered, frame id index + 1, with the motion
  /// sample of its time stamp when `withSample`.
  kvFrame* render(bool withSample) {
    const int index = next++;
    const RoomFrame view = roomScene().render(truth(index), options);
    meanDepth = finiteMean(view.depth);
    frames.push_back(makeScanningFrame(view.gray, K, ScenePose(), index + 1));
    if (frames.size() > 3) frames.pop_front();
    kvFrame* frame = frames.back().get();
    if (withSample) frame->pyramid->setSensorData(attitude->sampleAt(path->frame(index).timestampUs).data());
    return frame;
  }

  /// Feeds the initialiser until the map is made; then the tracker starts
  /// from the second keyframe in mode 1. False when it never is.
  bool initialise(int maxFrames) {
    while (next < maxFrames) {
      if (initializer.process(render(true))) {
        tracker.setPrevFrame(map.getFrames().back());
        tracker.setMode(TSTracker::MODE_INITIALIZING);
        return true;
      }
    }
    return false;
  }

  /// Runs the mapper on its own thread from now on (the destructor stops it).
  void startMapper() {
    mapper.start();
    mapperThread = true;
  }

  /// Tracks the next frame; without a mapper thread the mapper then
  /// empties its waiting list.
  TSTrackerMode track(bool withSample = true) {
    const TSTrackerMode mode = tracker.process(render(withSample));
    while (!mapperThread && mapper.isWaitingFrame()) mapper.process();
    return mode;
  }
};

}  // namespace orvexAR::test
