/*
 * Copies poses, points and measurements from the map into a graph, solves it, then writes the
 * result back and cuts observations that still fit badly. The two-view form does this for one pair
 * of frames, while the synchronous and the stepwise local forms share one build and one
 * write-back. The baVertex links tie map objects to graph indices in between, and the stepwise
 * form also uses them to detect that the map has moved on. That form has to go through prepare,
 * run and sync in this order, guarded by the atomic state.
 */
#include "Tracker/UnifiedTracker/BundleAdjustment.h"

#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvKeyframe.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace orvexAR {

namespace {

/// Holds the map's keyframe lock unless the caller does.
class KeyframeHold {
 public:
  // With Held, lock_ stays empty and the destructor releases nothing. A std::mutex must not be
  // locked twice by one thread, so a caller that already owns it has to pass Held.
  KeyframeHold(kvMap& map, BundleAdjustment::MapLock lock) {
    if (lock == BundleAdjustment::MapLock::Take) lock_ = std::unique_lock<std::mutex>(map.keyframeMutex());
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

/// Weight of an observation at a pyramid level: 1 / 2^level.
double levelWeight(int32_t level) {
  // The clamp keeps the shift valid for a 32-bit value. Level 3 gives 0.125; a negative level
  // counts as 0 and gives 1.
  const int clamped = std::min(std::max(level, 0), 30);
  return 1.0 / double(1u << clamped);
}

/// The measurement of an observation: project2d of its bearing; false when
/// it is not finite.
bool planeMeasurement(const kvMea& m, Eigen::Vector2d& out) {
  out = DistortedCamera::project2d(m.f());
  return std::isfinite(out.x()) && std::isfinite(out.y());
}

/// Plane threshold t of a camera; false without a usable focal length.
bool planeThreshold(double threshold, double focalLength, double& t) {
  // The negated comparison also rejects NaN. A threshold of 2 pixels at focal length 500 gives t =
  // 0.004.
  if (!(focalLength > 0.0) || !std::isfinite(focalLength)) return false;
  t = threshold / focalLength;
  return std::isfinite(t);
}

/// Keyframe id of a frame; -1 for a frame that is not a keyframe.
int keyframeId(const kvFrame* f) {
  return f->isKeyframe() ? static_cast<const kvKeyframe*>(f)->getKeyframeId() : -1;
}

/// The distinct frames of the set in keyframe-id order, then by position in
/// the map, then in the caller's order.
std::vector<kvFrame*> orderedFrames(const std::vector<kvFrame*>& frames, kvMap& map) {
  // Null entries and repeats are dropped. Frames that are not keyframes have id -1 and come first;
  // among equal ids, a frame absent from the map ranks behind those in it. The order matters
  // beyond repeatability, because buildLocal takes the focal length from the first frame.
  std::unordered_map<const kvFrame*, size_t> position;
  const std::vector<kvFrame*>& keyframes = map.getFrames();
  for (size_t i = 0; i < keyframes.size(); ++i) position.emplace(keyframes[i], i);
  std::vector<kvFrame*> out;
  for (kvFrame* f : frames) {
    if (f != nullptr && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  }
  auto rank = [&](const kvFrame* f) {
    auto it = position.find(f);
    return it == position.end() ? keyframes.size() : it->second;
  };
  std::stable_sort(out.begin(), out.end(), [&](const kvFrame* a, const kvFrame* b) {
    if (keyframeId(a) != keyframeId(b)) return keyframeId(a) < keyframeId(b);
    return rank(a) < rank(b);
  });
  return out;
}

}  // namespace

BundleAdjustment::BundleAdjustment() = default;

BundleAdjustment::BundleAdjustment(double threshold, double factor) : threshold_(threshold), factor_(factor) {}

BundleAdjustment::~BundleAdjustment() = default;

// Besides clearing old indices, this invalidates a stepwise adjustment that is still pending: sync
// finds the links of its frames changed and discards the result. Only frames listed in the map are
// reached.
void BundleAdjustment::dropFrameLinks(kvMap& map) {
  for (kvFrame* f : map.getFrames()) {
    if (f != nullptr) f->baVertex = -1;
  }
}

bool BundleAdjustment::doTwoViewBA(kvFrame* f1, kvFrame* f2, const DistortedCamera* camera, kvMap* map,
                                   double threshold, double factor, MapLock lock) {
  if (f1 == nullptr || f2 == nullptr || f1 == f2 || camera == nullptr || map == nullptr) return true;
  double t = 0.0;
  if (!planeThreshold(threshold, camera->getFocalLength(), t)) return true;
  KeyframeHold hold(*map, lock);
  SE3d pose1, pose2;
  if (!f1->getPose(pose1) || !f2->getPose(pose2)) return true;

  Problem problem;
  BundleGraph& graph = problem.graph;
  // The first pose gets index 0 and the second index 1; the edges below and the read-back of pose
  // 1 depend on this order.
  f1->baVertex = graph.addPose(pose1, true);
  f2->baVertex = graph.addPose(pose2, false);
  const double huberWidth = t * factor;
  {
    std::lock_guard<std::recursive_mutex> measurements(f1->measurementMutex());
    for (kvMea* m1 : f1->measurementsLocked()) {
      if (m1 == nullptr || m1->point == nullptr) continue;
      kvPoint* point = m1->point;
      kvMea* m2 = point->findFrameRef(f2);
      Eigen::Vector2d z1, z2;
      if (m2 == nullptr || !planeMeasurement(*m1, z1) || !planeMeasurement(*m2, z2)) continue;
      // baVertex alone proves nothing, since it may hold an index from another graph. The point
      // counts as already added only if this problem's list has the same point at that index.
      if (point->baVertex >= 0 && point->baVertex < graph.pointCount() &&
          problem.points[size_t(point->baVertex)] == point) {
        continue;  // listed twice in f1
      }
      point->baVertex = graph.addPoint(point->position);
      problem.points.push_back(point);
      problem.edges.push_back({graph.addEdge(0, point->baVertex, z1, huberWidth, 1.0), f1, m1, point});
      problem.edges.push_back({graph.addEdge(1, point->baVertex, z2, huberWidth, 1.0), f2, m2, point});
    }
  }
  double initial = 0.0, final = 0.0;
  graph.run(ITERATIONS, initial, final);

  // The first frame is fixed: its stored pose stays as it was.
  f2->setPose(graph.pose(1));
  f1->baVertex = -1;
  f2->baVertex = -1;
  // Positions and links are written for all points before the outlier loop starts to delete points
  // from the map.
  for (size_t i = 0; i < problem.points.size(); ++i) {
    problem.points[i]->position = graph.point(int(i));
    problem.points[i]->baVertex = -1;
  }
  // chi2 is a squared distance, so the limit is squared too: t = 0.004 gives 0.000016. One bad
  // edge of the two is enough to delete the point.
  const double limit = t * t;
  for (const EdgeRecord& e : problem.edges) {
    if (graph.chi2(e.edge) > limit && e.measurement->point != nullptr) {
      kvPoint* point = e.measurement->point;
      map->safeDeletePoint(point);
      e.measurement->point = nullptr;
    }
  }
  return true;
}

bool BundleAdjustment::buildLocal(const std::vector<kvFrame*>& set, kvMap& map, double threshold, double factor,
                                  Problem& problem) {
  const std::vector<kvFrame*> frames = orderedFrames(set, map);
  if (frames.empty()) return false;
  double t = 0.0;
  if (!planeThreshold(threshold, frames.front()->camera.getFocalLength(), t)) return false;
  problem.focalLength = frames.front()->camera.getFocalLength();
  problem.planeThreshold = t;
  const double huberWidth = t * factor;

  // Runs only after the early returns, so a rejected set leaves the links as they were.
  dropFrameLinks(map);
  BundleGraph& graph = problem.graph;
  std::unordered_map<const kvFrame*, int> poseIndex;
  std::vector<kvPoint*> points;
  for (kvFrame* f : frames) {
    SE3d pose;
    if (!f->getPose(pose)) continue;  // a broken pose takes no part
    // Free poses are added before any fixed one, so a frame's graph index equals its position in
    // problem.frames. The stale check in sync depends on that.
    f->baVertex = graph.addPose(pose, false);
    poseIndex.emplace(f, f->baVertex);
    problem.frames.push_back(f);
    std::lock_guard<std::recursive_mutex> measurements(f->measurementMutex());
    for (kvMea* m : f->measurementsLocked()) {
      if (m != nullptr && m->point != nullptr) points.push_back(m->point);
    }
  }
  // std::unique drops only neighbouring equal pointers, so the sort must bring repeats together;
  // this needs distinct ids for distinct points.
  std::sort(points.begin(), points.end(), [](const kvPoint* a, const kvPoint* b) { return a->id < b->id; });
  points.erase(std::unique(points.begin(), points.end()), points.end());

  for (kvPoint* point : points) {
    point->baVertex = graph.addPoint(point->position);
    problem.points.push_back(point);
    for (kvMea* m : point->observations) {
      if (m == nullptr || m->frame == nullptr) continue;
      Eigen::Vector2d z;
      if (!planeMeasurement(*m, z)) continue;
      kvFrame* f = m->frame;
      auto it = poseIndex.find(f);
      // A frame outside the set joins as a constant pose the first time one of its observations
      // turns up, and is reused after that. A set frame skipped for its broken pose also arrives
      // here and fails getPose again.
      if (it == poseIndex.end()) {
        SE3d pose;
        if (!f->getPose(pose)) continue;
        f->baVertex = graph.addPose(pose, true);
        it = poseIndex.emplace(f, f->baVertex).first;
        problem.fixedFrames.push_back(f);
      }
      // The weight enters chi2 as well, so coarse levels get a wider removal limit: at level 2 the
      // weight is 1/4, and an observation survives up to a distance of 2t.
      const int edge = graph.addEdge(it->second, point->baVertex, z, huberWidth, levelWeight(m->level));
      problem.edges.push_back({edge, f, m, point});
    }
  }
  return true;
}

void BundleAdjustment::writeBackLocal(Problem& problem, kvMap& map) {
  const BundleGraph& graph = problem.graph;
  for (kvFrame* f : problem.frames) {
    SE3d pose = graph.pose(f->baVertex);
    pose.normalize();
    f->setPose(pose);
    f->baVertex = -1;
  }
  for (kvFrame* f : problem.fixedFrames) f->baVertex = -1;
  for (kvPoint* p : problem.points) {
    p->position = graph.point(p->baVertex);
    p->baVertex = -1;
  }
  // chi2 reads the solved values in the graph, not the map, so it stays valid after the
  // write-back. A projection that is not finite counts as infinite and is removed.
  const double limit = problem.planeThreshold * problem.planeThreshold;
  for (const EdgeRecord& e : problem.edges) {
    // Only an observation that still ties this measurement to this point.
    if (e.measurement->point == e.point && graph.chi2(e.edge) > limit) map.removePtFrameRef(e.frame, e.measurement);
  }
}

bool BundleAdjustment::doLocalBA(const std::vector<kvFrame*>& frames, kvMap* map, double threshold, double factor,
                                 MapLock lock) {
  if (frames.empty() || map == nullptr) return true;
  // The hold lasts through the solve and the write-back, so other users of the keyframe lock wait
  // for all iterations.
  KeyframeHold hold(*map, lock);
  Problem problem;
  if (!buildLocal(frames, *map, threshold, factor, problem)) return true;
  double initial = 0.0, final = 0.0;
  problem.graph.run(ITERATIONS, initial, final);
  writeBackLocal(problem, *map);
  return true;
}

bool BundleAdjustment::prepareLocalBA(const std::vector<kvFrame*>& frames, kvMap* map, MapLock lock) {
  if (frames.empty() || map == nullptr) return true;
  if (getState() == RUNNING) return false;
  clear();
  KeyframeHold hold(*map, lock);
  auto problem = std::make_unique<Problem>();
  // True is returned here although the state stays IDLE; a caller must read the state to learn
  // whether there is something to run.
  if (!buildLocal(frames, *map, threshold_, factor_, *problem)) return true;
  problem_ = std::move(problem);
  // Published last: the release store makes the finished problem visible to the thread that reads
  // PREPARED with acquire.
  state_.store(PREPARED, std::memory_order_release);
  return true;
}

bool BundleAdjustment::doLocalBA() {
  if (state_.load(std::memory_order_acquire) != PREPARED || !problem_) return false;
  state_.store(RUNNING, std::memory_order_release);
  initialError_ = 0.0;
  finalError_ = 0.0;
  // Works on the graph's own copies and needs no map lock. Both errors are written before DONE is
  // stored, so sync can read them after its acquire load.
  problem_->graph.run(ITERATIONS, initialError_, finalError_);
  state_.store(DONE, std::memory_order_release);
  return false;
}

bool BundleAdjustment::sync(kvMap* map) {
  if (state_.load(std::memory_order_acquire) != DONE || !problem_ || map == nullptr) return false;
  Problem& problem = *problem_;
  bool stale = false;
  // Each free frame and point must still carry the index it was given. A link reset to -1 or taken
  // over with another index means that the result belongs to an older map state.
  for (size_t i = 0; i < problem.frames.size() && !stale; ++i) stale = problem.frames[i]->baVertex != int(i);
  for (size_t i = 0; i < problem.points.size() && !stale; ++i) stale = problem.points[i]->baVertex != int(i);
  if (stale) {
    problem_.reset();
    state_.store(IDLE, std::memory_order_release);
    return false;
  }
  writeBackLocal(problem, *map);
  // Converts a squared unit-plane total to pixel scale: a total of 0.000004 at focal length 500
  // gives 500 x 0.002 = 1. Must precede the reset, which frees what problem refers to.
  initialError_ = problem.focalLength * std::sqrt(initialError_);
  finalError_ = problem.focalLength * std::sqrt(finalError_);
  problem_.reset();
  state_.store(IDLE, std::memory_order_release);
  return true;
}

bool BundleAdjustment::doGloblaBA(kvMap*) { return true; }

void BundleAdjustment::clear() {
  problem_.reset();
  state_.store(IDLE, std::memory_order_release);
}

}  // namespace orvexAR
