/*
 * Measures the depth of keyframe corners over successive frames and turns the settled ones into
 * candidate map points. Frames and keyframes enter a locked queue, and process takes one entry per
 * call: updateSeeds refines the existing seeds against it, then a keyframe also gets new seeds
 * from addNewLarvas. Plain frames wait as owned copies, while keyframes are borrowed from the map.
 * Poses are read under the map's keyframe lock, and finished points are handed over under its
 * candidate lock. The collaborators must be created by initialize and a map set before start has
 * an effect.
 */
#include "Tracker/UnifiedTracker/TSMapper.h"

#include "Tracker/UnifiedTracker/BundleAdjustment.h"
#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/PatchMatcher.h"
#include "Tracker/UnifiedTracker/Relocalizer.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvKeypoint.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "features/extract/KeypointHierarchicalGridExtractor.h"
#include "foundation/Configuration.h"
#include "foundation/frame/Frame.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "runtime/Statistics.h"
#include "runtime/thread/ThreadControl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace orvexAR {

using Slam = Configuration::Slam;

namespace {

/// Smallest inverse-depth lower end of an epipolar search.
constexpr double kMinInverseDepth = 1e-8;
/// Polarity of the extractor's edge points.
constexpr int kEdgeletPolarity = 10;

/// A waiting entry that deletes nothing (a keyframe belongs to its map).
std::shared_ptr<kvFrame> borrowed(kvFrame* keyframe) {
  return std::shared_ptr<kvFrame>(keyframe, [](kvFrame*) {});
}

// Frees the descriptor array together with its record. It must not be called for a measurement
// that has been handed to a map point.
void deleteMeasurement(kvMea* m) {
  if (m == nullptr) return;
  delete[] m->descriptor;
  delete m;
}

/// Whether a level-0 pixel lies in the camera's image (border 0), tested
/// finite and in range before it becomes an integer.
bool pixelInImage(const DistortedCamera& camera, const Eigen::Vector2d& px) {
  if (!std::isfinite(px.x()) || !std::isfinite(px.y())) return false;
  if (std::fabs(px.x()) > 1e9 || std::fabs(px.y()) > 1e9) return false;
  return camera.isInImage(Eigen::Vector2i(int(px.x()), int(px.y())), 0);
}

/// New measurements (owned by the caller) of frame at the keypoints, appended
/// to list: edge points become edgelets along their normalised gradient.
int measurementsOf(kvFrame* frame, const std::vector<kvKeypoint*>& keypoints, std::vector<kvMea*>& list) {
  for (const kvKeypoint* k : keypoints) {
    auto* m = new kvMea();
    m->frame = frame;
    m->u = double(k->x);
    m->v = double(k->y);
    m->f() = frame->camera.cam2world(m->u, m->v);
    m->level = k->level;
    m->type = kvMea::POINT_FEATURE;
    m->grad() = Eigen::Vector2d(1.0, 0.0);
    const Eigen::Vector2d g(double(k->gx), double(k->gy));
    // An edge point without a gradient has no direction to follow, so it stays a point feature
    // with the default direction (1, 0).
    if (k->polarity == kEdgeletPolarity && g.norm() > 0.0) {
      m->type = kvMea::EDGELET;
      m->grad() = g.normalized();
    }
    list.push_back(m);
  }
  return int(list.size());
}

/// Whether the pixel of camera-frame point X lies in the camera's image.
bool projectsIntoImage(const DistortedCamera& camera, const Eigen::Vector3d& X) {
  return X.z() > 0.0 && pixelInImage(camera, camera.world2cam(X));
}

}  // namespace

TSMapper::TSMapper() = default;

TSMapper::~TSMapper() {
  // The thread goes first because process works on the queue and the seeds released below.
  if (thread_) thread_->stop();
  std::lock_guard<std::mutex> lock(queueMutex_);
  waiting_.clear();
  dropSeeds();
}

// May be called again: collaborators that exist are kept, but the box is switched on each time.
bool TSMapper::initialize() {
  if (!thread_) thread_ = std::make_unique<ThreadControl>();
  if (!extractor_) extractor_ = std::make_unique<KeypointHierarchicalGridExtractor>();
  if (!patchMatcher_) patchMatcher_ = std::make_unique<PatchMatcher>();
  if (!bundleAdjustment_) {
    bundleAdjustment_ = std::make_unique<BundleAdjustment>(Slam::slam_ba_threshold, Slam::slam_ba_huber_width);
  }
  boundingBoxEnabled_ = true;
  return true;
}

void* TSMapper::run(void* self) {
  static_cast<TSMapper*>(self)->process();
  return nullptr;
}

void TSMapper::start() {
  if (map_ == nullptr || !thread_ || !extractor_ || !patchMatcher_ || !bundleAdjustment_) return;
  thread_->start(&TSMapper::run, this, true);
}

void TSMapper::stop() {
  if (thread_) thread_->stop();
}

// Stops the thread before touching the state it works on. Resetting describing_ lets process take
// entries again after describe. The map, the relocaliser and the static Seed counters are left as
// they are, so later seeds continue the numbering.
void TSMapper::clear() {
  stop();
  state_ = IDLE;
  std::lock_guard<std::mutex> lock(queueMutex_);
  waiting_.clear();
  describing_ = false;
  newKeyframe_ = false;
  dropSeeds();
  if (bundleAdjustment_) bundleAdjustment_->clear();
}

// Seeds do not free their measurement themselves, so it is deleted here before the list is
// emptied. Seeds that became points have already left the list, and their measurements are not
// touched.
void TSMapper::dropSeeds() {
  for (Seed& seed : seeds_) deleteMeasurement(seed.measurement);
  seeds_.clear();
}

// Carries over the pyramid, pose and camera; measurements and overlaps are not copied. The pyramid
// is cloned so that the mapper's entry does not depend on the caller's frame staying alive or
// unchanged.
std::shared_ptr<kvFrame> TSMapper::copyOfFrame(const kvFrame& frame) {
  auto copy = std::make_shared<kvFrame>();
  copy->pyramid = frame.pyramid != nullptr ? frame.pyramid->clone() : nullptr;
  copy->ownsPyramid = true;
  copy->translation = frame.translation;
  copy->quaternion = frame.quaternion;  // as stored: a broken pose stays broken
  copy->camera = frame.camera;
  return copy;
}

// The caller holds queueMutex_, which must not be locked again here. The false result, when only
// keyframes are left, is what ends the loops in addKeyframe and describe.
bool TSMapper::dropOldestPlainFrameLocked() {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (!(*it)->isKeyframe()) {
      waiting_.erase(it);
      return true;
    }
  }
  return false;
}

// Waiting plain frames are discarded so that the mapper reaches the keyframe sooner; keyframes
// queued earlier stay ahead of it. The keyframe is not copied and has to outlive its queue entry.
void TSMapper::addKeyframe(kvFrame* keyframe) {
  if (keyframe == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    while (dropOldestPlainFrameLocked()) {
    }
    waiting_.push_back(borrowed(keyframe));
  }
  // While this is set, updateSeeds gives up its pass over a plain frame. addNewLarvas lowers it
  // again.
  newKeyframe_ = true;
}

bool TSMapper::addFrame(kvFrame* frame) {
  if (frame == nullptr) return false;
  // Copied before the lock is taken, since cloning the pyramid under it would block the mapper.
  std::shared_ptr<kvFrame> copy = copyOfFrame(*frame);
  // Declared ahead of the lock guard: locals are destroyed in reverse order, so the guard releases
  // the mutex before this frame is freed.
  std::shared_ptr<kvFrame> dropped;  // freed outside the lock
  std::lock_guard<std::mutex> lock(queueMutex_);
  // Example: with keyframe K and frame A waiting, adding B drops A and leaves K, B. If both
  // waiting entries are keyframes nothing is dropped and the queue grows to three.
  if (waiting_.size() >= 2) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (!(*it)->isKeyframe()) {
        dropped = std::move(*it);
        waiting_.erase(it);
        break;
      }
    }
  }
  waiting_.push_back(std::move(copy));
  return true;
}

// Ownership moves out with the entry, so a plain copy lives until process lets go of it, and the
// lock is not held while the frame is worked on.
std::shared_ptr<kvFrame> TSMapper::fetchWaitingFrame() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (waiting_.empty()) return nullptr;
  std::shared_ptr<kvFrame> entry = std::move(waiting_.front());
  waiting_.pop_front();
  return entry;
}

// Plain frames keep their place in the queue. The raw pointers remain usable after the erase
// because a keyframe's entry deletes nothing.
std::vector<kvFrame*> TSMapper::takeWaitingKeyframes() {
  std::vector<kvFrame*> keyframes;
  std::lock_guard<std::mutex> lock(queueMutex_);
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if ((*it)->isKeyframe()) {
      keyframes.push_back(it->get());
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
  return keyframes;
}

bool TSMapper::isWaitingFrame() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return !waiting_.empty();
}

// A pointer to a plain frame holds only as long as that entry waits: the mapper or a later
// addFrame may free it after this returns.
std::vector<const kvFrame*> TSMapper::waitingEntries() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  std::vector<const kvFrame*> entries;
  for (const auto& entry : waiting_) entries.push_back(entry.get());
  return entries;
}

// Switches the mapper from seeding to describing. From then on process leaves the queue alone, so
// keyframes still waiting can be collected with takeWaitingKeyframes; clear ends this mode.
void TSMapper::describe() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    while (dropOldestPlainFrameLocked()) {
    }
  }
  describing_ = true;
}

// Handles at most one queue entry per call. With an empty queue it sleeps for a millisecond, so
// that repeated calls do not spin.
void TSMapper::process() {
  if (describing_) {
    state_ = DESCRIBING;
    state_ = IDLE;
    return;
  }
  std::shared_ptr<kvFrame> entry = fetchWaitingFrame();
  if (!entry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state_ = IDLE;
    return;
  }
  kvFrame* frame = entry.get();
  if (frame->isKeyframe()) {
    state_ = PROCESSING_KEYFRAME;
    const GrayImage* layer = frame->getStandardLayer();
    if (layer != nullptr && extractor_) {
      const int w = Slam::slam_operating_cell_width;
      const int h = Slam::slam_operating_cell_height;
      // Rows and columns are rounded up so that a partial cell at the border is covered: a layer
      // 100 pixels high with cells of 30 gets (100 + 29) / 30 = 4 rows.
      extractor_->setGrid(w, h, (layer->getHeight() + h - 1) / h, (layer->getWidth() + w - 1) / w);
    }
    Statistics::StartTimer(Statistics::MAPPING_SECOND);
    // Runs before addNewLarvas for two reasons: it masks the pixels where existing seeds matched,
    // so extraction does not seed them again, and the new seeds are not searched in their own
    // reference keyframe.
    updateSeeds(frame);
    Statistics::StopTimer(Statistics::MAPPING_SECOND);
    addNewLarvas(frame);
  } else {
    state_ = PROCESSING_FRAME;
    Statistics::StartTimer(Statistics::MAPPING_SECOND);
    updateSeeds(frame);
    Statistics::StopTimer(Statistics::MAPPING_SECOND);
    // The prepared local adjustment is run on plain frames, so it does not delay the seeding of a
    // keyframe.
    if (Slam::slam_bundle_adjustment && bundleAdjustment_ &&
        bundleAdjustment_->getState() == BundleAdjustment::PREPARED) {
      bundleAdjustment_->doLocalBA();
    }
  }
  state_ = IDLE;
}

// Without a map the returned lock owns no mutex, so callers can hold the result either way.
std::unique_lock<std::mutex> TSMapper::lockKeyframes() {
  if (map_ == nullptr) return std::unique_lock<std::mutex>();
  return std::unique_lock<std::mutex>(map_->keyframeMutex());
}

// Reads a frame's pose and overlaps once per updateSeeds pass, under the keyframe lock, so the
// searches that follow run without it and see one consistent pose. An invalid pose is cached too
// and not read again in that pass.
const TSMapper::PoseCopy& TSMapper::poseOf(kvFrame* frame, PoseCache& cache) {
  auto found = cache.find(frame);
  if (found != cache.end()) return found->second;
  PoseCopy copy;
  if (frame != nullptr) {
    std::unique_lock<std::mutex> lock = lockKeyframes();
    copy.valid = frame->getPose(copy.camFromWorld);
    copy.overlaps.reserve(frame->overlappedKeyframes.size());
    for (const auto& overlap : frame->overlappedKeyframes) {
      // Null entries and the frame itself are left out here, so the overlap loops can use the
      // pointers directly.
      if (overlap.first != nullptr && overlap.first != frame) copy.overlaps.push_back(overlap.first);
    }
  }
  return cache.emplace(frame, std::move(copy)).first->second;
}

// The deviation must fall below a fixed share of the seed's range. With z_range 2 and a constant
// of 100, that means below 0.02; a new seed starts at z_range / 6 = 0.33.
bool TSMapper::converged(const Seed& seed) {
  return std::sqrt(seed.sigma2) < seed.z_range / Configuration::Global::global_range_constant;
}

// Gives a new seed a head start from keyframes that already see the same area. Keyframes without a
// valid pose, or into whose image the seed does not project, do not use up the search budget. A
// miss is not held against the seed here, unlike in updateSeeds.
void TSMapper::searchOverlapped(Seed& seed, kvFrame* ref, const SE3d& refFromWorld,
                                const std::vector<kvFrame*>& overlaps, double e, PoseCache& cache) {
  int searches = 0;
  for (kvFrame* k : overlaps) {
    if (searches >= MAX_OVERLAPPED_SEARCHES) break;
    const PoseCopy& kPose = poseOf(k, cache);
    if (!kPose.valid) continue;
    const SE3d T_k_ref = kPose.camFromWorld * refFromWorld.inverse();
    const Eigen::Vector3d f = seed.measurement->f();
    if (!projectsIntoImage(k->camera, T_k_ref * Eigen::Vector3d(f / double(seed.mu)))) continue;
    const double mu = seed.mu;
    const double sigma = std::sqrt(double(seed.sigma2));
    double z = 0.0;
    // The search runs over one deviation either side of mu. For mu = 0.5 and sigma = 0.3, depths
    // run from 1 / 0.8 = 1.25 to 1 / 0.2 = 5. If sigma reaches mu, the floor keeps the far end
    // positive at 1e8.
    if (patchMatcher_->matchEpipolar(ref, k, T_k_ref, seed.measurement, 1.0 / mu, 1.0 / (mu + sigma),
                                     1.0 / std::max(mu - sigma, kMinInverseDepth), z)) {
      fuseDepth(seed, T_k_ref.inverse(), z, e);
      if (converged(seed)) break;
    }
    ++searches;
  }
  // Cleared whether or not a match was found, so this search is made once per seed.
  seed.overlappedSearch = false;
}

// Walks the seeds and keeps, drops or promotes each one according to how it projects and matches
// in the given frame. A seed that is dropped has its measurement deleted before the erase; a
// promoted one passes it to the point.
void TSMapper::updateSeeds(kvFrame* frame) {
  if (frame == nullptr || !patchMatcher_) return;
  const double f = frame->camera.getFocalLength();
  // The angle one pixel spans at the image centre: a focal length of 500 gives 2 * atan(0.001),
  // about 0.002 radians.
  const double e = 2.0 * std::atan(1.0 / (2.0 * f));
  const bool keyframe = frame->isKeyframe();
  PoseCache cache;
  for (auto it = seeds_.begin(); it != seeds_.end();) {
    Seed& seed = *it;
    // Seeds not reached yet simply wait for the next entry. A pass over a keyframe is not cut
    // short.
    if (!keyframe && newKeyframe_) break;
    // Age is counted in keyframe batches. With a limit of 3, a seed of batch 5 is still tried
    // while the counter is 8 and dropped at 9.
    if (Seed::batch_counter - seed.batchId > Slam::slam_endurable_keyframe_count) {
      deleteMeasurement(seed.measurement);
      it = seeds_.erase(it);
      continue;
    }
    kvFrame* ref = seed.measurement->frame;
    const PoseCopy& refPose = poseOf(ref, cache);
    const PoseCopy& curPose = poseOf(frame, cache);
    if (!refPose.valid || !curPose.valid) {
      ++it;
      continue;
    }
    // Taken by value, because searchOverlapped adds further entries to the same cache.
    const SE3d refFromWorld = refPose.camFromWorld;
    const std::vector<kvFrame*> overlaps = refPose.overlaps;
    const SE3d T_ref_cur = refFromWorld * curPose.camFromWorld.inverse();
    const SE3d T_cur_ref = T_ref_cur.inverse();
    const Eigen::Vector3d fm = seed.measurement->f();
    const Eigen::Vector3d X = T_cur_ref * Eigen::Vector3d(fm / double(seed.mu));
    // A seed behind the camera is given up. One outside the unit image is kept, since a later
    // frame may see it again, while one that passes that test but misses the pixel image is given
    // up as well.
    if (X.z() < 0.0) {
      deleteMeasurement(seed.measurement);
      it = seeds_.erase(it);
      continue;
    }
    if (!frame->camera.isInUnitImage(DistortedCamera::project2d(X))) {
      ++it;
      continue;
    }
    if (!pixelInImage(frame->camera, frame->camera.world2cam(X))) {
      deleteMeasurement(seed.measurement);
      it = seeds_.erase(it);
      continue;
    }
    if (seed.overlappedSearch) searchOverlapped(seed, ref, refFromWorld, overlaps, e, cache);

    // Read after the overlap search, which may have moved the estimate and narrowed the range to
    // search.
    const double mu = seed.mu;
    const double sigma = std::sqrt(double(seed.sigma2));
    double z = 0.0;
    if (!patchMatcher_->matchEpipolar(ref, frame, T_cur_ref, seed.measurement, 1.0 / mu, 1.0 / (mu + sigma),
                                      1.0 / std::max(mu - sigma, kMinInverseDepth), z)) {
      // A miss counts as one outlier vote: from a = b = 10 the inlier ratio falls from 10 / 20 to
      // 10 / 21. The depth estimate itself does not change.
      seed.b += 1.0f;
      ++it;
      continue;
    }
    fuseDepth(seed, T_ref_cur, z, e);
    // Reserves the matched pixel so that the extraction in addNewLarvas does not start a second
    // seed for the same corner.
    if (keyframe && extractor_) {
      Eigen::Vector2d matched = patchMatcher_->matchedPixel;
      extractor_->addMask(matched);
    }
    if (!converged(seed)) {
      if (std::isnan(mu + sigma)) {
        deleteMeasurement(seed.measurement);
        it = seeds_.erase(it);
      } else {
        ++it;
      }
      continue;
    }
    // makeCandidate refuses only when there is no map; the seed then stays in the list and keeps
    // its measurement.
    if (seed.measurement->point != nullptr || !makeCandidate(seed, ref, refFromWorld, overlaps)) {
      ++it;
      continue;
    }
    it = seeds_.erase(it);  // the measurement now belongs to the point
  }
  std::lock_guard<std::mutex> lock(queueMutex_);
}

// Promotes a settled seed to a map point. The seed's measurement becomes the point's first
// observation, and matches in overlapping keyframes add more when that option is on. The caller
// must erase the seed after a true result without deleting the measurement.
bool TSMapper::makeCandidate(Seed& seed, kvFrame* ref, const SE3d& refFromWorld,
                             const std::vector<kvFrame*>& overlaps) {
  if (map_ == nullptr) return false;
  kvMea* m = seed.measurement;
  const double d = 1.0 / double(seed.mu);
  kvPoint* point = map_->createMappoint();
  // The bearing is scaled by the depth 1 / mu and moved from the reference camera into the world.
  point->position = refFromWorld.inverse() * Eigen::Vector3d(m->f() * d);
  point->addFrameRef(m);
  point->minDistance = MIN_DISTANCE_FACTOR * d;
  point->maxDistance = MAX_DISTANCE_FACTOR * d;
  m->point = point;

  if (Slam::slam_connect_with_previous) {
    for (kvFrame* k : overlaps) {
      if (k == ref) continue;
      // The matcher reads the poses of k and of the point's observation
      // frames: hold the keyframe lock around it.
      std::unique_lock<std::mutex> lock = lockKeyframes();
      SE3d kFromWorld;
      if (!k->getPose(kFromWorld)) continue;
      const Eigen::Vector3d Xk = kFromWorld * point->position;
      if (!(Xk.z() > 0.0)) continue;
      Eigen::Vector2d px = k->camera.world2cam(Xk);
      // px goes in as the projected position and is used afterwards as the observed one, so the
      // bearing and the record are taken from it after the match.
      if (!patchMatcher_->match(point, k, px)) continue;
      const kvMea* reference = patchMatcher_->referenceMeasurement;
      auto* added = new kvMea();
      added->frame = k;
      added->point = point;
      added->u = px.x();
      added->v = px.y();
      added->level = patchMatcher_->searchLevel;
      added->type = kvMea::POINT_FEATURE;
      added->f() = k->camera.cam2world(px);
      added->grad() = Eigen::Vector2d(1.0, 0.0);
      if (reference != nullptr && reference->type == kvMea::EDGELET) {
        // The edge direction is carried from the reference view into k by the affine warp. If the
        // result is not finite or has no length, the observation stays a point feature.
        const Eigen::Vector2d g = patchMatcher_->affineWarp * reference->grad();
        if (g.allFinite() && g.norm() > 0.0) {
          added->type = kvMea::EDGELET;
          added->grad() = g.normalized();
        }
      }
      point->addFrameRef(added);
    }
  }
  // The keyframe lock was released at the end of each loop step, so the two locks are not held
  // together here. The point is handed over with its observations already attached.
  std::lock_guard<std::mutex> lock(map_->candidateMutex());
  map_->newCandidatePoint(point, double(seed.sigma2));
  return true;
}

// Collects the depths of the map points this keyframe already observes; they set the starting
// range of its new seeds. False when the pose is invalid or no observed point has a finite
// positive depth. The keyframe lock is taken before the measurement lock, and both are released
// before the statistics are computed.
bool TSMapper::seedingDepths(kvFrame* keyframe, double& minDepth, double& medianDepth) {
  std::vector<double> depths;
  {
    std::unique_lock<std::mutex> keyframes = lockKeyframes();
    SE3d camFromWorld;
    if (!keyframe->getPose(camFromWorld)) return false;
    std::lock_guard<std::recursive_mutex> list(keyframe->measurementMutex());
    for (const kvMea* m : keyframe->measurementsLocked()) {
      if (m == nullptr || m->point == nullptr) continue;
      const double z = (camFromWorld * m->point->position).z();
      if (std::isfinite(z) && z > 0.0) depths.push_back(z);
    }
  }
  if (depths.empty()) return false;
  minDepth = *std::min_element(depths.begin(), depths.end());
  medianDepth = MathUtil::getMediand(depths);
  return std::isfinite(medianDepth) && medianDepth > 0.0;
}

void TSMapper::addNewLarvas(kvFrame* keyframe) {
  if (keyframe == nullptr || describing_) return;
  // The keyframe has arrived, so passes over plain frames may run to their end again.
  newKeyframe_ = false;
  // With the box off, pixels the keyframe already measures are masked so that no seed duplicates
  // them. The masks must be set before the extraction below.
  if (!boundingBoxEnabled_ && extractor_) {
    std::lock_guard<std::recursive_mutex> list(keyframe->measurementMutex());
    for (const kvMea* m : keyframe->measurementsLocked()) {
      if (m == nullptr) continue;
      Eigen::Vector2d position(m->u, m->v);
      extractor_->addMask(position);
    }
  }
  std::vector<kvMea*> found;
  extractKeypoints(keyframe, found);
  if (relocalizer_ != nullptr) relocalizer_->addKeyframe(keyframe);
  // Advanced even when no seed follows, so older seeds age with each keyframe. Seeds created below
  // take the new number as their batch.
  Seed::batch_counter += 1;
  double minDepth = 0.0;
  double medianDepth = 0.0;
  if (!seedingDepths(keyframe, minDepth, medianDepth)) {
    // Without a depth scale no seed can be started. These measurements have no other owner yet, so
    // they are freed here.
    for (kvMea* m : found) deleteMeasurement(m);
    return;
  }
  for (kvMea* m : found) {
    // The nearest depth is halved to leave room for closer points. Depths with minimum 1 and
    // median 2 start a seed at mu = 0.5 with z_range = 1 / 0.5 = 2.
    seeds_.emplace_back(m, float(medianDepth), float(0.5 * minDepth));
    Seed& seed = seeds_.back();
    seed.referenceFrameId = keyframe->getFrameId();
    seed.overlappedSearch = keyframe->overlappedSearch;
  }
}

// Emptying the list does not free the records it held, so the caller must have passed them on or
// deleted them. The new records belong to the caller.
int TSMapper::extractKeypoints(kvFrame* frame, std::vector<kvMea*>& list) {
  list.clear();
  if (frame == nullptr || !extractor_) return 0;
  std::vector<kvKeypoint*> keypoints;
  extractor_->extractByHierarchicalGridStrategy(frame, keypoints, false);
  return measurementsOf(frame, keypoints, list);
}

// Same as above, with the extractor's candidates returned as well; measurements are made from the
// selected keypoints, not from the candidates.
int TSMapper::extractKeypoints(kvFrame* frame, std::vector<kvMea*>& list, std::vector<kvKeypoint*>& candidates) {
  list.clear();
  if (frame == nullptr || !extractor_) return 0;
  std::vector<kvKeypoint*> keypoints;
  extractor_->extractByHierarchicalGridStrategy(frame, keypoints, candidates, false);
  return measurementsOf(frame, keypoints, list);
}

}  // namespace orvexAR
