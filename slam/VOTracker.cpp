// VOTracker: the per-frame step, the map step and the keyframe rule.

#include "slam/VOTracker.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "foundation/optim/Optimizer.h"
#include "foundation/optim/OptimizerState.h"
#include "runtime/Statistics.h"
#include "slam/VIOTracker.h"
#include "slam/VOMapper.h"
#include "slam/VSTracker.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace {

using Global = Configuration::Global;
using Slam = Configuration::Slam;

/// Cells of `size` pixels covering `extent` pixels.
int cellsOver(int extent, int size) { return (extent + size - 1) / size; }

/// The nearest integer of a coordinate, clamped first; -1 when not finite.
int rounded(float x) {
  if (!std::isfinite(x)) return -1;
  return MathUtil::round(std::clamp(x, -1.0e9f, 1.0e9f));
}

}  // namespace

VOTracker::VOTracker() : m_core(std::make_unique<VIOTracker>()) {
  m_core->setMinFrameToFramePoints(Global::global_min_f2f_track_point_count);
  m_core->setSearchRadius(SEARCH_RADIUS);
  m_core->setEstablishedRemovePenalty(Global::global_pro_remove_penalty);
  // Every observation that holds a measurement enters the refinement.
  m_core->setStructureErrorFloor(0.0f);
}

VOTracker::~VOTracker() = default;

void VOTracker::clear() {
  m_mode = VO_MODE_IDLE;
  m_frameCounter = 1;
  m_successiveCount = 0;
  m_failureCount = 0;
  m_inlierCount = 0;
  m_overlappedKeyframes.clear();
  for (auto& cell : m_cells) cell.clear();
  // The tracked and searched points and the homography go with the core's.
  m_core->clear();
}

void VOTracker::setMap(vxMap* map) {
  m_map = map;
  m_core->setMap(map);
}

void VOTracker::setMapper(VOMapper* mapper) {
  m_mapper = mapper;
  m_core->setMapper(mapper);
}

void VOTracker::setCamera(Camera* camera) {
  m_camera = camera;
  m_core->setCamera(camera);
}

std::vector<Mappoint*>& VOTracker::getTrackedPoints() { return m_core->getTrackedPoints(); }

// ---- per frame ---------------------------------------------------------------

VOTrackerMode VOTracker::process(Frame* frame) {
  if (m_camera == nullptr || frame == nullptr || m_map == nullptr) {
    m_mode = VO_MODE_LOST;
    return m_mode;
  }
  Statistics::StartTimer(Statistics::TRACKING_TOTAL);
  float quality = 0.0f;
  m_overlappedKeyframes.clear();
  bool tracked = false;
  if (m_mode == VO_MODE_TRACKING || m_mode == VO_MODE_TOLERATED_FAILURE) tracked = tracking(frame, quality);
  if (tracked) {
    if (m_mode == VO_MODE_TRACKING) ++m_successiveCount;
    m_failureCount = 0;
    frame->setPose(m_camera->getPose());
  } else {
    ++m_failureCount;
    m_successiveCount = 0;
    m_mode = VO_MODE_LOST;
  }
  ++m_frameCounter;
  if (m_mapper != nullptr && m_mode == VO_MODE_TRACKING) {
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
    Statistics::StartTimer(Statistics::TRACKING_STRUCTING);
    optimizeStructure(frame);
    Statistics::StopTimer(Statistics::TRACKING_STRUCTING);
    m_mode = VO_MODE_TRACKING;
    quality = evaluateTrackingQuality();
  } else {
    m_mode = m_failureCount + 1 < FAILURE_TOLERANCE ? VO_MODE_TOLERATED_FAILURE : VO_MODE_LOST;
  }
  return m_mode == VO_MODE_TRACKING;
}

bool VOTracker::trackF2F(Frame* previous, Frame* frame) { return m_core->trackFrameToFrame(previous, frame); }

// ---- map step -------------------------------------------------------------------

bool VOTracker::trackMap(Frame* frame) {
  GrayImage* standard = frame->getStandardLayer();
  if (standard == nullptr) return false;
  m_cellColumns = cellsOver(standard->getWidth(), Global::global_cell_width);
  m_cellRows = cellsOver(standard->getHeight(), Global::global_cell_height);
  m_cells.resize(static_cast<size_t>(m_cellColumns) * static_cast<size_t>(m_cellRows));
  for (auto& cell : m_cells) cell.clear();
  // The core's cell search fills its tracked and searched points.
  m_core->getTrackedPoints().clear();
  m_core->clearSearchedPoints();
  m_inlierCount = 0;
  m_map->resetMappoints();
  m_stamp = m_frameIdStamps ? frame->getFrameId() : m_frameCounter;
  Camera* work = m_core->getWorkCamera();
  work->setParameter(m_camera);
  work->setPose(m_camera->getPose());

  collectOverlappedKeyframes(frame, m_overlappedKeyframes);
  for (Keyframe* k : m_overlappedKeyframes) {
    for (const auto& entry : k->getMeasurements()) {
      Mappoint* p = entry.first;
      if (p == nullptr || p->pointLevel == 2 || p->pointLevel == 0 || p->validity < 0) continue;
      if (p->lastCollectedFrameId == m_stamp) continue;
      collect(p);
    }
  }
  collectCandidates(frame);

  int cellsFound = 0;
  for (auto& cell : m_cells) {
    if (!cell.empty()) cellsFound += projectCell(frame, cell);
  }
  if (cellsFound < Slam::global_min_k2f_track_point_count) return false;

  m_inlierCount = solvePose(frame);
  recordFoundPoints(frame);
  // Depths of the inliers, read before the inlier test; none keeps the
  // frame's values.
  float median = 0, minimum = 0;
  if (calculateDepthStatistics(median, minimum, getTrackedPoints())) {
    frame->setMeanDepth(median);
    frame->setMinDepth(minimum);
  }
  if (m_inlierCount < Slam::global_min_k2f_track_point_count) return false;
  m_camera->setPose(work->getPose());
  return true;
}

bool VOTracker::collect(Mappoint* point) {
  Camera* work = m_core->getWorkCamera();
  work->project(1.0f, point);
  // A point behind the camera projects mirrored into the image.
  point->searchable =
      point->cameraPosition.z() > MathUtil::float_epsilon && work->isInImage(point, VISIBLE_BORDER);
  point->lastCollectedFrameId = m_stamp;
  if (!point->searchable) return false;
  const int u = rounded(point->projection.x());
  const int v = rounded(point->projection.y());
  if (u < 0 || v < 0) return false;
  const int column = u / Global::global_cell_width;
  const int row = v / Global::global_cell_height;
  if (column >= m_cellColumns || row >= m_cellRows) return false;
  m_cells[static_cast<size_t>(row) * static_cast<size_t>(m_cellColumns) + static_cast<size_t>(column)].push_back(point);
  return true;
}

void VOTracker::collectCandidates(Frame* frame) {
  std::vector<Mappoint*> gone;
  {
    // The mapper adds candidates under this lock.
    std::lock_guard<std::mutex> guard(m_map->getCandidateLock());
    for (Mappoint* p : m_map->getCandidates()) {
      if (frame->getFrameId() - p->birthFrameId > Global::global_endurable_frame_count) {
        gone.push_back(p);
        continue;
      }
      p->reset();
      if (collect(p)) continue;
      p->failureCount += INVISIBLE_PENALTY;
      if (p->failureCount > Global::global_novice_remove_penalty) gone.push_back(p);
    }
  }
  for (Mappoint* p : gone) m_core->dropPoint(p);
}

void VOTracker::collectOverlappedKeyframes(Frame* frame, std::vector<Keyframe*>& out) {
  out.clear();
  const GrayImage* standard = frame->getStandardLayer();
  if (standard == nullptr) return;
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

int VOTracker::projectCell(Frame* frame, std::vector<Mappoint*>& cell) { return m_core->projectCell(frame, cell); }

Measurement VOTracker::getCloseView(const Eigen::Vector3f& centre, Mappoint* point) {
  return m_core->getCloseView(centre, point);
}

int VOTracker::solvePose(Frame* frame) {
  Camera* work = m_core->getWorkCamera();
  std::vector<Mappoint*>& tracked = getTrackedPoints();
  PoseRunState run;
  int inliers = 0;
  float previous = 0.0f;
  for (int i = 0; i < POSE_ITERATIONS; ++i) {
    for (Mappoint* p : tracked) {
      if (!p->found) continue;
      const float s = frame->getScale(p->searchLevel);
      if (i >= 1) work->project(s, p);
      work->calculateJacobian(s, p);
    }
    const float bound = i <= ROBUST_ITERATIONS ? 0.0f : Global::global_pose_user_sigma;
    float error = 0.0f;
    const SE3 step = Optimizer::solveCameraPoseByGaussOptimization(run, inliers, error, tracked, i, bound);
    if (i >= 1 && error > previous) break;
    // A step with a non-finite element is not applied.
    if (!step.getMatrix().allFinite()) break;
    work->updatePose(step);
    previous = error;
  }
  return inliers;
}

void VOTracker::recordFoundPoints(Frame* frame) {
  const int level = frame->getStandardLayerCount();
  std::vector<Mappoint*> candidates;
  for (Mappoint* p : getTrackedPoints()) {
    const float scale = frame->getScale(p->searchLevel);
    const float u = p->foundPosition.x() / scale;
    const float v = p->foundPosition.y() / scale;
    float bx = 0, by = 0, bz = 0;
    m_camera->unproject(bx, by, bz, u, v);
    frame->addMeasurement(p, Measurement(u, v, bx, by, bz, level, p, frame));
    if (p->pointLevel == 2) candidates.push_back(p);
  }
  for (Mappoint* p : candidates) m_core->promoteCandidate(p, frame);
}

bool VOTracker::optimizeStructure(Frame* frame) { return m_core->optimizeStructure(frame); }

float VOTracker::evaluateTrackingQuality() const { return m_core->evaluateTrackingQuality().first; }

// ---- keyframes ------------------------------------------------------------------

bool VOTracker::needNewkeyframe(Frame* frame) {
  const float d = 1.0f / frame->getMeanDepth();
  for (const Keyframe* k : m_overlappedKeyframes) {
    if (VSTracker::isWithinKeyframeBox(frame->getPose(), k->getCenter(), d)) return false;
  }
  return true;
}

void VOTracker::insertKeyframe(Frame* frame) {
  if (!m_core->addKeyframe(frame)) {
    if (m_mapper != nullptr) m_mapper->addFrame(frame);
    return;
  }
  m_frameCounterAtKeyframe = m_frameCounter;
}

// ---- members no mode calls --------------------------------------------------------

void VOTracker::predictPose(Frame* frame) {
  m_core->setPrevFrame(m_prevFrame);
  m_core->predictPose(frame);
}

bool VOTracker::normalizeSensorData(Eigen::Matrix3f& out, const float* sample) {
  return VSTracker::normalizeSensorData(out, sample);
}

float VOTracker::calculateTrackingAreaRatio() const { return m_core->calculateTrackingAreaRatio(); }

bool VOTracker::calculateDepthStatistics(float& median, float& minimum, const std::vector<Mappoint*>& points) {
  return VSTracker::calculateDepthStatistics(median, minimum, points);
}

void VOTracker::getReconstructingVertices(float (*out)[2]) const { m_core->getReconstructingVertices(out); }

}  // namespace orvexAR
