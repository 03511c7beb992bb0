// The keyframe mapper's background thread and its procedures, and the
// two-view map that the tracker asks for while it reconstructs the plane.

#include <algorithm>
#include <cmath>
#include <memory>

#include "features/patch/OrderGenerator.h"
#include "features/records/Patch.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/Measurement.h"
#include "foundation/geometry/Homography.h"
#include "foundation/image/GrayImage.h"
#include "foundation/optim/Optimizer.h"
#include "imagetarget/Map.h"
#include "imagetarget/Mapper.h"
#include "imagetarget/PlanarTracking.h"
#include "imagetarget/Tracker.h"
#include "runtime/Statistics.h"
#include "runtime/thread/ThreadControl.h"
#include "slam/records/Bundle.h"

namespace orvexAR {

namespace {

/// Search radius and sub-pixel iterations of the registration of a new
/// keyframe, of the sticky pass and of the two-view map.
constexpr int REGISTER_RADIUS = 3;
constexpr int REGISTER_ITERATIONS = 8;
constexpr int STICKY_RADIUS = 5;
constexpr int STICKY_ITERATIONS = 5;
constexpr int STEREO_RADIUS = 3;
constexpr int STEREO_ITERATIONS = 5;
constexpr int EPIPOLAR_ITERATIONS = 5;
/// Pose and homography refinement steps, and the late thresholds.
constexpr int REFINE_STEPS = 10;
constexpr float REGISTER_LATE_THRESHOLD = 2.0f;
constexpr float STEREO_LATE_THRESHOLD = 1.0f;

/// Measurement of `point` in `frame` at a found position of level
/// `searchLevel`, taken to the standard level.
Measurement standardMeasurement(Frame* frame, Mappoint* point, const Eigen::Vector2f& found, int searchLevel) {
  const float scale = frame->getScale(searchLevel);
  Measurement m(found.x() / scale, found.y() / scale, point, frame);
  m.level = frame->getStandardLayerCount();
  return m;
}

/// Clones of the points, the clone list and, index for index, the originals.
struct Clones {
  // The clones live on the heap, so the raw pointers in `list` stay valid when `owned` grows or
  // the whole struct is moved. They end when `owned` is destroyed or replaced.
  std::vector<std::unique_ptr<Mappoint>> owned;
  std::vector<Mappoint*> list;
  std::vector<Mappoint*> originals;
  void add(Mappoint* original) {
    owned.emplace_back(original->clone());
    list.push_back(owned.back().get());
    originals.push_back(original);
  }
};

// Keeps the map's frame order, so back() is the keyframe added last. A null map gives an empty
// list.
std::vector<Keyframe*> keyframesOf(Map* map) {
  std::vector<Keyframe*> keyframes;
  if (map == nullptr) return keyframes;
  for (Frame* frame : map->getFrames())
    if (frame->isKeyframe()) keyframes.push_back(static_cast<Keyframe*>(frame));
  return keyframes;
}

/// What a background step works on: clones of the map's points, taken with
/// its keyframes and point list under the working-map lock.
struct MapSnapshot {
  // Only the points are cloned, so a search can write its flags and positions without the lock.
  // `keyframes` and `points` are copied lists of the map's own objects, and changing those objects
  // still needs the lock.
  Clones clones;
  std::vector<Keyframe*> keyframes;
  std::vector<Mappoint*> points;
};

MapSnapshot snapshotOf(std::mutex& mapLock, Map* map) {
  MapSnapshot snapshot;
  std::lock_guard<std::mutex> guard(mapLock);
  for (Mappoint* p : map->getMappoints()) snapshot.clones.add(p);
  snapshot.keyframes = keyframesOf(map);
  snapshot.points = map->getMappoints();
  return snapshot;
}

}  // namespace

void* Mapper::threadEntry(void* mapper) {
  static_cast<Mapper*>(mapper)->process();
  return nullptr;
}

void Mapper::start() {
  if (map_ == nullptr) return;
  // Must come before the next line, which dereferences `thread_`; initialize creates that object
  // if it is still missing.
  initialize();
  if (!thread_->isRunning()) thread_->start(&Mapper::threadEntry, this, true);
}

void Mapper::stop() {
  if (thread_) thread_->stop();
}

bool Mapper::isRunning() const { return thread_ && thread_->isRunning(); }

std::vector<Keyframe*> Mapper::mapKeyframes() const { return keyframesOf(map_); }

// Keyframes hold measurements under the point's address, so the entries go before the points are
// deleted; otherwise the map would be left with keys to freed points. Erasing a point that a
// keyframe never measured does nothing.
void Mapper::discardPotentials() {
  std::lock_guard<std::mutex> guard(mapLock_);
  for (Mappoint* point : potentials_)
    for (Frame* keyframe : map_->getFrames()) keyframe->getMeasurements().erase(point);
  deletePotentials();
}

void Mapper::process() {
  // The step is read before the flag: the stereo map publishes its
  // adjustment before it selects STEP_ADD_KEYFRAME, so a step seen here
  // comes with its pending adjustment.
  int step = step_.load(std::memory_order_acquire);
  // Returning here leaves the step state as it is, so the selected procedure is only postponed
  // until synchronize has applied the adjustment.
  if (resultPending_.load(std::memory_order_acquire) || map_ == nullptr || camera_ == nullptr) return;
  // A queued keyframe overrides the stored step. If it arrives while STEP_DESCRIBE is selected,
  // the cycle goes back to 1, then 2, and reaches 5 again, so the description is delayed and then
  // covers the new view.
  if (isWaitingKeyframe()) step = STEP_ADD_KEYFRAME;
  switch (step) {
    case STEP_ADD_KEYFRAME:
      procAddKeyframe();
      setStep(STEP_STICKY);
      break;
    case STEP_STICKY:
      procSticky();
      setStep(STEP_DESCRIBE);
      break;
    case STEP_SERENDIPITY:
      procSerendipity();
      setStep(STEP_STICKY);
      break;
    case STEP_JUST_DO_IT:
      procJustDoit();
      setStep(STEP_DESCRIBE);
      break;
    case STEP_DESCRIBE:
      procDescription();
      setStep(STEP_IDLE);
      break;
    default:
      break;
  }
}

// Each potential is located in two stages: an integer search along its epipolar segment, then a
// sub-pixel refinement from the best pixel. Triangulation runs over all survivors at once, and
// only the final writing of measurements takes the lock.
int Mapper::searchPotentials(Frame* source, std::vector<Mappoint*>& points, int limit) {
  Frame* nearest = findNearestKeyframe(source);
  if (nearest == nullptr || source == nullptr) return 0;
  GrayImage* level = nearest->getStandardLayer();
  const int standard = nearest->getStandardLayerCount();
  // Both views are compared at the same level index, so the source must also have the nearest
  // keyframe's standard level: the templates are cut from it.
  if (level == nullptr || standard < 0 || standard >= source->getLayerCount()) return 0;
  const GrayImage* sourceLevel = source->getLayer(standard);
  projectionCamera_.setParameter(camera_);
  projectionCamera_.setPose(nearest->getPose());

  const std::vector<xy>& around = OrderGenerator::getOrder(2);
  const int w = level->getWidth(), h = level->getHeight(), margin = Patch::width / 2;
  // One mark per pixel, the running number of the potential that queued it.
  std::vector<uint32_t> marks(size_t(w) * size_t(h), 0u);
  // With a mean depth of 1.0 and a deviation of 0.1 the band is 0.3, giving depths 0.7 to 1.3. A
  // mean of 0.3 would start at 0 and is raised to 0.1; a mean of 3.9 would end at 4.2 and is cut
  // to 4.0.
  const float band = std::max(source->getStdDepth(), MIN_DEPTH_BAND);
  const float nearDepth = std::max(source->getMeanDepth() - band, NEAREST_DEPTH);
  const float farDepth = std::min(source->getMeanDepth() + band, FARTHEST_DEPTH);
  // The transposed rotation is the inverse one and turns source-camera rays into world directions.
  // Because each ray has z = 1 in the source camera, the factors `nearDepth` and `farDepth` below
  // are depths along its axis, not distances along the ray.
  const Eigen::Matrix3f Rt = source->getPose().getRotation().getMatrix().transpose();
  const Eigen::Vector3f centre = source->getCenter();

  std::vector<Mappoint*> kept;
  std::vector<xy> candidates;
  uint32_t number = 0;
  for (Mappoint* p : potentials_) {
    ++number;
    // Clearing `initialised` matters for the last loop, which takes the flag as proof that this
    // search's triangulation succeeded.
    p->inlier = p->initialised = p->searchable = p->searched = p->found = false;
    if (!Tracker::makeTemplatePatchWithoutWarping(1.0f, sourceLevel, p)) continue;
    const Eigen::Vector3f dir = Rt * Eigen::Vector3f(p->sourceUnitPlane.x(), p->sourceUnitPlane.y(), 1.0f);
    candidates.clear();
    for (const Eigen::Vector2i& q :
         epipolarPositions(projectionCamera_, centre + nearDepth * dir, centre + farDepth * dir, w, h, margin)) {
      // Widens the line of visited pixels into a strip. Neighbouring positions share most of their
      // surroundings, so the marks keep a pixel from being queued twice. `number` starts at 1 for
      // the first potential, so the zero-filled marks match none, and they need no clearing
      // between potentials.
      for (const xy& o : around) {
        const int x = q.x() + o.x, y = q.y() + o.y;
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        uint32_t& mark = marks[size_t(y) * size_t(w) + size_t(x)];
        if (mark == number) continue;
        mark = number;
        candidates.push_back({x, y, 0});
      }
    }
    p->searchable = p->searched = true;
    if (candidates.empty() || !Tracker::findPatchAt(level, p, candidates)) continue;
    p->found = true;
    Patch* patch = p->patch.get();
    if (!Tracker::makeSubPixelTemplatePatch(patch)) continue;
    // The refinement starts from the integer match and overwrites posX and posY, which are read
    // back below. If it fails, the potential stays `found` but is not kept, so it gets no
    // measurements.
    patch->posX = p->foundPosition.x();
    patch->posY = p->foundPosition.y();
    patch->bias = 0.0f;
    if (!Tracker::findSubPixelPatch(level, patch, EPIPOLAR_ITERATIONS)) continue;
    p->searchWeight = 1.0f;
    p->foundPosition = Eigen::Vector2f(patch->posX, patch->posY);
    p->refined = true;
    kept.push_back(p);
    // The limit counts potentials before triangulation, so fewer than `limit` may join.
    if (limit > 0 && int(kept.size()) >= limit) break;
  }

  reconstruct(nearest->getPose(), kept);
  int joined = 0;
  // Taken only now because the writes below reach keyframes of the working map, while the search
  // and triangulation above needed no lock.
  std::lock_guard<std::mutex> guard(mapLock_);
  for (Mappoint* p : kept) {
    if (!p->initialised) continue;
    source->addMeasurement(p, Measurement(p->sourcePixel.x(), p->sourcePixel.y(), p, source));
    nearest->addMeasurement(p, Measurement(p->foundPosition.x(), p->foundPosition.y(), p, nearest));
    points.push_back(p);
    ++joined;
  }
  return joined;
}

void Mapper::procAddKeyframe() {
  initialize();
  MapSnapshot snapshot = snapshotOf(mapLock_, map_);
  Clones& clones = snapshot.clones;
  std::vector<Keyframe*>& keyframes = snapshot.keyframes;
  std::vector<Mappoint*>& points = snapshot.points;

  // Null when nothing is queued, as after the two-view map selects this step itself. The
  // registration is then skipped and potentials are seeded on the map's last keyframe.
  std::unique_ptr<Keyframe> added(fetchKeyframe());
  if (added) {
    Keyframe* K = added.get();
    projectionCamera_.setParameter(camera_);
    projectionCamera_.setPose(K->getPose());
    projectionCamera_.projectAndCalculateSearchLayer(K, clones.list, false);
    Tracker::searchMappoints(K, clones.list, REGISTER_RADIUS, REGISTER_ITERATIONS, false);
    std::vector<Mappoint*> kept, keptOriginals;
    for (size_t i = 0; i < clones.list.size(); ++i) {
      Mappoint* c = clones.list[i];
      // `kept` and `keptOriginals` are filled together, so one index names a clone and its map
      // point in both.
      if (!c->searchable || !c->searched || !c->found) continue;
      kept.push_back(c);
      keptOriginals.push_back(clones.originals[i]);
    }
    planar::refinePose(projectionCamera_, K, kept, REFINE_STEPS, REGISTER_LATE_THRESHOLD);
    for (size_t i = 0; i < kept.size(); ++i) {
      if (!kept[i]->inlier) continue;
      // The measurement is registered under the original point, not the clone: the clones are
      // destroyed further down, while the keyframe and its measurements live on.
      K->addMeasurement(keptOriginals[i], standardMeasurement(K, keptOriginals[i], kept[i]->foundPosition,
                                                             kept[i]->searchLevel));
    }
    K->setFixed(false);
    float mean = 0.0f, deviation = 0.0f;
    Tracker::calculateDepthStatistics(K->getPose(), clones.list, mean, deviation);
    // Without a positive mean the keyframe keeps the depth it arrived with. That depth seeds the
    // potentials and sets the range of their epipolar search.
    if (mean > 0.0f) {
      K->setMeanDepth(mean);
      K->setStdDepth(deviation);
    }
    // Joins the local list only, so the adjustment includes the new keyframe while the working map
    // does not contain it yet.
    keyframes.push_back(K);
  }
  if (keyframes.empty()) return;
  Keyframe* newest = keyframes.back();
  addPotentials(newest, clones.list);
  // Frees the cloned points once the seeding has used their tracking results; `clones.list` is
  // empty from here on.
  clones = Clones();
  searchPotentials(newest, points, 0);
  {
    std::lock_guard<std::mutex> guard(mapLock_);
    map_->setDirty(true);
  }
  adjustBundleInBackground(keyframes, points);
  if (isResultPending()) {
    added.release();  // synchronize adds it to the map
  } else {
    // Neither queued nor in the map: the keyframe goes (with the unique
    // pointer), and the potentials with their measurements in the map.
    discardPotentials();
  }
}

// Works in three phases: under the lock it picks and clones the candidates of each keyframe,
// without it the clones are searched, and under it again the hits are written to the originals.
// Index k names the same keyframe in `keyframes` and `perKeyframe` throughout.
void Mapper::procSticky() {
  initialize();
  Camera view;
  view.setParameter(camera_);
  std::vector<Keyframe*> keyframes;
  std::vector<Mappoint*> points;
  std::vector<Clones> perKeyframe;
  {
    std::lock_guard<std::mutex> guard(mapLock_);
    keyframes = mapKeyframes();
    points = map_->getMappoints();
    perKeyframe.resize(keyframes.size());
    for (size_t k = 0; k < keyframes.size(); ++k) {
      Keyframe* F = keyframes[k];
      const GrayImage* layer = F->getStandardLayer();
      if (layer == nullptr) continue;
      const float w = float(layer->getWidth()), h = float(layer->getHeight());
      for (Mappoint* p : points) {
        // A negative counter marks a point excluded from searches; a point this keyframe already
        // measures needs no second search.
        if (p->validity < 0 || F->getMeasurements().count(p) != 0) continue;
        // A point behind the camera could still project to a pixel inside the image, so depth is
        // tested first. The negated comparison also rejects NaN, as does the one on u and v below.
        if (!((F->getPose() * p->position).z() > 0.0f)) continue;
        float u = 0.0f, v = 0.0f;
        view.project(u, v, F->getPose(), p->position);
        // Keeps a pixel to the right and below inside the layer: at a width of 640, u = 638.9
        // passes and u = 639 does not.
        if (!(u >= 0.0f && u < w - 1.0f && v >= 0.0f && v < h - 1.0f)) continue;
        perKeyframe[k].add(p);
        perKeyframe[k].list.back()->reset();
      }
    }
  }
  for (size_t k = 0; k < keyframes.size(); ++k) {
    if (perKeyframe[k].list.empty()) continue;
    view.setPose(keyframes[k]->getPose());
    view.projectAndCalculateSearchLayer(keyframes[k], perKeyframe[k].list, false);
    Tracker::searchMappoints(keyframes[k], perKeyframe[k].list, STICKY_RADIUS, STICKY_ITERATIONS, false);
  }
  {
    std::lock_guard<std::mutex> guard(mapLock_);
    for (size_t k = 0; k < keyframes.size(); ++k) {
      const Clones& c = perKeyframe[k];
      for (size_t i = 0; i < c.list.size(); ++i) {
        if (!c.list[i]->refined) continue;
        keyframes[k]->addMeasurement(c.originals[i], standardMeasurement(keyframes[k], c.originals[i],
                                                                         c.list[i]->foundPosition,
                                                                         c.list[i]->searchLevel));
      }
    }
    map_->setDirty(false);
  }
  adjustBundleInBackground(keyframes, points);
}

void Mapper::procSerendipity() {
  initialize();
  MapSnapshot snapshot = snapshotOf(mapLock_, map_);
  Clones& clones = snapshot.clones;
  std::vector<Keyframe*>& keyframes = snapshot.keyframes;
  std::vector<Mappoint*>& points = snapshot.points;
  // Also protects the next line, where size() - 1 would wrap around to a huge index for an empty
  // list.
  if (keyframes.empty()) return;
  std::uniform_int_distribution<size_t> pick(0, keyframes.size() - 1);
  Keyframe* source = keyframes[pick(random_)];
  addPotentials(source, clones.list);
  clones = Clones();
  searchPotentials(source, points, SERENDIPITY_POINT_COUNT);
  {
    std::lock_guard<std::mutex> guard(mapLock_);
    map_->setDirty(true);
  }
  adjustBundleInBackground(keyframes, points);
  if (!isResultPending()) discardPotentials();
}

void Mapper::procJustDoit() {
  initialize();
  std::vector<Keyframe*> keyframes;
  std::vector<Mappoint*> points;
  {
    std::lock_guard<std::mutex> guard(mapLock_);
    keyframes = mapKeyframes();
    points = map_->getMappoints();
    map_->setDirty(true);
  }
  adjustBundleInBackground(keyframes, points);
}

void Mapper::procDescription() {
  // Must run before setSharedMap, which copies the working map; the other order would publish a
  // copy without the new descriptors.
  describeKeyframes();
  setSharedMap();
}

// Runs on the tracking thread, whose caller already holds the working-map lock while the mapper
// thread runs. std::mutex is not recursive, so locking `mapLock_` here would deadlock. It works on
// the map's own points rather than clones, hence the explicit rollback on failure.
bool Mapper::bulidStereoMap(Frame* frame, Homography* homography, bool unused) {
  (void)unused;
  if (map_ == nullptr || camera_ == nullptr || frame == nullptr || homography == nullptr || map_->empty() ||
      !map_->getFrame(0)->isKeyframe() || frame->getBaseLayer() == nullptr)
    return false;
  initialize();
  Statistics::StartTimer(Statistics::MAPPING_SECOND);
  struct StopTimer {
    ~StopTimer() { Statistics::StopTimer(Statistics::MAPPING_SECOND); }
  } stopTimer;

  // An attempt that ends early then reports 0 instead of the percentage of the previous attempt.
  flyable_.store(0.0f, std::memory_order_release);
  const std::vector<Mappoint*> points = map_->getMappoints();
  std::vector<Mappoint*> inliers;
  for (Mappoint* p : points)
    if (p->inlier) inliers.push_back(p);

  Statistics::StartTimer(Statistics::MAPPING_SECOND_DECOMPOSITION);
  SE3 pose;
  // This pose is replaced by the second decomposition after the refinement; a failure here ends
  // the attempt before the search is run.
  const bool decomposed = homography->decompose(pose, inliers);
  Statistics::StopTimer(Statistics::MAPPING_SECOND_DECOMPOSITION);
  if (!decomposed) return false;

  Statistics::StartTimer(Statistics::MAPPING_SECOND_MATCHING);
  // The search takes all points of the map, not just the inliers, so a point lost in earlier
  // tracking can be found again.
  std::vector<Mappoint*> all = points;
  homography->projectAndCalculateWarp(frame, all);
  std::vector<Mappoint*> searched;
  for (Mappoint* p : all)
    if (p->searchable) searched.push_back(p);
  Tracker::searchMappoints(frame, searched, STEREO_RADIUS, STEREO_ITERATIONS, false);
  Statistics::StopTimer(Statistics::MAPPING_SECOND_MATCHING);

  for (int i = 0; i < REFINE_STEPS; ++i) {
    for (Mappoint* p : searched) {
      if (!p->refined) {
        p->found = false;
        continue;
      }
      // Projection and Jacobian are recomputed in each pass because updateModel changes the
      // homography, and on the search level because the found positions are still in its pixels.
      const float scale = frame->getScale(p->searchLevel);
      homography->project(scale, p);
      homography->calculateJacobian(scale, p);
    }
    int count = 0;
    float error = 0.0f;
    const float threshold = i < planar::AUTOMATIC_THRESHOLD_STEPS ? 0.0f : STEREO_LATE_THRESHOLD;
    homography->updateModel(Optimizer::solveHomography(count, error, searched, i, threshold));
  }

  inliers.clear();
  for (Mappoint* p : searched)
    if (p->inlier) inliers.push_back(p);
  if (!homography->decompose(pose, inliers)) return false;
  // Found positions are on the search level; triangulation and the
  // measurements take standard-level pixels.
  for (Mappoint* p : inliers) p->foundPosition /= frame->getScale(p->searchLevel);
  reconstruct(pose, inliers);
  // The points belong to the map, so a failed attempt must take back the flag that reconstruct
  // set, or they would count as triangulated in a map that still has one keyframe.
  auto undo = [&]() {
    for (Mappoint* p : inliers) p->initialised = false;
  };

  Statistics::StartTimer(Statistics::MAPPING_SECOND_JACOBIAN);
  const bool jacobians = homography->calculateJacobianWrtRTandPlane(inliers);
  Statistics::StopTimer(Statistics::MAPPING_SECOND_JACOBIAN);
  if (!jacobians) {
    undo();
    return false;
  }
  const float percentage = calculateFlyablePercentage(inliers);
  flyable_.store(percentage, std::memory_order_release);
  // Set before the threshold test, so a rejected attempt still reports how far it got.
  map_->setInitializingProgress(percentage);
  // A ratio of 1e5 gives (2.5 - 1) / 2.5 * 100 = 60 and is rejected. To reach 99.9 the ratio may
  // be at most about 1.006e4.
  if (percentage < STEREO_READY_PERCENTAGE) {
    undo();
    return false;
  }

  Keyframe* first = static_cast<Keyframe*>(map_->getFrame(0));
  auto second = std::make_unique<Keyframe>();
  // The base layer is cloned because the frame belongs to the caller, while the keyframe stays in
  // the map.
  second->setLayersWithoutClone(GrayImage::cloneN(frame->getBaseLayer()).release());
  second->setPose(pose);
  second->setFixed(false);
  second->setFrameId(frame->getFrameId());
  std::vector<Mappoint*> measured;
  for (Mappoint* p : inliers) {
    if (!p->initialised || !p->refined) continue;
    first->addMeasurement(p, Measurement(p->sourcePixel.x(), p->sourcePixel.y(), p, first));
    second->addMeasurement(p, Measurement(p->foundPosition.x(), p->foundPosition.y(), p, second.get()));
    measured.push_back(p);
  }
  // The raw pointer is kept because release() hands ownership to the map; the rollback and the
  // depth statistics still need the keyframe.
  Keyframe* added = second.get();
  map_->addFrame(second.release());

  Statistics::StartTimer(Statistics::MAPPING_SECOND_BA);
  // adjustBundle also returns true when the solver ran without accepting a step, so `accepted` is
  // tested as well.
  const bool adjusted = adjustBundle(mapKeyframes(), measured) && bundle_->accepted;
  Statistics::StopTimer(Statistics::MAPPING_SECOND_BA);
  if (!adjusted) {
    undo();
    first->getMeasurements().clear();
    std::vector<Frame*>& frames = map_->getFrames();
    // Only unlinks the pointer from the map's list; the keyframe itself is deleted on the next
    // line.
    frames.erase(std::remove(frames.begin(), frames.end(), added), frames.end());
    delete added;
    bundle_->clear();
    resultPending_.store(false, std::memory_order_release);
    return false;
  }

  // Must precede calculateWorldCoordinate, which averages the points with a non-negative counter:
  // points without a triangulated position would otherwise shift the origin. The sticky pass skips
  // them for the same counter.
  for (Mappoint* p : points)
    if (!p->initialised) p->validity = EXCLUDED;
  float mean = 0.0f, deviation = 0.0f;
  Tracker::calculateDepthStatistics(added->getPose(), map_->getMappoints(), mean, deviation);
  added->setMeanDepth(mean);
  added->setStdDepth(deviation);
  const SE3 convert = calculateWorldCoordinate(homography->getFirstPlaneNormal());
  map_->setConvertPose(convert);
  map_->setInvConvertPose(convert);
  // This is still the pose from the decomposition; the adjusted one reaches the keyframe when
  // synchronize applies the pending result.
  camera_->setPose(added->getPose());
  map_->setLaunch3d(true);
  setStep(STEP_ADD_KEYFRAME);
  return true;
}

}  // namespace orvexAR
