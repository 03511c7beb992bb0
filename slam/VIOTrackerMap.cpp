// VIOTracker: map tracking (overlapping keyframes, point collection into
// 16 x 16 cells, patch search, robust pose refinement, candidate promotion),
// structure refinement and the verification of a relocalised pose.

#include <Eigen/Cholesky>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "features/patch/PatchTracker.h"
#include "features/records/Patch.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/MappointComparators.h"
#include "foundation/geometry/Homography.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "foundation/motion/RotationESMTracker.h"
#include "foundation/motion/RotationPrediction.h"
#include "foundation/optim/Optimizer.h"
#include "runtime/Statistics.h"
#include "slam/MapStep.h"
#include "slam/MemoryPool.h"
#include "slam/VIOTracker.h"
#include "slam/VerificationSearch.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace {

using Global = Configuration::Global;
using Slam = Configuration::Slam;
using VO = Configuration::VisualOdometry;
using Obj = Configuration::Object;

/// Cells of `size` pixels covering `extent` pixels.
int cellsOver(int extent, int size) { return (extent + size - 1) / size; }

/// A keyframe placing more than this many points counts towards the
/// collection limit.
constexpr int EFFECTIVE_KEYFRAME_POINTS = 10;
/// Pixels a collected candidate or temporary lies inside the image.
constexpr int CANDIDATE_BORDER = 2;
/// Misses an invisible candidate or temporary is charged.
constexpr int INVISIBLE_PENALTY = 3;
/// Pose steps below this end the refinement.
constexpr float POSE_MIN_STEP = 1e-7f;
/// Pose iteration at which the robust threshold becomes the fixed one.
constexpr int FIXED_THRESHOLD_ITERATION = 5;
/// Cosine a view direction must exceed (60 degrees).
constexpr float VIEW_COSINE = 0.5f;

/// int(x) of a finite float, clamped first; -1 for a non-finite one.
int truncated(float x) {
  // A NaN or infinite projection becomes -1, which addToCell rejects, so such a point never
  // reaches a cell.
  if (!std::isfinite(x)) return -1;
  // Converting a float outside the int range is undefined behaviour. 1e9 fits in a 32-bit int and
  // still lies far outside any image, so clamping does not change which points are rejected.
  constexpr float LIMIT = 1.0e9f;
  return static_cast<int>(std::clamp(x, -LIMIT, LIMIT));
}

// The vector is taken by value, so any reordering done while finding the median stays out of the
// caller's data.
float medianOf(std::vector<float> values) { return MathUtil::getMedian(values); }

}  // namespace

// ---- map tracking ------------------------------------------------------------

bool VIOTracker::trackMap(Frame* frame) {
  // Works on m_workCamera throughout and copies its pose to m_camera only at the end, so a false
  // return leaves m_camera at its earlier pose. Cell filling has to follow prepareMapStep, which
  // sizes the grid and clears the previous frame's lists.
  if (!prepareMapStep(frame)) return false;
  m_map->resetMappoints();

  // Keyframes come first because collectMappoints walks this list. Mappoints precede temporaries
  // so that a point belonging to both is already stamped with this frame id when
  // collectTemporaries meets it.
  collectOverlappedKeyframes(frame, m_overlappedKeyframes);
  collectMappoints(frame);
  collectCandidates(frame);
  collectTemporaries(frame);

  int found = 0;
  for (auto& cell : m_cells) {
    // projectCell returns 1 at the first point it finds and 0 otherwise, so found counts cells
    // with a match. This spreads the matches over the image.
    if (!cell.empty()) found += projectCell(frame, cell);
  }
  if (found < Slam::global_min_k2f_track_point_count) return false;

  float initialError = 0, finalError = 0;
  const int inliers = optimizeCameraPose(frame, m_trackedPoints, m_workCamera.get(), initialError, finalError);
  if (inliers < Slam::global_min_k2f_track_point_count) return false;

  recordInliers(frame, m_trackedPoints);
  // Promotion can end in dropPoint, which erases from m_trackedPoints. Gathering the points in a
  // separate list first keeps that from invalidating the loop over m_trackedPoints.
  std::vector<Mappoint*> promoted;
  for (Mappoint* p : m_trackedPoints) {
    if (p->found && p->inlier && p->pointLevel == 2) promoted.push_back(p);
  }
  for (Mappoint* p : promoted) promoteCandidate(p, frame);

  // Depths are read after promotion, when any dropped point has already left m_trackedPoints.
  std::vector<float> depths;
  for (const Mappoint* p : m_trackedPoints) {
    if (p->found && p->inlier) depths.push_back(p->cameraPosition.z());
  }
  if (!depths.empty()) {
    std::sort(depths.begin(), depths.end());
    // The value stored as mean depth is the middle element of the sorted depths. For 1, 2, 3 and
    // 10 the index is 4 / 2 = 2, giving 3, so one distant point hardly moves it.
    frame->setMeanDepth(depths[depths.size() / 2]);
    frame->setMinDepth(depths.front());
  }
  m_camera->setPose(m_workCamera->getPose());
  return true;
}

bool VIOTracker::prepareMapStep(Frame* frame) {
  GrayImage* standard = frame->getStandardLayer();
  if (standard == nullptr) return false;
  // The division rounds up so that a partial cell at the right or bottom edge still exists: with
  // 16-pixel cells a width of 650 gives (650 + 15) / 16 = 41 columns, the last one only partly
  // covered.
  m_cellColumns = cellsOver(standard->getWidth(), Global::global_cell_width);
  m_cellRows = cellsOver(standard->getHeight(), Global::global_cell_height);
  m_cells.resize(static_cast<size_t>(m_cellColumns) * static_cast<size_t>(m_cellRows));
  // Resizing keeps the contents of existing cells, so each one is cleared to remove the previous
  // frame's pointers.
  for (auto& cell : m_cells) cell.clear();
  m_trackedPoints.clear();
  m_searchedPoints.clear();
  m_workCamera->setParameter(m_camera);
  m_workCamera->setPose(m_camera->getPose());
  return true;
}

// Reads the found and inlier flags, so it has to run after optimizeCameraPose has classified the
// points.
void VIOTracker::recordInliers(Frame* frame, const std::vector<Mappoint*>& points) {
  for (Mappoint* p : points) {
    if (p->found && p->inlier) mapstep::addFoundMeasurement(frame, *m_camera, p);
  }
}

// Turns a level 2 candidate into a level 3 map point anchored in the keyframe it was first seen
// in. The candidate lock is released at the end of the inner block, because dropPoint acquires
// both locks itself and std::mutex is not recursive.
void VIOTracker::promoteCandidate(Mappoint* point, Frame* frame) {
  {
    std::lock_guard<std::mutex> guard(m_map->getCandidateLock());
    m_map->removeCandidate(point);
  }
  Keyframe* source = point->sourceFrame != nullptr && point->sourceFrame->isKeyframe()
                         ? static_cast<Keyframe*>(point->sourceFrame)
                         : nullptr;
  if (source == nullptr) {
    // Nothing to attach it to: the point goes back to the pool.
    frame->getMeasurements().erase(point);
    dropPoint(point);
    return;
  }
  std::lock_guard<std::mutex> guard(m_map->getMapLock());
  point->pointLevel = 3;
  m_map->addMappoint(point);
  float bx = 0, by = 0, bz = 0;
  m_camera->unproject(bx, by, bz, point->sourcePixel.x(), point->sourcePixel.y());
  // The keyframe's measurement and the relation are added together under the map lock.
  // getCloseView and getOldView need both: the relation to pick the keyframe, and the measurement
  // to obtain the pixel.
  source->addMeasurement(point, Measurement(point->sourcePixel.x(), point->sourcePixel.y(), bx, by, bz,
                                            frame->getStandardLayerCount(), point, source));
  m_map->relate(point, source);
}

// Removes the point from both frames and both work lists before releasing it, so none of them
// keeps a pointer to a released point. The caller must hold neither the map lock nor the candidate
// lock; scoped_lock takes the two without deadlock whatever order other threads use.
void VIOTracker::dropPoint(Mappoint* point) {
  if (m_prevFrame != nullptr) m_prevFrame->getMeasurements().erase(point);
  if (m_currentFrame != nullptr) m_currentFrame->getMeasurements().erase(point);
  m_trackedPoints.erase(std::remove(m_trackedPoints.begin(), m_trackedPoints.end(), point), m_trackedPoints.end());
  m_searchedPoints.erase(std::remove(m_searchedPoints.begin(), m_searchedPoints.end(), point),
                         m_searchedPoints.end());
  std::scoped_lock guard(m_map->getMapLock(), m_map->getCandidateLock());
  m_map->releaseMappoint(point);
}

bool VIOTracker::addToCell(Mappoint* point, int u, int v) {
  // Negative values are rejected before dividing, because integer division truncates towards zero:
  // -5 / 16 is 0 and would land in the first column.
  if (u < 0 || v < 0) return false;
  const int column = u / Global::global_cell_width;
  const int row = v / Global::global_cell_height;
  if (column >= m_cellColumns || row >= m_cellRows) return false;
  // Cells are stored row by row. With 16-pixel cells and 40 columns, pixel (35, 20) has column 2
  // and row 1, hence index 1 * 40 + 2 = 42.
  m_cells[static_cast<size_t>(row) * static_cast<size_t>(m_cellColumns) + static_cast<size_t>(column)].push_back(point);
  return true;
}

// A keyframe overlaps when at least one of its valid corners, given in world coordinates, lies in
// front of the working camera and projects into the image.
void VIOTracker::collectOverlappedKeyframes(Frame* frame, std::vector<Overlap>& out) {
  (void)frame;
  out.clear();
  const Eigen::Vector3f centre = m_workCamera->getCenter();
  const SE3& pose = m_workCamera->getPose();
  for (Frame* f : m_map->getFrames()) {
    Keyframe* k = f != nullptr && f->isKeyframe() ? static_cast<Keyframe*>(f) : nullptr;
    if (k == nullptr) continue;
    for (const Keyframe::Corner& corner : k->getCorners()) {
      if (!corner.first) continue;
      const Eigen::Vector3f X = pose * corner.second;
      // Written as a negated comparison so that a NaN depth is rejected too.
      if (!(X.z() > MathUtil::float_epsilon)) continue;
      float u = 0, v = 0;
      m_workCamera->project(u, v, corner.second);
      if (!m_workCamera->isInImage(u, v, 0)) continue;
      out.emplace_back(k, (k->getCenter() - centre).squaredNorm());
      // One visible corner is enough; leaving the loop here keeps a keyframe from being listed
      // twice.
      break;
    }
  }
  // Nearest keyframes come first, so collectMappoints uses their points before its limit ends the
  // collection.
  std::stable_sort(out.begin(), out.end(), [](const Overlap& a, const Overlap& b) { return a.second < b.second; });
}

void VIOTracker::collectMappoints(Frame* frame) {
  const int frameId = frame->getFrameId();
  int effective = 0;
  for (const Overlap& o : m_overlappedKeyframes) {
    int placed = 0;
    for (const auto& entry : o.first->getMeasurements()) {
      Mappoint* p = entry.first;
      if (p == nullptr || p->validity < 0) continue;
      // Level 2 points are left to collectCandidates. Level 0, set by projectCell on points that
      // missed too often, is thereby excluded from tracking.
      if (p->pointLevel != 1 && p->pointLevel != 3 && p->pointLevel != 4) continue;
      // A point seen by several keyframes is handled once per frame, under the nearest of them,
      // and does not count as placed for the later ones.
      if (p->lastCollectedFrameId == frameId) continue;
      p->reset();
      m_workCamera->project(1.0f, p);
      p->searchable =
          p->cameraPosition.z() > MathUtil::float_epsilon && m_workCamera->isInImage(p, Patch::width / 2);
      p->lastCollectedFrameId = frameId;
      if (p->searchable && addToCell(p, truncated(p->projection.x()), truncated(p->projection.y()))) ++placed;
    }
    // The comparison is strict: 11 newly placed points make a keyframe effective, 10 do not.
    // Keyframes that add little are still used but do not consume the limit.
    if (placed > EFFECTIVE_KEYFRAME_POINTS) ++effective;
    if (effective >= VO::vo_max_effective_keyframe_count) break;
  }
}

void VIOTracker::collectCandidates(Frame* frame) {
  const int frameId = frame->getFrameId();
  std::vector<Mappoint*> gone;
  {
    // The lock covers the walk and the erasures. Points to be dropped are only gathered here,
    // since dropPoint locks the same mutex and would deadlock inside this block.
    std::lock_guard<std::mutex> guard(m_map->getCandidateLock());
    std::set<Mappoint*>& candidates = m_map->getCandidates();
    for (auto it = candidates.begin(); it != candidates.end();) {
      Mappoint* p = *it;
      if (frameId - p->birthFrameId > Global::global_endurable_frame_count) {
        gone.push_back(p);
        it = candidates.erase(it);
        continue;
      }
      p->reset();
      m_workCamera->project(1.0f, p);
      // A candidate behind the camera projects mirrored into the image.
      p->searchable =
          p->cameraPosition.z() > MathUtil::float_epsilon && m_workCamera->isInImage(p, CANDIDATE_BORDER);
      p->lastCollectedFrameId = frameId;
      // The clamp keeps the rounded value of a huge projection, as from a point almost in the
      // camera plane, within int range.
      const int u = MathUtil::round(std::clamp(p->projection.x(), -1.0e9f, 1.0e9f));
      const int v = MathUtil::round(std::clamp(p->projection.y(), -1.0e9f, 1.0e9f));
      if (p->searchable && addToCell(p, u, v)) {
        ++it;
        continue;
      }
      // An unseen candidate is charged three misses at once, against one for a failed search in
      // projectCell, so it expires sooner when the camera turns away.
      p->failureCount += INVISIBLE_PENALTY;
      if (p->failureCount > Global::global_novice_remove_penalty) {
        gone.push_back(p);
        it = candidates.erase(it);
        continue;
      }
      ++it;
    }
  }
  for (Mappoint* p : gone) dropPoint(p);
}

void VIOTracker::collectTemporaries(Frame* frame) {
  const int frameId = frame->getFrameId();
  // Drops are deferred so that no point is released while the temporaries are being iterated.
  std::vector<Mappoint*> gone;
  for (Mappoint* p : m_map->getTemporaries()) {
    if (frameId - p->birthFrameId > Global::global_endurable_frame_count) {
      gone.push_back(p);
      continue;
    }
    // A temporary that a keyframe also measures was collected with the
    // keyframe's points already; it joins one cell only.
    if (p->lastCollectedFrameId == frameId) continue;
    m_workCamera->project(1.0f, p);
    p->searchable = m_workCamera->isInImage(p, CANDIDATE_BORDER);
    p->lastCollectedFrameId = frameId;
    const int u = MathUtil::round(std::clamp(p->projection.x(), -1.0e9f, 1.0e9f));
    const int v = MathUtil::round(std::clamp(p->projection.y(), -1.0e9f, 1.0e9f));
    if (p->searchable && addToCell(p, u, v)) continue;
    p->failureCount += INVISIBLE_PENALTY;
    if (p->failureCount > Global::global_novice_remove_penalty) gone.push_back(p);
  }
  for (Mappoint* p : gone) dropPoint(p);
}

// Tries the points of one cell in comparator order and stops at the first match; the points behind
// it are neither searched nor penalised in this frame.
int VIOTracker::projectCell(Frame* frame, std::vector<Mappoint*>& cell) {
  std::stable_sort(cell.begin(), cell.end(), MappointLevelComparator());
  m_searchCamera->setParameter(m_workCamera.get());
  const Eigen::Vector3f centre = m_workCamera->getCenter();
  for (Mappoint* p : cell) {
    const Measurement m = getSearchView(centre, p);
    // Without a usable reference view the point is skipped and its failure count stays as it was.
    if (m.frame == nullptr) continue;
    Frame* keyframe = m.frame;
    // Composes the pose of the current camera relative to the keyframe: the inverse takes keyframe
    // coordinates to the world, and the working pose takes them on into the current camera.
    m_searchCamera->setPose(m_workCamera->getPose() * keyframe->getPose().inverse());
    if (m_searchCamera->calculateSearchLayerAndWarpMatrix(frame, keyframe, p)) {
      const bool found = PatchTracker::searchMappoint(frame, keyframe, p, Eigen::Vector2f(m.u, m.v),
                                                       m_searchRadius, SEARCH_ITERATIONS);
      // Recorded whether or not the search succeeded, because evaluateTrackingQuality uses this
      // list as its denominator.
      if (p->searched) m_searchedPoints.push_back(p);
      if (found) {
        p->found = true;
        m_trackedPoints.push_back(p);
        // The score before the increment is compared, so with a threshold of 10 the match that
        // raises validity from 10 to 11 promotes the point to level 4.
        const int before = p->validity;
        p->validity += 1;
        if (p->pointLevel == 3 && before >= Global::global_pro_debut_score) {
          std::lock_guard<std::mutex> guard(m_map->getMapLock());
          p->pointLevel = 4;
        }
        return 1;
      }
    }
    // Reached both when the search fails and when no search layer or warp could be computed;
    // either counts as one miss.
    const int before = p->failureCount;
    p->failureCount += 1;
    // A penalty of zero or less switches off the removal of level 4 points.
    const bool establishedOut =
        p->pointLevel == 4 && m_establishedRemovePenalty > 0 && before >= m_establishedRemovePenalty;
    if (establishedOut || (p->pointLevel == 3 && before >= Global::global_intermediate_remove_penalty)) {
      std::lock_guard<std::mutex> guard(m_map->getMapLock());
      // Levels 3 and 4 are only demoted to 0 here, so keyframes and relations keep valid pointers.
      // Levels 1 and 2 are dropped instead.
      p->pointLevel = 0;
    } else if ((p->pointLevel == 2 || p->pointLevel == 1) && before >= Global::global_novice_remove_penalty) {
      // dropPoint does not alter the cell vector, so the loop can go on; p must not be used after
      // this call.
      dropPoint(p);
    }
  }
  return 0;
}

Measurement VIOTracker::getCloseView(const Eigen::Vector3f& c, Mappoint* point) {
  // Points of these levels use their source frame as the only reference, without consulting the
  // relations.
  if (point->pointLevel == 1 || point->pointLevel == 2) {
    return Measurement(point->sourcePixel.x(), point->sourcePixel.y(), point, point->sourceFrame);
  }
  const auto relation = m_map->getRelations().find(point);
  if (relation == m_map->getRelations().end()) return Measurement();
  const Eigen::Vector3f toCamera = (c - point->position).normalized();
  Keyframe* best = nullptr;
  // Starting at the limit makes it a strict lower bound. Cosines of 0.4, 0.6 and 0.9 select the
  // keyframe with 0.9; if all are 0.5 or less, an empty measurement is returned.
  float bestCosine = VIEW_COSINE;
  for (Keyframe* k : relation->second) {
    if (k == nullptr) continue;
    const float cosine = (k->getCenter() - point->position).normalized().dot(toCamera);
    if (cosine > bestCosine) {
      bestCosine = cosine;
      best = k;
    }
  }
  if (best == nullptr) return Measurement();
  const auto it = best->getMeasurements().find(point);
  return it != best->getMeasurements().end() ? it->second : Measurement();
}

Measurement VIOTracker::getOldView(const Eigen::Vector3f& c, Mappoint* point) {
  if (point->pointLevel == 1 || point->pointLevel == 2) {
    return Measurement(point->sourcePixel.x(), point->sourcePixel.y(), point, point->sourceFrame);
  }
  const auto relation = m_map->getRelations().find(point);
  if (relation == m_map->getRelations().end()) return Measurement();
  const Eigen::Vector3f toCamera = (c - point->position).normalized();
  Keyframe* best = nullptr;
  for (Keyframe* k : relation->second) {
    if (k == nullptr) continue;
    const float cosine = (k->getCenter() - point->position).normalized().dot(toCamera);
    // Among views within 60 degrees the lowest frame id wins, not the smallest angle. With ids 3,
    // 5 and 12 at cosines 0.4, 0.6 and 0.9, the choice is 5.
    if (cosine > VIEW_COSINE && (best == nullptr || k->getFrameId() < best->getFrameId())) best = k;
  }
  if (best == nullptr) return Measurement();
  const auto it = best->getMeasurements().find(point);
  return it != best->getMeasurements().end() ? it->second : Measurement();
}

// Refines the pose by iteratively reweighted Gauss-Newton over the found points and returns the
// inlier count. With no found point it returns 0 and leaves the pose and both error outputs
// untouched.
int VIOTracker::optimizeCameraPose(Frame* frame, const std::vector<Mappoint*>& points, Camera* camera,
                                   float& initialError, float& finalError) {
  std::vector<Mappoint*> found;
  for (Mappoint* p : points) {
    if (p->found) found.push_back(p);
  }
  if (found.empty()) return 0;
  std::vector<float> collection;
  std::vector<float> initial;
  for (Mappoint* p : found) {
    // These first residuals use the projection already stored in each point, and iteration 0
    // reuses them, so the points must come in projected with the camera's starting pose.
    p->residual = p->foundPosition - p->projection;
    p->squaredError = p->residual.squaredNorm();
    initial.push_back(p->squaredError);
    collection.push_back(p->squaredError * p->searchWeight);
  }
  const float fixedSigma = static_cast<float>(VO::vo_pose_user_sigma);
  float c = Optimizer::calculateSigmaSquared(WEIGHT_PLAIN, collection);
  // Every residual 0 gives no threshold; the fixed one stands in.
  if (!(c > 0.0f)) c = fixedSigma;
  SE3 saved = camera->getPose();
  float previousS = 0.0f;
  bool compare = false;  // S of the previous iteration was taken under the same threshold
  for (int i = 0; i < MAX_ITERATIONS; ++i) {
    if (i == FIXED_THRESHOLD_ITERATION) {
      collection.assign(1, fixedSigma);
      c = Optimizer::calculateSigmaSquared(WEIGHT_PLAIN, collection);
      if (!(c > 0.0f)) c = fixedSigma;
      // Costs under different thresholds are not comparable, so the first iteration with the new
      // one is accepted without a comparison.
      compare = false;
    }
    Eigen::Matrix<float, 6, 6> H = Eigen::Matrix<float, 6, 6>::Zero();
    Eigen::Matrix<float, 6, 1> g = Eigen::Matrix<float, 6, 1>::Zero();
    float S = 0.0f;
    for (Mappoint* p : found) {
      const float scale = frame->getScale(p->searchLevel);
      if (i >= 1) {
        camera->project(scale, p);
        p->residual = p->foundPosition - p->projection;
        p->squaredError = p->residual.squaredNorm();
      }
      camera->calculateJacobian(scale, p);
      const float e = p->squaredError;
      const float w = Optimizer::weight(WEIGHT_SMALL_SAMPLE, e * p->searchWeight, c);
      // Skips points the robust weight has switched off, and also a NaN weight, which would
      // otherwise spread through H and g.
      if (!(w > 0.0f)) continue;
      const Eigen::Matrix<float, 2, 6> J = p->jacobian.leftCols<6>();
      if (!J.allFinite() || !p->residual.allFinite()) continue;
      H.noalias() += w * J.transpose() * J;
      g.noalias() += w * J.transpose() * p->residual;
      S += w * e;
    }
    if (compare && S > previousS) {
      // S was measured after the last step, so growth means that step was bad; saved holds the
      // pose from before it.
      camera->setPose(saved);
      // The cost stopped falling under the threshold of the first residuals,
      // which outliers far off a distant start still pass: go on with the
      // fixed threshold rather than stop at that least-squares pose.
      if (i >= FIXED_THRESHOLD_ITERATION) break;
      // The loop increment turns this into iteration 5, where the fixed threshold is set: growth
      // at i = 3 sets i to 4 and continues at 5. Growth after that breaks out, so the jump cannot
      // repeat.
      i = FIXED_THRESHOLD_ITERATION - 1;
      compare = false;
      continue;
    }
    previousS = S;
    compare = true;
    // Solves the normal equations H dx = g. The residual is found minus projected, so the solution
    // is applied with a plus sign.
    const Eigen::Matrix<float, 6, 1> dx = H.ldlt().solve(g);
    // A step with any non-finite component is not applied.
    if (!dx.allFinite()) break;
    saved = camera->getPose();
    camera->updatePose(SE3::exp(dx));
    // Tested after the update, so the last tiny step is still applied.
    if (dx.cwiseAbs().maxCoeff() <= POSE_MIN_STEP) break;
  }
  int inliers = 0;
  std::vector<float> final;
  for (Mappoint* p : found) {
    // The stored projections predate the last step or belong to a rejected pose, so every found
    // point is projected again before being classified.
    camera->project(frame->getScale(p->searchLevel), p);
    p->residual = p->foundPosition - p->projection;
    p->squaredError = p->residual.squaredNorm();
    final.push_back(p->squaredError);
    // The inlier test uses the plain squared pixel error, without searchWeight or the robust
    // threshold, so points ignored by the fit can still count.
    p->inlier = p->squaredError <= INLIER_ERROR;
    if (p->inlier) ++inliers;
  }
  // The median is taken over squared errors and then rooted, giving pixels: squared errors 1, 4
  // and 100 yield 2.
  initialError = std::sqrt(medianOf(initial));
  finalError = std::sqrt(medianOf(final));
  return inliers;
}

bool VIOTracker::optimizeStructure(Frame* frame) { return refineStructure(frame, frame->getFrameId(), true); }

bool VIOTracker::refineStructure(Frame* frame, int stamp, bool restoreOnGrowth) {
  std::vector<Mappoint*> points;
  for (const auto& entry : frame->getMeasurements()) {
    Mappoint* p = entry.first;
    if (p == nullptr || (p->pointLevel != 3 && p->pointLevel != 4)) continue;
    const auto relation = m_map->getRelations().find(p);
    // At least three related keyframes are required before a position is refined.
    if (relation == m_map->getRelations().end() || relation->second.size() <= 2) continue;
    points.push_back(p);
  }
  if (points.empty()) return false;
  std::stable_sort(points.begin(), points.end(), MappointUpdateComparator());
  // Cutting after the sort keeps the points that the comparator ranks first and bounds the time
  // spent under the map lock.
  if (points.size() > static_cast<size_t>(STRUCTURE_POINTS)) points.resize(STRUCTURE_POINTS);
  std::lock_guard<std::mutex> guard(m_map->getMapLock());
  std::vector<Frame*> views;
  for (Mappoint* p : points) {
    p->lastUpdateFrameId = stamp;
    const auto& observers = m_map->getRelations().find(p)->second;
    views.assign(observers.begin(), observers.end());
    refinePosition(p, views, STRUCTURE_MIN_OBSERVATIONS, m_structureErrorFloor, restoreOnGrowth);
  }
  return true;
}

// Gauss-Newton on the 3D position alone, with the poses of the views held fixed. It overwrites the
// pose of m_workCamera, so a caller cannot rely on that pose afterwards.
void VIOTracker::refinePosition(Mappoint* p, const std::vector<Frame*>& views, int minObservations, float errorFloor,
                                bool restoreOnGrowth) {
  float previousS = 0.0f;
  Eigen::Vector3f beforePrevious = p->position;
  for (int it = 0; it < STRUCTURE_ITERATIONS; ++it) {
    Eigen::Matrix3f H = Eigen::Matrix3f::Zero();
    Eigen::Vector3f g = Eigen::Vector3f::Zero();
    float S = 0.0f;
    int used = 0;
    for (Frame* k : views) {
      if (k == nullptr) continue;
      const auto m = k->getMeasurements().find(p);
      if (m == k->getMeasurements().end()) continue;
      m_workCamera->setPose(k->getPose());
      m_workCamera->project(1.0f, p);
      m_workCamera->calculateWorldCoordinateJacobian(1.0f, p);
      const Eigen::Vector2f e = Eigen::Vector2f(m->second.u, m->second.v) - p->projection;
      const float e2 = e.squaredNorm();
      // Observations that already fit better than the floor add nothing and are not counted in
      // used. A point whose views all fit this well is therefore left where it is.
      if (!(e2 >= errorFloor)) continue;
      const Eigen::Matrix<float, 2, 3> J = p->jacobian.leftCols<3>();
      H.noalias() += J.transpose() * J;
      g.noalias() += J.transpose() * e;
      S += e2;
      ++used;
    }
    // The lower bound of 1 prevents solving an empty system even when minObservations is 0.
    if (used < std::max(1, minObservations)) break;
    const Eigen::Vector3f dx = H.ldlt().solve(g);
    if (it >= 1 && S > previousS) {
      // If S goes from 8 to 10 after a step, the position from before that step is put back; with
      // restoreOnGrowth false the step is kept and iteration merely stops.
      if (restoreOnGrowth) p->position = beforePrevious;
      break;
    }
    // A step with any non-finite component is not applied.
    if (!dx.allFinite()) break;
    previousS = S;
    beforePrevious = p->position;
    p->position += dx;
  }
}

std::pair<float, int> VIOTracker::evaluateTrackingQuality() const {
  int searched = 0, refined = 0;
  for (const Mappoint* p : m_searchedPoints) {
    ++searched;
    if (p->refined) ++refined;
  }
  // Avoids a division by zero. Otherwise 8 refined out of 10 searched gives {0.8, 10}, the count
  // telling the caller how much the ratio rests on.
  if (searched == 0) return {0.0f, 0};
  return {static_cast<float>(refined) / static_cast<float>(searched), searched};
}

// ---- verification --------------------------------------------------------------

bool VIOTracker::verify(Frame* frame) {
  if (frame == nullptr || m_camera == nullptr || m_map == nullptr) {
    m_mode = VIO_MODE_LOST;
    return false;
  }
  // Prediction has to precede the search, which starts from the pose in m_camera. Without a
  // previous frame the search uses that pose as it stands.
  if (m_prevFrame != nullptr) predictPose(frame);
  if (!trackMapForVerifying(frame)) {
    m_mode = VIO_MODE_LOST;
    return false;
  }
  frame->setPose(m_camera->getPose());
  m_mode = VIO_MODE_TRACKING;
  return true;
}

void VIOTracker::predictPose(Frame* frame) {
  Statistics::StartTimer(Statistics::TRACKING_PREDICTION);
  SO3 rotation;
  if (predictRotation(*m_rotationTracker, m_prevFrame, frame, rotation)) {
    // While reconstructing, the rotation updates the homography and leaves the camera pose alone.
    // A failed prediction changes neither.
    if (m_mode == VIO_MODE_RECONSTRUCTING) {
      m_homography->updateModel(rotation.getMatrix());
    } else {
      applyRotation(*m_camera, rotation);
    }
  }
  Statistics::StopTimer(Statistics::TRACKING_PREDICTION);
}

bool VIOTracker::trackMapForVerifying(Frame* frame) {
  m_workCamera->setParameter(m_camera);
  m_workCamera->setPose(m_camera->getPose());
  m_searchCamera->setParameter(m_camera);
  std::vector<Mappoint*> order = m_map->getMappoints();
  // Shuffling a copy leaves the map's own order intact and makes the limited set of points a
  // random sample instead of always the same first ones.
  std::shuffle(order.begin(), order.end(), random());
  std::vector<Mappoint*> collected;
  for (Mappoint* p : order) {
    // The limit counts matches, not attempts, so points that fail to project or match do not use
    // it up.
    if (static_cast<int>(collected.size()) >= VERIFICATION_POINTS) break;
    if (!projectForVerification(*m_workCamera, p)) continue;
    Frame* source = p->sourceFrame;
    m_searchCamera->setPose(m_workCamera->getPose() * source->getPose().inverse());
    if (!m_searchCamera->calculateSearchLayerAndWarpMatrix(frame, source, p)) continue;
    const bool found =
        PatchTracker::searchMappoint(frame, source, p, p->sourcePixel, SEARCH_RADIUS, SEARCH_ITERATIONS);
    p->searchable = found;
    if (!found) continue;
    // optimizeCameraPose ignores points without this flag.
    p->found = true;
    p->searched = true;
    collected.push_back(p);
  }
  float initialError = 0, finalError = 0;
  const int n = optimizeCameraPose(frame, collected, m_workCamera.get(), initialError, finalError);
  // The larger of the two minimums applies: with 10 and 15, 15 inliers are needed. On failure no
  // measurement is recorded and the refined pose is not copied to m_camera.
  if (n < std::max(m_minVerificationInliers, Obj::object_min_verification_mappoint_count)) return false;
  recordInliers(frame, collected);
  m_camera->setPose(m_workCamera->getPose());
  return true;
}

}  // namespace orvexAR
