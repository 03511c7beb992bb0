/*
 * Follows a set of targets from frame to frame, each with its own map and camera pose. process
 * turns all cameras by one shared rotation prediction, then trackMap runs trackEntry on each entry
 * and deletes those that fail. Nothing is tracked until the caller has added entries and set the
 * tracking mode; setPrevFrame makes prediction possible for the first frame.
 */
#include "imagetarget/MultiTracker.h"

#include "features/patch/PatchTracker.h"
#include "foundation/Configuration.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/motion/RotationESMTracker.h"
#include "imagetarget/Map.h"
#include "imagetarget/PlanarTracking.h"
#include "runtime/Statistics.h"

namespace orvexAR {

namespace {
using Image = Configuration::Image;
}  // namespace

MultiTracker::MultiTracker()
    : rotationTracker_(std::make_unique<RotationESMTracker>()), random_(Configuration::Global::RANDOM_SEED) {}

MultiTracker::~MultiTracker() { clear(); }

void MultiTracker::addTrackingData(SingleData* entry) {
  // The set keeps a pointer once even if it is added twice, so it is also deleted only once.
  if (entry != nullptr) set_.insert(entry);
}

void MultiTracker::setPrevFrame(Frame* frame) {
  prevFrame_ = frame;
  // Starting at 1 instead of 0 lets process predict the rotation on the very next frame.
  successiveCount_ = 1;
}

void MultiTracker::clear() {
  for (SingleData* entry : set_) delete entry;
  set_.clear();
  mode_ = MT_TRACKER_MODE_NONE;
  frameCount_ = 0;
  // prevFrame_ is not reset, but a count of 0 keeps process from predicting from it.
  successiveCount_ = 0;
  failureCount_ = 0;
}

MTTrackerMode MultiTracker::process(Frame* frame) {
  if (set_.empty() || frame == nullptr) return MT_TRACKER_MODE_LOST;
  Statistics::StartTimer(Statistics::TRACKING_TOTAL);
  if (successiveCount_ > 0) {
    Statistics::StartTimer(Statistics::TRACKING_PREDICTION);
    SO3 rotation;
    if (planar::predictRotation(*rotationTracker_, prevFrame_, frame, rotation))
      for (SingleData* entry : set_) planar::applyRotation(entry->camera, rotation);
    Statistics::StopTimer(Statistics::TRACKING_PREDICTION);
  }
  // In any other mode trackMap is skipped, so the entries survive but the frame counts as a
  // failure. Once lost, the mode stays lost until the caller sets it again.
  if (mode_ == MT_TRACKER_MODE_TRACKING && trackMap(frame)) {
    ++successiveCount_;
    failureCount_ = 0;
  } else {
    ++failureCount_;
    successiveCount_ = 0;
    mode_ = MT_TRACKER_MODE_LOST;
  }
  ++frameCount_;
  prevFrame_ = frame;
  Statistics::StopTimer(Statistics::TRACKING_TOTAL);
  return mode_;
}

bool MultiTracker::trackMap(Frame* frame) {
  // Failed entries are collected first, because erasing them inside the loop over set_ would
  // invalidate its iterator.
  std::vector<SingleData*> lost;
  for (SingleData* entry : set_)
    if (!trackEntry(frame, entry)) lost.push_back(entry);
  for (SingleData* entry : lost) {
    set_.erase(entry);
    delete entry;
  }
  return !set_.empty();
}

bool MultiTracker::trackEntry(Frame* frame, SingleData* entry) {
  if (entry->map == nullptr) return false;
  Statistics::StartTimer(Statistics::TRACKING_PREPARING);
  // The pose is refined on a shared working camera and written back only after both thresholds are
  // passed.
  workingCamera_.setParameter(&entry->camera);
  workingCamera_.setPose(entry->camera.getPose());
  planar::CandidateList candidates(workingCamera_, frame, searchList_);
  for (const Measurement& m : entry->measurements) candidates.add(m.mappoint);
  candidates.fillRandomly(entry->map->getMappoints(), size_t(Image::image_multi_try_mappoint_count), random_);
  planar::searchOneLevelCoarser(frame, searchList_);
  // The old list has just served as the first candidates, so it can be replaced now. It is filled
  // before matching, while the projections are still the predicted ones.
  entry->measurements.clear();
  for (Mappoint* p : searchList_) entry->measurements.emplace_back(p->projection.x(), p->projection.y(), p, frame);
  Statistics::StopTimer(Statistics::TRACKING_PREPARING);

  Statistics::StartTimer(Statistics::TRACKING_COARSE_MATCHING);
  const int found = PatchTracker::searchMappoints(frame, searchList_, Image::image_search_radius,
                                                  Image::image_subpix_iteration, false);
  Statistics::StopTimer(Statistics::TRACKING_COARSE_MATCHING);
  if (found < Image::image_min_tracked_mappoint_count) return false;

  Statistics::StartTimer(Statistics::TRACKING_COARSE_POSING);
  const int inliers = planar::refinePose(workingCamera_, frame, searchList_, Image::image_posing_iteration);
  Statistics::StopTimer(Statistics::TRACKING_COARSE_POSING);
  // Enough matches are not sufficient: the pose must also keep enough of them as inliers, or
  // trackMap drops the entry.
  if (inliers < Image::image_min_tracked_mappoint_count) return false;

  entry->camera.setPose(workingCamera_.getPose());
  entry->firstTime = true;
  ++entry->successCount;
  return true;
}

}  // namespace orvexAR
