#include "imagetarget/Tracker.h"

#include <algorithm>
#include <cmath>

#include "features/patch/PatchTracker.h"
#include "foundation/Configuration.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/Measurement.h"
#include "foundation/motion/RotationESMTracker.h"
#include "foundation/optim/Optimizer.h"
#include "imagetarget/Map.h"
#include "imagetarget/PlanarTracking.h"
#include "foundation/camera/TrackingAreaRatio.h"
#include "runtime/Statistics.h"

namespace orvexAR {

namespace {
using Image = Configuration::Image;
}  // namespace

Tracker::Tracker()
    : rotationTracker_(std::make_unique<RotationESMTracker>()), random_(Configuration::Global::RANDOM_SEED) {}

Tracker::~Tracker() = default;

void Tracker::setPrevFrame(Frame* frame) {
  prevFrame_ = frame;
  setDrawableFrame(frame);
}

void Tracker::setDrawableFrame(Frame* frame) {
  std::lock_guard<std::mutex> guard(drawableLock_);
  drawableFrame_ = frame;
}

Frame* Tracker::getDrawableFrame() const {
  std::lock_guard<std::mutex> guard(drawableLock_);
  return drawableFrame_;
}

void Tracker::clear() {
  mode_ = TRACKER_MODE_NONE;
  frameCount_ = 0;
  successiveCount_ = 0;
  failureCount_ = 0;
}

void Tracker::predictPose(Frame* frame) {
  SO3 rotation;
  if (!planar::predictRotation(*rotationTracker_, prevFrame_, frame, rotation)) return;
  planar::applyRotation(*camera_, rotation);
  if (rotation.log().norm() < Image::image_max_static_prediction) still_ = true;
}

TrackerMode Tracker::process(Frame* frame) {
  if (camera_ == nullptr || frame == nullptr) {
    mode_ = TRACKER_MODE_LOST;
    return mode_;
  }
  Statistics::StartTimer(Statistics::TRACKING_TOTAL);
  still_ = false;
  if (successiveCount_ > 0) {
    Statistics::StartTimer(Statistics::TRACKING_PREDICTION);
    predictPose(frame);
    Statistics::StopTimer(Statistics::TRACKING_PREDICTION);
  }
  // Mode 1 (reconstruction) needs a keyframe mapper; it fails like 0 and 4.
  const bool tracked = (mode_ == TRACKER_MODE_TRACKING || mode_ == TRACKER_MODE_TOLERATING) && procTracking(frame);
  if (tracked) {
    ++successiveCount_;
    failureCount_ = 0;
  } else {
    ++failureCount_;
    successiveCount_ = 0;
    mode_ = TRACKER_MODE_LOST;
  }
  ++frameCount_;
  prevFrame_ = frame;
  setDrawableFrame(frame);
  Statistics::StopTimer(Statistics::TRACKING_TOTAL);
  return mode_;
}

bool Tracker::procTracking(Frame* frame) {
  if (!trackMap(frame)) {
    mode_ = failureCount_ + 1 < failureLimit_ ? TRACKER_MODE_TOLERATING : TRACKER_MODE_LOST;
    return false;
  }
  mode_ = TRACKER_MODE_TRACKING;
  return true;
}

void Tracker::addMeasurement(Frame* frame, Mappoint* p) const {
  const float scale = frame->getScale(p->searchLevel);
  Measurement m(p->foundPosition.x() / scale, p->foundPosition.y() / scale, p, frame);
  m.level = frame->getStandardLayerCount();
  frame->addMeasurement(p, m);
}

bool Tracker::trackMap(Frame* frame) {
  if (map_ == nullptr) return false;
  Statistics::StartTimer(Statistics::TRACKING_PREPARING);
  workingCamera_.setParameter(camera_);
  workingCamera_.setPose(camera_->getPose());

  planar::CandidateList candidates(workingCamera_, frame, searchList_);
  if (prevFrame_ != nullptr && prevFrame_ != frame) {
    // In the map's order, not the measurements' (ordered by address), so
    // the same input gives the same pose on every run.
    const auto& previous = prevFrame_->getMeasurements();
    if (!previous.empty()) {
      for (Mappoint* p : map_->getMappoints()) {
        if (previous.count(p) != 0) candidates.add(p);
      }
    }
  }
  candidates.fillRandomly(map_->getMappoints(), size_t(Image::image_max_try_mappoint_count), random_);
  planar::searchOneLevelCoarser(frame, searchList_);
  Statistics::StopTimer(Statistics::TRACKING_PREPARING);

  Statistics::StartTimer(Statistics::TRACKING_COARSE_MATCHING);
  const int found = PatchTracker::searchMappoints(frame, searchList_, Image::image_search_radius,
                                                  Image::image_subpix_iteration, still_);
  Statistics::StopTimer(Statistics::TRACKING_COARSE_MATCHING);
  if (found < Image::image_min_tracked_mappoint_count) return false;

  Statistics::StartTimer(Statistics::TRACKING_COARSE_POSING);
  const int inliers = planar::refinePose(workingCamera_, frame, searchList_, Image::image_posing_iteration);
  Statistics::StopTimer(Statistics::TRACKING_COARSE_POSING);
  if (inliers < Image::image_min_tracked_mappoint_count) return false;

  Statistics::StartTimer(Statistics::TRACKING_AFTER);
  camera_->setPose(workingCamera_.getPose());
  const SE3& pose = camera_->getPose();
  std::vector<float> depths;
  depths.reserve(searchList_.size());
  for (Mappoint* p : searchList_) {
    if (!p->found || !p->inlier) continue;
    addMeasurement(frame, p);
    depths.push_back((pose * p->position).z());
  }
  if (!depths.empty()) {
    std::sort(depths.begin(), depths.end());
    frame->setMeanDepth(depths[depths.size() / 2]);
    frame->setMinDepth(depths.front());
  }
  frame->setPose(pose);
  Statistics::StopTimer(Statistics::TRACKING_AFTER);
  return true;
}

bool Tracker::verify(Frame* frame) {
  if (camera_ == nullptr || frame == nullptr) {
    mode_ = TRACKER_MODE_LOST;
    return false;
  }
  if (prevFrame_ != nullptr) predictPose(frame);
  if (!trackMap2(frame)) {
    mode_ = TRACKER_MODE_LOST;
    return false;
  }
  mode_ = TRACKER_MODE_TRACKING;
  setPrevFrame(frame);
  return true;
}

bool Tracker::trackMap2(Frame* frame) {
  if (map_ == nullptr) return false;
  workingCamera_.setParameter(camera_);
  workingCamera_.setPose(camera_->getPose());
  planar::CandidateList candidates(workingCamera_, frame, searchList_);
  candidates.fillRandomly(map_->getMappoints(), size_t(Image::image_max_try_mappoint_count), random_);
  const int found = PatchTracker::searchMappoints(frame, searchList_, Image::image_search_radius,
                                                  Image::image_subpix_iteration, false);
  if (found < Configuration::Object::object_min_verification_mappoint_count) return false;

  PoseRunState run;
  int inliers = 0;
  float previousError = 0.0f;
  for (int i = 0; i < VERIFY_POSING_ITERATION; ++i) {
    planar::projectFound(workingCamera_, frame, searchList_);
    float error = 0.0f;
    const SE3 step = Optimizer::solveCameraPoseByGaussOptimization(run, inliers, error, searchList_, i, 0.0f);
    if (i > 0 && error > previousError) break;
    workingCamera_.updatePose(step);
    previousError = error;
  }
  if (inliers < Image::image_min_verification_mappoint_count) return false;

  camera_->setPose(workingCamera_.getPose());
  for (Mappoint* p : searchList_)
    if (p->found) addMeasurement(frame, p);
  frame->setPose(camera_->getPose());
  return true;
}

float Tracker::calculateTrackingAreaRatio() const {
  if (camera_ == nullptr) return 0.0f;
  return trackingAreaRatio(*camera_);
}

}  // namespace orvexAR
