/*
 * Turns two views of a scene into a map with two keyframes and a first set of scaled points.
 * Frames enter through process, which keeps one flag: until a first keyframe is accepted it builds
 * that, afterwards it sends the frame to the second-view attempt. The member vectors of pixels,
 * bearings and disparities carry the tracks from call to call and are index-aligned, so anything
 * that drops one corner must drop it from each of them. Early exits return START_OVER, upon which
 * process empties the map, or KEEP_FOLLOWING, which leaves the tracks for the next frame.
 */
#include "Tracker/UnifiedTracker/Initializer.h"

#include "Tracker/UnifiedTracker/BundleAdjustment.h"
#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/EssentialPose.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvKeyframe.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "features/extract/KeypointHierarchicalGridExtractor.h"
#include "foundation/Configuration.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "runtime/Statistics.h"

#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace orvexAR {

namespace {

using Slam = Configuration::Slam;

/// Layer 0 of a frame as an OpenCV header over its pixels; empty without one.
cv::Mat layerZero(kvFrame* frame) {
  GrayImage* image = frame != nullptr ? frame->getLayer(0) : nullptr;
  if (image == nullptr || image->getData() == nullptr || image->getWidth() <= 0 || image->getHeight() <= 0) {
    return cv::Mat();
  }
  // The header copies no pixels, so the frame's layer must outlive it. Passing the stride as the
  // row step lets rows carry padding beyond the width.
  return cv::Mat(image->getHeight(), image->getWidth(), CV_8UC1, image->getData(), size_t(image->getStride()));
}

bool isFinite(const Eigen::Vector3d& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

// Drops a bearing onto the plane at depth 1, the normalised coordinates the essential-matrix
// solver is given.
cv::Point2f planePoint(const Eigen::Vector3d& bearing) {
  const Eigen::Vector2d m = DistortedCamera::project2d(bearing);
  return cv::Point2f(float(m.x()), float(m.y()));
}

/// A frame-owned point measurement of `point` in `frame`.
kvMea* newMeasurement(kvFrame* frame, const cv::Point2f& pixel, const Eigen::Vector3d& bearing, kvPoint* point) {
  kvMea* m = new kvMea();
  m->frame = frame;
  m->point = point;
  m->u = pixel.x;
  m->v = pixel.y;
  m->level = 0;
  m->type = kvMea::POINT_FEATURE;
  m->f() = bearing;
  m->gradient[0] = 1.0;
  m->gradient[1] = 0.0;
  m->descriptor = nullptr;
  return m;
}

}  // namespace

Initializer::Initializer() = default;

Initializer::~Initializer() = default;

bool Initializer::initialize() {
  extractor_ = std::make_unique<KeypointHierarchicalGridExtractor>();
  return true;
}

void Initializer::clearMap() {
  // This is a plain, non-recursive mutex, so a caller that already held it would deadlock.
  std::lock_guard<std::mutex> hold(map_->keyframeMutex());
  map_->clear();
}

void Initializer::addKeyframe(kvFrame* keyframe) {
  std::lock_guard<std::mutex> hold(map_->keyframeMutex());
  map_->addFrame(keyframe);
}

bool Initializer::process(kvFrame* frame) {
  if (map_ == nullptr || camera_ == nullptr || frame == nullptr) return false;
  if (!firstKeyframeDone_) {
    // A frame with too few corners leaves the flag false, so the next frame clears the map and
    // tries again. The result is false even on success, because one view gives no map yet.
    firstKeyframeDone_ = processFirstKeyframe(frame);
    return false;
  }
  const int result = processSecondKeyframe(frame);
  if (result == INITIALIZED) return true;
  if (result == START_OVER) {
    firstKeyframeDone_ = false;
    clearMap();
  }
  return false;
}

bool Initializer::processFirstKeyframe(kvFrame* frame) {
  if (map_ == nullptr || camera_ == nullptr || frame == nullptr) return false;
  Statistics::StartTimer(Statistics::INITIALIZING_KEYPOINT);
  clearMap();
  // The identity pose makes this camera the world frame; later steps rely on it when they take a
  // point's norm as its distance from the first camera.
  frame->setPose(SE3d());
  std::vector<kvPoint*> points;
  extractKeypoints(frame, points);
  kvKeyframe* keyframe = frame->generateKeyframe();
  refPx_.clear();
  curPx_.clear();
  refF_.clear();
  curF_.clear();
  disparities_.clear();
  scaledPoints_.clear();
  for (kvPoint* p : points) {
    map_->addMappoint(p);
    const cv::Point2f pixel(p->bootstrapPixel[0], p->bootstrapPixel[1]);
    refPx_.push_back(pixel);
    refF_.push_back(camera_->cam2world(double(pixel.x), double(pixel.y)));
  }
  keyframe->setKeyframe();
  addKeyframe(keyframe);
  // The first flow search assumes no motion. Later searches start from the corner's position in
  // the previous frame, which keeps the search short although the reference image stays the first
  // keyframe.
  curPx_ = refPx_;
  Statistics::StopTimer(Statistics::INITIALIZING_KEYPOINT);
  // The test is strict here but not for followed corners: with a threshold of 50, a first keyframe
  // needs 51 corners, while 50 tracks are still enough to go on.
  return int(points.size()) > Slam::slam_featureless_threshold;
}

int Initializer::extractKeypoints(kvFrame* frame, std::vector<kvPoint*>& out) {
  if (map_ == nullptr || camera_ == nullptr || frame == nullptr) return 0;
  GrayImage* image = frame->getLayer(0);
  if (image == nullptr) return 0;
  if (!extractor_) initialize();
  const int w = image->getWidth();
  const int h = image->getHeight();
  const int cw = Slam::slam_init_cell_width;
  const int ch = Slam::slam_init_cell_height;
  // Rows and columns are rounded up so that a partial cell at the right or bottom edge is still
  // covered: 640 pixels in cells of 30 give (640 + 29) / 30 = 22 columns.
  extractor_->setGrid(cw, ch, (h + ch - 1) / ch, (w + cw - 1) / cw);
  std::vector<kvKeypoint*> corners;
  extractor_->extractByHierarchicalGridStrategy(frame, corners, false);
  int count = 0;
  for (const kvKeypoint* corner : corners) {
    if (corner == nullptr) continue;
    const Eigen::Vector3d bearing = camera_->cam2world(double(corner->x), double(corner->y));
    const Eigen::Vector2d m = DistortedCamera::project2d(bearing);
    kvPoint* p = map_->createMappoint();
    p->bootstrapPixel[0] = float(corner->x);
    p->bootstrapPixel[1] = float(corner->y);
    p->bootstrapPosition[0] = float(m.x());
    p->bootstrapPosition[1] = float(m.y());
    p->bootstrapPosition[2] = 1.0f;
    p->bootstrapLevel = corner->level;
    out.push_back(p);
    ++count;
  }
  return count;
}

int Initializer::trackKlt(kvFrame* ref, kvFrame* cur, std::vector<cv::Point2f>& refPx,
                          std::vector<cv::Point2f>& curPx, std::vector<Eigen::Vector3d>& refF,
                          std::vector<Eigen::Vector3d>& curF, std::vector<double>& disparities) {
  curF.clear();
  disparities.clear();
  const cv::Mat refImage = layerZero(ref);
  const cv::Mat curImage = layerZero(cur);
  if (refImage.empty() || curImage.empty() || refPx.empty() || camera_ == nullptr) return 0;
  // The flow starts from curPx, so it must have one entry per reference corner; if either list is
  // out of step, the search restarts at the reference pixels.
  if (curPx.size() != refPx.size() || refF.size() != refPx.size()) curPx = refPx;
  if (refF.size() != refPx.size()) {
    refF.clear();
    for (const cv::Point2f& p : refPx) refF.push_back(camera_->cam2world(double(p.x), double(p.y)));
  }
  std::vector<uint8_t> status;
  std::vector<float> error;
  const int window = int(Slam::slam_klt_window_width);
  try {
    cv::calcOpticalFlowPyrLK(refImage, curImage, refPx, curPx, status, error, cv::Size(window, window),
                             KLT_MAX_LEVEL,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, KLT_ITERATIONS,
                                              KLT_EPSILON),
                             cv::OPTFLOW_USE_INITIAL_FLOW, KLT_MIN_EIGENVALUE);
  } catch (const cv::Exception&) {
    // An OpenCV failure counts as losing every corner: the loop below keeps none, and the function
    // returns 0 instead of throwing.
    status.assign(refPx.size(), 0);
  }
  if (status.size() != refPx.size() || curPx.size() != refPx.size()) status.assign(refPx.size(), 0);
  // Compacts the lists in place. kept never runs ahead of i, so no unread entry is overwritten:
  // with status 1, 0, 1 the third corner moves to slot 1 and the lists shrink to two.
  size_t kept = 0;
  for (size_t i = 0; i < refPx.size(); ++i) {
    if (status[i] == 0) continue;
    refPx[kept] = refPx[i];
    curPx[kept] = curPx[i];
    refF[kept] = refF[i];
    curF.push_back(camera_->cam2world(double(curPx[i].x), double(curPx[i].y)));
    // refPx stays at the first keyframe, so this is the total motion since then, not the motion
    // between successive frames.
    const double dx = double(refPx[i].x) - double(curPx[i].x);
    const double dy = double(refPx[i].y) - double(curPx[i].y);
    disparities.push_back(std::sqrt(dx * dx + dy * dy));
    ++kept;
  }
  refPx.resize(kept);
  curPx.resize(kept);
  refF.resize(kept);
  return int(kept);
}

int Initializer::processSecondKeyframe(kvFrame* frame) {
  if (map_ == nullptr || camera_ == nullptr || frame == nullptr) return START_OVER;
  kvFrame* kf0 = map_->getFrame(0);
  if (kf0 == nullptr) return START_OVER;

  // 1. Follow the corners; they are the display points meanwhile.
  Statistics::StartTimer(Statistics::INITIALIZING_OPTICAL_FLOW);
  const int n = trackKlt(kf0, frame, refPx_, curPx_, refF_, curF_, disparities_);
  // The display points are rebuilt for every frame from the surviving tracks, placed at depth 1
  // because no depth is known yet.
  map_->clearMappoints();
  for (const Eigen::Vector3d& bearing : curF_) {
    const Eigen::Vector2d m = DistortedCamera::project2d(bearing);
    kvPoint* p = map_->createMappoint();
    p->bootstrapPosition[0] = float(m.x());
    p->bootstrapPosition[1] = float(m.y());
    p->bootstrapPosition[2] = 1.0f;
    p->bootstrapLevel = 0;
    map_->addMappoint(p);
  }
  Statistics::StopTimer(Statistics::INITIALIZING_OPTICAL_FLOW);
  if (n < Slam::slam_featureless_threshold) return START_OVER;

  // 2. Wait for enough motion.
  std::vector<double> disparities = disparities_;
  // The median works on a copy, so disparities_ keeps its order and stays aligned with the corners
  // even if the helper rearranges its input.
  const double d = MathUtil::getMediand(disparities);
  // With a required disparity of 40 pixels, a median of 20 shows 0.5 * 90 = 45 percent; the cap
  // holds the value at 90 until the pose is solved.
  map_->setInitializingProgress(float(std::min(1.0, d / Slam::slam_min_disparity) * PROGRESS_FOLLOWING));
  if (d < Slam::slam_min_disparity) return KEEP_FOLLOWING;

  // 3. Relative pose from the essential matrix; a failed estimate has no
  // inliers.
  Statistics::StartTimer(Statistics::INITIALIZING_5POINT);
  std::vector<cv::Point2f> refN, curN;
  refN.reserve(refF_.size());
  curN.reserve(curF_.size());
  for (size_t i = 0; i < refF_.size(); ++i) {
    refN.push_back(planePoint(refF_[i]));
    curN.push_back(planePoint(curF_[i]));
  }
  EssentialPoseOptions options;
  options.probability = ESSENTIAL_PROBABILITY;
  // The correspondences are in normalised coordinates, so the pixel threshold is divided by the
  // focal length: 2 pixels at a focal length of 500 become 0.004. A zero or non-finite focal
  // length is caught by the test before the solver runs.
  options.threshold = ESSENTIAL_THRESHOLD_PIXELS / camera_->getFocalLength();
  options.maxIterations = ESSENTIAL_MAX_ITERATIONS;
  Eigen::Matrix3d R;
  Eigen::Vector3d t;
  std::vector<uint8_t> mask;
  const bool solved = std::isfinite(options.threshold) && options.threshold > 0.0 &&
                      solveEssentialPose(refN, curN, options, R, t, mask);
  Statistics::StopTimer(Statistics::INITIALIZING_5POINT);
  if (!solved) return START_OVER;
  map_->setInitializingProgress(PROGRESS_SOLVED);
  SE3d relative;
  if (!SE3d::fromQuaternion(Eigen::Quaterniond(R), t, relative)) return START_OVER;
  relativePose_ = relative;

  // 4. Triangulate every correspondence in the current camera frame.
  std::vector<Eigen::Vector3d> X(curF_.size());
  int inliers = 0;
  for (size_t i = 0; i < curF_.size(); ++i) {
    // Outliers are triangulated too, so that X, the mask and the pixel lists share one index.
    X[i] = triangulate(R, t, curF_[i], refF_[i]);
    if (mask[i] != 0) ++inliers;
  }
  if (inliers < Slam::slam_featureless_threshold) return START_OVER;

  // 5. Scale: median depth 1; a median at or behind the camera starts over.
  double s = 0.0;
  SE3d pose0;
  // The median runs over all finite points, whether or not the mask accepts them.
  if (!sceneScale(X, s) || !kf0->getPose(pose0)) return START_OVER;
  map_->setInitializingProgress(PROGRESS_DONE);
  scaledPoints_.resize(X.size());
  for (size_t i = 0; i < X.size(); ++i) scaledPoints_[i] = s * X[i];

  // 6. The frame's pose, its camera centre moved to scale about the first.
  SE3d pose = relative * pose0;
  pose.normalize();
  const Eigen::Vector3d c0 = pose0.cameraCentre();
  const Eigen::Vector3d c = pose.cameraCentre();
  // A world-to-camera translation is -R c, so the scaled centre is turned back into one. With c0
  // at the origin, c = (1, 0, 0) and s = 0.25, the new centre is (0.25, 0, 0). Points and baseline
  // must take the same s, or the points would no longer project to their pixels.
  pose.translation() = -(pose.rotationMatrix() * (c0 + s * (c - c0)));
  frame->setPose(pose);

  // 7. Points and measurements of the inliers.
  map_->clearMappoints();
  kvKeyframe* keyframe = frame->generateKeyframe();
  const SE3d worldFromCur = pose.inverse();
  for (size_t i = 0; i < X.size(); ++i) {
    // The mask alone does not guarantee a usable depth: parallel rays give NaN and some points may
    // lie behind the camera.
    if (mask[i] == 0 || !isFinite(X[i]) || !(X[i].z() > 0.0)) continue;
    const Eigen::Vector2i curPixel(int(curPx_[i].x), int(curPx_[i].y));
    const Eigen::Vector2i refPixel(int(refPx_[i].x), int(refPx_[i].y));
    if (!camera_->isInImage(curPixel, POINT_BORDER) || !camera_->isInImage(refPixel, POINT_BORDER)) continue;
    const Eigen::Vector3d P = worldFromCur * scaledPoints_[i];
    kvPoint* p = map_->createMappoint();
    p->position = P;
    // The range limits from which views the point is later matched: a point 2 units from the
    // origin gets 0.8 to 4.8.
    p->minDistance = MIN_DISTANCE_FACTOR * P.norm();
    p->maxDistance = MAX_DISTANCE_FACTOR * P.norm();
    p->state = kvPoint::NEW;
    p->bootstrapPosition[0] = float(P.x());
    p->bootstrapPosition[1] = float(P.y());
    p->bootstrapPosition[2] = float(P.z());
    kvMea* m0 = newMeasurement(kf0, refPx_[i], refF_[i], p);
    kf0->addFeature(m0);
    p->addFrameRef(m0);
    // This measurement names the keyframe as its frame but is entered in the tracked frame's list,
    // which is why all features are added before copyToWithoutImage runs.
    kvMea* m1 = newMeasurement(keyframe, curPx_[i], curF_[i], p);
    frame->addFeature(m1);
    p->addFrameRef(m1);
    map_->addMappoint(p);
  }

  // 8. The second keyframe, then the two-view adjustment.
  frame->overlappedKeyframes.emplace_back(kf0, 0);
  frame->calcSceneDepth();
  frame->copyToWithoutImage(keyframe);
  keyframe->setKeyframe();
  keyframe->overlappedSearch = true;
  addKeyframe(keyframe);
  Statistics::StartTimer();
  BundleAdjustment adjustment;
  // The keyframe lock is free again at this point, as the adjustment takes it itself.
  adjustment.doTwoViewBA(kf0, keyframe, camera_, map_, Slam::slam_ba_threshold, Slam::slam_ba_huber_width);
  Statistics::StopTimer();
  return INITIALIZED;
}

Eigen::Vector3d Initializer::triangulate(Eigen::Matrix3d& R, Eigen::Vector3d& t, Eigen::Vector3d& fCur,
                                         Eigen::Vector3d& fRef) {
  // Finds a and b that minimise |a fCur - (t + b g)| from two normal equations. For R = I, t = (1,
  // 0, 0), fRef = (0, 0, 1) and fCur = (1, 0, 2), they give a = 1 and b = 2, and both ray points
  // coincide at (1, 0, 2). The bearings need not have unit length.
  const Eigen::Vector3d g = R * fRef;
  const double cc = fCur.dot(fCur);
  const double cg = fCur.dot(g);
  const double gg = g.dot(g);
  const double det = -cc * gg + cg * cg;  // -|fc|^2 |g|^2 sin^2 of the ray angle
  // Scaling by cc * gg makes the limit independent of the bearings' lengths. Written as a negated
  // comparison, the test also sends NaN input to the no-point result.
  if (!(std::abs(det) > PARALLEL_SIN2 * cc * gg)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return Eigen::Vector3d(nan, nan, nan);
  }
  Eigen::Matrix2d A;
  A << cc, -cg, cg, -gg;
  const Eigen::Vector2d ab = A.inverse() * Eigen::Vector2d(t.dot(fCur), t.dot(g));
  return (ab[0] * fCur + t + ab[1] * g) / 2.0;
}

void Initializer::calcInitialPose(kvFrame*) {}

bool Initializer::sceneScale(const std::vector<Eigen::Vector3d>& X, double& s) {
  std::vector<double> depths;
  depths.reserve(X.size());
  for (const Eigen::Vector3d& p : X) {
    // Negative depths stay in on purpose: when most points lie behind the camera they pull the
    // median below the limit and the attempt fails. Depths 2, 4 and 8 give s = 1 / 4.
    if (isFinite(p)) depths.push_back(p.z());
  }
  if (depths.empty()) return false;
  const double median = MathUtil::getMediand(depths);
  if (!(median >= MIN_MEDIAN_DEPTH)) return false;
  s = 1.0 / median;
  return true;
}

}  // namespace orvexAR
