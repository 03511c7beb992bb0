/*
 * Follows a planar point set from a homography to a frame and back. The points carry the state
 * between the calls: projection fills their search data, a search run by the caller marks some as
 * found, and the refinement reads those marks. Points are borrowed, so nothing here allocates or
 * frees them.
 */
#include "features/patch/PlaneSearch.h"

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/Homography.h"
#include "foundation/optim/Optimizer.h"

namespace orvexAR {

std::vector<Mappoint*> projectPlanePoints(Homography& homography, const Camera& camera, Frame* frame,
                                          std::vector<Mappoint*>& all) {
  float fx = 0.0f, fy = 0.0f, cx = 0.0f, cy = 0.0f;
  camera.getParameter(fx, fy, cx, cy);
  homography.setParameter(camera.getWidth(), camera.getHeight(), fx, fy, cx, cy);
  homography.projectAndCalculateWarp(frame, all);
  std::vector<Mappoint*> visible;
  for (Mappoint* p : all) {
    if (p != nullptr && p->searchable) visible.push_back(p);
  }
  return visible;
}

void searchOneLevelCoarser(Frame* frame, std::vector<Mappoint*>& list) {
  const int frameLayers = frame->getLayerCount();
  for (Mappoint* p : list) {
    const Frame* source = p->sourceFrame;
    if (source == nullptr) continue;
    // Both levels move together or not at all, which keeps their difference. With 4 frame layers,
    // a point at search level 3 stays put because 3 + 1 < 4 fails.
    if (p->sourceLevel < source->getLayerCount() - 1 && p->searchLevel + 1 < frameLayers) {
      ++p->sourceLevel;
      ++p->searchLevel;
      p->projection *= 0.5f;
    }
  }
}

int refineHomography(Homography& homography, Frame* frame, std::vector<Mappoint*>& list,
                     int iterations) {
  int inliers = 0;
  for (int i = 0; i < iterations; ++i) {
    for (Mappoint* p : list) {
      // Points not found keep their old projection and Jacobian but stay in the list handed to the
      // solver.
      if (!p->found) continue;
      const float scale = frame->getScale(p->searchLevel);
      homography.project(scale, p);
      homography.calculateJacobian(scale, p);
    }
    float error = 0.0f;
    // With 10 iterations, steps 0 to 5 pass 0 and steps 6 to 9 pass 1.0.
    const float threshold = i < HOMOGRAPHY_AUTOMATIC_STEPS ? 0.0f : HOMOGRAPHY_LATE_THRESHOLD;
    homography.updateModel(Optimizer::solveHomography(inliers, error, list, i, threshold));
  }
  return inliers;
}

}  // namespace orvexAR
