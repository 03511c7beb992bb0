// ObjTracker: the per-frame step, the map step without point bookkeeping
// and the verification search.

#include "slam/ObjTracker.h"

#include <algorithm>
#include <mutex>

#include "features/patch/PatchTracker.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/MappointComparators.h"
#include "foundation/image/GrayImage.h"
#include "foundation/optim/Optimizer.h"
#include "foundation/optim/OptimizerState.h"
#include "runtime/Statistics.h"
#include "slam/MapStep.h"
#include "slam/VIOTracker.h"
#include "slam/VerificationSearch.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace {

using Slam = Configuration::Slam;

}  // namespace

ObjTracker::ObjTracker() : m_searchCamera(std::make_unique<Camera>()) {}

ObjTracker::~ObjTracker() = default;

void ObjTracker::clear() {
  // From idle, process() does no search: it counts a failure and reports lost. A successful
  // verify() is what puts the tracker into tracking mode.
  m_mode = OBJ_MODE_IDLE;
  m_trackedPoints.clear();
  m_searchedPoints.clear();
  // The homography goes back to the identity with the core's.
  clearShared();
}

void ObjTracker::setPrevFrame(Frame* frame) {
  // The previous frame is written without a lock, for the tracking thread's own use. The drawable
  // frame is a second pointer behind its own lock, so another thread can fetch it; that lock
  // covers the pointer, not the frame's contents.
  m_prevFrame = frame;
  setDrawableFrame(frame);
}

void ObjTracker::setDrawableFrame(Frame* frame) {
  std::lock_guard<std::mutex> guard(m_drawableLock);
  m_drawableFrame = frame;
}

Frame* ObjTracker::getDrawableFrame() {
  std::lock_guard<std::mutex> guard(m_drawableLock);
  return m_drawableFrame;
}

// ---- per frame ---------------------------------------------------------------

OBJTrackerMode ObjTracker::process(Frame* frame) {
  // Without a camera the call ends before the timer starts, and the counters, the previous frame
  // and the drawable frame stay as they were.
  if (m_camera == nullptr) {
    m_mode = OBJ_MODE_LOST;
    return m_mode;
  }
  Statistics::StartTimer(Statistics::TRACKING_TOTAL);
  float quality = 0.0f;
  m_overlappedKeyframes.clear();
  bool tracked = false;
  if (m_mode == OBJ_MODE_TRACKING && frame != nullptr && m_map != nullptr) tracked = tracking(frame, quality);
  if (tracked) {
    ++m_successiveCount;
    m_failureCount = 0;
    // The frame takes the camera's pose on success only; after a failure it keeps the pose it came
    // with.
    frame->setPose(m_camera->getPose());
  } else {
    ++m_failureCount;
    m_successiveCount = 0;
    m_mode = OBJ_MODE_LOST;
  }
  // Runs after failures too, so the drawable frame follows the input, a null frame included.
  setPrevFrame(frame);
  Statistics::StopTimer(Statistics::TRACKING_TOTAL);
  return m_mode;
}

bool ObjTracker::tracking(Frame* frame, float& quality) {
  if (trackFrameThenMap(frame)) {
    m_mode = OBJ_MODE_TRACKING;
    quality = evaluateTrackingQuality();
  } else {
    m_mode = m_failureCount + 1 < FAILURE_TOLERANCE ? OBJ_MODE_TOLERATED_FAILURE : OBJ_MODE_LOST;
  }
  Statistics::Print(Statistics::TRACKING_F2F, false);
  Statistics::Print(Statistics::TRACKING_KEYFRAME_BASED, false);
  Statistics::Print(Statistics::TRACKING_STRUCTING, false);
  return m_mode == OBJ_MODE_TRACKING;
}

bool ObjTracker::verify(Frame* frame) {
  if (frame == nullptr || m_camera == nullptr || m_map == nullptr) {
    m_mode = OBJ_MODE_LOST;
    return false;
  }
  // Prediction needs a previous frame. On a first verification the search starts from the pose the
  // camera already holds.
  if (m_prevFrame != nullptr) predictPose(frame);
  if (!trackMap2(frame)) {
    m_mode = OBJ_MODE_LOST;
    return false;
  }
  m_mode = OBJ_MODE_TRACKING;
  // Set directly rather than through setPrevFrame, so verification leaves the drawable frame
  // alone. A failed attempt returns earlier and keeps the old previous frame for the next
  // prediction.
  m_prevFrame = frame;
  return true;
}

// ---- map step -------------------------------------------------------------------

bool ObjTracker::trackMap(Frame* frame) {
  GrayImage* standard = frame->getStandardLayer();
  if (standard == nullptr || m_map == nullptr || m_camera == nullptr) return false;
  m_cells.reset(*standard);
  m_trackedPoints.clear();
  m_searchedPoints.clear();
  m_inlierCount = 0;
  m_map->resetMappoints();
  Camera* work = m_core->getWorkCamera();
  // The solve works on this copy of the intrinsics and pose. The tracker's camera is written once,
  // at the end of a successful step, so a failed step leaves its pose as it was.
  work->setParameter(m_camera);
  work->setPose(m_camera->getPose());

  // The frame id marks points already collected for this frame, which keeps a point from entering
  // the cells twice, across both the keyframe pass and the candidate pass.
  const int stamp = frame->getFrameId();
  collectOverlappedKeyframes(frame, m_overlappedKeyframes);
  m_cells.collectKeyframePoints(*work, m_overlappedKeyframes, stamp, VISIBLE_BORDER);
  {
    // Candidates are projected as the map's points are; none is dropped or
    // charged, the loaded map stays as it was read.
    std::lock_guard<std::mutex> guard(m_map->getCandidateLock());
    // The keyframe pass skips points in state 2, so candidates enter the cells here. They compete
    // with the map's points in the same cells.
    for (Mappoint* p : m_map->getCandidates()) {
      if (p == nullptr || p->validity < 0 || p->lastCollectedFrameId == stamp) continue;
      p->reset();
      collect(p, stamp);
    }
  }

  int cellsFound = 0;
  for (auto& cell : m_cells) {
    // A cell adds at most 1 however many points it holds, so the sum is the number of cells with a
    // match, and the matches are spread over the image.
    if (!cell.empty()) cellsFound += projectCell(frame, cell);
  }
  // Too few matches end the step before the solve: the inlier count stays 0 and this step adds no
  // measurements to the frame.
  if (cellsFound < Slam::global_min_k2f_track_point_count) return false;

  m_inlierCount = solvePose(frame);
  // Measurements and depths are recorded before the inlier test, so the frame keeps them even when
  // the step then fails.
  recordFoundPoints(frame, m_trackedPoints);
  mapstep::setDepthsFromInliers(frame, m_trackedPoints);
  if (m_inlierCount < Slam::global_min_k2f_track_point_count) return false;
  m_camera->setPose(work->getPose());
  return true;
}

void ObjTracker::collect(Mappoint* point, int stamp) {
  m_cells.collect(*m_core->getWorkCamera(), point, stamp, VISIBLE_BORDER);
}

int ObjTracker::projectCell(Frame* frame, std::vector<Mappoint*>& cell) {
  // The first point found ends the cell, so this order decides which one represents it. The stable
  // sort keeps collection order among equals, which puts keyframe points before candidates and
  // makes the choice repeatable.
  std::stable_sort(cell.begin(), cell.end(), MappointLevelComparator());
  Camera* work = m_core->getWorkCamera();
  m_searchCamera->setParameter(work);
  const Eigen::Vector3f centre = work->getCenter();
  for (Mappoint* p : cell) {
    const Measurement m = getCloseView(centre, p);
    if (m.frame == nullptr) continue;
    Frame* view = m.frame;
    // This product maps the view's camera coordinates to the current camera's: the inverse leads
    // from the view to the world, and the work pose from there to the current frame. Equal poses
    // give the identity. A separate camera holds it because the work camera must keep the pose
    // estimate for the remaining points.
    m_searchCamera->setPose(work->getPose() * view->getPose().inverse());
    if (!m_searchCamera->calculateSearchLayerAndWarpMatrix(frame, view, p)) continue;
    const bool found =
        PatchTracker::searchMappoint(frame, view, p, Eigen::Vector2f(m.u, m.v), SEARCH_RADIUS, SEARCH_ITERATIONS);
    // Searched points are kept even when the search fails, since they form the denominator of the
    // tracking quality.
    if (p->searched) m_searchedPoints.push_back(p);
    if (found) {
      p->found = true;
      m_trackedPoints.push_back(p);
      return 1;
    }
  }
  return 0;
}

int ObjTracker::solvePose(Frame* frame) {
  Camera* work = m_core->getWorkCamera();
  // Lives outside the loop because the solver carries its state from one iteration to the next.
  PoseRunState run;
  int inliers = 0;
  for (int i = 0; i < POSE_ITERATIONS; ++i) {
    // In pass 0 the work camera still has the pose the points were collected with, so they are not
    // projected again. From pass 1 on, updatePose has moved it and the projections must be renewed
    // before the Jacobians.
    mapstep::linearizeFoundPoints(*work, frame, m_trackedPoints, i >= 1);
    // The comparison includes ROBUST_ITERATIONS itself, so the bound stays 0 for passes 0 to
    // ROBUST_ITERATIONS and POSE_BOUND applies from the pass after.
    const float bound = i <= ROBUST_ITERATIONS ? 0.0f : POSE_BOUND;
    float error = 0.0f;
    const SE3 step = Optimizer::solveCameraPose(run, inliers, error, m_trackedPoints, i, bound);
    // A step with a non-finite element is not applied.
    if (!step.getMatrix().allFinite()) break;
    work->updatePose(step);
  }
  return inliers;
}

void ObjTracker::recordFoundPoints(Frame* frame, const std::vector<Mappoint*>& points) {
  for (Mappoint* p : points) {
    // The flag is tested again here, so a tracked point that is no longer marked found adds no
    // measurement.
    if (p->found) mapstep::addFoundMeasurement(frame, *m_camera, p);
  }
}

float ObjTracker::evaluateTrackingQuality() const {
  int searched = 0, refined = 0;
  for (const Mappoint* p : m_searchedPoints) {
    ++searched;
    if (p->refined) ++refined;
  }
  // Eight refined out of ten searched give 0.8. The casts come before the division, as integer
  // division would turn that into 0, and the zero test avoids 0 / 0 when nothing was searched.
  return searched == 0 ? 0.0f : static_cast<float>(refined) / static_cast<float>(searched);
}

// ---- verification ----------------------------------------------------------------

bool ObjTracker::trackMap2(Frame* frame) {
  if (frame == nullptr || m_map == nullptr || m_camera == nullptr) return false;
  // The chosen points are dropped on return, so verification leaves m_trackedPoints and
  // m_searchedPoints untouched; what it stores here is the inlier count, even when the outcome is
  // not verified.
  std::vector<Mappoint*> chosen;
  const VerificationOutcome outcome =
      searchForVerification(frame, *m_map, *m_camera, *m_core->getWorkCamera(), VerificationSearch{}, chosen);
  m_inlierCount = outcome.inliers;
  return outcome.verified;
}

}  // namespace orvexAR
