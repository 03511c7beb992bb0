/*
 * Keeps the observations of a world point, selects one of them by viewing direction, and refines
 * the position by least squares. Both view queries take each observation's frame centre and
 * compare its direction, seen from the point, with that of the given camera. The refinement walks
 * the same list but uses full frame poses, and writes only the position. Null entries are skipped
 * wherever the list is walked.
 */
#include "Tracker/UnifiedTracker/kvPoint.h"

#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMea.h"

#include <Eigen/Cholesky>

#include <cmath>
#include <limits>

namespace orvexAR {

namespace {

// A step whose largest component is at most this ends the refinement.
constexpr double kConvergedStep = 1e-10;

// Agreement of the point's viewing directions towards a and b; NaN when
// either centre is NaN.
double agreement(const Eigen::Vector3d& position, const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  // Both vectors start at the point, so the result is the cosine of the angle between the views: 1
  // for the same direction, 0.5 at 60 degrees, negative beyond 90.
  return (a - position).normalized().dot((b - position).normalized());
}

// Centre of an observation's frame; false without a frame or with a broken
// pose.
bool observationCentre(const kvMea* m, Eigen::Vector3d& centre) {
  return m != nullptr && m->frame != nullptr && m->frame->pos(centre);
}

}  // namespace

std::atomic<int32_t> kvPoint::point_counter_{0};

kvPoint::kvPoint() : id(point_counter_.fetch_add(1)) {}

kvPoint::kvPoint(const Eigen::Vector3d& p) : id(point_counter_.fetch_add(1)), position(p) {}

kvPoint::kvPoint(const Eigen::Vector3d& p, kvMea* first)
    : id(point_counter_.fetch_add(1)), position(p), observations{first}, observationCount(1) {}

void kvPoint::addFrameRef(kvMea* m) {
  observations.push_front(m);
  ++observationCount;
}

kvMea* kvPoint::findFrameRef(const kvFrame* frame) const {
  for (kvMea* m : observations) {
    if (m != nullptr && m->frame == frame) return m;
  }
  return nullptr;
}

bool kvPoint::deleteFrameRef(const kvFrame* frame) {
  for (auto it = observations.begin(); it != observations.end(); ++it) {
    if (*it != nullptr && (*it)->frame == frame) {
      // Erasing invalidates the iterator, so the walk has to end here; a second observation from
      // the same frame would stay listed.
      observations.erase(it);
      return true;
    }
  }
  return false;
}

bool kvPoint::getCloseViewObs(const Eigen::Vector3d& cameraCentre, kvMea*& obs) const {
  obs = nullptr;
  double best = -std::numeric_limits<double>::infinity();
  for (kvMea* m : observations) {
    Eigen::Vector3d centre;
    if (!observationCentre(m, centre)) continue;
    const double a = agreement(position, cameraCentre, centre);
    if (a > best) {  // NaN never wins; ties keep the earlier one
      best = a;
      obs = m;
    }
  }
  // A false result can still leave obs set: with a best agreement of 0.3 it points to that
  // observation, so callers must test the return value, not the pointer.
  return obs != nullptr && best >= VIEW_AGREEMENT;
}

bool kvPoint::getOldestViewObs(const Eigen::Vector3d& cameraCentre, kvMea*& obs) const {
  kvMea* oldest = nullptr;
  int oldestId = 0;
  for (kvMea* m : observations) {
    Eigen::Vector3d centre;
    if (!observationCentre(m, centre)) continue;
    // The negated comparison also rejects a NaN agreement, which a plain <= test would let
    // through.
    if (!(agreement(position, cameraCentre, centre) > VIEW_AGREEMENT)) continue;
    const int frameId = m->frame->getFrameId();
    if (oldest == nullptr || frameId < oldestId) {
      oldest = m;
      oldestId = frameId;
    }
  }
  if (oldest == nullptr) return false;
  obs = oldest;
  return true;
}

void kvPoint::optimize(unsigned long n) {
  if (n == 0) return;
  Eigen::Vector3d fallback = position;
  double previousError = 0.0;
  for (unsigned long i = 0; i < n; ++i) {
    Eigen::Matrix3d A = Eigen::Matrix3d::Zero();
    Eigen::Vector3d b = Eigen::Vector3d::Zero();
    double error = 0.0;
    for (const kvMea* m : observations) {
      if (m == nullptr || m->frame == nullptr) continue;
      SE3d camFromWorld;
      if (!m->frame->getPose(camFromWorld)) continue;  // broken pose: no observation
      const Eigen::Matrix3d R = camFromWorld.rotationMatrix();
      const Eigen::Vector3d p = R * position + camFromWorld.translation();
      const Eigen::Vector2d e = DistortedCamera::project2d(m->f()) - DistortedCamera::project2d(p);
      const double zInv = 1.0 / p.z();
      Eigen::Matrix<double, 2, 3> dProj;
      dProj << zInv, 0.0, -p.x() * zInv * zInv, 0.0, zInv, -p.y() * zInv * zInv;
      // The minus sign follows from the residual being observed minus projected: moving the point
      // changes only the projected part.
      const Eigen::Matrix<double, 2, 3> J = -dProj * R;
      A.noalias() += J.transpose() * J;
      b.noalias() -= J.transpose() * e;
      error += e.squaredNorm();
    }
    const Eigen::Vector3d dp = A.ldlt().solve(b);
    // The error belongs to the current position, so a rise blames the previous step. With sums 4.0
    // and then 5.0, the position returns to where the first iteration started. In the first
    // iteration fallback equals position, so a NaN step moves nothing.
    if ((i > 0 && error > previousError) || std::isnan(dp[0])) {
      position = fallback;
      return;
    }
    fallback = position;
    position += dp;
    if (dp.cwiseAbs().maxCoeff() <= kConvergedStep) return;
    previousError = error;
  }
}

}  // namespace orvexAR
