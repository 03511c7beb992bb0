#pragma once
// Fixtures of the visual-inertial map tracker's tests: working maps of the
// true room geometry (pool keyframes rendered at known poses, one map point
// per grid corner at the world position of its rendered depth, each
// measured by and related to its keyframe), tracked frames filled from
// renders with their motion samples, and the tracker set up on them.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "features/extract/KeypointGridExtractor.h"
#include "features/records/Keypoint.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "slam/MemoryPool.h"
#include "slam/VIOTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/MapperScene.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/DescribedMap.h"

namespace orvexAR::test {

/// Pool sizes of the tracker tests.
inline void resetTrackerPool() { MemoryPool::getInstance()->setSize(6000, 200, 2000); }

/// A pool map point at world X seen at standard-layer pixel (u, v) of the
/// source frame, in state `level`, found count 30.
inline Mappoint* makePoint(const Camera& camera, Frame* source, const Eigen::Vector3f& X, float u, float v,
                           int level) {
  Mappoint* p = MemoryPool::getInstance()->allocateMappoint();
  if (p == nullptr) return nullptr;
  float x = 0, y = 0;
  camera.unproject(x, y, u, v);
  p->position = X;
  p->sourcePixel = Eigen::Vector2f(u, v);
  p->sourceUnitPlane = Eigen::Vector2f(x, y);
  p->sourceDepth = 1.0f;
  camera.unproject(x, y, u + 1.0f, v);
  p->rightUnitPlane = Eigen::Vector2f(x, y);
  camera.unproject(x, y, u, v + 1.0f);
  p->downUnitPlane = Eigen::Vector2f(x, y);
  const SE3 inverse = source->getPose().inverse();
  const float z = (source->getPose() * X).z();
  p->rightPoint = inverse * Eigen::Vector3f(p->rightUnitPlane.x() * z, p->rightUnitPlane.y() * z, z);
  p->downPoint = inverse * Eigen::Vector3f(p->downUnitPlane.x() * z, p->downUnitPlane.y() * z, z);
  p->sourceFrame = source;
  p->sourceKeyframeId = source->isKeyframe() ? static_cast<Keyframe*>(source)->getKeyframeId() : 0;
  p->birthFrameId = source->getFrameId();
  p->pointLevel = level;
  p->validity = 30;
  return p;
}

/// The measurement of p at (u, v) in frame f, with its bearing.
inline Measurement measurementOf(const Camera& camera, Frame* f, Mappoint* p, float u, float v) {
  float bx = 0, by = 0, bz = 0;
  camera.unproject(bx, by, bz, u, v);
  return Measurement(u, v, bx, by, bz, f->getStandardLayerCount(), p, f);
}

/// A pool keyframe of the render at `pose` with true points on its grid
/// corners (state 3, measured, related), added to the map with its corners.
/// `maxPoints` caps the points (0: no cap); corners within `border` pixels
/// of the image edge are left out. Null when the pool is empty.
/// `K` are the render's intrinsics (nominal ones of the 320 x 240 views by
/// default); corners are taken on the standard layer, every `every`-th of
/// them (1: all).
inline Keyframe* addTrueKeyframe(vxMap& map, const Camera& camera, const RoomFrame& render, const ScenePose& pose,
                                 int frameId, int maxPoints = 0, int border = 0,
                                 const PinholeIntrinsics& K = viewOptions().resolvedIntrinsics(), int every = 1) {
  Keyframe* k = MemoryPool::getInstance()->allocateKeyframe();
  if (k == nullptr) return nullptr;
  fillView(*k, render, pose, frameId);
  const WorldOfPixel world = worldFromDepth(render.depth, K, pose);
  const int level = k->getStandardLayerCount();
  KeypointGridExtractor extractor;
  const int w = k->getStandardLayer()->getWidth(), h = k->getStandardLayer()->getHeight();
  extractor.setGrid((h + 15) / 16, (w + 15) / 16);
  std::vector<Keypoint*> corners;
  extractor.extractByGridStrategy(k, corners, false);
  int made = 0, index = 0;
  for (const Keypoint* c : corners) {
    if (maxPoints > 0 && made >= maxPoints) break;
    if (every > 1 && index++ % every != 0) continue;
    if (c->x < border || c->y < border || c->x >= w - border || c->y >= h - border) continue;
    Eigen::Vector3d X;
    if (!world(basePixel(c->x, level), basePixel(c->y, level), &X)) continue;
    Mappoint* p = makePoint(camera, k, X.cast<float>(), float(c->x), float(c->y), 3);
    if (p == nullptr) break;
    map.addMappoint(p);
    k->addMeasurement(p, measurementOf(camera, k, p, float(c->x), float(c->y)));
    map.relate(p, k);
    ++made;
  }
  k->setCorners();
  k->setForwardSearch(true);
  map.addFrame(k);
  return k;
}

/// Gives the frame a measurement of every map point it sees at its true
/// pose (in front, 8 pixels inside), as the bootstrap leaves its frame.
inline void measureVisiblePoints(vxMap& map, const Camera& camera, Frame& frame, const ScenePose& pose) {
  Camera c;
  c.setParameter(&camera);
  c.setPose(toSE3(pose));
  for (Mappoint* p : map.getMappoints()) {
    const Eigen::Vector3f X = c.getPose() * p->position;
    if (X.z() <= 0.01f) continue;
    float u = 0, v = 0;
    c.project(u, v, p->position);
    if (!c.isInImage(u, v, 8)) continue;
    frame.addMeasurement(p, measurementOf(camera, &frame, p, u, v));
  }
}

/// Fills a tracked frame from a render: pyramid, id and sample; the pose
/// stays the identity for the tracker to set.
inline void fillTracked(Frame& frame, const cv::Mat& gray, int id, const MotionSample& sample) {
  frame.reset();
  fillFrame(frame, gray);
  frame.setFrameId(id);
  frame.setSensorData(sample.data());
}

/// Rotation angle (degrees) and centre distance of a float pose from the truth.
inline PoseError errorOf(const SE3& estimate, const ScenePose& truth) {
  return poseError(toScenePose(estimate), truth);
}

}  // namespace orvexAR::test
