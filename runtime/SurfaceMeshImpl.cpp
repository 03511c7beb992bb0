/*
 * Turns the newest keyframe's measurements into an indexed triangle mesh. An update thins the
 * usable map points, pairs each one's found position with its world position, and has the
 * triangulator fill the owned buffers and both counts.
 */
#include "runtime/SurfaceMeshImpl.h"

#include <mutex>

#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "runtime/TrackedInfo.h"
#include "slam/vxMap.h"

namespace orvexAR {

SurfaceMeshImpl::SurfaceMeshImpl()
    : vertexBuffer_(new float[3 * MAX_VERTICES]), indexBuffer_(new uint16_t[MAX_INDICES]) {}

SurfaceMeshImpl::~SurfaceMeshImpl() = default;

void SurfaceMeshImpl::update(const std::vector<Frame*>& keyframes) {
  const int count = static_cast<int>(keyframes.size());
  // Only a changed count triggers a rebuild; clearSurfaceMesh sets the stored count to 0, so the
  // next non-empty list rebuilds.
  if (count == 0 || count == lastKeyframeCount_) return;
  lastKeyframeCount_ = count;
  points2d_.clear();
  points3d_.clear();

  const Frame* last = keyframes.back();
  if (last != nullptr) {
    bool take = true;  // the first, third, fifth ... qualifying point
    for (const auto& entry : last->getMeasurements()) {
      const Mappoint* p = entry.first;
      if (p == nullptr || p->pointLevel < MIN_POINT_LEVEL || p->validity < 0) continue;
      if (take) {
        points2d_.push_back(Point2f{p->foundPosition.x(), p->foundPosition.y()});
        points3d_.push_back(Point3f{p->position.x(), p->position.y(), p->position.z()});
        if (static_cast<int>(points3d_.size()) == MAX_VERTICES) break;  // the vertex buffer is full
      }
      // Flips for qualifying points only, so rejected ones do not disturb the alternation: of
      // seven qualifying points, 1, 3, 5 and 7 are kept.
      take = !take;
    }
  }

  triangulator_.clear();
  // The lists were filled in pairs, so one index means the same point in both.
  triangulator_.setVertices(points2d_, points3d_);
  triangulator_.getSurfaceMesh(vertexBuffer_.get(), indexBuffer_.get(), vertexCount_, indexCount_);
}

void SurfaceMeshImpl::update(vxMap& map) {
  std::lock_guard<std::mutex> guard(map.getMapLock());
  const std::vector<Frame*> keyframes = map.getFrames();
  update(keyframes);
}

void SurfaceMeshImpl::clearSurfaceMesh() {
  vertexCount_ = 0;
  indexCount_ = 0;
  lastKeyframeCount_ = 0;
  points2d_.clear();
  points3d_.clear();
}

float SurfaceMeshImpl::getInitializingProgress() {
  return TrackedInfo::getInstance().getInitializingProgress();
}

}  // namespace orvexAR
