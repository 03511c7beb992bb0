#pragma once
// The SLAM mapper's two-view start on rendered room views: a first view,
// then views along a sideways step, each given the true plane homography
// and the points on the dominant plane as the tracker's inliers, until one
// completes the start.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/Homography.h"
#include "slam/VSMapper.h"
#include "slam/vxMap.h"
#include "tests/slam/MapperScene.h"

namespace orvexAR::test {

struct StartCase {
  const char* name;
  Eigen::Vector3d eye;
  Eigen::Vector3d target;
  double planeHeight;  ///< the dominant plane z = height
  Eigen::Vector3d step;
  double roll;         ///< radians about the viewing axis
};

inline const StartCase START_CASES[] = {
    {"table", room::tableCentre() + Eigen::Vector3d(0.25, 0.0, 0.55), room::tableCentre(), room::TABLE_HEIGHT,
     Eigen::Vector3d(0.0, 0.16, 0.0), 0.0},
    {"floor", Eigen::Vector3d(-1.4, 1.0, 0.8), Eigen::Vector3d(-1.6, 1.0, 0.0), 0.0, Eigen::Vector3d(0.0, 0.2, 0.0),
     0.0},
    {"table rolled", room::tableCentre() + Eigen::Vector3d(0.25, 0.0, 0.55), room::tableCentre(), room::TABLE_HEIGHT,
     Eigen::Vector3d(0.0, 0.16, 0.0), 30.0 * M_PI / 180.0},
};

/// Frames of one start: the first view and the views along the step.
struct StartViews {
  static constexpr int STEPS = 4;
  Frame first;
  Frame views[STEPS + 1];
};

/// Plane-induced homography from the first view's unit plane into the
/// second camera frame, for the plane z = height.
inline Eigen::Matrix3f planeHomography(const ScenePose& first, const ScenePose& second, double height) {
  const Eigen::Matrix3d R21 = second.R * first.R.transpose();
  const Eigen::Vector3d t21 = second.t - R21 * first.t;
  const Eigen::Vector3d n1 = first.R * Eigen::Vector3d::UnitZ();
  const double d1 = height + n1.dot(first.t);
  return (R21 + t21 * n1.transpose() / d1).cast<float>();
}

/// Runs the start; the frame that completed it, or null.
inline Frame* runTwoViewStart(VSMapper& mapper, vxMap& map, Camera& camera, const StartCase& c, StartViews& views,
                              ScenePose& firstPose, ScenePose& secondPose) {
  const RoomScene& scene = roomScene();
  firstPose = lookAtZUp(c.eye, c.target, c.roll);
  const RoomFrame r1 = scene.render(firstPose, viewOptions());
  views.first.reset();
  fillView(views.first, r1, firstPose, 1);
  views.first.setPose(SE3());
  if (!mapper.processFirstKeyframe(&views.first)) return nullptr;

  Homography homography;
  float fx = 0, fy = 0, cx = 0, cy = 0;
  camera.getParameter(fx, fy, cx, cy);
  homography.setParameter(VIEW_WIDTH, VIEW_HEIGHT, fx, fy, cx, cy);
  for (int k = 1; k <= StartViews::STEPS; ++k) {
    secondPose = lookAtZUp(c.eye + c.step * (static_cast<double>(k) / StartViews::STEPS), c.target, c.roll);
    Frame& frame = views.views[k];
    frame.reset();
    fillView(frame, scene.render(secondPose, viewOptions()), secondPose, 1 + k);
    frame.setPose(SE3());
    homography.getModel() = planeHomography(firstPose, secondPose, c.planeHeight);
    for (Mappoint* p : map.getMappoints()) {
      const int u = static_cast<int>(p->sourcePixel.x());
      const int v = static_cast<int>(p->sourcePixel.y());
      const float depth = r1.depth.at<float>(v, u);
      const Eigen::Vector3d ray(p->sourceUnitPlane.x(), p->sourceUnitPlane.y(), 1.0);
      const Eigen::Vector3d world = firstPose.R.transpose() * (static_cast<double>(depth) * ray - firstPose.t);
      p->reset();
      p->inlier = std::isfinite(depth) && std::fabs(world.z() - c.planeHeight) < 1e-3;
    }
    if (mapper.processSecondKeyframe(&frame, &homography, false)) return &frame;
  }
  return nullptr;
}

}  // namespace orvexAR::test
