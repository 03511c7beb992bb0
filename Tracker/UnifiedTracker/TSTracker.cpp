/*
 * Tracks each camera frame against the keyframe map and grows that map. process runs tracking,
 * which takes over the last pose, refines it frame to frame and then against the keyframes,
 * refines some points and sets the mode. With extended tracking on, extending then either hands
 * the frame to the mapper or turns it into a keyframe, whose overlaps choose the bundle
 * adjustment's core keyframes. The k2f_ matcher's overlap list and inlier count carry results
 * between these steps, so they describe the last frame matched. Map data shared with the mapper
 * thread is changed under the map's locks.
 */
#include "Tracker/UnifiedTracker/TSTracker.h"

#include "Tracker/UnifiedTracker/BundleAdjustment.h"
#include "Tracker/UnifiedTracker/F2FMatcher.h"
#include "Tracker/UnifiedTracker/K2FMatcher.h"
#include "Tracker/UnifiedTracker/KeyframeRules.h"
#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/TSMapper.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvKeyframe.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/Configuration.h"
#include "runtime/Statistics.h"

#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace orvexAR {

namespace {

using Slam = Configuration::Slam;

/// Gauss-Newton iterations of one point refinement.
constexpr unsigned long kPointIterations = 5;

/// A double pose as the foundation's float transform.
SE3 toFloat(const SE3d& pose) {
  return SE3(SO3(Eigen::Matrix3f(pose.rotationMatrix().cast<float>())), pose.translation().cast<float>());
}

// Null without a mapper or before the mapper is initialised, so callers test the result.
BundleAdjustment* mapperAdjustment(TSMapper* mapper) {
  return mapper == nullptr ? nullptr : mapper->getBundleAdjustment();
}

}  // namespace

TSTracker::TSTracker() : f2f_(std::make_unique<F2FMatcher>()), k2f_(std::make_unique<K2FMatcher>()) {}

TSTracker::~TSTracker() = default;

void TSTracker::setMap(kvMap* map) {
  map_ = map;
  k2f_->setMap(map);
}

// Raising initialPoseDone_ keeps tracking from computing an initial pose and replacing the map's
// convert pose.
void TSTracker::setLoaded() {
  progress_ = 100.0f;
  initialPoseDone_ = true;
}

void TSTracker::clear() {
  mode_ = MODE_IDLE;
  successivelyTracked_ = 0;
  lostFrames_ = 0;
  k2f_->clear();
  progress_ = 0.0f;
  initialPoseDone_ = false;
  verificationFrameId_ = 0;
  sensorRotations_.clear();
}

TSTrackerMode TSTracker::process(kvFrame* frame) {
  Statistics::StartTimer(Statistics::TRACKING_TOTAL);
  const bool tracks = mode_ == MODE_INITIALIZING || mode_ == MODE_TRACKING;
  if (tracks && frame != nullptr && tracking(frame)) {
    // Frames tracked while still initialising leave this count unchanged.
    if (mode_ == MODE_TRACKING) ++successivelyTracked_;
    lostFrames_ = 0;
  } else {
    successivelyTracked_ = 0;
    ++lostFrames_;
    mode_ = MODE_LOST;
  }
  prevFrame_ = frame;
  // After a failed frame the mode is neither initialising nor tracking, so extending returns at
  // once and no keyframe comes from a bad pose.
  if (extendedTracking_ && frame != nullptr) extending(frame);
  Statistics::StopTimer(Statistics::TRACKING_TOTAL);
  return mode_;
}

bool TSTracker::tracking(kvFrame* frame) {
  BundleAdjustment* ba = mapperAdjustment(mapper_);
  // A finished adjustment is written back before matching, so this frame is matched against the
  // adjusted map. The lock keeps the mapper from copying half-updated poses.
  if (ba != nullptr && map_ != nullptr && ba->getState() == BundleAdjustment::DONE) {
    std::lock_guard<std::mutex> lock(map_->keyframeMutex());
    ba->sync(map_);
  }
  bool ok = prevFrame_ != nullptr && map_ != nullptr;
  if (ok) {
    frame->translation = prevFrame_->translation;
    frame->quaternion = prevFrame_->quaternion;
  }
  // Core keyframes are gathered anew for each frame; createKeyframe fills the set later in the
  // same step.
  coreKeyframes_.clear();
  if (ok) {
    Statistics::StartTimer(Statistics::TRACKING_F2F);
    ok = f2f_->process(prevFrame_, frame);
    Statistics::StopTimer(Statistics::TRACKING_F2F);
  }
  if (ok) {
    Statistics::StartTimer(Statistics::TRACKING_KEYFRAME_BASED);
    ok = k2f_->process(frame);
    Statistics::StopTimer(Statistics::TRACKING_KEYFRAME_BASED);
  }
  if (!ok) {
    mode_ = lostFrames_ + 1 < LOST_FRAME_LIMIT ? MODE_FAILING : MODE_LOST;
    return false;
  }
  Statistics::StartTimer(Statistics::TRACKING_STRUCTING);
  optimizeStructure(frame);
  Statistics::StopTimer(Statistics::TRACKING_STRUCTING);

  const int n = int(map_->getFrames().size());
  const int K = Slam::slam_full_ba_keyframe_count;
  if (n <= K) {
    mode_ = MODE_INITIALIZING;
    // Two keyframes count as 0 percent. With K = 5, three give 1 / 4 = 25 and five give 75; the
    // sixth leaves this branch and sets 100.
    progress_ = float(n - 2) / float(K - 1) * 100.0f;
  } else {
    mode_ = MODE_TRACKING;
    progress_ = 100.0f;
    if (!initialPoseDone_) {
      calcInitialPose(frame);
      initialPoseDone_ = true;
    }
  }
  return true;
}

bool TSTracker::ptLastOptimComparator(const kvPoint* a, const kvPoint* b) {
  return a->lastOptimizedFrameId < b->lastOptimizedFrameId;
}

// Refines a limited number of the frame's points, those left longest without refinement, so the
// work per frame stays bounded and rotates. With a limit of 2 and last ids 7, 3 and 9, the points
// with 3 and 7 are refined and stamped with the current id, which puts 9 first next time.
void TSTracker::optimizeStructure(kvFrame* frame) {
  std::vector<kvPoint*> points;
  {
    // Released before the keyframe lock is taken below. Where both are held the keyframe lock
    // comes first, so nesting them here would reverse the order and risk a deadlock with the
    // mapper.
    std::lock_guard<std::recursive_mutex> lock(frame->measurementMutex());
    points.reserve(frame->measurementsLocked().size());
    for (kvMea* m : frame->measurementsLocked()) {
      if (m != nullptr && m->point != nullptr) points.push_back(m->point);
    }
  }
  const size_t count = std::min<size_t>(REFINED_POINTS, points.size());
  std::partial_sort(points.begin(), points.begin() + long(count), points.end(), ptLastOptimComparator);
  const int frameId = frame->getFrameId();
  // The mapper thread reads point positions and keyframe poses under the
  // map's keyframe lock: the refinement writes the positions under it.
  std::unique_lock<std::mutex> keyframes;
  if (map_ != nullptr) keyframes = std::unique_lock<std::mutex>(map_->keyframeMutex());
  for (size_t i = 0; i < count; ++i) {
    points[i]->optimize(kPointIterations);
    points[i]->lastOptimizedFrameId = frameId;
  }
}

void TSTracker::calcInitialPose(kvFrame* frame) {
  if (frame == nullptr || map_ == nullptr || !frame->isSensorAvailable()) return;
  if (!frame->calcSceneDepth()) return;
  SE3 Tg;
  if (!gravityBoxFrame(frame->getSensorData(), float(frame->medianDepth), Tg)) return;
  SE3d camFromWorld;
  if (!frame->getPose(camFromWorld)) return;
  // Tg leads from the box frame to the camera and the inverted pose from camera to map, so the
  // product leads from box to map.
  const SE3 boxToMap = toFloat(camFromWorld).inverse() * Tg;
  findBoundingBox(boxToMap);
  // Moves the origin to the box centre. If boxToMap is the identity and the centre is (1, 0, 2),
  // the new origin lands at (1, 0, 2) in the map. The centre must be read before it is zeroed
  // below, since the convert pose then carries the offset.
  const SE3 convert = boxToMap * SE3(SO3(), box_.centre);
  box_.centre = Eigen::Vector3f::Zero();
  map_->setConvertPose(convert);
}

void TSTracker::findBoundingBox(const SE3& boxToMap) {
  if (map_ == nullptr) return;
  const SE3 mapToBox = boxToMap.inverse();
  std::vector<Eigen::Vector3f> points;
  for (const kvPoint* p : map_->getMappoints()) {
    if (p == nullptr || (p->state != kvPoint::NEW && p->state != kvPoint::GOOD)) continue;
    points.push_back(mapToBox * Eigen::Vector3f(p->position.cast<float>()));
  }
  fitSceneBox(points, boundingBoxEnabled_, box_);
}

void TSTracker::aggregateSensorInfo(kvFrame* frame) {
  if (frame == nullptr || !frame->isSensorAvailable()) return;
  Eigen::Matrix3f Q;
  if (deviceRotation(frame->getSensorData(), Q)) sensorRotations_.emplace_back(Q);
}

// Projects the good points onto the direction and fits a three-component Gaussian mixture to these
// heights. The result tells only whether the fit succeeded; fewer than three heights cannot fill
// three clusters and give false.
bool TSTracker::findPlane(const Eigen::Vector3d& direction) {
  constexpr int kComponents = 3;
  if (map_ == nullptr || !direction.allFinite()) return false;
  std::vector<double> heights;
  for (const kvPoint* p : map_->getMappoints()) {
    if (p == nullptr || p->state != kvPoint::GOOD) continue;
    const double h = p->position.dot(direction);
    if (std::isfinite(h)) heights.push_back(h);
  }
  if (int(heights.size()) < kComponents) return false;
  // The matrix wraps the vector's buffer without copying, so heights must stay alive and unresized
  // until training ends.
  cv::Mat samples(int(heights.size()), 1, CV_64F, heights.data());
  cv::Ptr<cv::ml::EM> em = cv::ml::EM::create();
  em->setClustersNumber(kComponents);
  em->setCovarianceMatrixType(cv::ml::EM::COV_MAT_SPHERICAL);
  em->setTermCriteria(cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 300, 0.001));
  try {
    if (!em->trainEM(samples)) return false;
  } catch (const cv::Exception&) {
    return false;
  }
  std::vector<cv::Mat> covariances;
  em->getCovs(covariances);
  const cv::Mat means = em->getMeans();
  return means.rows == kComponents && int(covariances.size()) == kComponents;
}

// A null argument or missing previous frame leaves the mode alone, while a failed match sets it to
// lost. An inlier count equal to the minimum still fails. Success makes this frame the predecessor
// for process and restarts the warm-up in extending.
bool TSTracker::verify(kvFrame* frame) {
  if (prevFrame_ == nullptr || frame == nullptr) return false;
  if (!k2f_->process(frame) || k2f_->inlierCount <= VERIFY_MIN_INLIERS) {
    mode_ = MODE_LOST;
    return false;
  }
  mode_ = MODE_TRACKING;
  prevFrame_ = frame;
  verificationFrameId_ = frame->getFrameId();
  return true;
}

void TSTracker::extending(kvFrame* frame) {
  if (mode_ != MODE_INITIALIZING && mode_ != MODE_TRACKING) return;
  if (map_ == nullptr || map_->getFrames().empty()) return;
  if (frame->getFrameId() - verificationFrameId_ <= WARM_UP_FRAMES) return;
  frame->calcSceneDepth();
  const kvFrame& newest = *map_->getFrames().back();
  // The emergency test comes first, so a frame that passes it becomes a keyframe even when the
  // ordinary rule would refuse it.
  if (needsEmergencyKeyframe(*frame, newest, mode_, k2f_->inlierCount)) {
    frame->overlappedSearch = true;
  } else if (!needsNewKeyframe(*frame, newest, k2f_->keyframeOverlaps)) {
    frame->overlappedSearch = true;
    if (mapper_ != nullptr) mapper_->addFrame(frame);
    return;
  }
  createKeyframe(frame);
}

void TSTracker::createKeyframe(kvFrame* frame) {
  kvKeyframe* kf = frame->generateKeyframe();
  frame->copyToWithoutImage(kf);
  kf->setKeyframe();
  kf->overlappedKeyframes = k2f_->keyframeOverlaps;
  if (int(kf->overlappedKeyframes.size()) <= Slam::slam_full_ba_keyframe_count && map_->getFrame(0) != nullptr) {
    kf->overlappedKeyframes.emplace_back(map_->getFrame(0), 0);
  }
  // The new keyframe's candidate points bring their earlier observations
  // into those observations' own frames (the oldest one is already there).
  for (kvMea* m : kf->getMeasurements()) {
    if (m == nullptr || m->point == nullptr) continue;
    kvPoint* p = m->point;
    if (Slam::slam_connect_with_previous && p->state == kvPoint::CANDIDATE && !p->observations.empty()) {
      // The non-empty test above makes std::prev valid. For observations c, b, a, the first two
      // are added to their frames and a is skipped.
      auto last = std::prev(p->observations.end());
      for (auto it = p->observations.begin(); it != last; ++it) {
        kvMea* obs = *it;
        if (obs != nullptr && obs->frame != nullptr) obs->frame->addFeature(obs);
      }
    }
    p->addFrameRef(m);
  }
  {
    std::lock_guard<std::mutex> lock(map_->candidateMutex());
    map_->addCandidatePointToFrame(kf);
  }
  {
    std::lock_guard<std::mutex> lock(map_->keyframeMutex());
    // The map owns the keyframe and the mapper only borrows it, so it enters the map before being
    // queued.
    map_->addFrame(kf);
  }
  if (mapper_ != nullptr) mapper_->addKeyframe(kf);

  if (!Slam::slam_bundle_adjustment) return;
  // Added by hand because setCoreKfs inserts only overlapping keyframes.
  coreKeyframes_.insert(kf);
  {
    std::lock_guard<std::mutex> lock(map_->keyframeMutex());
    BundleAdjustment::dropFrameLinks(*map_);
  }
  if (int(map_->getFrames().size()) > Slam::slam_full_ba_keyframe_count) {
    setCoreKfs(Slam::slam_ba_local_keyframe_count);
    BundleAdjustment* ba = mapperAdjustment(mapper_);
    // While an earlier adjustment is prepared, running or not yet synced, this keyframe starts no
    // new one.
    if (ba == nullptr || ba->getState() != BundleAdjustment::IDLE) return;
    setCoreKfs(Slam::slam_ba_local_keyframe_count);
    ba->prepareLocalBA(std::vector<kvFrame*>(coreKeyframes_.begin(), coreKeyframes_.end()), map_);
  } else {
    setCoreKfs(Slam::slam_full_ba_keyframe_count);
    // A small map is adjusted at once on the calling thread with a local object, leaving the
    // mapper's shared adjustment untouched.
    BundleAdjustment ba;
    ba.doLocalBA(std::vector<kvFrame*>(coreKeyframes_.begin(), coreKeyframes_.end()), map_, Slam::slam_ba_threshold,
                 Slam::slam_ba_huber_width);
  }
}

// Adds the n keyframes with the highest overlap counts, reordering the matcher's list in place.
// Counts 40, 90 and 10 with n = 2 insert those with 90 and 40. A negative n adds none, and the set
// absorbs repeats.
void TSTracker::setCoreKfs(int n) {
  auto& overlaps = k2f_->keyframeOverlaps;
  const size_t count = std::min<size_t>(size_t(std::max(n, 0)), overlaps.size());
  std::partial_sort(overlaps.begin(), overlaps.begin() + long(count), overlaps.end(),
                    [](const K2FMatcher::KeyframeCount& a, const K2FMatcher::KeyframeCount& b) {
                      return a.second > b.second;
                    });
  for (size_t i = 0; i < count; ++i) {
    if (overlaps[i].first != nullptr) coreKeyframes_.insert(overlaps[i].first);
  }
}

}  // namespace orvexAR
