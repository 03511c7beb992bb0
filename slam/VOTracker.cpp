// VOTracker: the per-frame step, the map step and the keyframe rule.

#include "slam/VOTracker.h"

#include <mutex>

#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "foundation/optim/Optimizer.h"
#include "foundation/optim/OptimizerState.h"
#include "runtime/Statistics.h"
#include "slam/MapStep.h"
#include "slam/VIOTracker.h"
#include "slam/VOMapper.h"
#include "slam/VSTracker.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace {

using Global = Configuration::Global;
using Slam = Configuration::Slam;

}  // namespace

VOTracker::VOTracker() {
  m_core->setSearchRadius(SEARCH_RADIUS);
  m_core->setEstablishedRemovePenalty(Global::global_pro_remove_penalty);
  // Every observation that holds a measurement enters the refinement.
  m_core->setStructureErrorFloor(0.0f);
}

VOTracker::~VOTracker() = default;

// Only the frame counter and the mode are reset here; m_mapper stays set, so the tracker can be
// used again without another setMapper.
void VOTracker::clear() {
  m_mode = VO_MODE_IDLE;
  m_frameCounter = 1;
  // The tracked and searched points and the homography go with the core's.
  clearShared();
}

// The mapper goes to the core as well because the two kinds of frame take different routes:
// insertKeyframe goes through the core's addKeyframe, while plain frames are handed to m_mapper
// directly.
void VOTracker::setMapper(VOMapper* mapper) {
  m_mapper = mapper;
  m_core->setMapper(mapper);
}

std::vector<Mappoint*>& VOTracker::getTrackedPoints() { return m_core->getTrackedPoints(); }

// ---- per frame ---------------------------------------------------------------

VOTrackerMode VOTracker::process(Frame* frame) {
  // This exit comes before the timer starts and before any counter moves: the failure count, the
  // frame counter and m_prevFrame keep their values, and only the mode changes.
  if (m_camera == nullptr || frame == nullptr || m_map == nullptr) {
    m_mode = VO_MODE_LOST;
    return m_mode;
  }
  Statistics::StartTimer(Statistics::TRACKING_TOTAL);
  float quality = 0.0f;
  m_overlappedKeyframes.clear();
  bool tracked = false;
  // Idle, plane and lost all skip tracking and fall into the failure branch below. Lost is
  // therefore kept from call to call until setMode or clear changes the mode.
  if (m_mode == VO_MODE_TRACKING || m_mode == VO_MODE_TOLERATED_FAILURE) tracked = tracking(frame, quality);
  if (tracked) {
    if (m_mode == VO_MODE_TRACKING) ++m_successiveCount;
    m_failureCount = 0;
    // The pose must be in the frame before the mapper part below, since needNewkeyframe reads it
    // from the frame and not from the camera.
    frame->setPose(m_camera->getPose());
  } else {
    ++m_failureCount;
    m_successiveCount = 0;
    m_mode = VO_MODE_LOST;
  }
  // Counted for failed frames too, and only after tracking, so the map step of this frame has
  // stamped its points with the value before the increase.
  ++m_frameCounter;
  if (m_mapper != nullptr && m_mode == VO_MODE_TRACKING) {
    // A failure sets the count to 0, so the first tracked frame after it has count 1 and can't
    // become a keyframe; the second has count 2 and is put to the keyframe rule.
    if (m_successiveCount < 2) {
      m_mapper->addFrame(frame);
    } else if (needNewkeyframe(frame)) {
      insertKeyframe(frame);
    } else {
      m_mapper->addFrame(frame);
    }
  }
  m_prevFrame = frame;
  Statistics::StopTimer(Statistics::TRACKING_TOTAL);
  return m_mode;
}

bool VOTracker::tracking(Frame* frame, float& quality) {
  // The core drops points from the previous frame's measurements.
  m_core->setPrevFrame(m_prevFrame);
  if (trackFrameThenMap(frame)) {
    Statistics::StartTimer(Statistics::TRACKING_STRUCTING);
    optimizeStructure(frame);
    Statistics::StopTimer(Statistics::TRACKING_STRUCTING);
    m_mode = VO_MODE_TRACKING;
    quality = evaluateTrackingQuality();
  } else {
    // The failure in progress is included as + 1 because process raises m_failureCount only after
    // this method has returned.
    m_mode = m_failureCount + 1 < FAILURE_TOLERANCE ? VO_MODE_TOLERATED_FAILURE : VO_MODE_LOST;
  }
  return m_mode == VO_MODE_TRACKING;
}

// ---- map step -------------------------------------------------------------------

bool VOTracker::trackMap(Frame* frame) {
  GrayImage* standard = frame->getStandardLayer();
  // Left before anything is cleared, so the tracked points and the inlier count of the step before
  // are still in place after this failure.
  if (standard == nullptr) return false;
  m_cells.reset(*standard);
  // The core's cell search fills its tracked and searched points.
  m_core->getTrackedPoints().clear();
  m_core->clearSearchedPoints();
  m_inlierCount = 0;
  m_map->resetMappoints();
  m_stamp = m_frameIdStamps ? frame->getFrameId() : m_frameCounter;
  Camera* work = m_core->getWorkCamera();
  // The pose is refined on the working camera. m_camera is written only once both thresholds are
  // met, so a failed map step leaves it at the pose it had on entry.
  work->setParameter(m_camera);
  work->setPose(m_camera->getPose());

  collectOverlappedKeyframes(frame, m_overlappedKeyframes);
  m_cells.collectKeyframePoints(*work, m_overlappedKeyframes, m_stamp, VISIBLE_BORDER);
  collectCandidates(frame);

  int cellsFound = 0;
  // Each cell adds at most 1 however many points it holds, so the threshold below asks for found
  // points spread over that many cells.
  for (auto& cell : m_cells) {
    if (!cell.empty()) cellsFound += projectCell(frame, cell);
  }
  if (cellsFound < Slam::global_min_k2f_track_point_count) return false;

  m_inlierCount = solvePose(frame);
  recordFoundPoints(frame);
  // Depths of the inliers, read before the inlier test.
  mapstep::setDepthsFromInliers(frame, getTrackedPoints());
  if (m_inlierCount < Slam::global_min_k2f_track_point_count) return false;
  m_camera->setPose(work->getPose());
  return true;
}

bool VOTracker::collect(Mappoint* point) {
  return m_cells.collect(*m_core->getWorkCamera(), point, m_stamp, VISIBLE_BORDER);
}

void VOTracker::collectCandidates(Frame* frame) {
  // Points to drop are gathered first and dropped after the guard has gone. The candidate list is
  // thus not changed while it is walked, and dropPoint may take the candidate lock itself, which a
  // std::mutex would not allow while this thread holds it.
  std::vector<Mappoint*> gone;
  {
    // The mapper adds candidates under this lock.
    std::lock_guard<std::mutex> guard(m_map->getCandidateLock());
    for (Mappoint* p : m_map->getCandidates()) {
      // Age is tested before visibility: a candidate that is too old goes even if it would fall
      // into a cell.
      if (frame->getFrameId() - p->birthFrameId > Global::global_endurable_frame_count) {
        gone.push_back(p);
        continue;
      }
      p->reset();
      if (collect(p)) continue;
      // A candidate that joins no cell is charged 3, so two such frames add 6. The comparison
      // below is strict: a count equal to the limit keeps the point.
      p->failureCount += INVISIBLE_PENALTY;
      if (p->failureCount > Global::global_novice_remove_penalty) gone.push_back(p);
    }
  }
  for (Mappoint* p : gone) m_core->dropPoint(p);
}

int VOTracker::projectCell(Frame* frame, std::vector<Mappoint*>& cell) { return m_core->projectCell(frame, cell); }

int VOTracker::solvePose(Frame* frame) {
  Camera* work = m_core->getWorkCamera();
  std::vector<Mappoint*>& tracked = getTrackedPoints();
  PoseRunState run;
  int inliers = 0;
  float previous = 0.0f;
  for (int i = 0; i < POSE_ITERATIONS; ++i) {
    mapstep::linearizeFoundPoints(*work, frame, tracked, i >= 1);
    // Indices 0 to ROBUST_ITERATIONS pass a bound of 0, which is ROBUST_ITERATIONS + 1 rounds; the
    // sigma applies from the round after.
    const float bound = i <= ROBUST_ITERATIONS ? 0.0f : Global::global_pose_user_sigma;
    float error = 0.0f;
    const SE3 step = Optimizer::solveCameraPoseByGaussOptimization(run, inliers, error, tracked, i, bound);
    // A growing error ends the loop without applying its step. With errors 4.0, 2.5 and 2.7, steps
    // 0 and 1 stay applied and step 2 is discarded. The first round is exempt because previous is
    // still 0 and would reject every positive error.
    if (i >= 1 && error > previous) break;
    // A step with a non-finite element is not applied.
    if (!step.getMatrix().allFinite()) break;
    work->updatePose(step);
    previous = error;
  }
  // The count comes from the last solve, even when that solve's step was not applied.
  return inliers;
}

void VOTracker::recordFoundPoints(Frame* frame) {
  // Promotion waits until every found point has been given its measurement, so the loop over the
  // tracked points runs without a promotion in between.
  std::vector<Mappoint*> candidates;
  for (Mappoint* p : getTrackedPoints()) {
    mapstep::addFoundMeasurement(frame, *m_camera, p);
    if (p->pointLevel == 2) candidates.push_back(p);
  }
  for (Mappoint* p : candidates) m_core->promoteCandidate(p, frame);
}

bool VOTracker::optimizeStructure(Frame* frame) { return m_core->optimizeStructure(frame); }

float VOTracker::evaluateTrackingQuality() const { return m_core->evaluateTrackingQuality().first; }

// ---- keyframes ------------------------------------------------------------------

bool VOTracker::needNewkeyframe(Frame* frame) {
  // Dividing by the mean depth makes the rule independent of the map's scale. At depth 2 a centre
  // 0.2 away on x counts as 0.1, inside the 0.12 limit; at 0.3 it counts as 0.15, and that
  // keyframe no longer holds a new one back. With no overlapped keyframe the answer is true.
  const float d = 1.0f / frame->getMeanDepth();
  for (const Keyframe* k : m_overlappedKeyframes) {
    if (VSTracker::isWithinKeyframeBox(frame->getPose(), k->getCenter(), d)) return false;
  }
  return true;
}

void VOTracker::insertKeyframe(Frame* frame) {
  if (!m_core->addKeyframe(frame)) {
    // The frame is still of use to the mapper for measuring its seeds, and
    // m_frameCounterAtKeyframe keeps its old value because no keyframe was made.
    if (m_mapper != nullptr) m_mapper->addFrame(frame);
    return;
  }
  m_frameCounterAtKeyframe = m_frameCounter;
}

// ---- members no mode calls --------------------------------------------------------

bool VOTracker::calculateDepthStatistics(float& median, float& minimum, const std::vector<Mappoint*>& points) {
  return VSTracker::calculateDepthStatistics(median, minimum, points);
}

void VOTracker::getReconstructingVertices(float (*out)[2]) const { m_core->getReconstructingVertices(out); }

}  // namespace orvexAR
