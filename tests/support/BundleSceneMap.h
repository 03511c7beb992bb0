#pragma once
// Scene maps for the bundle adjustment tests and benchmark: the keyframes, points and
// measurements of a SyntheticScene (one keyframe per camera, one point per
// scene point, one measurement per observation), and byte-exact snapshots
// of poses and positions.

#include "Tracker/UnifiedTracker/kvKeyframe.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "tests/support/SyntheticScene.h"

#include <Eigen/Geometry>

#include <cstring>
#include <memory>
#include <vector>

namespace orvexAR::test {

/// A map of the scene seen from the given poses with the given point
/// positions (the scene's own when empty), each observation at `level`.
struct SceneMap {
  std::unique_ptr<kvMap> map = std::make_unique<kvMap>();
  std::vector<kvFrame*> frames;               ///< per camera
  std::vector<kvPoint*> points;               ///< per scene point
  std::vector<kvMea*> measurements;           ///< per observation

  SceneMap(const SyntheticScene& scene, const std::vector<ScenePose>& cameras,
           const std::vector<Eigen::Vector3d>& positions, int level = 0) {
    for (const ScenePose& pose : cameras) {
      kvKeyframe* f = new kvKeyframe();
      f->camera.setParameter(scene.width, scene.height, float(scene.K.fx), float(scene.K.fy), float(scene.K.cx),
                             float(scene.K.cy), nullptr);
      Eigen::Quaterniond q(pose.R);
      q.normalize();
      f->quaternion = q;
      f->translation = pose.t;
      map->addFrame(f);
      frames.push_back(f);
    }
    for (const Eigen::Vector3d& X : positions) {
      kvPoint* p = map->createMappoint();
      p->position = X;
      map->addMappoint(p);
      points.push_back(p);
    }
    for (const SceneObservation& o : scene.observations) {
      kvMea* m = new kvMea();
      kvFrame* f = frames[size_t(o.camera)];
      m->frame = f;
      m->point = points[size_t(o.point)];
      m->u = o.pixel.x();
      m->v = o.pixel.y();
      m->level = level;
      m->f() = f->camera.cam2world(o.pixel);
      f->addFeature(m);
      m->point->addFrameRef(m);
      measurements.push_back(m);
    }
  }
  SceneMap(const SyntheticScene& scene, int level = 0) : SceneMap(scene, scene.cameras, scene.points, level) {}
};

/// The bytes of every pose (quaternion, translation) and point position.
inline std::vector<unsigned char> stateBytes(const SceneMap& m) {
  std::vector<unsigned char> out;
  auto put = [&out](const double* p, size_t n) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    out.insert(out.end(), b, b + n * sizeof(double));
  };
  for (const kvFrame* f : m.frames) {
    put(f->quaternion.coeffs().data(), 4);
    put(f->translation.data(), 3);
  }
  for (const kvPoint* p : m.points) put(p->position.data(), 3);
  return out;
}

/// The bytes of one frame's stored pose.
inline std::vector<unsigned char> poseBytes(const kvFrame& f) {
  std::vector<unsigned char> out(7 * sizeof(double));
  std::memcpy(out.data(), f.quaternion.coeffs().data(), 4 * sizeof(double));
  std::memcpy(out.data() + 4 * sizeof(double), f.translation.data(), 3 * sizeof(double));
  return out;
}

}  // namespace orvexAR::test
