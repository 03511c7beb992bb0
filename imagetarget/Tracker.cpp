/*
 * Follows a planar map through successive frames by guessing the camera rotation, searching for
 * selected map points and refining the pose from those found. process picks the path by mode_:
 * trackMap for a finished map, or trackPlane while the map is being built; verify runs the
 * separate trackMap2. All three paths fill searchList_, which evaluateTrackingQuality reads, so
 * the rating must follow the search it rates. trackMap and trackMap2 refine in workingCamera_ and
 * copy the pose to camera_ only on success. successiveCount_ and verifiedPrevFrame_ decide whether
 * the next frame is predicted from prevFrame_.
 */
#include "imagetarget/Tracker.h"

#include <algorithm>
#include <cmath>

#include "features/patch/PatchTracker.h"
#include "features/patch/PlaneSearch.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/geometry/Homography.h"
#include "foundation/image/GrayImage.h"
#include "foundation/Configuration.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/Measurement.h"
#include "foundation/motion/RotationESMTracker.h"
#include "foundation/optim/Optimizer.h"
#include "imagetarget/Map.h"
#include "imagetarget/Mapper.h"
#include "imagetarget/PlanarTracking.h"
#include "foundation/camera/TrackingAreaRatio.h"
#include "runtime/Statistics.h"

namespace orvexAR {

namespace {
using Image = Configuration::Image;
}  // namespace

// The fixed seed makes the random choice of candidates repeat from run to run for the same input.
Tracker::Tracker()
    : homography_(std::make_unique<Homography>()),
      rotationTracker_(std::make_unique<RotationESMTracker>()),
      random_(Configuration::Global::RANDOM_SEED) {}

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

// The mode falls back to one in which process tracks nothing, so a caller has to set a mode or
// verify a pose before tracking resumes. random_ is not reseeded, so its sequence goes on from
// where it stood.
void Tracker::clear() {
  mode_ = TRACKER_MODE_NONE;
  verifiedPrevFrame_ = false;
  frameCount_ = 0;
  successiveCount_ = 0;
  failureCount_ = 0;
  // With both counters at 0, the next keyframe comes at frame 21 at the earliest, as the gap must
  // exceed 20.
  lastKeyframeFrame_ = 0;
  homography_->setIdentity();
}

void Tracker::getReconstructingVertices(float out[4][2]) const { homography_->getNormalizedVertices(out); }

void Tracker::predictPose(Frame* frame) {
  SO3 rotation;
  if (!planar::predictRotation(*rotationTracker_, prevFrame_, frame, rotation)) return;
  // During reconstruction trackPlane projects through the homography, so the rotation goes there;
  // in other modes it goes to camera_, whose pose trackMap and trackMap2 copy as their start.
  if (mode_ == TRACKER_MODE_RECONSTRUCTING) {
    homography_->updateModel(rotation.getMatrix());
  } else {
    planar::applyRotation(*camera_, rotation);
  }
  if (rotation.log().norm() < Image::image_max_static_prediction) still_ = true;
}

TrackerMode Tracker::process(Frame* frame) {
  // Returns before any counter, timer or the previous frame changes.
  if (camera_ == nullptr || frame == nullptr) {
    mode_ = TRACKER_MODE_LOST;
    return mode_;
  }
  Statistics::StartTimer(Statistics::TRACKING_TOTAL);
  still_ = false;
  // A verified previous frame holds a confirmed pose like a tracked one:
  // without the prediction, a target moving faster than the coarse search
  // reaches is lost on the first frame after every verification.
  if (successiveCount_ > 0 || verifiedPrevFrame_) {
    Statistics::StartTimer(Statistics::TRACKING_PREDICTION);
    predictPose(frame);
    Statistics::StopTimer(Statistics::TRACKING_PREDICTION);
  }
  bool tracked = false;
  if (mode_ == TRACKER_MODE_RECONSTRUCTING) {
    // Reconstruction needs a keyframe mapper; without one it fails like 0.
    tracked = mapper_ != nullptr && procReconstructing(frame);
  } else if (mode_ == TRACKER_MODE_TRACKING || mode_ == TRACKER_MODE_TOLERATING) {
    tracked = procTracking(frame);
  }
  if (tracked) {
    ++successiveCount_;
    failureCount_ = 0;
  } else {
    ++failureCount_;
    successiveCount_ = 0;
    mode_ = TRACKER_MODE_LOST;
  }
  ++frameCount_;
  // addKeyframe stands last because it has a lasting effect and must run only when every other
  // test has passed. The quality must exceed 0.3: 24 refined of 80 searched points (0.3) do not
  // suffice, 25 (0.3125) do.
  if (mapper_ != nullptr && map_ != nullptr && mode_ == TRACKER_MODE_TRACKING && successiveCount_ > 1 &&
      quality_ > KEYFRAME_MIN_QUALITY && frameCount_ - lastKeyframeFrame_ > KEYFRAME_MIN_FRAME_GAP &&
      isFarAwayFromExistingKeyframes() &&
      map_->getFrames().size() < size_t(Configuration::Slam::slam_min_inter_frame_count) && addKeyframe(frame)) {
    lastKeyframeFrame_ = frameCount_;
  }
  // Set after a failure too, but the next call then makes no prediction, because successiveCount_
  // is 0 and the verified mark is taken off below.
  prevFrame_ = frame;
  verifiedPrevFrame_ = false;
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
  // Rated right after the search, while searchList_ still holds this frame's points.
  if (mapper_ != nullptr) quality_ = evaluateTrackingQuality().first;
  return true;
}

void Tracker::addMeasurement(Frame* frame, Mappoint* p) const {
  // foundPosition is in pixels of the search level; dividing by that level's scale brings it to
  // the standard level, so x = 40 at scale 0.5 becomes 80.
  const float scale = frame->getScale(p->searchLevel);
  Measurement m(p->foundPosition.x() / scale, p->foundPosition.y() / scale, p, frame);
  m.level = frame->getStandardLayerCount();
  frame->addMeasurement(p, m);
}

bool Tracker::trackMap(Frame* frame) {
  if (map_ == nullptr) return false;
  Statistics::StartTimer(Statistics::TRACKING_PREPARING);
  // Refinement works on a copy, so a failed search or posing leaves camera_ at its predicted pose.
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
  if (mapper_ == nullptr) planar::searchOneLevelCoarser(frame, searchList_);
  Statistics::StopTimer(Statistics::TRACKING_PREPARING);

  Statistics::StartTimer(Statistics::TRACKING_COARSE_MATCHING);
  // Without a mapper the points were moved one level coarser above and the configured radius
  // applies; with one they keep their level and are searched with the fixed radius 5.
  const int radius = mapper_ == nullptr ? Image::image_search_radius : MAPPING_SEARCH_RADIUS;
  const int found = PatchTracker::searchMappoints(frame, searchList_, radius, Image::image_subpix_iteration, still_);
  Statistics::StopTimer(Statistics::TRACKING_COARSE_MATCHING);
  // This step's timer is stopped before the test, so that an early return does not leave it
  // running.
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
    // Outliers get no measurement, so they are not among the preferred candidates of the next
    // frame.
    if (!p->found || !p->inlier) continue;
    addMeasurement(frame, p);
    depths.push_back((pose * p->position).z());
  }
  if (!depths.empty()) {
    std::sort(depths.begin(), depths.end());
    // The value stored as mean depth is the median, the upper one for an even count: of four
    // sorted depths, index 2 is taken. A single stray depth hardly moves it.
    frame->setMeanDepth(depths[depths.size() / 2]);
    frame->setMinDepth(depths.front());
  }
  frame->setPose(pose);
  if (mapper_ != nullptr) map_->evaluateMappoints(1, 2);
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
  // Lets the next process call predict from this frame although successiveCount_ was not raised.
  verifiedPrevFrame_ = true;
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
    // Each applied step moves the working pose, so the found points are projected again before the
    // next solve.
    planar::projectFound(workingCamera_, frame, searchList_);
    float error = 0.0f;
    const SE3 step = Optimizer::solveCameraPoseByGaussOptimization(run, inliers, error, searchList_, i, 0.0f);
    // Drops the step of a round whose error rose. With errors 5, 3 and 4, the first two steps are
    // applied and the third is not. The test on i is needed because previousError starts at 0,
    // which any positive error would exceed.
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

bool Tracker::procReconstructing(Frame* frame) {
  if (!trackPlane(frame)) return false;
  if (mapper_->bulidStereoMap(frame, homography_.get(), false)) {
    // frameCount_ has not been raised for this frame yet, so process then sees a gap of 1 and adds
    // no keyframe right after the new map.
    lastKeyframeFrame_ = frameCount_;
    mode_ = TRACKER_MODE_TRACKING;
  } else {
    camera_->setPose(homography_->getFirstPose());
  }
  return true;
}

bool Tracker::trackPlane(Frame* frame) {
  if (map_ == nullptr || frame->getStandardLayer() == nullptr) return false;
  map_->resetMappoints();
  std::vector<Mappoint*> visible = projectPlanePoints(*homography_, *camera_, frame, map_->getMappoints());
  // Shuffled before the cut to 50 points, so a random subset is searched and not the head of the
  // map's order.
  std::shuffle(visible.begin(), visible.end(), random_);
  searchList_.clear();
  const int frameLayers = frame->getLayerCount();
  for (Mappoint* p : visible) {
    if (searchList_.size() >= size_t(RECONSTRUCTION_POINT_COUNT)) break;
    const Frame* source = p->sourceFrame;
    // Source and current frame both need a layer beyond the point's level, because the search
    // moves one level coarser: with four layers, level 2 passes and level 3 is skipped.
    if (source == nullptr || p->sourceLevel >= source->getLayerCount() - 1 || p->searchLevel + 1 >= frameLayers)
      continue;
    searchList_.push_back(p);
  }
  planar::searchOneLevelCoarser(frame, searchList_);
  const int found = searchMappoints(frame, searchList_, Image::image_search_radius, Image::image_subpix_iteration, false);
  if (found < minReconstructionCount_) return false;

  const int inliers = refineHomography(*homography_, frame, searchList_, Image::image_posing_iteration);
  if (inliers < minReconstructionCount_) return false;
  map_->evaluateMappoints(1, 10);
  // Cleanup waits until refineHomography is done with searchList_, whose pointers refer to points
  // of this map.
  map_->cleanupMappoints();
  return true;
}

std::pair<float, int> Tracker::evaluateTrackingQuality() const {
  int refined = 0;
  for (const Mappoint* p : searchList_)
    if (p->refined) ++refined;
  // Tested before the division, which an empty list would turn into 0 / 0.
  if (searchList_.empty()) return {0.0f, 0};
  return {float(refined) / float(searchList_.size()), int(searchList_.size())};
}

void Tracker::calculateDepthStatistics(const SE3& pose, const std::vector<Mappoint*>& points, float& mean,
                                       float& deviation) {
  mean = 0.0f;
  deviation = 0.0f;
  double sum = 0.0;
  int count = 0;
  for (const Mappoint* p : points) {
    if (!p->inlier) continue;
    sum += double((pose * p->position).z());
    ++count;
  }
  // Guards both divisions by count below.
  if (count == 0) return;
  mean = float(sum / count);
  // The deviations run over every point but are divided by the inlier
  // count, as the keyframes stored with it have always been made.
  double squares = 0.0;
  for (const Mappoint* p : points) {
    const double d = double((pose * p->position).z()) - double(mean);
    squares += d * d;
  }
  deviation = float(std::sqrt(squares / count));
}

bool Tracker::isFarAwayFromExistingKeyframes() const {
  const SE3& pose = camera_->getPose();
  const Eigen::Matrix3f& R = pose.getRotation().getMatrix();
  // The pose takes map points into the camera, so the centre c solves R * c + t = 0, and the
  // inverse of a rotation is its transpose. Row 2 of R is the camera's z axis in map coordinates.
  const Eigen::Vector3f centre = -R.transpose() * pose.getTranslation();
  const Eigen::Vector3f axis = R.row(2).transpose();
  float mean = 0.0f, deviation = 0.0f;
  calculateDepthStatistics(pose, map_->getMappoints(), mean, deviation);
  return mapper_->isFarAwayFromExistingKeyframes(centre, axis, mean);
}

bool Tracker::addKeyframe(Frame* frame) {
  if (frame->getBaseLayer() == nullptr) return false;
  auto keyframe = std::make_unique<Keyframe>();
  // The image is cloned because the frame remains the caller's; the clone is released because the
  // keyframe takes over the pointer without copying.
  keyframe->setLayersWithoutClone(GrayImage::cloneN(frame->getBaseLayer()).release());
  keyframe->setPose(camera_->getPose());
  keyframe->setFrameId(frame->getFrameId());
  // A refused keyframe is still held by the unique_ptr and destroyed on return. An accepted one
  // belongs to the mapper, so it must be released or it would be deleted twice.
  if (!mapper_->addKeyframe(keyframe.get())) return false;
  keyframe.release();
  return true;
}

float Tracker::calculateTrackingAreaRatio() const {
  if (camera_ == nullptr) return 0.0f;
  return trackingAreaRatio(*camera_);
}

}  // namespace orvexAR
