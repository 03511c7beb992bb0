// The SLAM mapper's two-view start and ground plane (tracking thread).

#include <Eigen/Cholesky>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>

#include "features/extract/KeypointGridExtractor.h"
#include "features/patch/PatchTracker.h"
#include "features/records/Keypoint.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/Homography.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/geometry/Plane.h"
#include "foundation/image/GrayImage.h"
#include "foundation/optim/Optimizer.h"
#include "runtime/Statistics.h"
#include "slam/MemoryPool.h"
#include "slam/VSMapper.h"
#include "slam/VSTracker.h"
#include "slam/records/Bundle.h"
#include "slam/vxMap.h"

namespace orvexAR {

namespace {

using Global = Configuration::Global;

// Any negative validity fails the `validity >= 0` tests in filterPointsOnPlane and in
// VSTracker::setReasonableInitialPose, so a point given this value drops out of both.
constexpr int32_t REMOVED = -9999;
/// Condition ratio of a plane-and-motion estimate whose weakest pivot is at
/// or below SMALLEST_PIVOT.
constexpr double DEGENERATE_RATIO = 1e7;
// The weakest pivot is the divisor of the condition ratio, so it has to exceed this bound before
// the division is done.
constexpr double SMALLEST_PIVOT = 1e-4;
/// Plane RANSAC: draws, and the members a ground plane and a further plane
/// need (more than these), and the further planes' distance threshold.
constexpr int PLANE_DRAWS = 30;
// The comparison in fitPlane is strict, so a ground plane needs at least 61 members and a further
// plane at least 26.
constexpr int GROUND_MIN_MEMBERS = 60;
constexpr int FURTHER_MIN_MEMBERS = 25;
// This is a fixed distance in map units, whereas the ground plane's threshold follows the median
// depth of the start.
constexpr float FURTHER_THRESHOLD = 0.03f;
/// Lengths below this are taken as zero (plane frame axes, scale).
constexpr float TINY_LENGTH = 1e-6f;

/// Cells of `size` pixels covering `extent` pixels.
int cellCount(int extent, int size) {
  // The division truncates, and a remainder adds one partly filled cell so that the border is
  // covered. With 40-pixel cells, 480 pixels give 12 cells, while 500 pixels give 12 and then 13,
  // because 12 * 40 is not 500.
  int n = static_cast<int>(static_cast<float>(extent) / static_cast<float>(size));
  if (n * size != extent) ++n;
  return n;
}

/// The pool keyframe `keyframe` filled with a copy of the frame.
bool copyIntoKeyframe(const Frame* frame, Keyframe* keyframe) {
  const GrayImage* base = frame->getBaseLayer();
  // The test comes before allocate(), which takes its size from the base layer. On false the
  // keyframe is unfilled and still belongs to the caller, who must return it to the pool.
  if (base == nullptr) return false;
  keyframe->allocate(base->getWidth(), base->getHeight());
  frame->copyTo(keyframe, true);
  return true;
}

/// Members of the plane among the candidates.
void collectMembers(Plane& plane, const std::vector<Mappoint*>& candidates, float threshold) {
  // Clearing first lets fitPlane call this again on the same plane after a refit. The members are
  // then drawn afresh from all candidates, so points can join as well as leave.
  plane.memberPoints.clear();
  for (Mappoint* p : candidates) {
    if (plane.isOnPlane(p->position.x(), p->position.y(), p->position.z(), threshold)) plane.memberPoints.insert(p);
  }
}

void setCoefficients(Plane& plane, const Eigen::Vector4f& q) {
  plane.a = q(0);
  plane.b = q(1);
  plane.c = q(2);
  plane.d = q(3);
  // setDenom() comes after the coefficients are written, so that it works from the new ones.
  // fitPlane tests invNorm right after this call.
  plane.setDenom();
}

}  // namespace

// ---- first keyframe ----------------------------------------------------------

bool VSMapper::processFirstKeyframe(Frame* frame) {
  if (m_map == nullptr || m_camera == nullptr || frame == nullptr || !m_gridExtractor) return false;
  // The old map goes before the new start is known to succeed, so each later return of false
  // leaves an empty map. processSecondKeyframe refuses an empty map.
  m_map->clear();
  GrayImage* standard = frame->getStandardLayer();
  if (standard == nullptr) return false;
  m_gridExtractor->setGrid(cellCount(standard->getHeight(), Global::global_cell_height),
                           cellCount(standard->getWidth(), Global::global_cell_width));
  std::vector<Keypoint*> keypoints;
  m_gridExtractor->extractByGridStrategy(frame, keypoints, false);
  // A count equal to the threshold fails too. The test stands before the pool is touched, so
  // nothing has to be given back here.
  if (static_cast<int>(keypoints.size()) <= Global::global_featureless_threshold) return false;

  std::shared_ptr<MemoryPool> pool = MemoryPool::getInstance();
  Keyframe* keyframe = pool->allocateKeyframe();
  if (keyframe == nullptr) return false;
  if (!copyIntoKeyframe(frame, keyframe)) {
    pool->releaseKeyframe(keyframe);
    return false;
  }
  // The first keyframe is the fixed reference of the map: the points below get their positions
  // straight from its unprojected pixels, with no pose applied.
  keyframe->setPose(SE3());
  keyframe->setFixed(true);
  // The id must be set before the loop, which copies it into each point's birthFrameId.
  keyframe->setFrameId(frame->getFrameId());

  for (const Keypoint* k : keypoints) {
    Mappoint* p = pool->allocateMappoint();
    if (p == nullptr) {
      // Out of points: the start fails and what it took goes back.
      m_map->clear();
      // The keyframe joins the map only after the loop, so m_map->clear() cannot reach it and it
      // is released by hand. The points made so far are already in the map and go with it.
      pool->releaseKeyframe(keyframe);
      return false;
    }
    const float u = static_cast<float>(k->x);
    const float v = static_cast<float>(k->y);
    float x = 0, y = 0;
    // The reset comes before the fields are filled; placed later, it could undo them.
    p->reset();
    // unproject() writes its first two arguments, and x and y are reused for three calls, so each
    // result has to be stored before the next call.
    m_camera->unproject(x, y, u, v);
    p->sourceUnitPlane = Eigen::Vector2f(x, y);
    p->sourcePixel = Eigen::Vector2f(u, v);
    p->sourceDepth = 1.0f;
    p->sourceFrame = keyframe;
    p->optimised = false;
    p->initialised = false;
    p->lastUpdateFrameId = 0;
    p->planeId = 0;
    // Depth 1 is a placeholder that puts the point on the unit plane. The point counts as
    // reconstructed only once `initialised` is raised, which the second keyframe brings about.
    p->position = Eigen::Vector3f(x, y, 1.0f);
    // The pixels one to the right and one below are unprojected as well, which records what a
    // one-pixel step means at this place in the image. For pixel (100, 50) these are (101, 50) and
    // (100, 51).
    m_camera->unproject(x, y, u + 1.0f, v);
    p->rightUnitPlane = Eigen::Vector2f(x, y);
    p->rightPoint = Eigen::Vector3f(x, y, 1.0f);
    m_camera->unproject(x, y, u, v + 1.0f);
    p->downUnitPlane = Eigen::Vector2f(x, y);
    p->downPoint = Eigen::Vector3f(x, y, 1.0f);
    p->sourceKeyframeId = keyframe->getKeyframeId();
    p->birthFrameId = keyframe->getFrameId();
    m_map->addMappoint(p);
  }
  m_map->addFrame(keyframe);
  return true;
}

// ---- second keyframe ---------------------------------------------------------

void VSMapper::clearReconstructed(const std::vector<Mappoint*>& points) {
  // Only the flag is lowered; other values the attempt wrote stay in the points. Each refusal
  // after reconstruct() comes through here, so that the next frame's attempt does not take these
  // points as having a depth.
  for (Mappoint* p : points) p->initialised = false;
}

// Tries to turn the tracked homography into a two-view map. VSTracker::reconstructing calls it on
// each frame whose plane was tracked, until it returns true, so a refusal must leave the first
// keyframe and its points ready for another attempt. The unnamed last argument is ignored.
bool VSMapper::processSecondKeyframe(Frame* frame, Homography* homography, bool) {
  if (m_map == nullptr || m_camera == nullptr || frame == nullptr || homography == nullptr || m_map->empty()) {
    return false;
  }
  Statistics::StartTimer(Statistics::MAPPING_SECOND);
  // The progress value drops to zero first, so an attempt that ends at the decomposition does not
  // leave the previous frame's percentage standing.
  setFlyable(0.0f);
  const std::vector<Mappoint*> all = m_map->getMappoints();
  std::vector<Mappoint*> tracked;
  for (Mappoint* p : all) {
    if (p->inlier) tracked.push_back(p);
  }

  Statistics::StartTimer(Statistics::MAPPING_SECOND_DECOMPOSITION);
  SE3 pose;
  // This first decomposition uses the points the tracker marked as inliers and ends the attempt
  // before the wider search if it fails. The pose is filled again below, from the refined
  // homography.
  const bool decomposed = homography->decompose(pose, tracked);
  Statistics::StopTimer(Statistics::MAPPING_SECOND_DECOMPOSITION);
  if (!decomposed) {
    Statistics::StopTimer(Statistics::MAPPING_SECOND);
    return false;
  }

  Statistics::StartTimer(Statistics::MAPPING_SECOND_MATCHING);
  // The call gets its own copy of the list, so `all` stays complete whatever happens to that copy.
  // The outcome is read back through the `searchable` flag of the shared points.
  std::vector<Mappoint*> searched = all;
  homography->projectAndCalculateWarp(frame, searched);
  std::vector<Mappoint*> visible;
  for (Mappoint* p : all) {
    if (p->searchable) visible.push_back(p);
  }
  PatchTracker::searchMappoints(frame, visible, 3, 5, false);
  int inlierCount = 0;
  float error = 0.0f;
  // Ten rounds of reweighted refinement. Each one projects the points and takes their Jacobians
  // under the current model, solves for a correction and applies it; the next round depends on
  // that update. The solver's last argument is 0 for rounds 0 to 5 and 1 for rounds 6 to 9.
  for (int i = 0; i < 10; ++i) {
    for (Mappoint* p : visible) {
      if (p->refined) {
        const float scale = frame->getScale(p->searchLevel);
        homography->project(scale, p);
        homography->calculateJacobian(scale, p);
      } else {
        // A point without a refined position has nothing to compare its projection with, so it is
        // marked as not found before the solve.
        p->found = false;
      }
    }
    const Eigen::Matrix3f M = Optimizer::solveHomography(inlierCount, error, visible, i, i <= 5 ? 0.0f : 1.0f);
    homography->updateModel(M);
  }
  std::vector<Mappoint*> good;
  for (Mappoint* p : visible) {
    if (p->inlier) good.push_back(p);
  }
  homography->decompose(pose, good);
  reconstruct(pose, good);
  Statistics::StopTimer(Statistics::MAPPING_SECOND_MATCHING);

  Statistics::StartTimer(Statistics::MAPPING_SECOND_JACOBIAN);
  // calculateFlyablePercentage reads the points' Jacobians, so this step has to come before it.
  const bool jacobian = homography->calculateJacobianWrtRTandPlane(good);
  Statistics::StopTimer(Statistics::MAPPING_SECOND_JACOBIAN);
  if (!jacobian) {
    Statistics::StopTimer(Statistics::MAPPING_SECOND);
    clearReconstructed(good);
    return false;
  }

  const float pct = calculateFlyablePercentage(good);
  // The percentage is published before the test, so a refused attempt still shows how close it
  // came.
  setFlyable(pct);
  if (pct < FLYABLE_READY) {
    Statistics::StopTimer(Statistics::MAPPING_SECOND);
    clearReconstructed(good);
    return false;
  }

  Statistics::StartTimer(Statistics::MAPPING_SECOND_BA);
  Keyframe* first = static_cast<Keyframe*>(m_map->getFrame(0));
  // The pose here and the measurements in the loop below go into the frame before
  // copyIntoKeyframe, so that the copy can take them over into the second keyframe.
  frame->setPose(pose);
  std::vector<Mappoint*> adjusted;
  const int frameLevel = frame->getStandardLayerCount();
  const int firstLevel = first->getStandardLayerCount();
  for (Mappoint* p : good) {
    // A point needs both a reconstructed position and a refined match in this frame; otherwise it
    // cannot give the adjustment two observations.
    if (!p->initialised || !p->refined) continue;
    adjusted.push_back(p);
    float bx = 0, by = 0, bz = 0;
    m_camera->unproject(bx, by, bz, p->foundPosition.x(), p->foundPosition.y());
    frame->addMeasurement(p, Measurement(p->foundPosition.x(), p->foundPosition.y(), bx, by, bz, frameLevel, p, frame));
    m_camera->unproject(bx, by, bz, p->sourcePixel.x(), p->sourcePixel.y());
    first->getMeasurements()[p] =
        Measurement(p->sourcePixel.x(), p->sourcePixel.y(), bx, by, bz, firstLevel, p, first);
  }

  std::shared_ptr<MemoryPool> pool = MemoryPool::getInstance();
  Keyframe* second = pool->allocateKeyframe();
  bool ok = false;
  float median = 0.0f, minimum = 0.0f;
  if (second != nullptr && copyIntoKeyframe(frame, second)) {
    m_map->addFrame(second);
    std::vector<Keyframe*> keyframes;
    for (Frame* f : m_map->getFrames()) keyframes.push_back(static_cast<Keyframe*>(f));
    // The order of the conditions matters: the depth statistics run only after an accepted
    // adjustment. They also fail when no inlier has a usable depth, and then the start is refused
    // as well.
    ok = adjustBundle(keyframes, adjusted) && m_bundle->accepted &&
         VSTracker::calculateDepthStatistics(median, minimum, m_map->getMappoints());
  }
  Statistics::StopTimer(Statistics::MAPPING_SECOND_BA);

  if (!ok) {
    // Refused: the map keeps its first keyframe only, and no pending result
    // names the keyframe that goes back.
    m_bundle->clear();
    clearReconstructed(good);
    first->getMeasurements().clear();
    if (second != nullptr) {
      std::vector<Frame*>& frames = m_map->getFrames();
      // The second keyframe may have been allocated without ever joining the map, when the copy
      // failed, so only a matching last entry is removed. This happens before the release, so the
      // map never holds a pointer to a returned keyframe.
      if (!frames.empty() && frames.back() == second) frames.pop_back();
      pool->releaseKeyframe(second);
    }
    Statistics::StopTimer(Statistics::MAPPING_SECOND);
    return false;
  }

  first->setCorners();
  second->setCorners();
  // Points that got no depth are retired by level 0 and a negative validity. They remain in the
  // list, and the filters in both trackers' start code test these two fields.
  for (Mappoint* p : all) {
    if (p->initialised) continue;
    p->pointLevel = 0;
    p->validity = REMOVED;
  }
  second->setMeanDepth(median);
  second->setMinDepth(minimum);
  // Two views give no absolute size, so the plane threshold is relative: one percent of the median
  // depth. A median of 2.0 gives 0.02.
  setCoordinate(0.01f * median);
  m_camera->setPose(m_map->getFrame(1)->getPose());
  m_keptFrame = frame;
  // The release store comes after the kept frame is set, so a thread that sees this state through
  // an acquire load sees that frame too.
  m_stepState.store(STEP_IDLE, std::memory_order_release);
  Statistics::StopTimer(Statistics::MAPPING_SECOND);
  addKeyframe(second);
  return true;
}

// ---- conditioning ------------------------------------------------------------

float VSMapper::flyablePercentageOfRatio(double ratio) {
  // Maps the condition ratio to a percentage on a logarithmic scale. Ratios up to 10000 give 100,
  // a ratio of 100000 gives an excess of 1 and so 60, and from about 3.2 million on the excess is
  // capped at 2.5 and the result is 0.
  const double excess = std::min(2.5, std::max(0.0, std::log10(ratio / 10000.0)));
  return static_cast<float>((2.5 - excess) / 2.5 * 100.0);
}

float VSMapper::calculateFlyablePercentage(const std::vector<Mappoint*>& points) {
  Eigen::Matrix<double, 8, 8> H = Eigen::Matrix<double, 8, 8>::Zero();
  for (const Mappoint* p : points) {
    if (p == nullptr || !p->initialised) continue;
    // The cast to double comes before the product, because the ratios of interest reach about 1e7,
    // which is at the limit of float precision.
    const Eigen::Matrix<double, 2, 8> J = p->jacobian.leftCols<8>().cast<double>();
    H.noalias() += J.transpose() * J;
  }
  // Symmetric pivoting takes the largest remaining diagonal first: D comes
  // in pivot order, so D(0) is the strongest and D(7) the weakest direction.
  const Eigen::LDLT<Eigen::Matrix<double, 8, 8>> ldlt(H);
  const Eigen::Matrix<double, 8, 1> D = ldlt.vectorD();
  // With no initialised points H stays zero, the weakest pivot fails the test and the result is 0
  // percent. A pivot that is not a number fails it in the same way.
  const double ratio = D(7) > SMALLEST_PIVOT ? D(0) / D(7) : DEGENERATE_RATIO;
  return flyablePercentageOfRatio(ratio);
}

// ---- planes ------------------------------------------------------------------

bool VSMapper::fitPlane(const std::vector<Mappoint*>& candidates, float threshold, int minMembers, Plane& best) {
  const int n = static_cast<int>(candidates.size());
  // Three distinct points are needed; with fewer the draw could never end.
  if (n < 3) return false;
  // Both bounds of this distribution are inclusive, hence n - 1.
  std::uniform_int_distribution<int> pick(0, n - 1);
  auto homogeneous = [](const Mappoint* p) { return Eigen::Vector4f(p->position.x(), p->position.y(), p->position.z(), 1.0f); };
  for (int iteration = 0; iteration < PLANE_DRAWS; ++iteration) {
    int index[3];
    for (int k = 0; k < 3; ++k) {
      bool repeated = true;
      while (repeated) {
        // An index equal to an earlier one of the same draw is drawn again. Only indices are
        // compared, so three distinct points may still lie on one line.
        index[k] = pick(m_planeEngine);
        repeated = false;
        for (int j = 0; j < k; ++j) repeated = repeated || index[j] == index[k];
      }
    }
    Plane plane;
    setCoefficients(plane, MathUtil::plane(homogeneous(candidates[static_cast<size_t>(index[0])]),
                                           homogeneous(candidates[static_cast<size_t>(index[1])]),
                                           homogeneous(candidates[static_cast<size_t>(index[2])])));
    // A draw with no usable normal, as collinear points can give, is skipped but still uses up one
    // of the draws.
    if (!std::isfinite(plane.invNorm)) continue;
    collectMembers(plane, candidates, threshold);
    const size_t count = plane.memberPoints.size();
    // The caller must pass an empty `best`, since its member count is the bar to beat. On a tie
    // the earlier plane stays.
    if (static_cast<int>(count) > minMembers && count > best.memberPoints.size()) {
      best.a = plane.a;
      best.b = plane.b;
      best.c = plane.c;
      best.d = plane.d;
      best.invNorm = plane.invNorm;
      best.memberPoints = std::move(plane.memberPoints);
      best.planeFrame = plane.planeFrame;
      best.confirmed = plane.confirmed;
    }
  }
  if (best.memberPoints.empty()) return false;

  // Refit on the members; once more only while the refit gains members.
  const size_t reference = best.memberPoints.size();
  // The reference is the count before any refit. From 80 members, a refit reaching 85 allows a
  // second pass, while 80 or fewer ends the loop. The refitted plane is kept even if it lost
  // members, and an empty set never reaches a second fit.
  for (int refit = 0; refit < 2; ++refit) {
    Eigen::MatrixXf P(static_cast<Eigen::Index>(best.memberPoints.size()), 4);
    Eigen::Index row = 0;
    for (const Mappoint* p : best.memberPoints) P.row(row++) = homogeneous(p).transpose();
    setCoefficients(best, MathUtil::plane(P));
    collectMembers(best, candidates, threshold);
    if (best.memberPoints.size() <= reference) break;
  }
  return !best.memberPoints.empty();
}

// Derives scale and convert pose from the ground plane. Each early return leaves both as they
// were; VSTracker::reconstructing then falls back on gravity if the map's pose is still not
// converted.
void VSMapper::setCoordinate(float threshold) {
  if (m_map == nullptr || m_map->empty()) return;
  const std::vector<Mappoint*> candidates = m_map->getMappoints();
  Plane best;
  if (!fitPlane(candidates, threshold, GROUND_MIN_MEMBERS, best)) return;
  // A plane whose frame cannot be placed gives no scale or convert pose.
  if (!placePlaneFrame(&best)) return;
  const SE3 P = m_map->getFrames().back()->getPose() * best.planeFrame;
  // P places the plane frame in the newest camera, so this is the distance from that camera to the
  // plane's origin. A distance of 4 gives the scale 0.25, which makes that distance count as 1.
  const float distance = P.getTranslation().norm();
  // A plane origin at the camera would give the scale 1 / 0.
  if (!(distance >= TINY_LENGTH)) return;
  // The lock is taken after the slow fit and spans both setters, so a reader holding it never sees
  // a new scale with an old convert pose.
  std::lock_guard<std::mutex> planes(m_map->getPlaneLock());
  m_map->setScale(1.0f / distance);
  m_map->setConvertPose(best.planeFrame);
}

void VSMapper::setPlaneCoordinate(Plane* plane) { placePlaneFrame(plane); }

bool VSMapper::placePlaneFrame(Plane* plane) {
  if (plane == nullptr || plane->memberPoints.empty() || m_map == nullptr || m_map->empty() || m_camera == nullptr) {
    return false;
  }
  Eigen::Vector3f m = Eigen::Vector3f::Zero();
  for (const Mappoint* p : plane->memberPoints) m += p->position;
  m /= static_cast<float>(plane->memberPoints.size());

  const Eigen::Vector3f abc(plane->a, plane->b, plane->c);
  const float length = abc.norm();
  // The negated comparison also rejects a length that is not a number; the other length tests here
  // are written the same way.
  if (!(length >= TINY_LENGTH)) return false;
  Eigen::Vector3f n = abc / length;
  const SE3 T = m_map->getFrames().back()->getPose().inverse();
  // The third column of the inverse pose's rotation is the camera's viewing direction in map
  // coordinates. The normal is turned to agree with it, so it points away from the camera.
  const Eigen::Vector3f viewing = T.getRotation().getMatrix().col(2);
  if (n.dot(viewing) < 0.0f) n = -n;

  // The camera's x axis, projected onto the plane along its unit normal.
  const Eigen::Vector3f p = m + m_camera->getPose().getRotation().getMatrix().transpose().col(0);
  // This is a signed distance, so it must go with the unflipped coefficients and not with n. For
  // the plane (0, 0, 2, -4) and p = (1, 0, 3), the length is 2 and s is 1, and the projected point
  // is (1, 0, 2).
  const float s = (plane->a * p.x() + plane->b * p.y() + plane->c * p.z() + plane->d) / length;
  const Eigen::Vector3f projected = p - s * abc / length;
  const Eigen::Vector3f dx = projected - m;
  // A camera x axis along the normal projects to almost nothing and gives no direction for the
  // plane's x axis.
  if (!(dx.norm() >= TINY_LENGTH)) return false;
  const Eigen::Vector3f x = dx.normalized();
  // The order n cross x makes the axes right-handed, as a rotation matrix requires: x cross y
  // gives n again.
  const Eigen::Vector3f ny = n.cross(x);
  if (!(ny.norm() >= TINY_LENGTH)) return false;
  const Eigen::Vector3f y = ny.normalized();
  Eigen::Matrix3f R;
  R.col(0) = x;
  R.col(1) = y;
  R.col(2) = n;
  plane->planeFrame = SE3(SO3(R), m);
  return true;
}

void VSMapper::filterPointsOnPlane(Plane* plane) {
  if (plane == nullptr) return;
  constexpr float range = Global::global_mappoint_max_range;
  for (auto it = plane->memberPoints.begin(); it != plane->memberPoints.end();) {
    const Mappoint* p = *it;
    // Drops points that now belong to another plane or were retired by level or validity. A
    // coordinate that is not a number fails the range test and is dropped too. The plane's
    // coefficients and frame are left alone.
    const bool keep = p->planeId == plane->planeId && p->pointLevel != 0 && p->validity >= 0 &&
                      std::fabs(p->position.x()) <= range && std::fabs(p->position.y()) <= range &&
                      std::fabs(p->position.z()) <= range;
    // erase() returns the next iterator, so the loop header must not advance by itself.
    it = keep ? std::next(it) : plane->memberPoints.erase(it);
  }
}

void VSMapper::findPlanes() {
  if (m_map == nullptr || m_map->empty()) return;
  {
    std::lock_guard<std::mutex> planes(m_map->getPlaneLock());
    // A map that already has a plane is left alone. The lock is held for this look only, not
    // during the fit.
    if (!m_map->getPlanes().empty()) return;
  }
  const std::vector<Mappoint*> candidates = m_map->getMappoints();
  if (candidates.size() < static_cast<size_t>(FURTHER_MIN_MEMBERS)) return;
  Plane best;
  if (!fitPlane(candidates, FURTHER_THRESHOLD, FURTHER_MIN_MEMBERS, best)) return;
  setPlaneCoordinate(&best);
  auto plane = std::make_unique<Plane>();
  plane->a = best.a;
  plane->b = best.b;
  plane->c = best.c;
  plane->d = best.d;
  plane->invNorm = best.invNorm;
  plane->memberPoints = best.memberPoints;
  plane->planeFrame = best.planeFrame;
  plane->confirmed = best.confirmed;
  std::lock_guard<std::mutex> planes(m_map->getPlaneLock());
  // Ids start at 1, because processFirstKeyframe gives points the plane id 0 for none. The count
  // is read under the same lock that covers addPlane.
  plane->planeId = static_cast<int32_t>(m_map->getPlanes().size()) + 1;
  for (Mappoint* p : plane->memberPoints) p->planeId = plane->planeId;
  // The release hands the plane over to the map; until then the unique_ptr owns it.
  m_map->addPlane(plane.release());
}

}  // namespace orvexAR
