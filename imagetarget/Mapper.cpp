/*
 * Builds and refines a map of keyframes and points, from a one-frame bootstrap to the described
 * map that is written to disk. New points wait in potentials_, which owns them, until a bundle
 * adjustment has placed them. The adjustment works on the bundle's own numbers and raises
 * resultPending_; synchronize() then carries the result into the map and lowers the flag.
 * describeKeyframes() adds features and a matcher, setSharedMap() copies the working map, and
 * writeMap() saves that copy. Separate locks guard the keyframe queue, the working map and the
 * shared copy.
 */
#include "imagetarget/Mapper.h"

#include <Eigen/Cholesky>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>

#include "features/descriptor/DescriptorExtractor.h"
#include "features/extract/KeypointGridExtractor.h"
#include "features/match/MatcherFactory.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/Measurement.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "foundation/optim/Optimizer.h"
#include "foundation/optim/OptimizerState.h"
#include "foundation/Configuration.h"
#include "runtime/thread/ThreadControl.h"
#include "imagetarget/Map.h"
#include "slam/records/Bundle.h"

namespace orvexAR {

namespace {

/// Third row of the pose's rotation: the optical axis in world coordinates.
Eigen::Vector3f viewingAxis(const Frame& frame) {
  // The rotation takes world to view, so its transpose applied to (0, 0, 1) is its third row.
  return frame.getPose().getRotation().getMatrix().row(2).transpose();
}

/// Nearest depth in the view at which an epipolar end still projects sanely.
constexpr float MIN_VIEW_DEPTH = 1e-3f;

/// Clips the segment a + s (b - a), s in [s0, s1], to lo <= coordinate <= hi
/// along one axis; false when nothing is left.
bool clipAxis(float a, float b, float lo, float hi, float& s0, float& s1) {
  // The range in s0 and s1 is narrowed, not reset, so calling this for x and then y clips to a
  // rectangle. For a = -10, b = 30, lo = 2 and hi = 22, d is 40 and s runs from 0.3 to 0.8. A
  // segment with d = 0 is wholly in or out, which also avoids dividing by zero.
  const float d = b - a;
  if (d == 0.0f) return a >= lo && a <= hi;
  float enter = (lo - a) / d;
  float leave = (hi - a) / d;
  // When b lies below a, the division gives the far bound first, so the two are put in order.
  if (enter > leave) std::swap(enter, leave);
  s0 = std::max(s0, enter);
  s1 = std::min(s1, leave);
  return s0 <= s1;
}

}  // namespace

Mapper::Mapper() : random_(Configuration::Global::RANDOM_SEED) {}

// stop() precedes the deletes so that work in progress does not meet freed objects. The queue is
// walked without its lock, so no other thread may use the mapper by now.
Mapper::~Mapper() {
  stop();
  for (Keyframe* keyframe : waitingKeyframes_) delete keyframe;
  deletePotentials();
}

// Creates only what is still missing, so the methods that need these helpers call it freely and
// existing objects keep their state.
bool Mapper::initialize() {
  if (!sharedMap_) sharedMap_ = std::make_unique<Map>();
  if (!gridExtractor_) gridExtractor_ = std::make_unique<KeypointGridExtractor>();
  if (!descriptorExtractor_) descriptorExtractor_ = std::make_unique<DescriptorExtractor>();
  if (!bundle_) bundle_ = std::make_unique<Bundle>();
  if (!thread_) thread_ = std::make_unique<ThreadControl>();
  return true;
}

// Frees the points themselves, so a keyframe measurement still keyed by one would dangle;
// synchronize() erases those measurements first.
void Mapper::deletePotentials() {
  for (Mappoint* point : potentials_) delete point;
  potentials_.clear();
}

// Drops the queued keyframes, the potentials and the bundle, and resets the progress values. The
// working map keeps its content; only its progress is set back to zero.
void Mapper::clear() {
  step_.store(STEP_IDLE, std::memory_order_release);
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    for (Keyframe* keyframe : waitingKeyframes_) delete keyframe;
    waitingKeyframes_.clear();
  }
  deletePotentials();
  if (bundle_) bundle_->clear();
  resultPending_.store(false, std::memory_order_release);
  flyable_.store(0.0f, std::memory_order_release);
  if (map_ != nullptr) map_->setInitializingProgress(0.0f);
}

// A queued keyframe belongs to the mapper, which deletes it in clear() or the destructor unless
// fetchKeyframe() hands it out first. A null pointer is refused and nothing is queued.
bool Mapper::addKeyframe(Keyframe* keyframe) {
  if (keyframe == nullptr) return false;
  std::lock_guard<std::mutex> guard(queueLock_);
  waitingKeyframes_.push_back(keyframe);
  return true;
}

// Gives out the oldest keyframe and its ownership, or null when the queue is empty.
Keyframe* Mapper::fetchKeyframe() {
  std::lock_guard<std::mutex> guard(queueLock_);
  if (waitingKeyframes_.empty()) return nullptr;
  Keyframe* keyframe = waitingKeyframes_.front();
  waitingKeyframes_.pop_front();
  return keyframe;
}

// The answer holds only while the lock is held, so a caller must still expect null from
// fetchKeyframe().
bool Mapper::isWaitingKeyframe() const {
  std::lock_guard<std::mutex> guard(queueLock_);
  return !waitingKeyframes_.empty();
}

// Besides the pixel itself, its neighbours one pixel to the right and one below are unprojected.
// Once a depth is known, the three rays give the point and two offsets that span the pixel in
// space. The caller owns the result.
Mappoint* Mapper::newPoint(const Camera& camera, Frame* source, float x, float y, float seed) const {
  float ux = 0.0f, uy = 0.0f;
  camera.unproject(ux, uy, x, y);
  Mappoint* point = new Mappoint(ux, uy, x, y, seed);
  point->sourceFrame = source;
  point->initialised = false;
  point->optimised = false;
  camera.unproject(point->rightUnitPlane.x(), point->rightUnitPlane.y(), x + 1.0f, y);
  camera.unproject(point->downUnitPlane.x(), point->downUnitPlane.y(), x, y + 1.0f);
  return point;
}

// Starts the map from a single view that fixes the world frame. The old content is cleared before
// keypoints are extracted, so a frame without keypoints leaves an empty map.
bool Mapper::buildBootstrapMap(Frame* frame) {
  if (map_ == nullptr || camera_ == nullptr || frame == nullptr || frame->getBaseLayer() == nullptr) return false;
  initialize();
  map_->clear();
  std::vector<Keypoint*> keypoints;
  gridExtractor_->clear();
  if (gridExtractor_->extractByGridStrategy(frame, keypoints, false) <= 0) return false;

  auto keyframe = std::make_unique<Keyframe>();
  // The keyframe gets a clone of the base layer, so it does not depend on the lifetime of the
  // frame's image.
  keyframe->setLayersWithoutClone(GrayImage::cloneN(frame->getBaseLayer()).release());
  keyframe->setPose(SE3());
  keyframe->setFixed(true);
  keyframe->setFrameId(frame->getFrameId());
  for (const Keypoint* keypoint : keypoints) {
    Mappoint* point = newPoint(*camera_, keyframe.get(), static_cast<float>(keypoint->x),
                               static_cast<float>(keypoint->y), 1.0f);
    // The keyframe sits at the identity pose, so at depth 1 world and unit-plane coordinates
    // agree: a keypoint that unprojects to (0.2, -0.1) lands at (0.2, -0.1, 1). The depth is a
    // placeholder until reconstruct() triangulates the point.
    point->position = Eigen::Vector3f(point->sourceUnitPlane.x(), point->sourceUnitPlane.y(), 1.0f);
    point->rightPoint = Eigen::Vector3f(point->rightUnitPlane.x(), point->rightUnitPlane.y(), 1.0f);
    point->downPoint = Eigen::Vector3f(point->downUnitPlane.x(), point->downUnitPlane.y(), 1.0f);
    map_->addMappoint(point);
  }
  map_->addFrame(keyframe.release());
  return true;
}

// Triangulates refined points linearly from their source view and the given pose, and returns how
// many succeeded. A point that fails keeps its former position and flag.
int Mapper::reconstruct(const SE3& pose, const std::vector<Mappoint*>& points) const {
  if (camera_ == nullptr) return 0;
  Eigen::Matrix<float, 3, 4> second;
  second.leftCols<3>() = pose.getRotation().getMatrix();
  second.col(3) = pose.getTranslation();
  int count = 0;
  for (Mappoint* point : points) {
    if (point == nullptr || !point->refined || point->sourceFrame == nullptr) continue;
    const SE3& sourcePose = point->sourceFrame->getPose();
    Eigen::Matrix<float, 3, 4> first;
    first.leftCols<3>() = sourcePose.getRotation().getMatrix();
    first.col(3) = sourcePose.getTranslation();
    float x2 = 0.0f, y2 = 0.0f;
    camera_->unproject(x2, y2, point->foundPosition.x(), point->foundPosition.y());
    const float x1 = point->sourceUnitPlane.x(), y1 = point->sourceUnitPlane.y();
    Eigen::Matrix4f A;
    // Each view gives two equations, x (P3 X) - P1 X = 0 and y (P3 X) - P2 X = 0. With the source
    // at identity, the second view at translation (-1, 0, 0), x1 = 0 and x2 = -0.5, the rows for x
    // say X = 0 and Z = 2 W, so the depth is 2.
    A.row(0) = x1 * first.row(2) - first.row(0);
    A.row(1) = y1 * first.row(2) - first.row(1);
    A.row(2) = x2 * second.row(2) - second.row(0);
    A.row(3) = y2 * second.row(2) - second.row(1);
    // A fixed 4 x 4 matrix takes only full U and V; V's last column is the
    // same right singular vector as of a thin decomposition.
    const Eigen::JacobiSVD<Eigen::Matrix4f> svd(A, Eigen::ComputeFullV);
    // Singular values come in descending order, so the last column is the solution with the least
    // residual.
    Eigen::Vector4f X = svd.matrixV().col(3);
    // A point at infinity has w = 0; the small substitute keeps the division finite and puts the
    // point very far away.
    if (X.w() == 0.0f) X.w() = 0.0001f;
    X /= X.w();
    if (!X.allFinite() || X.z() < 0.0f) continue;
    point->position = X.head<3>();
    point->initialised = true;
    ++count;
  }
  return count;
}

// Maps the ratio to a percentage on a log scale. Up to 10000 gives 100, 100000 has an excess of 1
// and gives 60, and from about 3.2 million on the result is 0.
float Mapper::flyablePercentageOfRatio(double ratio) {
  const double excess = std::min(2.5, std::max(0.0, std::log10(ratio / 10000.0)));
  return static_cast<float>((2.5 - excess) / 2.5 * 100.0);
}

// Sums the normal matrix of the initialised points and rates how evenly it constrains the eight
// parameters, as the ratio of its largest to its smallest pivot. Without usable points the matrix
// is zero, and the degenerate ratio is taken instead of a division by zero.
float Mapper::calculateFlyablePercentage(const std::vector<Mappoint*>& points) {
  Eigen::Matrix<double, 8, 8> H = Eigen::Matrix<double, 8, 8>::Zero();
  for (const Mappoint* point : points) {
    if (point == nullptr || !point->initialised) continue;
    const Eigen::Matrix<double, 2, 8> J = point->jacobian.leftCols<8>().cast<double>();
    H.noalias() += J.transpose() * J;
  }
  // The pivoting LDLT takes the largest remaining pivot first, so the
  // diagonal comes largest first and its last entry is the weakest
  // direction.
  const Eigen::LDLT<Eigen::Matrix<double, 8, 8>> ldlt(H);
  const Eigen::Matrix<double, 8, 1> D = ldlt.vectorD();
  const double ratio = D[7] > SMALLEST_PIVOT ? D[0] / D[7] : DEGENERATE_RATIO;
  return flyablePercentageOfRatio(ratio);
}

// A keyframe counts as near only if it is both close, relative to the scene depth, and looking the
// same way; the same spot seen from another direction is still new. direction has to be a unit
// vector for the dot product to be a cosine.
bool Mapper::isFarAwayFromExistingKeyframes(const Eigen::Vector3f& centre, const Eigen::Vector3f& direction,
                                            float meanDepth) const {
  if (map_ == nullptr || map_->empty()) return true;
  const float limit = KEYFRAME_DISTANCE_RATIO * meanDepth;
  auto near = [&](const Frame* keyframe) {
    return (keyframe->getCenter() - centre).norm() < limit && direction.dot(viewingAxis(*keyframe)) > SAME_DIRECTION_DOT;
  };
  for (const Frame* keyframe : map_->getFrames())
    if (near(keyframe)) return false;
  // Queued keyframes are not in the map yet, but they count too, or several nearly equal ones
  // could be queued in a row.
  std::lock_guard<std::mutex> guard(queueLock_);
  for (const Keyframe* keyframe : waitingKeyframes_)
    if (near(keyframe)) return false;
  return true;
}

// Compares the distance between centres only, not the viewing direction. Null means no other
// keyframe is nearer than the starting bound; on a tie the earlier one stays.
Frame* Mapper::findNearestKeyframe(const Frame* keyframe) const {
  if (map_ == nullptr || keyframe == nullptr) return nullptr;
  Frame* nearest = nullptr;
  float best = 1000000.0f;
  for (Frame* other : map_->getFrames()) {
    if (other == keyframe) continue;
    const float distance = (other->getCenter() - keyframe->getCenter()).norm();
    if (distance < best) {
      best = distance;
      nearest = other;
    }
  }
  return nearest;
}

// Makes candidate points at keypoints that no tracked inlier already covers, and returns their
// number. The new points are not compared with one another, so their spacing is left to the grid
// extractor.
int Mapper::addPotentials(Frame* keyframe, const std::vector<Mappoint*>& tracked) {
  if (camera_ == nullptr || keyframe == nullptr || keyframe->getStandardLayer() == nullptr) return 0;
  initialize();
  std::vector<Keypoint*> keypoints;
  gridExtractor_->clear();
  if (gridExtractor_->extractByGridStrategy(keyframe, keypoints, false) <= 0) return 0;

  projectionCamera_.setParameter(camera_);
  projectionCamera_.setPose(keyframe->getPose());
  const int standard = keyframe->getStandardLayerCount();
  std::vector<Eigen::Vector2f> taken;
  for (const Mappoint* point : tracked) {
    if (point == nullptr || !point->inlier) continue;
    // Layers halve in size, so this takes a projection from its search level to the standard
    // layer. With level 2 and standard layer 1 the scale is 2, and (40, 30) becomes (80, 60).
    const float scale = std::ldexp(1.0f, point->searchLevel - standard);
    taken.push_back(point->projection * scale);
  }
  const float exclusion = static_cast<float>(EXCLUSION_RADIUS * EXCLUSION_RADIUS);
  int added = 0;
  for (const Keypoint* keypoint : keypoints) {
    const Eigen::Vector2f pixel(static_cast<float>(keypoint->x), static_cast<float>(keypoint->y));
    const bool occupied = std::any_of(taken.begin(), taken.end(), [&](const Eigen::Vector2f& p) {
      return std::floor((p - pixel).squaredNorm()) < exclusion;
    });
    if (occupied) continue;
    potentials_.insert(newPoint(projectionCamera_, keyframe, pixel.x(), pixel.y(), keyframe->getMeanDepth()));
    ++added;
  }
  return added;
}

// sourceDepth holds an inverse depth: 0.25 stands for depth 4, and 0 is skipped because it has no
// finite depth. The unit-plane rays have z = 1, so scaling by the depth and rotating back from the
// source centre gives the world position.
void Mapper::correctPotentials(const std::vector<Mappoint*>& points) const {
  for (Mappoint* point : points) {
    if (point == nullptr || point->initialised || point->sourceFrame == nullptr || point->sourceDepth == 0.0f) continue;
    const Frame& source = *point->sourceFrame;
    const Eigen::Matrix3f Rt = source.getPose().getRotation().getMatrix().transpose();
    const float depth = 1.0f / point->sourceDepth;
    auto back = [&](const Eigen::Vector2f& unit) {
      return Eigen::Vector3f(source.getCenter() + depth * Rt * Eigen::Vector3f(unit.x(), unit.y(), 1.0f));
    };
    point->position = back(point->sourceUnitPlane);
    point->rightPoint = back(point->rightUnitPlane);
    point->downPoint = back(point->downUnitPlane);
  }
}

// Builds a frame at the centroid of the points with non-negative validity, or at the origin if
// there are none, with its third axis along the normal. The normal must be neither zero nor
// parallel to y, since the second axis is y projected into the plane.
SE3 Mapper::calculateWorldCoordinate(const Eigen::Vector3f& normal) const {
  Eigen::Vector3f centroid = Eigen::Vector3f::Zero();
  int count = 0;
  if (map_ != nullptr) {
    for (const Mappoint* point : map_->getMappoints()) {
      if (point->validity < 0) continue;
      centroid += point->position;
      ++count;
    }
  }
  if (count > 0) centroid /= static_cast<float>(count);
  const Eigen::Vector3f n = normal.normalized();
  const Eigen::Vector3f y(0.0f, 1.0f, 0.0f);
  const Eigen::Vector3f u = (y - n * n.dot(y)).normalized();
  // This order makes the rotation right-handed: for n = (0, 0, 1), u is (0, 1, 0) and v is (1, 0,
  // 0), which gives the identity.
  const Eigen::Vector3f v = u.cross(n);
  Eigen::Matrix3f R;
  R.col(0) = v;
  R.col(1) = u;
  R.col(2) = n;
  SE3 transform;
  transform.setRotation(SO3(R));
  transform.setTranslation(centroid);
  return transform;
}

// The strict comparison sorts higher validity first and meets the ordering std::sort demands for
// equal values.
bool Mapper::mappointMoreThan(const Mappoint* a, const Mappoint* b) { return a->validity > b->validity; }

// Lists the pixels along the projected ray from the near to the far point, in that order. The ray
// is cut to positive depth first and to the image afterwards. The list is empty when nothing
// visible is left.
std::vector<Eigen::Vector2i> Mapper::epipolarPositions(const Camera& view, const Eigen::Vector3f& nearPoint,
                                                       const Eigen::Vector3f& farPoint, int width, int height,
                                                       int margin) {
  std::vector<Eigen::Vector2i> positions;
  if (!nearPoint.allFinite() || !farPoint.allFinite()) return positions;
  // Cut off the part of the ray behind the view: an end there would project
  // mirrored or to infinity. transform() gives K (R X + t), whose z is the
  // depth in the view.
  Eigen::Vector3f a = view.transform(nearPoint), b = view.transform(farPoint);
  if (a.z() < MIN_VIEW_DEPTH && b.z() < MIN_VIEW_DEPTH) return positions;
  // At most one of the two cuts applies, because two ends behind the limit have already returned.
  // From depths -1 and 1, a moves by 1.001 / 2, about half the segment, which puts it at depth
  // 0.001.
  if (a.z() < MIN_VIEW_DEPTH) a += (b - a) * ((MIN_VIEW_DEPTH - a.z()) / (b.z() - a.z()));
  if (b.z() < MIN_VIEW_DEPTH) b += (a - b) * ((MIN_VIEW_DEPTH - b.z()) / (a.z() - b.z()));
  Eigen::Vector2f from(a.x() / a.z(), a.y() / a.z()), to(b.x() / b.z(), b.y() / b.z());
  if (!from.allFinite() || !to.allFinite()) return positions;

  // Clip to the searchable part of the image.
  const float lo = static_cast<float>(margin + 1);
  const float hiX = static_cast<float>(width - margin - 2), hiY = static_cast<float>(height - margin - 2);
  if (hiX < lo || hiY < lo) return positions;
  float s0 = 0.0f, s1 = 1.0f;
  if (!clipAxis(from.x(), to.x(), lo, hiX, s0, s1) || !clipAxis(from.y(), to.y(), lo, hiY, s0, s1)) return positions;
  const Eigen::Vector2f d = to - from;
  // to is computed first, since both lines need the unclipped from.
  to = from + s1 * d;
  from = from + s0 * d;

  const float length = std::min((to - from).norm(), static_cast<float>(width + height));
  // About one sample per pixel of length, with the far end left out. From (10, 10) to (13, 14)
  // there are 5 steps of (0.6, 0.8); the first two truncate to the same pixel, so 4 positions
  // remain.
  const int steps = MathUtil::round(length);
  const Eigen::Vector2f step = steps > 0 ? Eigen::Vector2f((to - from) / static_cast<float>(steps)) : Eigen::Vector2f::Zero();
  Eigen::Vector2i previous(-1, -1);
  for (int j = 0; j < steps; ++j) {
    const Eigen::Vector2f p = from + static_cast<float>(j) * step;
    const Eigen::Vector2i q(static_cast<int>(p.x()), static_cast<int>(p.y()));
    if (q == previous) continue;
    previous = q;
    if (q.x() > margin && q.x() < width - margin - 1 && q.y() > margin && q.y() < height - margin - 1)
      positions.push_back(q);
  }
  return positions;
}

// The large starting error lets the first step run. Iteration ends when the error falls to
// minUpdate or the iteration limit is reached. Reaching the limit is not a failure; whether there
// is a result to fetch depends on accepted.
bool Mapper::adjustBundle(Bundle& bundle) {
  float error = 1000000.0f;
  int iteration = 0;
  BundleRunState run;
  while (bundle.maxIteration > 0 && error > bundle.minUpdate) {
    if (!Optimizer::solveCameraPoseWithPoints(run, error, iteration, &bundle)) return false;
    if (iteration >= bundle.maxIteration) break;
  }
  bundle.resultPending = bundle.accepted;
  return true;
}

// Copies the intrinsics and the given keyframes and points into the shared bundle. It clears the
// previous content first, so an unfetched result would be lost. Refused data leaves the bundle
// empty.
bool Mapper::fillBundle(const std::vector<Keyframe*>& keyframes, const std::vector<Mappoint*>& points) {
  if (camera_ == nullptr) return false;
  initialize();
  Bundle& bundle = *bundle_;
  bundle.clear();
  float fx = 0.0f, fy = 0.0f, cx = 0.0f, cy = 0.0f;
  camera_->getParameter(fx, fy, cx, cy);
  bundle.setParameter(fx, fy, cx, cy);
  if (bundle.setData(keyframes, points)) return true;
  bundle.clear();
  return false;
}

// The release store pairs with the acquire load in synchronize(), so a thread that sees the flag
// also sees the solved bundle.
void Mapper::publishBundle() { resultPending_.store(bundle_->resultPending, std::memory_order_release); }

bool Mapper::solveFilledBundle() {
  if (!adjustBundle(*bundle_)) {
    bundle_->clear();
    return false;
  }
  publishBundle();
  return true;
}

bool Mapper::adjustBundle(const std::vector<Keyframe*>& keyframes, const std::vector<Mappoint*>& points) {
  return fillBundle(keyframes, points) && solveFilledBundle();
}

// Holds the map lock only while the bundle is filled. The long solve then runs on the bundle's own
// values, so other users of the map need not wait for it.
bool Mapper::adjustBundleInBackground(const std::vector<Keyframe*>& keyframes, const std::vector<Mappoint*>& points) {
  {
    std::lock_guard<std::mutex> guard(mapLock_);
    if (!fillBundle(keyframes, points)) return false;
  }
  return solveFilledBundle();
}

// Carries a finished adjustment into the map. Camera poses go first, since the corner points below
// are projected back through the updated source pose. This method takes no lock itself.
void Mapper::synchronize() {
  if (map_ == nullptr || !bundle_ || !resultPending_.load(std::memory_order_acquire)) return;
  Bundle& bundle = *bundle_;
  const std::vector<Frame*> mapKeyframes = map_->getFrames();
  for (size_t i = 0; i < bundle.cameras.size() && i < bundle.keyframes.size(); ++i) {
    if (bundle.cameras[i].fixed) continue;
    Keyframe* keyframe = bundle.keyframes[i];
    keyframe->setPose(bundle.cameras[i].pose);
    if (std::find(mapKeyframes.begin(), mapKeyframes.end(), keyframe) == mapKeyframes.end()) map_->addFrame(keyframe);
  }

  // Outlier observations leave the keyframes; a point seen too rarely, or
  // made in a keyframe without an id, goes with them.
  for (auto it = bundle.measurements.begin(); it != bundle.measurements.end();) {
    if (!it->outlier) {
      ++it;
      continue;
    }
    Mappoint* point = bundle.mappoints[size_t(it->pointIndex)];
    bundle.keyframes[size_t(it->cameraIndex)]->getMeasurements().erase(point);
    BundlePoint& bp = bundle.points[size_t(it->pointIndex)];
    // before is the count ahead of the removal: a point going from 4 observations to 3 stays,
    // while one going from 3 to 2 is excluded.
    const int before = bp.observationCount--;
    const bool anonymous = point->sourceFrame == nullptr || !point->sourceFrame->isKeyframe() ||
                           static_cast<Keyframe*>(point->sourceFrame)->getKeyframeId() == 0;
    if (before < 4 || anonymous) {
      point->optimised = false;
      point->initialised = false;
      point->validity = EXCLUDED;
    }
    // Clears the table entry before the measurement is erased, so the table holds no pointer to
    // it.
    bundle.measurementTable[size_t(it->pointIndex)][size_t(it->cameraIndex)] = nullptr;
    it = bundle.measurements.erase(it);
  }

  std::vector<Mappoint*> joined, dropped;
  for (size_t i = 0; i < bundle.mappoints.size() && i < bundle.points.size(); ++i) {
    Mappoint* point = bundle.mappoints[i];
    const bool potential = potentials_.count(point) > 0;
    if (point->validity < 0) {
      if (potential) dropped.push_back(point);
      continue;
    }
    point->position = bundle.points[i].position;
    if (point->sourceFrame != nullptr) {
      const Frame& source = *point->sourceFrame;
      const Eigen::Matrix3f& R = source.getPose().getRotation().getMatrix();
      // The depth of the new position in the source view is the third row of R X + t. The two
      // neighbouring rays are placed at this same depth, so the patch stays parallel to the source
      // image.
      const float depth = R.row(2).dot(point->position) + source.getPose().getTranslation().z();
      auto back = [&](const Eigen::Vector2f& unit) {
        return Eigen::Vector3f(source.getCenter() + depth * R.transpose() * Eigen::Vector3f(unit.x(), unit.y(), 1.0f));
      };
      point->rightPoint = back(point->rightUnitPlane);
      point->downPoint = back(point->downUnitPlane);
    }
    point->optimised = true;
    if (potential) {
      // Taking the point out of potentials_ hands it to the map; otherwise deletePotentials()
      // below would free a point the map uses.
      potentials_.erase(point);
      joined.push_back(point);
    }
  }
  for (Mappoint* point : joined) map_->addMappoint(point);
  map_->cleanupMappoints();
  for (Mappoint* point : dropped)
    for (Frame* keyframe : map_->getFrames()) keyframe->getMeasurements().erase(point);
  // Potentials that did not join lose every measurement before they go.
  for (Mappoint* point : potentials_)
    for (Frame* keyframe : map_->getFrames()) keyframe->getMeasurements().erase(point);
  deletePotentials();
  bundle.clear();
  // The flag is lowered last, after the bundle has let go of its pointers, because it tells the
  // other side that the result has been consumed.
  resultPending_.store(false, std::memory_order_release);
}

void Mapper::describeKeyframes() {
  if (map_ == nullptr) return;
  initialize();
  // The features and the matcher are built in a map of their own and
  // swapped in at the end under the working-map lock, so the tracking
  // thread's bootstrapper never sees them half made or freed. The
  // keyframes' measurements change only on this thread or under the lock
  // while no adjustment is pending, as now.
  Map aside;
  size_t measurements = 0;
  for (const Frame* keyframe : map_->getFrames()) measurements += keyframe->getMeasurements().size();
  // The cap of 2^30 keeps the count within an int.
  aside.resetFeatures(static_cast<int>(std::min<size_t>(100 * measurements, size_t(1) << 30)));
  std::vector<Keypoint> pool;
  std::vector<Keypoint*> keypoints;
  std::vector<Feature*> features;
  for (Frame* keyframe : map_->getFrames()) {
    const std::unique_ptr<Frame> copy(keyframe->clone());
    const int standard = copy->getStandardLayerCount();
    if (standard < 0) continue;
    const bool coarser = standard + 1 < copy->getLayerCount();
    pool.clear();
    pool.reserve(2 * keyframe->getMeasurements().size());
    for (const auto& entry : keyframe->getMeasurements()) {
      const Measurement& m = entry.second;
      Keypoint keypoint;
      keypoint.polarity = 0;
      keypoint.mappoint = entry.first;
      keypoint.level = standard;
      keypoint.x = MathUtil::round(m.u);
      keypoint.y = MathUtil::round(m.v);
      pool.push_back(keypoint);
      if (!coarser) continue;
      keypoint.level = standard + 1;
      // Halves the unrounded coordinate, so the rounding error of the finer layer is not carried
      // over: 100.6 gives 50.3 and thus 50.
      keypoint.x = MathUtil::round(m.u * 0.5f);
      keypoint.y = MathUtil::round(m.v * 0.5f);
      pool.push_back(keypoint);
    }
    keypoints.clear();
    // Addresses are taken only after the pool is full, as growth could move its elements.
    for (Keypoint& keypoint : pool) keypoints.push_back(&keypoint);
    descriptorExtractor_->extract(features, copy.get(), keypoints, true);
    aside.addFeatures(features);
  }
  aside.doneAddFeatures();
  std::unique_ptr<Matcher> matcher(MatcherFactory::createN(MATCHER_TYPE));
  // If the matcher refuses the features, it is freed here and the swapped-in map has none.
  if (matcher && matcher->setFeatures(&aside.getFeatures())) aside.setMatcher(matcher.release());
  // The guard is declared after aside and so is destroyed first; what the swap leaves in aside is
  // freed outside the lock.
  std::lock_guard<std::mutex> guard(mapLock_);
  map_->swapFeatures(aside);
}

// Takes the map lock before the shared-map lock. Code that needs both must keep this order, or two
// threads could block each other.
void Mapper::setSharedMap() {
  if (map_ == nullptr) return;
  std::lock_guard<std::mutex> mapGuard(mapLock_);
  std::lock_guard<std::mutex> guard(sharedMapLock_);
  if (!sharedMap_) sharedMap_ = std::make_unique<Map>();
  map_->copyTo(sharedMap_.get());
}

// Saves the copy made by the last setSharedMap(), so later changes to the working map are not in
// the file. The lock is held for the whole write, which makes setSharedMap() wait.
bool Mapper::writeMap(const std::string& path) {
  std::lock_guard<std::mutex> guard(sharedMapLock_);
  if (!sharedMap_ || sharedMap_->empty() || !sharedMap_->isLocalizable()) return false;
  return sharedMap_->save(path, "");
}

}  // namespace orvexAR
