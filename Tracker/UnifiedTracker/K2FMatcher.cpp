/*
 * Matches map points into a new frame that already has a predicted pose, then refines that pose on
 * the matches. Data flows through a grid over the standard layer: nearby keyframes and the
 * candidate list fill its cells with projected points, each cell yields at most one measurement,
 * and the pose is optimised over the measurements that still link to a point. Dropping an outlier
 * means clearing that link, not removing the measurement. The steps share the grid, the counters
 * and per-point frame-id marks, so they must run in the order process gives them, starting with
 * resetGrid.
 */
#include "Tracker/UnifiedTracker/K2FMatcher.h"

#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "foundation/optim/WeightFunction.h"
#include "runtime/Statistics.h"

#include <Eigen/Cholesky>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace orvexAR {

namespace {

using Slam = Configuration::Slam;

/// Whether the pixel, truncated towards zero, lies `border` pixels inside
/// the layer. Truncation happens on doubles, so no value is converted to an
/// integer before it is known to be in range.
bool insideLayer(const GrayImage& layer, const Eigen::Vector2d& px, int border) {
  // For a width of 640 and a border of 8, columns 8 to 631 pass. With border 0 a value of -0.5
  // truncates to zero and passes as well; NaN fails the comparisons.
  const double u = std::trunc(px.x());
  const double v = std::trunc(px.y());
  return u >= border && u < layer.getWidth() - border && v >= border && v < layer.getHeight() - border;
}

/// Camera-frame point of world, its distance and its pixel when the point
/// lies in front of the camera, within [minDistance, maxDistance], inside
/// the unit image and inside the layer with `border`. The unit-image test
/// refuses a point at depth 0 (its projection is not finite) before any
/// pixel is formed.
bool projectsInto(const kvFrame& frame, const SE3d& camFromWorld, const GrayImage& layer, const kvPoint& point,
                  int border, Eigen::Vector2d& px) {
  const Eigen::Vector3d x = camFromWorld * point.position;
  if (x.z() < 0.0) return false;
  const double distance = x.norm();
  if (distance < point.minDistance || distance > point.maxDistance) return false;
  if (!frame.camera.isInUnitImage(DistortedCamera::project2d(x))) return false;
  // px is written before the border test, so callers may use it only when the result is true.
  px = frame.camera.world2cam(x);
  return insideLayer(layer, px, border);
}

/// 2^level of the measurement.
double levelScaleOf(const kvMea& m) { return double(1 << std::clamp(m.level, 0, 30)); }

/// Unit-plane residual of m at the pose, divided by 2^level, and the
/// camera-frame point.
Eigen::Vector2d residualOf(const kvMea& m, const SE3d& camFromWorld, Eigen::Vector3d& x) {
  // The caller must have checked m.point. Dividing by the level scale weighs coarse detections
  // less: a residual of 0.008 at level 2 counts as 0.002.
  x = camFromWorld * m.point->position;
  return (DistortedCamera::project2d(m.f()) - DistortedCamera::project2d(x)) / levelScaleOf(m);
}

/// Median of squared residuals as a pixel error; 0 for none.
double medianPixelError(std::vector<double>& squared, double fx) {
  if (squared.empty()) return 0.0;
  // The root returns to a unit-plane length and fx turns it into pixels: a median square of 4e-6
  // at fx = 500 is 1 pixel.
  return std::sqrt(MathUtil::getMediand(squared)) * fx;
}

}  // namespace

bool K2FMatcher::CandidateComparator::operator()(const Candidate& a, const Candidate& b) const {
  // Larger state values come first, so the numeric order of the state constants decides which
  // point of a cell is tried first. The comparison must stay strict for the sort to be valid.
  return a.point->state > b.point->state;
}

K2FMatcher::K2FMatcher(uint32_t seed) : patchMatcher_(std::make_unique<PatchMatcher>()), cellEngine_(seed) {}

K2FMatcher::~K2FMatcher() = default;

void K2FMatcher::clear() {
  // The grid and the gathered point lists are left as they are; resetGrid empties the cells before
  // the next use.
  trialCount = 0;
  matchCount = 0;
  inlierCount = 0;
  mapKeyframeCount = 0;
  mapPointCount = 0;
  mapCandidateCount = 0;
  visibleKeyframes.clear();
  keyframeOverlaps.clear();
}

void K2FMatcher::getMapInfo(int& keyframes, int& points, int& candidates) {
  // These lists were filled by the last gatherMappoints, so during process the point count
  // describes an earlier frame.
  points = int(otherPoints.size() + visiblePoints.size() + overlapPoints.size());
  if (map_ == nullptr) {
    keyframes = 0;
    candidates = 0;
    return;
  }
  {
    // The inner scope releases the keyframe lock before the candidate lock is taken, so the two
    // are not nested here.
    std::lock_guard<std::mutex> lock(map_->keyframeMutex());
    keyframes = int(map_->getFrames().size());
  }
  std::lock_guard<std::mutex> lock(map_->candidateMutex());
  candidates = int(map_->getCandidates().size());
}

bool K2FMatcher::process(kvFrame* frame) {
  if (frame == nullptr || map_ == nullptr || frame->getStandardLayer() == nullptr || !frame->hasValidPose()) {
    return false;
  }
  Statistics::StartTimer(Statistics::TRACKING_PREDICTION);
  getMapInfo(mapKeyframeCount, mapPointCount, mapCandidateCount);
  // Must precede the collecting steps: it sizes the cells for this frame's layer and empties the
  // keyframe lists they append to.
  resetGrid(frame);
  collectOverlappedKeyframes(frame, visibleKeyframes);
  // Nearest first, because collectMappoints stops after a limited number of useful keyframes and
  // should spend that limit on the closest ones.
  visibleKeyframes.sort([](const KeyframeDistance& a, const KeyframeDistance& b) { return a.second < b.second; });
  Statistics::StopTimer(Statistics::TRACKING_PREDICTION);

  Statistics::StartTimer(Statistics::TRACKING_PREPARING);
  collectMappoints(frame, visibleKeyframes, keyframeOverlaps);
  collectCandidates(frame);
  Statistics::StopTimer(Statistics::TRACKING_PREPARING);

  Statistics::StartTimer(Statistics::TRACKING_FINE_MATCHING);
  for (int index : cellOrder) {
    if (projectCell(frame, cells[size_t(index)])) ++matchCount;
    // The loop stops once the limit is passed, not reached: with a limit of 180 it ends at the
    // 181st match.
    if (matchCount > Slam::slam_max_found_count) break;
  }
  Statistics::StopTimer(Statistics::TRACKING_FINE_MATCHING);
  if (matchCount < Slam::global_min_k2f_track_point_count) return false;

  Statistics::StartTimer(Statistics::TRACKING_FINE_POSING);
  analyzeIntensities(frame);
  // optimize leaves its outputs untouched when no measurement is linked, so these zeros are what
  // makes the inlier test below fail in that case.
  double scale = 0.0, initialError = 0.0, finalError = 0.0;
  int observations = 0;
  optimize(Slam::slam_ba_threshold, POSE_ITERATIONS, false, frame, scale, initialError, finalError, observations);
  inlierCount = observations;
  Statistics::StopTimer(Statistics::TRACKING_FINE_POSING);
  // By now the refined pose is already in the frame, and a false result does not restore the
  // predicted one. The gathered point lists also keep their earlier contents.
  if (inlierCount < Slam::global_min_k2f_track_point_count) return false;

  Statistics::StartTimer(Statistics::TRACKING_GATHER_INFO);
  gatherMappoints(frame);
  Statistics::StopTimer(Statistics::TRACKING_GATHER_INFO);
  return true;
}

void K2FMatcher::resetGrid(kvFrame* frame) {
  cellWidth = Slam::slam_operating_cell_width;
  cellHeight = Slam::slam_operating_cell_height;
  const GrayImage* layer = frame->getStandardLayer();
  const int width = layer != nullptr ? layer->getWidth() : 0;
  const int height = layer != nullptr ? layer->getHeight() : 0;
  // Rounds up for a partial last cell: a length of 480 with cells of 50 gives 9, plus 1 for the
  // remaining 30 pixels.
  gridCols = width / cellWidth + (width % cellWidth != 0 ? 1 : 0);
  gridRows = height / cellHeight + (height % cellHeight != 0 ? 1 : 0);
  const size_t n = size_t(gridCols) * size_t(gridRows);
  cells.resize(n);
  for (auto& cell : cells) cell.clear();
  cellOrder.resize(n);
  for (size_t i = 0; i < n; ++i) cellOrder[i] = int(i);
  // Visiting cells in random order spreads the matches over the image when the loop in process
  // stops early; row order would favour the top. The order is reset before each shuffle, so it
  // depends on the engine's state alone.
  std::shuffle(cellOrder.begin(), cellOrder.end(), cellEngine_);
  trialCount = 0;
  matchCount = 0;
  inlierCount = 0;
  visibleKeyframes.clear();
  keyframeOverlaps.clear();
}

void K2FMatcher::collectOverlappedKeyframes(kvFrame* frame, std::list<KeyframeDistance>& keyframes) {
  SE3d camFromWorld;
  const GrayImage* layer = frame->getStandardLayer();
  if (map_ == nullptr || layer == nullptr || !frame->getPose(camFromWorld)) return;
  const Eigen::Vector3d frameCentre = camFromWorld.cameraCentre();
  for (kvFrame* keyframe : map_->getFrames()) {
    Eigen::Vector3d keyCentre;
    if (keyframe == nullptr || !keyframe->pos(keyCentre)) continue;
    for (int i = 0; i < kvFrame::KEY_MEASUREMENT_COUNT; ++i) {
      const kvMea* key = keyframe->getKeyMeasurement(i);
      if (key == nullptr || key->point == nullptr) continue;
      const kvPoint& point = *key->point;
      const Eigen::Vector3d x = camFromWorld * point.position;
      if (x.z() < 0.0) continue;
      const Eigen::Vector3d toKey = (keyCentre - point.position).normalized();
      const Eigen::Vector3d toFrame = (frameCentre - point.position).normalized();
      // Refuses a point that the keyframe and the frame see from directions more than 90 degrees
      // apart, where its patch would hardly look alike.
      if (toKey.dot(toFrame) < 0.0) continue;
      const double distance = x.norm();
      if (distance < point.minDistance || distance > point.maxDistance) continue;
      if (!frame->camera.isInUnitImage(DistortedCamera::project2d(x))) continue;
      if (!insideLayer(*layer, frame->camera.world2cam(x), 0)) continue;
      keyframes.emplace_back(keyframe, (frameCentre - keyCentre).norm());
      // One visible key point is enough. Leaving the loop here also keeps the keyframe from being
      // listed twice.
      break;
    }
  }
}

int K2FMatcher::collectMappoints(kvFrame* frame, const std::list<KeyframeDistance>& keyframes,
                                 std::vector<KeyframeCount>& overlaps) {
  overlaps.clear();
  const int frameId = frame->getFrameId();
  int placed = 0;
  int effective = 0;
  for (const KeyframeDistance& entry : keyframes) {
    if (effective >= Slam::slam_max_effective_keyframe_count) break;
    // The keyframe is listed even if it places no point; its count is filled in after its
    // measurements have been walked.
    overlaps.emplace_back(entry.first, 0);
    int count = 0;
    for (kvMea* m : entry.first->getMeasurements()) {
      kvPoint* point = m->point;
      if (point == nullptr || point->lastProjectedFrameId == frameId) continue;
      // Marked before projecting, so a point shared by several keyframes is tried once per frame,
      // even when it fails, and is counted for the nearest keyframe. This relies on frame ids
      // differing between frames.
      point->lastProjectedFrameId = frameId;
      if (projectPoint(frame, point)) ++count;
    }
    overlaps.back().second = count;
    placed += count;
    // Keyframes that add few new points do not use up the limit, so the walk goes on to farther
    // ones.
    if (count > EFFECTIVE_KEYFRAME_POINTS) ++effective;
  }
  return placed;
}

int K2FMatcher::collectCandidates(kvFrame* frame) {
  if (map_ == nullptr) return 0;
  std::lock_guard<std::mutex> lock(map_->candidateMutex());
  std::list<kvMap::Candidate>& candidates = map_->getCandidates();
  int kept = 0;
  for (auto it = candidates.begin(); it != candidates.end();) {
    kvPoint* point = it->first;
    if (point != nullptr && projectPoint(frame, point)) {
      ++kept;
      ++it;
      continue;
    }
    // Failing to project costs a candidate a fixed penalty, added to the same counter that failed
    // patch matches raise, so both kinds of failure lead to its removal.
    if (point != nullptr) point->failedReprojectionCount += CANDIDATE_PROJECTION_FAILURE;
    if (point == nullptr || point->failedReprojectionCount > MAX_CANDIDATE_FAILURES) {
      // deleteCandidate needs the entry, so it runs before erase; erase then returns the iterator
      // to continue from.
      map_->deleteCandidate(*it);
      it = candidates.erase(it);
    } else {
      ++it;
    }
  }
  return kept;
}

bool K2FMatcher::projectPoint(kvFrame* frame, kvPoint* point) {
  SE3d camFromWorld;
  const GrayImage* layer = frame->getStandardLayer();
  if (point == nullptr || layer == nullptr || cells.empty() || !frame->getPose(camFromWorld)) return false;
  Eigen::Vector2d px;
  if (!projectsInto(*frame, camFromWorld, *layer, *point, PROJECTION_BORDER, px)) return false;
  // Cells are stored row by row. With 50 x 50 cells and 13 columns, pixel (130, 70) falls in
  // column 2 of row 1, index 1 * 13 + 2 = 15.
  const size_t cell = size_t(int(px.y() / cellHeight)) * size_t(gridCols) + size_t(int(px.x() / cellWidth));
  if (cell >= cells.size()) return false;
  cells[cell].push_back(Candidate{point, px});
  return true;
}

// Tries the cell's candidates until one matches and removes those it has dealt with. Later
// candidates stay untried after a success, which limits a cell to one measurement.
bool K2FMatcher::projectCell(kvFrame* frame, std::list<Candidate>& cell) {
  if (cell.empty()) return false;
  cell.sort(CandidateComparator());  // std::list::sort is stable
  while (!cell.empty()) {
    Candidate& candidate = cell.front();
    kvPoint* point = candidate.point;
    // A point can reach the DELETED state after it was placed in the grid; it is skipped without
    // counting as a trial.
    if (point->state == kvPoint::DELETED) {
      cell.pop_front();
      continue;
    }
    ++trialCount;
    if (!patchMatcher_->match(point, frame, candidate.px)) {
      point->failedReprojectionCount += 1;
      // New points and candidates have separate failure limits and are removed under different
      // locks, the keyframe lock here and the candidate lock below. The point's state is read
      // again after this block, so the object must outlive its removal from the map.
      if (point->failedReprojectionCount > MAX_NEW_POINT_FAILURES && point->state == kvPoint::NEW &&
          map_ != nullptr) {
        std::lock_guard<std::mutex> lock(map_->keyframeMutex());
        map_->safeDeletePoint(point);
      }
      if (point->state == kvPoint::CANDIDATE && point->failedReprojectionCount > MAX_CANDIDATE_FAILURES &&
          map_ != nullptr) {
        std::lock_guard<std::mutex> lock(map_->candidateMutex());
        map_->deleteCandidatePoint(point);
      }
      cell.pop_front();
      continue;
    }
    point->successfulReprojectionCount += 1;
    // Promotion matters beyond this function: gatherFrom passes on GOOD points alone.
    if (point->successfulReprojectionCount > GOOD_POINT_SUCCESSES && point->state == kvPoint::NEW) {
      point->state = kvPoint::GOOD;
    }
    kvMea* m = makeMeasurement(frame, candidate.px);
    frame->addFeature(m);
    {
      // The link is set under the measurement lock because analyzeIntensities and optimize read
      // and clear links under the same lock.
      std::lock_guard<std::recursive_mutex> lock(frame->measurementMutex());
      m->point = point;
    }
    cell.pop_front();
    return true;
  }
  return false;
}

kvMea* K2FMatcher::makeMeasurement(kvFrame* frame, const Eigen::Vector2d& px) const {
  auto* m = new kvMea();
  m->frame = frame;
  m->type = kvMea::POINT_FEATURE;
  m->u = px.x();
  m->v = px.y();
  m->f() = frame->camera.cam2world(px);
  // Level, offset, warp and reference are read from the matcher's state, so this must run right
  // after the successful match, before another point is tried.
  m->level = patchMatcher_->searchLevel;
  m->gradient[0] = 1.0;
  m->gradient[1] = 0.0;
  m->intensityOffset = patchMatcher_->meanOffset;
  const kvMea* reference = patchMatcher_->referenceMeasurement;
  if (reference != nullptr && reference->type == kvMea::EDGELET) {
    // The one-dimensional alignment of an edgelet estimates no offset: the
    // last two-dimensional alignment's offset belongs to another point.
    m->type = kvMea::EDGELET;
    m->intensityOffset = 0.0f;
    const Eigen::Vector2d g = patchMatcher_->affineWarp * reference->grad();
    const double norm = g.norm();
    // The warp changes the gradient's length, so it is normalised again: (3, 4) becomes (0.6,
    // 0.8). A zero or non-finite length keeps the default direction (1, 0).
    if (norm > 0.0 && std::isfinite(norm)) m->grad() = g / norm;
  }
  return m;
}

void K2FMatcher::analyzeIntensities(kvFrame* frame) {
  maxIntensityOffset = 0.0f;
  medianIntensityOffset = 0.0f;
  intensityOutlierCount = 0;
  std::lock_guard<std::recursive_mutex> lock(frame->measurementMutex());
  // Sorting a copy leaves the frame's own measurement order unchanged.
  std::vector<kvMea*> sorted = frame->measurementsLocked();
  if (sorted.empty()) return;
  std::stable_sort(sorted.begin(), sorted.end(), [](const kvMea* a, const kvMea* b) {
    return std::fabs(a->intensityOffset) < std::fabs(b->intensityOffset);
  });
  // Ordered by magnitude but kept with its sign; for an even count this is the upper middle, index
  // 2 of 4.
  const float median = sorted[sorted.size() / 2]->intensityOffset;
  // The threshold scales with the median magnitude. If the median is 0, any non-zero offset is an
  // outlier, while edgelets, whose offset is set to 0, pass in every case.
  const float threshold = std::fabs(median * MADScaleEstimator::NORMALIZER * TukeyWeightFunction::DEFAULT_B);
  for (kvMea* m : sorted) {
    if (std::fabs(m->intensityOffset) > threshold) {
      m->point = nullptr;
      ++intensityOutlierCount;
    }
  }
  medianIntensityOffset = median;
  // The offset of largest magnitude, with its sign, including measurements just unlinked.
  maxIntensityOffset = sorted.back()->intensityOffset;
}

void K2FMatcher::gatherFrom(kvFrame* keyframe, int frameId, std::vector<Eigen::Vector3d>& out) {
  for (kvMea* m : keyframe->getMeasurements()) {
    kvPoint* point = m->point;
    if (point == nullptr || point->state != kvPoint::GOOD || point->lastCollectedFrameId == frameId) continue;
    // The mark makes the first list to reach a point keep it, so the three gathered lists share no
    // point.
    point->lastCollectedFrameId = frameId;
    out.push_back(point->position);
  }
}

void K2FMatcher::gatherMappoints(kvFrame* frame) {
  visibleSet_.clear();
  overlapSet_.clear();
  for (const KeyframeDistance& entry : visibleKeyframes) visibleSet_.insert(entry.first);
  for (const KeyframeCount& entry : keyframeOverlaps) overlapSet_.insert(entry.first);
  overlapPoints.clear();
  visiblePoints.clear();
  otherPoints.clear();
  const int frameId = frame->getFrameId();
  // Overlapping keyframes go first: a point also seen from a merely visible keyframe then lands in
  // overlapPoints.
  for (kvFrame* keyframe : overlapSet_) gatherFrom(keyframe, frameId, overlapPoints);
  for (kvFrame* keyframe : visibleSet_) {
    if (overlapSet_.count(keyframe) == 0) gatherFrom(keyframe, frameId, visiblePoints);
  }
  if (map_ == nullptr) return;
  for (kvFrame* keyframe : map_->getFrames()) {
    if (keyframe != nullptr && visibleSet_.count(keyframe) == 0) gatherFrom(keyframe, frameId, otherPoints);
  }
}

void K2FMatcher::optimize(double reprojectionThreshold, int iterations, bool /*verbose*/, kvFrame* frame,
                          double& scale, double& initialError, double& finalError, int& observations) {
  using Matrix26 = Eigen::Matrix<double, 2, 6>;
  using Matrix6 = Eigen::Matrix<double, 6, 6>;
  SE3d pose;
  if (frame == nullptr || !frame->getPose(pose)) return;
  // Held to the end, since measurements refers to the frame's live list and links are cleared
  // during pruning.
  std::lock_guard<std::recursive_mutex> lock(frame->measurementMutex());
  const std::vector<kvMea*>& measurements = frame->measurementsLocked();
  const double fx = frame->camera.getFocalLength();

  // Scale of the entry pose.
  std::vector<float> magnitudes;
  magnitudes.reserve(measurements.size());
  int linked = 0;
  Eigen::Vector3d x;
  for (const kvMea* m : measurements) {
    if (m->point == nullptr) continue;
    magnitudes.push_back(float(residualOf(*m, pose, x).norm()));
    ++linked;
  }
  if (linked == 0) return;
  // A robust spread of the entry residuals in unit-plane units; the caller receives it in pixels
  // through scale.
  const double measuredSigma = MADScaleEstimator().compute(magnitudes);
  double sigma = measuredSigma;
  observations = linked;

  std::vector<double> entrySquared, finalSquared;
  entrySquared.reserve(size_t(linked));
  finalSquared.reserve(size_t(linked));
  const float b2 = TukeyWeightFunction::DEFAULT_B * TukeyWeightFunction::DEFAULT_B;
  const TukeyWeightFunction tukey;
  Matrix6 A = Matrix6::Zero();
  bool formed = false;
  double previousCost = 0.0;
  SE3d lastAccepted = pose;
  for (int k = 0; k < iterations; ++k) {
    // From this iteration on, the measured spread gives way to a configured pixel value, converted
    // to the unit plane by fx.
    if (k == FIXED_SCALE_ITERATION) sigma = Configuration::VisualOdometry::vo_pose_user_sigma / fx;
    A.setZero();
    Vector6d b = Vector6d::Zero();
    double cost = 0.0;
    for (const kvMea* m : measurements) {
      if (m->point == nullptr) continue;
      const Eigen::Vector2d e = residualOf(*m, pose, x);
      Matrix26 J;
      DistortedCamera::jacobian_xyz2uv(x, J);
      J /= levelScaleOf(*m);
      const double e2 = e.squaredNorm();
      if (k == 0) entrySquared.push_back(e2);
      const float r = float(std::sqrt(e2) / sigma);
      // A NaN ratio (zero residual over a zero scale) fails the test.
      const double w = (r * r <= b2) ? double(tukey.value(r)) : 0.0;
      A.noalias() += w * J.transpose() * J;
      // J serves as the derivative of the residual itself, hence the minus: the step solves A step
      // = -J^T W e.
      b.noalias() -= w * J.transpose() * e;
      cost += w * e2;
    }
    formed = true;
    const Vector6d step = A.ldlt().solve(b);
    // The cost belongs to the pose reached by the previous step, so a rise condemns that step. If
    // iteration 0 costs 10 and iteration 1 costs 12, lastAccepted still holds the entry pose and
    // is restored. A NaN step leaves by the same way.
    if ((k > 0 && cost > previousCost) || std::isnan(step[0])) {
      pose = lastAccepted;
      break;
    }
    lastAccepted = pose;
    // The step multiplies from the left, so it acts in the camera frame, where x and J were
    // formed.
    pose = SE3d::exp(step) * pose;
    previousCost = cost;
    if (MathUtil::maxNormd(step) <= POSE_MIN_UPDATE) break;
  }
  frame->setPose(pose);
  // The factor fx squared expresses the normal matrix in pixels before it is inverted. A comes
  // from the last linearisation, not from a new one at the final pose.
  if (formed) frame->poseCovariance = (fx * fx * A).partialPivLu().inverse();

  // Pruning at the final pose.
  const double tau = reprojectionThreshold / fx;
  int pruned = 0;
  for (kvMea* m : measurements) {
    if (m->point == nullptr) continue;
    const double e2 = residualOf(*m, pose, x).squaredNorm();
    finalSquared.push_back(e2);
    // With a threshold of 2 pixels and fx = 500, tau is 0.004. Residuals are already divided by
    // the level scale, so a level 1 measurement may be 4 layer-0 pixels off.
    if (std::sqrt(e2) > tau) {
      m->point = nullptr;
      ++pruned;
    }
  }
  initialError = medianPixelError(entrySquared, fx);
  // finalSquared was filled before the threshold test, so this median still includes the pruned
  // measurements.
  finalError = medianPixelError(finalSquared, fx);
  scale = measuredSigma * fx;
  // With 120 linked measurements and 15 pruned, 105 remain, the number process takes as its inlier
  // count.
  observations -= pruned;
}

}  // namespace orvexAR
