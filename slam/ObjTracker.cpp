// ObjTracker: the per-frame step, the map step without point bookkeeping
// and the verification search.

#include "slam/ObjTracker.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "features/patch/PatchTracker.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/MappointComparators.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "foundation/optim/Optimizer.h"
#include "foundation/optim/OptimizerState.h"
#include "runtime/Statistics.h"
#include "slam/VIOTracker.h"
#include "slam/VSTracker.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace {

using Global = Configuration::Global;
using Slam = Configuration::Slam;
using Image = Configuration::Image;
using Obj = Configuration::Object;

/// Cells of `size` pixels covering `extent` pixels.
int cellsOver(int extent, int size) { return (extent + size - 1) / size; }

/// The nearest integer of a coordinate, clamped first; -1 when not finite.
int rounded(float x) {
  if (!std::isfinite(x)) return -1;
  return MathUtil::round(std::clamp(x, -1.0e9f, 1.0e9f));
}

/// A point in front of the camera (one behind projects mirrored into the
/// image).
bool inFront(const Mappoint* p) { return p->cameraPosition.z() > MathUtil::float_epsilon; }

}  // namespace

ObjTracker::ObjTracker() : m_core(std::make_unique<VIOTracker>()), m_searchCamera(std::make_unique<Camera>()) {
  m_core->setMinFrameToFramePoints(Global::global_min_f2f_track_point_count);
}

ObjTracker::~ObjTracker() = default;

void ObjTracker::clear() {
  m_mode = OBJ_MODE_IDLE;
  m_successiveCount = 0;
  m_failureCount = 0;
  m_inlierCount = 0;
  m_trackedPoints.clear();
  m_searchedPoints.clear();
  m_overlappedKeyframes.clear();
  for (auto& cell : m_cells) cell.clear();
  // The homography goes back to the identity with the core's.
  m_core->clear();
}

void ObjTracker::setMap(vxMap* map) {
  m_map = map;
  m_core->setMap(map);
}

void ObjTracker::setCamera(Camera* camera) {
  m_camera = camera;
  m_core->setCamera(camera);
}

void ObjTracker::setPrevFrame(Frame* frame) {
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
    frame->setPose(m_camera->getPose());
  } else {
    ++m_failureCount;
    m_successiveCount = 0;
    m_mode = OBJ_MODE_LOST;
  }
  setPrevFrame(frame);
  Statistics::StopTimer(Statistics::TRACKING_TOTAL);
  return m_mode;
}

bool ObjTracker::tracking(Frame* frame, float& quality) {
  bool tracked = m_prevFrame != nullptr;
  if (tracked) {
    Statistics::StartTimer(Statistics::TRACKING_F2F);
    tracked = trackF2F(m_prevFrame, frame);
    Statistics::StopTimer(Statistics::TRACKING_F2F);
  }
  if (tracked) {
    Statistics::StartTimer(Statistics::TRACKING_KEYFRAME_BASED);
    tracked = trackMap(frame);
    Statistics::StopTimer(Statistics::TRACKING_KEYFRAME_BASED);
  }
  if (tracked) {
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

// The core's alignment leaves a step with a non-finite element unapplied.
bool ObjTracker::trackF2F(Frame* previous, Frame* frame) { return m_core->trackFrameToFrame(previous, frame); }

bool ObjTracker::verify(Frame* frame) {
  if (frame == nullptr || m_camera == nullptr || m_map == nullptr) {
    m_mode = OBJ_MODE_LOST;
    return false;
  }
  if (m_prevFrame != nullptr) predictPose(frame);
  if (!trackMap2(frame)) {
    m_mode = OBJ_MODE_LOST;
    return false;
  }
  m_mode = OBJ_MODE_TRACKING;
  m_prevFrame = frame;
  return true;
}

void ObjTracker::predictPose(Frame* frame) {
  m_core->setPrevFrame(m_prevFrame);
  m_core->predictPose(frame);
}

// ---- map step -------------------------------------------------------------------

bool ObjTracker::trackMap(Frame* frame) {
  GrayImage* standard = frame->getStandardLayer();
  if (standard == nullptr || m_map == nullptr || m_camera == nullptr) return false;
  m_cellColumns = cellsOver(standard->getWidth(), Global::global_cell_width);
  m_cellRows = cellsOver(standard->getHeight(), Global::global_cell_height);
  m_cells.resize(static_cast<size_t>(m_cellColumns) * static_cast<size_t>(m_cellRows));
  for (auto& cell : m_cells) cell.clear();
  m_trackedPoints.clear();
  m_searchedPoints.clear();
  m_inlierCount = 0;
  m_map->resetMappoints();
  Camera* work = m_core->getWorkCamera();
  work->setParameter(m_camera);
  work->setPose(m_camera->getPose());

  const int stamp = frame->getFrameId();
  collectOverlappedKeyframes(frame, m_overlappedKeyframes);
  for (Keyframe* k : m_overlappedKeyframes) {
    for (const auto& entry : k->getMeasurements()) {
      Mappoint* p = entry.first;
      if (p == nullptr || p->pointLevel == 2 || p->pointLevel == 0 || p->validity < 0) continue;
      if (p->lastCollectedFrameId == stamp) continue;
      collect(p, stamp);
    }
  }
  {
    // Candidates are projected as the map's points are; none is dropped or
    // charged, the loaded map stays as it was read.
    std::lock_guard<std::mutex> guard(m_map->getCandidateLock());
    for (Mappoint* p : m_map->getCandidates()) {
      if (p == nullptr || p->validity < 0 || p->lastCollectedFrameId == stamp) continue;
      p->reset();
      collect(p, stamp);
    }
  }

  int cellsFound = 0;
  for (auto& cell : m_cells) {
    if (!cell.empty()) cellsFound += projectCell(frame, cell);
  }
  if (cellsFound < Slam::global_min_k2f_track_point_count) return false;

  m_inlierCount = solvePose(frame);
  recordFoundPoints(frame, m_trackedPoints);
  // Depths of the inliers; none keeps the frame's values.
  float median = 0, minimum = 0;
  if (VSTracker::calculateDepthStatistics(median, minimum, m_trackedPoints)) {
    frame->setMeanDepth(median);
    frame->setMinDepth(minimum);
  }
  if (m_inlierCount < Slam::global_min_k2f_track_point_count) return false;
  m_camera->setPose(work->getPose());
  return true;
}

void ObjTracker::collect(Mappoint* point, int stamp) {
  Camera* work = m_core->getWorkCamera();
  work->project(1.0f, point);
  point->searchable = inFront(point) && work->isInImage(point, VISIBLE_BORDER);
  point->lastCollectedFrameId = stamp;
  if (!point->searchable) return;
  const int u = rounded(point->projection.x());
  const int v = rounded(point->projection.y());
  if (u < 0 || v < 0) return;
  const int column = u / Global::global_cell_width;
  const int row = v / Global::global_cell_height;
  if (column >= m_cellColumns || row >= m_cellRows) return;
  m_cells[static_cast<size_t>(row) * static_cast<size_t>(m_cellColumns) + static_cast<size_t>(column)].push_back(point);
}

void ObjTracker::collectOverlappedKeyframes(Frame* frame, std::vector<Keyframe*>& out) {
  out.clear();
  const GrayImage* standard = frame->getStandardLayer();
  if (standard == nullptr || m_map == nullptr || m_camera == nullptr) return;
  for (Frame* f : m_map->getFrames()) {
    if (f == nullptr || !f->isKeyframe()) continue;
    Keyframe* k = static_cast<Keyframe*>(f);
    for (const Keyframe::Corner& corner : k->getCorners()) {
      if (!corner.first) continue;
      float u = 0, v = 0;
      m_camera->project(u, v, corner.second);
      const int x = rounded(u);
      const int y = rounded(v);
      if (x < 0 || y < 0 || x >= standard->getWidth() || y >= standard->getHeight()) continue;
      out.push_back(k);
      break;
    }
  }
}

int ObjTracker::projectCell(Frame* frame, std::vector<Mappoint*>& cell) {
  std::stable_sort(cell.begin(), cell.end(), MappointLevelComparator());
  Camera* work = m_core->getWorkCamera();
  m_searchCamera->setParameter(work);
  const Eigen::Vector3f centre = work->getCenter();
  for (Mappoint* p : cell) {
    const Measurement m = getCloseView(centre, p);
    if (m.frame == nullptr) continue;
    Frame* view = m.frame;
    m_searchCamera->setPose(work->getPose() * view->getPose().inverse());
    if (!m_searchCamera->calculateSearchLayerAndWarpMatrix(frame, view, p)) continue;
    const bool found =
        PatchTracker::searchMappoint(frame, view, p, Eigen::Vector2f(m.u, m.v), SEARCH_RADIUS, SEARCH_ITERATIONS);
    if (p->searched) m_searchedPoints.push_back(p);
    if (found) {
      p->found = true;
      m_trackedPoints.push_back(p);
      return 1;
    }
  }
  return 0;
}

Measurement ObjTracker::getCloseView(const Eigen::Vector3f& centre, Mappoint* point) {
  return m_core->getCloseView(centre, point);
}

int ObjTracker::solvePose(Frame* frame) {
  Camera* work = m_core->getWorkCamera();
  PoseRunState run;
  int inliers = 0;
  for (int i = 0; i < POSE_ITERATIONS; ++i) {
    for (Mappoint* p : m_trackedPoints) {
      if (!p->found) continue;
      const float s = frame->getScale(p->searchLevel);
      if (i >= 1) work->project(s, p);
      work->calculateJacobian(s, p);
    }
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
  const int level = frame->getStandardLayerCount();
  for (Mappoint* p : points) {
    if (!p->found) continue;
    const float scale = frame->getScale(p->searchLevel);
    const float u = p->foundPosition.x() / scale;
    const float v = p->foundPosition.y() / scale;
    // The bearing lets the next frame-to-frame alignment use the point.
    float bx = 0, by = 0, bz = 0;
    m_camera->unproject(bx, by, bz, u, v);
    frame->addMeasurement(p, Measurement(u, v, bx, by, bz, level, p, frame));
  }
}

float ObjTracker::evaluateTrackingQuality() const {
  int searched = 0, refined = 0;
  for (const Mappoint* p : m_searchedPoints) {
    ++searched;
    if (p->refined) ++refined;
  }
  return searched == 0 ? 0.0f : static_cast<float>(refined) / static_cast<float>(searched);
}

// ---- verification ----------------------------------------------------------------

bool ObjTracker::trackMap2(Frame* frame) {
  if (frame == nullptr || m_map == nullptr || m_camera == nullptr) return false;
  Statistics::StartTimer(Statistics::TRACKING_PREPARING);
  Camera* work = m_core->getWorkCamera();
  work->setParameter(m_camera);
  work->setPose(m_camera->getPose());
  m_inlierCount = 0;
  const std::vector<Mappoint*> order = m_map->getMappoints();
  std::set<const Mappoint*> seen;
  std::vector<Mappoint*> chosen;
  for (Mappoint* p : order) {
    if (static_cast<int>(chosen.size()) >= Image::image_max_try_mappoint_count) break;
    if (p == nullptr || !seen.insert(p).second) continue;
    if (p->pointLevel == 0 || p->sourceFrame == nullptr) continue;
    p->reset();
    work->project(1.0f, p);
    if (!inFront(p) || !work->isInImage(p, VERIFICATION_BORDER)) continue;
    if (!work->calculateSearchLayerAndWarpMatrix(frame, p, false)) continue;
    p->searched = true;
    chosen.push_back(p);
  }
  Statistics::StopTimer(Statistics::TRACKING_PREPARING);

  Statistics::StartTimer(Statistics::TRACKING_COARSE_MATCHING);
  const int found =
      PatchTracker::searchMappoints(frame, chosen, Image::image_search_radius, Image::image_subpix_iteration, false);
  Statistics::StopTimer(Statistics::TRACKING_COARSE_MATCHING);
  if (found < Obj::object_min_verification_mappoint_count) return false;

  Statistics::StartTimer(Statistics::TRACKING_COARSE_POSING);
  PoseRunState run;
  int inliers = 0;
  float previous = 0.0f;
  for (int i = 0; i < Image::image_posing_iteration; ++i) {
    for (Mappoint* p : chosen) {
      if (!p->found) continue;
      const float s = frame->getScale(p->searchLevel);
      work->project(s, p);
      work->calculateJacobian(s, p);
    }
    float error = 0.0f;
    const SE3 step = Optimizer::solveCameraPoseByGaussOptimization(run, inliers, error, chosen, i, 0.0f);
    if (i >= 1 && error > previous) break;
    // A step with a non-finite element is not applied.
    if (!step.getMatrix().allFinite()) break;
    work->updatePose(step);
    previous = error;
  }
  Statistics::StopTimer(Statistics::TRACKING_COARSE_POSING);
  m_inlierCount = inliers;
  if (inliers < Obj::object_min_verification_mappoint_count) return false;

  Statistics::StartTimer(Statistics::TRACKING_AFTER);
  m_camera->setPose(work->getPose());
  frame->setPose(m_camera->getPose());
  recordFoundPoints(frame, chosen);
  Statistics::StopTimer(Statistics::TRACKING_AFTER);
  return true;
}

// ---- members no step calls ---------------------------------------------------------

bool ObjTracker::normalizeSensorData(Eigen::Matrix3f& out, const float* sample) {
  return VSTracker::normalizeSensorData(out, sample);
}

float ObjTracker::calculateTrackingAreaRatio() const { return m_core->calculateTrackingAreaRatio(); }

}  // namespace orvexAR
