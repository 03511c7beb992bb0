/*
 * Turns lists of keyframes and map points into an indexed problem that a solver can work on
 * without touching the map. setData begins with clear, gives each accepted keyframe and point a
 * position, links them through the keyframes' measurements, and last fills the point-by-camera
 * table with pointers into the observation list. Observations name their two ends by position, so
 * the point and camera vectors must keep their order while observations exist.
 */
#include "slam/records/Bundle.h"

#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"

namespace orvexAR {

void Bundle::setParameter(float fx_, float fy_, float cx_, float cy_) {
  fx = fx_;
  fy = fy_;
  cx = cx_;
  cy = cy_;
}

void Bundle::clear() {
  keyframes.clear();
  mappoints.clear();
  pointIndex.clear();
  keyframeIndex.clear();
  points.clear();
  cameras.clear();
  measurements.clear();
  measurementTable.clear();
  freeCameraCount = 0;
  accepted = false;
  resultPending.store(false, std::memory_order_release);
}

bool Bundle::setData(const std::vector<Keyframe*>& keyframeList,
                     const std::vector<Mappoint*>& pointList) {
  clear();
  for (Keyframe* keyframe : keyframeList) {
    if (keyframe == nullptr) return false;
    keyframeIndex[keyframe] = static_cast<int32_t>(keyframes.size());
    keyframes.push_back(keyframe);
    BundleCamera camera;
    camera.pose = keyframe->getPose();
    camera.fixed = keyframe->isFixed();
    if (camera.fixed) {
      camera.systemIndex = -1;
    } else {
      // Fixed cameras take no columns in the system: for free, fixed, free the indices are 0, -1,
      // 6 and the count ends at 2.
      camera.systemIndex = 6 * freeCameraCount;
      ++freeCameraCount;
    }
    cameras.push_back(camera);
  }
  for (Mappoint* point : pointList) {
    if (point == nullptr) return false;
    // A point skipped here gets no index, so its measurements drop out at the lookup below.
    if (!point->initialised) continue;
    pointIndex[point] = static_cast<int32_t>(mappoints.size());
    mappoints.push_back(point);
    BundlePoint bundlePoint;
    bundlePoint.position = point->position;
    points.push_back(bundlePoint);
  }
  // Observations are matched through the references stored inside each
  // measurement, not through the map key or the keyframe being walked.
  std::map<const Frame*, int32_t> cameraOfFrame;
  for (const auto& entry : keyframeIndex) cameraOfFrame[entry.first] = entry.second;
  for (Keyframe* keyframe : keyframes) {
    for (const auto& entry : keyframe->getMeasurements()) {
      const Measurement& measurement = entry.second;
      const auto point = pointIndex.find(measurement.mappoint);
      if (point == pointIndex.end()) continue;
      const auto camera = cameraOfFrame.find(measurement.frame);
      if (camera == cameraOfFrame.end()) continue;
      measurements.emplace_back(point->second, camera->second, measurement.u, measurement.v);
      points[static_cast<size_t>(point->second)].observationCount += 1;
    }
  }
  measurementTable.assign(points.size(), std::vector<BundleMea*>(cameras.size(), nullptr));
  for (BundleMea& mea : measurements) {
    // If two measurements link the same pair, both stay in the list and the table keeps the later
    // one.
    measurementTable[static_cast<size_t>(mea.pointIndex)][static_cast<size_t>(mea.cameraIndex)] =
        &mea;
  }
  return true;
}

}  // namespace orvexAR
