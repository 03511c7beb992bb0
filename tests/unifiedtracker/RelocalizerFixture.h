#pragma once
// Keyframes of the room scene for the relocaliser's tests: renders at known
// poses of a camera path, each a scanning frame with corner measurements
// whose points come from the rendered depth (visible from 5 cm to 50 m).

#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/Relocalizer.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "tests/support/CameraPath.h"
#include "tests/support/DescribedMap.h"
#include "tests/support/RoomScene.h"
#include "tests/support/ScanningViews.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvexAR::test {

/// Nearest and farthest viewing distance of the fixture's points.
inline constexpr double kRoomPointMinDistance = 0.05;
inline constexpr double kRoomPointMaxDistance = 50.0;

struct RoomKeyframes {
  RoomScene scene;
  RoomRenderOptions options;
  PinholeIntrinsics intrinsics;
  DistortedCamera camera;
  std::vector<ScenePose> poses;
  std::vector<std::unique_ptr<kvFrame>> frames;
  ScanningPoints points;

  /// Builds the scene and the camera; false (with a message) without photos.
  bool build(std::string* error, int supersampling = 2) {
    if (!scene.build("room", testDataDir(), {}, error)) return false;
    options.supersampling = supersampling;
    intrinsics = options.resolvedIntrinsics();
    camera.setParameter(options.width, options.height, float(intrinsics.fx), float(intrinsics.fy),
                        float(intrinsics.cx), float(intrinsics.cy), nullptr);
    return true;
  }

  /// A new keyframe at pose with up to `corners` measured points.
  kvFrame* addKeyframe(const ScenePose& pose, int corners = 250) {
    const RoomFrame render = scene.render(pose, options);
    frames.push_back(makeScanningFrame(render.gray, intrinsics, pose, int(frames.size()) + 1));
    kvFrame* frame = frames.back().get();
    const size_t first = points.size();
    addCornerPoints(*frame, render, intrinsics, pose, corners, points);
    for (size_t i = first; i < points.size(); ++i) {
      points[i]->minDistance = kRoomPointMinDistance;
      points[i]->maxDistance = kRoomPointMaxDistance;
    }
    frame->setKeypoints();
    poses.push_back(pose);
    return frame;
  }

  /// Keyframes every `step` frames of the path, `count` of them.
  void addPathKeyframes(const CameraPath& path, int count, int step, int corners = 250) {
    for (int k = 0; k < count; ++k) addKeyframe(path.frame(k * step).pose, corners);
  }

  /// A query frame (no measurements) rendered at pose with pixel noise.
  std::unique_ptr<kvFrame> query(const ScenePose& pose, double noise, uint32_t seed, double* depth = nullptr) const {
    RoomRenderOptions o = options;
    o.noiseSigma = noise;
    o.seed = seed;
    const RoomFrame render = scene.render(pose, o);
    if (depth) *depth = medianDepth(render.depth);
    return makeScanningFrame(render.gray, intrinsics, pose, 1000 + int(seed));
  }
};

/// Registers keyframes through the worker and waits (up to a minute) until
/// they are all listed.
inline bool registerByWorker(Relocalizer& relocalizer, const std::vector<kvFrame*>& keyframes) {
  const size_t wanted = relocalizer.keyframeCount() + keyframes.size();
  relocalizer.start();
  for (kvFrame* kf : keyframes) relocalizer.addKeyframe(kf);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (relocalizer.keyframeCount() < wanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  relocalizer.stop();
  return relocalizer.keyframeCount() == wanted;
}

/// A relocaliser with the built-in vocabulary and the fixture's camera.
inline void prepare(Relocalizer& relocalizer, DistortedCamera& camera) {
  relocalizer.setCamera(&camera);
  testing::internal::CaptureStdout();
  const bool loaded = relocalizer.createVocabulary("/nonexistent/vocabulary.voc", true);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loaded);
}

}  // namespace orvexAR::test
