/*
 * Registers keyframes as ORB descriptors in a bag-of-words database and finds the camera pose of a
 * query frame against them. Registration runs through a queue and a worker step, or directly on
 * the caller's thread. A query is described, looked up in the database, paired with the described
 * map points of keyframes around the best hit, and solved by RANSAC, refinement and a second,
 * guided pairing. A database id is used as an index into the keyframe list, so the two must grow
 * and be cleared together. m_mutex guards the database, lists, camera, query describer, estimator
 * and last result; m_queueMutex guards just the waiting queue. A vocabulary and a camera must be
 * set before a query can succeed.
 */
#include "Tracker/UnifiedTracker/Relocalizer.h"

#include "Tracker/BoW/DB.h"
#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "foundation/optim/Optimizer.h"
#include "foundation/util/Log.h"

#include <opencv2/core/hal/hal.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <unordered_set>

namespace orvexAR {

namespace {

/// Layer 0 of a frame as a continuous 8-bit matrix (a copy); empty without
/// pixels.
cv::Mat copyLayer0(const kvFrame* frame) {
  // A null frame, a missing layer, absent data or a size of zero all end as an empty matrix, which
  // callers test with empty() before they use it.
  const GrayImage* layer = frame ? frame->getLayer(0) : nullptr;
  if (!layer || !layer->getData() || layer->getWidth() <= 0 || layer->getHeight() <= 0) return cv::Mat();
  const int width = layer->getWidth();
  const int height = layer->getHeight();
  // A stride of zero or less is read as rows packed without padding.
  const int stride = layer->getStride() > 0 ? layer->getStride() : width;
  cv::Mat image(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y) {
    // Rows are copied one by one because the source stride may exceed the width, while the target
    // is continuous.
    std::memcpy(image.ptr<uint8_t>(y), layer->getData() + static_cast<size_t>(y) * stride, static_cast<size_t>(width));
  }
  return image;
}

/// Database positions (truncated toward zero) and 32-byte descriptor rows of
/// detected keypoints.
void toDatabaseFeatures(const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors,
                        std::vector<xy>& positions, reloctoolkit::DescriptorList& list) {
  positions.clear();
  list.clear();
  // The smaller of the two counts bounds the loop, so positions and descriptor rows stay paired by
  // index.
  const int rows = std::min(descriptors.rows, static_cast<int>(keypoints.size()));
  for (int r = 0; r < rows; ++r) {
    positions.push_back({static_cast<int32_t>(keypoints[size_t(r)].pt.x), static_cast<int32_t>(keypoints[size_t(r)].pt.y), 0});
    const uint8_t* row = descriptors.ptr<uint8_t>(r);
    list.emplace_back(row, row + kvMea::DESCRIPTOR_BYTES);
  }
}

// A null point counts as unusable, so callers can pass a measurement's point untested.
bool usableState(const kvPoint* point) {
  return point && (point->state == kvPoint::NEW || point->state == kvPoint::GOOD);
}

}  // namespace

// Two describers, because registration describes without holding m_mutex while a query describes
// under it; neither touches the other's state.
Relocalizer::Relocalizer()
    : m_keyframeDescriber(KEYFRAME_FEATURES), m_queryDescriber(QUERY_FEATURES) {}

// The worker step runs on this object, so it is stopped before the members it uses are destroyed.
Relocalizer::~Relocalizer() { m_worker.stop(); }

// The pointer is kept, not the camera's contents, so the camera must outlive its use here. With a
// null camera relocalize returns false and no overlapping keyframes are found.
void Relocalizer::setCamera(DistortedCamera* camera) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_camera = camera;
}

// The keyframe list is emptied along with the old database, since ids of the new one would
// otherwise index stale entries. Keyframes still waiting in the queue stay there and go into the
// new database. The new database object is in place even when loading returns false.
bool Relocalizer::createVocabulary(const std::string& path, bool flag) {
  std::lock_guard<std::mutex> lock(m_mutex);
  clearLocked();
  m_database = std::make_unique<reloctoolkit::DB>();
  return m_database->loadVocabulary(path, flag);
}

bool Relocalizer::createVocabulary(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  clearLocked();
  m_database = std::make_unique<reloctoolkit::DB>();
  return m_database->loadVocabulary(path);
}

// The lock covers the read of the pointer, not its later use: the object stays owned here and is
// destroyed when createVocabulary replaces it.
reloctoolkit::DB* Relocalizer::getDatabase() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_database.get();
}

void Relocalizer::start() { m_worker.start(&Relocalizer::workerStep, this, true); }

void Relocalizer::stop() { m_worker.stop(); }

// self must be the Relocalizer that start handed to the worker. One step registers at most one
// keyframe.
void* Relocalizer::workerStep(void* self) {
  static_cast<Relocalizer*>(self)->process();
  return nullptr;
}

// One worker step. An empty queue costs a sleep of one millisecond instead of a busy loop. The
// bounding-box flag is read when the keyframe is taken out, not when it was queued, so a change of
// mode also affects keyframes already waiting.
void Relocalizer::process() {
  if (!isWaitingFrame()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  kvFrame* keyframe = fetchWaitingFrame();
  if (!keyframe) return;  // clear emptied the queue after the check
  registerKeyframe(keyframe, m_boundingBox.load());
}

// Stores just the pointer and returns without describing anything, so the keyframe must stay alive
// until the worker has registered it. A null entry is popped later and ignored.
void Relocalizer::addKeyframe(kvFrame* keyframe) {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  m_waiting.push_back(keyframe);
}

// First in, first out, so keyframes enter the database in the order they were queued.
kvFrame* Relocalizer::fetchWaitingFrame() {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  if (m_waiting.empty()) return nullptr;
  kvFrame* keyframe = m_waiting.front();
  m_waiting.pop_front();
  return keyframe;
}

bool Relocalizer::isWaitingFrame() const {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return !m_waiting.empty();
}

size_t Relocalizer::waitingCount() const {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return m_waiting.size();
}

// Lists the map's keyframes without adding features to the database. Because relocalize indexes
// this list by database id, the order in which keyframes are appended here matters. The locks are
// taken as m_mutex, then the map's keyframe mutex, the same order as in the overlap search;
// reversing one of them could deadlock.
void Relocalizer::addMap(kvMap* map) {
  if (!map) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  std::lock_guard<std::mutex> frames(map->keyframeMutex());
  for (kvFrame* keyframe : map->getFrames()) {
    m_keyframes.push_back(keyframe);
    m_keyframeMaps[keyframe] = map;
  }
}

// The caller holds m_mutex; the mutex is not recursive, so locking here would block for ever.
void Relocalizer::clearLocked() {
  m_keyframes.clear();
  m_keyframeMaps.clear();
}

// The database is emptied in the same locked block as the list, so no query sees ids without their
// keyframes. The queue is cleared in a second step, after m_mutex is released: the two mutexes are
// never held together.
void Relocalizer::clear() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    clearLocked();
    if (m_database) m_database->clear();
  }
  std::lock_guard<std::mutex> queue(m_queueMutex);
  m_waiting.clear();
}

// Marks a centred rectangle with 255 and leaves the margins 0. Height 480 with a row divisor of 4
// gives row0 = 120 and 480 - 240 = 240 marked rows. A divisor of 2 leaves 0 rows, so the mask
// stays all zero, as it does for a divisor of zero or less; negative sizes are raised to 0.
cv::Mat Relocalizer::buildMask(int width, int height, int rowDivisor) {
  cv::Mat mask = cv::Mat::zeros(std::max(height, 0), std::max(width, 0), CV_8UC1);
  if (width <= 0 || height <= 0 || rowDivisor <= 0) return mask;
  const int column0 = width / MASK_COLUMN_DIVISOR;
  const int row0 = height / rowDivisor;
  const int columns = width - 2 * column0;
  const int rows = height - 2 * row0;
  if (columns > 0 && rows > 0) mask(cv::Rect(column0, row0, columns, rows)).setTo(255);
  return mask;
}

// Rebuilds the cached mask when the image size changes. The divisor is not compared, so a cache
// must be used with one divisor throughout, as the keyframe and query masks are. The returned
// matrix shares its pixels with the cache and must not be written to.
cv::Mat Relocalizer::maskFor(cv::Mat& mask, int width, int height, int rowDivisor) {
  if (mask.empty() || mask.cols != width || mask.rows != height) mask = buildMask(width, height, rowDivisor);
  return mask;
}

// Registers at once on the calling thread, without the queue.
void Relocalizer::addFrameByORB(kvFrame* keyframe) { registerKeyframe(keyframe, false); }

void Relocalizer::addFrameByORBForObject(kvFrame* keyframe) { registerKeyframe(keyframe, true); }

// Takes copies of position and level under the measurement lock, so that the slow describing can
// run without it; registerKeyframe later compares these copies with the live measurements. In
// object mode a measurement also needs a map point and must keep a distance from the image border.
std::vector<Relocalizer::Described> Relocalizer::describedMeasurements(kvFrame* keyframe, bool object, int width,
                                                                       int height) const {
  std::vector<Described> out;
  const double border = object ? OBJECT_BORDER : 0;
  std::lock_guard<std::recursive_mutex> lock(keyframe->measurementMutex());
  for (kvMea* m : keyframe->measurementsLocked()) {
    if (!m || m->level < 0 || m->level > MAX_DESCRIBED_LEVEL) continue;
    if (object && !m->point) continue;
    // The test uses the float that the describer will receive, not the double: in an image 640
    // wide, a u just below 640 may round to 640.0f and is then rejected.
    const float u = static_cast<float>(m->u);
    const float v = static_cast<float>(m->v);
    if (!std::isfinite(u) || !std::isfinite(v)) continue;
    if (u < border || u >= width - border || v < border || v >= height - border) continue;
    out.push_back({m, m->u, m->v, m->level});
  }
  return out;
}

// Describes the keyframe twice, once at its own detected corners for the database and once at its
// measurements for later pairing with map points. Both run outside m_mutex, so a query need not
// wait for them; the lock is taken briefly for the mask and again at the end to store the results.
void Relocalizer::registerKeyframe(kvFrame* keyframe, bool object) {
  if (!keyframe) return;
  if (!getDatabase()) {
    logLine("relocaliser without a vocabulary: keyframe %d not registered", keyframe->getFrameId());
    return;
  }
  const cv::Mat image = copyLayer0(keyframe);
  cv::Mat mask;
  if (object && !image.empty()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    mask = maskFor(m_keyframeMask, image.cols, image.rows, KEYFRAME_MASK_ROW_DIVISOR);
  }

  // The keyframe's own features, for the database.
  std::vector<cv::KeyPoint> keypoints;
  // The pyramid, level rectangles and scales are stored in the keyframe, where both describe steps
  // below read them.
  m_keyframeDescriber.detect(image, mask, keypoints,
                             keyframe->orbImagePyramid, keyframe->orbMaskPyramid, keyframe->orbLevelRects,
                             keyframe->orbLevelScales);
  cv::Mat descriptors;
  std::vector<xy> positions;
  reloctoolkit::DescriptorList list;
  if (!keypoints.empty()) {
    // This step comes before the one for the measurements. The query side repeats the same
    // sequence, so changing the order here means changing describeQueryLocked as well.
    m_keyframeDescriber.compute(keyframe->orbImagePyramid, keyframe->orbLevelRects, keyframe->orbLevelScales, false,
                                keypoints, descriptors);
    toDatabaseFeatures(keypoints, descriptors, positions, list);
  }

  // The measurements, each at its own position and level; the class id
  // carries the copy's index through the describer.
  std::vector<Described> described;
  std::vector<cv::KeyPoint> measurementKeypoints;
  cv::Mat measurementDescriptors;
  if (!image.empty()) {
    described = describedMeasurements(keyframe, object, image.cols, image.rows);
    for (size_t i = 0; i < described.size(); ++i) {
      // Size 0, angle -1 and response 0 are placeholders, as nothing was detected at a
      // measurement; the octave is the measurement's level.
      measurementKeypoints.emplace_back(cv::Point2f(static_cast<float>(described[i].u), static_cast<float>(described[i].v)),
                                        0.f, -1.f, 0.f, described[i].level, static_cast<int>(i));
    }
    if (!measurementKeypoints.empty()) {
      m_keyframeDescriber.compute(keyframe->orbImagePyramid, keyframe->orbLevelRects, keyframe->orbLevelScales, true,
                                  measurementKeypoints, measurementDescriptors);
    }
  }

  std::lock_guard<std::mutex> lock(m_mutex);
  int id = -1;
  // The keyframe is listed after the database has accepted it. Listing a refused one would shift
  // the position of each later keyframe against its id.
  if (!m_database || !m_database->add(id, positions, list)) {
    logLine("relocaliser database refused keyframe %d: not registered", keyframe->getFrameId());
    return;
  }
  m_keyframes.push_back(keyframe);
  // The new keyframe joins the map of the last successful relocalization. Without such a result it
  // is recorded with a null map, and the overlap search then looks through the whole keyframe
  // list.
  auto found = m_resultKeyframe ? m_keyframeMaps.find(m_resultKeyframe) : m_keyframeMaps.end();
  m_keyframeMaps[keyframe] = found != m_keyframeMaps.end() ? found->second : nullptr;

  if (measurementDescriptors.rows == 0) return;
  // Here m_mutex is already held and the measurement mutex comes second, the same order as in
  // collectLocked.
  std::lock_guard<std::recursive_mutex> measurements(keyframe->measurementMutex());
  const std::vector<kvMea*>& listed = keyframe->measurementsLocked();
  // Measurements may have been removed, and their memory freed, while the descriptors were
  // computed. The set lets a pointer be checked by address before it is dereferenced.
  const std::unordered_set<const kvMea*> stillListed(listed.begin(), listed.end());
  const int rows = std::min(measurementDescriptors.rows, static_cast<int>(measurementKeypoints.size()));
  for (int r = 0; r < rows; ++r) {
    // The describer can drop keypoints, so row r need not belong to copy r. If the second of three
    // is dropped, row 1 carries class id 2 and belongs to described[2].
    const int index = measurementKeypoints[size_t(r)].class_id;
    if (index < 0 || static_cast<size_t>(index) >= described.size()) continue;
    const Described& d = described[size_t(index)];
    kvMea* m = d.measurement;
    // The membership test must stay first, since the other tests read through m. Comparing
    // position and level also rejects a measurement that has moved, or a different one at a reused
    // address, whose descriptor would belong to another spot.
    if (!stillListed.count(m) || m->u != d.u || m->v != d.v || m->level != d.level) continue;
    // The buffer is allocated once and left with the measurement; a later registration overwrites
    // it in place.
    if (!m->descriptor) m->descriptor = new uint8_t[kvMea::DESCRIPTOR_BYTES];
    std::memcpy(m->descriptor, measurementDescriptors.ptr<uint8_t>(r), kvMea::DESCRIPTOR_BYTES);
  }
}

bool Relocalizer::relocalizeByORB(kvFrame* query) { return relocalize(query, false); }

bool Relocalizer::relocalizeByORBForObject(kvFrame* query) { return relocalize(query, true); }

// Locks because the query describer and the query mask are shared with relocalize.
Relocalizer::QueryFeatures Relocalizer::describeQuery(const kvFrame* query, bool object) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return describeQueryLocked(copyLayer0(query), object);
}

// Yields two descriptor matrices for one list of keypoints: one computed on the pyramid as
// detected, one after a further smoothing. Row q of either belongs to keypoint q, and queryRow
// relies on that. If the rows could not be kept aligned, an empty result is returned. The caller
// holds m_mutex.
Relocalizer::QueryFeatures Relocalizer::describeQueryLocked(const cv::Mat& image, bool object) {
  QueryFeatures out;
  if (image.empty()) return out;
  cv::Mat mask;
  if (object) mask = maskFor(m_queryMask, image.cols, image.rows, QUERY_MASK_ROW_DIVISOR);
  cv::Mat pyramid, maskPyramid;
  std::vector<cv::Rect> rects;
  std::vector<float> scales;
  m_queryDescriber.detect(image, mask, out.keypoints, pyramid, maskPyramid, rects, scales);
  if (out.keypoints.empty()) return out;
  m_queryDescriber.compute(pyramid, rects, scales, false, out.keypoints, out.descriptors);
  // Describing can drop keypoints, so the list is tested again although detection found some.
  if (out.keypoints.empty()) return QueryFeatures();
  // Registration's second describe step smooths the keyframe's pyramid once
  // more; comparable features are then described on it.
  ORBExtractor::smoothLevels(pyramid, rects);
  std::vector<cv::KeyPoint> turned = out.keypoints;  // the detected angles stay with the keypoints
  m_queryDescriber.compute(pyramid, rects, scales, true, turned, out.comparableDescriptors);
  // The positions were describable once: none is dropped the second time.
  if (turned.size() != out.keypoints.size()) return QueryFeatures();
  return out;
}

// Runs the whole search under m_mutex, so the final step of a registration and the result getters
// wait until it ends. The stages are description, database lookup, collection of map points,
// pairing, RANSAC, refinement and guided confirmation; the first that fails returns false. m_pose
// is overwritten along the way, also by attempts that fail later, so it is meaningful after a
// return of true.
bool Relocalizer::relocalize(kvFrame* query, bool object) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Cleared first, so after a failed attempt getKeyframe and getMap return null rather than the
  // previous result.
  m_resultKeyframe = nullptr;
  if (!m_database || !query || !m_camera) return false;
  const cv::Mat image = copyLayer0(query);
  if (image.empty()) return false;
  const QueryFeatures features = describeQueryLocked(image, object);
  if (features.keypoints.empty()) return false;
  const std::vector<cv::KeyPoint>& keypoints = features.keypoints;
  std::vector<xy> positions;
  reloctoolkit::DescriptorList queryDescriptors;
  toDatabaseFeatures(keypoints, features.descriptors, positions, queryDescriptors);

  reloctoolkit::QueryResults results;
  if (!m_database->query2(results, positions, queryDescriptors, QUERY_CANDIDATES, QUERY_VERIFICATION_MODE) ||
      results.empty()) {
    return false;
  }
  // Just the first result is followed up; the others are not tried when it fails.
  const int id = results.front().first;
  // Guards the assumption that ids and list positions agree: an id outside the list ends the
  // attempt instead of reading past it.
  if (id < 0 || static_cast<size_t>(id) >= m_keyframes.size()) {
    logLine("relocaliser database names keyframe %d of %zu listed", id, m_keyframes.size());
    return false;
  }
  kvFrame* candidate = m_keyframes[size_t(id)];

  Collection collection;
  // Pairs are sought in the candidate's whole neighbourhood, because the query may see points that
  // the candidate itself did not measure.
  collectLocked(candidate, WANTED_KEYFRAMES, collection);
  if (collection.keyframes.empty() || collection.measurements.empty()) return false;

  reloctoolkit::MatchPairs matches;
  std::vector<float> distances;
  nearestPairs(collection, features, matches, distances);
  // nearestPairs gives one pair per query keypoint whatever its distance, so this in effect asks
  // for enough keypoints.
  if (static_cast<int>(matches.size()) < MIN_PAIRS || distances.size() != matches.size()) return false;

  m_estimator.setRandomSeed(Configuration::Global::RANDOM_SEED);  // every attempt samples alike
  m_estimator.setCameraParameter(static_cast<float>(m_camera->getFx()), static_cast<float>(m_camera->getFy()),
                                 static_cast<float>(m_camera->getCx()), static_cast<float>(m_camera->getCy()));
  m_estimator.reset(static_cast<int>(matches.size()));
  // Skipped matches make the estimator's numbering differ from that of matches. Entry i here names
  // the pair behind correspondence i, which is how the inlier flags are traced back to points and
  // keypoints.
  std::vector<Pairing> added;  // each correspondence, in order
  added.reserve(matches.size());
  for (size_t j = 0; j < matches.size(); ++j) {
    const int train = matches[j].first;
    const int queryIndex = matches[j].second;
    if (train < 0 || static_cast<size_t>(train) >= collection.points.size() || queryIndex < 0 ||
        static_cast<size_t>(queryIndex) >= positions.size()) {
      continue;
    }
    // RANSAC gets the pixel truncated to integers, as in the database; the refinement below goes
    // back to the keypoint's fractional position.
    const Eigen::Vector2d unit = DistortedCamera::project2d(
        m_camera->cam2world(static_cast<double>(positions[size_t(queryIndex)].x),
                            static_cast<double>(positions[size_t(queryIndex)].y)));
    const Eigen::Vector3d& p = collection.points[size_t(train)];
    m_estimator.addCorrespondence(static_cast<float>(unit.x()), static_cast<float>(unit.y()), static_cast<float>(p.x()),
                                  static_cast<float>(p.y()), static_cast<float>(p.z()), distances[j]);
    added.push_back({size_t(train), size_t(queryIndex)});
  }
  const float threshold = object ? OBJECT_INLIER_THRESHOLD : PLAIN_INLIER_THRESHOLD;
  const int inliers = m_estimator.ransac(threshold, RANSAC_ITERATIONS, RANSAC_CONFIDENCE, true);
  m_pose = m_estimator.getPose();
  // The inliers are counted a second time by depth, because a point behind the camera can project
  // onto the right pixel as well.
  if (inliers < MIN_INLIERS || inliersInFront(collection, added) < MIN_INLIERS) return false;
  // A three-point pose of 12 inliers within 10 pixels may be plainly wrong:
  // it stands only when its refinement keeps enough inliers close and they
  // span the image.
  Eigen::Vector2f spread = Eigen::Vector2f::Zero();
  // A copy, because confirmByGuidedPairs resets the estimator and runs it again.
  SE3 pose = m_estimator.getPose();
  std::vector<uint8_t> start(added.size(), 0);
  const uint8_t* flags = m_estimator.getInliers();
  // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
  // size. Pairs beyond the estimator's count keep the flag 0.
  const size_t flagged = std::min(added.size(), static_cast<size_t>(std::max(m_estimator.getCorrCount(), 0)));
  std::copy(flags, flags + flagged, start.begin());
  int kept = refinePairs(collection, added, start, keypoints, image.cols, image.rows, threshold, pose, spread);
  m_pose = pose;
  if (!acceptsRefinedPose(kept, spread)) return false;
  // Right pairs can still fix a pose weakly, a few degrees off: it is
  // weighed against the pose of the pairs found around it.
  kept = confirmByGuidedPairs(collection, features, image.cols, image.rows, threshold, pose, spread);
  m_pose = pose;
  if (!acceptsRefinedPose(kept, spread)) return false;
  // Set after the last test. From here on, newly registered keyframes are also assigned to this
  // keyframe's map.
  m_resultKeyframe = candidate;
  return true;
}

// Descriptors can be compared if both sides were made the same way, so the collected entry decides
// which of the query's two matrices is read.
const uint8_t* Relocalizer::queryRow(const QueryFeatures& query, const Collection& collection, size_t c, size_t q) {
  const cv::Mat& rows = collection.comparable[c] ? query.comparableDescriptors : query.descriptors;
  return rows.ptr<uint8_t>(int(q));
}

// Exhaustive search: each query keypoint is paired with the collected descriptor of the smallest
// Hamming distance. There is no distance limit and several keypoints may share a point; sorting
// out wrong pairs is left to RANSAC. An empty collection gives index -1, which relocalize skips.
void Relocalizer::nearestPairs(const Collection& collection, const QueryFeatures& query,
                               std::vector<std::pair<int, int>>& matches, std::vector<float>& distances) {
  matches.clear();
  distances.clear();
  for (size_t q = 0; q < query.keypoints.size(); ++q) {
    int best = -1;
    int bestDistance = std::numeric_limits<int>::max();
    for (size_t c = 0; c < collection.descriptors.size(); ++c) {
      const int d = cv::hal::normHamming(collection.descriptors[c].data(), queryRow(query, collection, c, q),
                                         kvMea::DESCRIPTOR_BYTES);
      // Strictly smaller, so a tie keeps the entry collected first: distances 40, 31, 31 choose
      // index 1. Collection runs from near to far keyframes, so that is the one closer to the
      // candidate.
      if (d < bestDistance) {
        bestDistance = d;
        best = int(c);
      }
    }
    matches.emplace_back(best, int(q));
    distances.push_back(static_cast<float>(bestDistance));
  }
}

// Counts the flagged pairs whose point has positive depth under the estimator's pose. added must
// list the correspondences in the order they were given to the estimator.
int Relocalizer::inliersInFront(const Collection& collection, const std::vector<Pairing>& added) const {
  const SE3& pose = m_estimator.getPose();
  const Eigen::Matrix3f& R = pose.getRotation().getMatrix();
  const Eigen::Vector3f& t = pose.getTranslation();
  const uint8_t* flags = m_estimator.getInliers();
  const int count = std::min(m_estimator.getCorrCount(), static_cast<int>(added.size()));
  int inFront = 0;
  for (int i = 0; i < count; ++i) {
    if (!flags[i]) continue;
    const Eigen::Vector3f p = collection.points[added[size_t(i)].train].cast<float>();
    if ((R * p + t).z() > 0.0f) ++inFront;
  }
  return inFront;
}

// The spread is a share of the image width and height. Both axes must reach the minimum, since
// many inliers in a narrow strip or a small patch constrain the pose poorly.
bool Relocalizer::acceptsRefinedPose(int kept, const Eigen::Vector2f& spread) {
  return kept >= MIN_INLIERS && spread.x() >= MIN_INLIER_SPREAD && spread.y() >= MIN_INLIER_SPREAD;
}

// Refines pose on the flagged pairs and returns how many pairs lie close to the result. If the
// selected set falls below MIN_INLIERS, it returns 0, the spread is zero and pose stays as it was
// passed in.
int Relocalizer::refinePairs(const Collection& collection, const std::vector<Pairing>& pairs,
                             const std::vector<uint8_t>& start, const std::vector<cv::KeyPoint>& keypoints, int width,
                             int height, float threshold, SE3& pose, Eigen::Vector2f& spread) const {
  spread.setZero();
  // The estimator works on undistorted unit-plane points: refine on the
  // same, as pixels of the undistorted pinhole camera.
  Camera camera;
  camera.setDirectImageSize(width, height);
  camera.setParameter(static_cast<float>(m_camera->getFx()), static_cast<float>(m_camera->getFy()),
                      static_cast<float>(m_camera->getCx()), static_cast<float>(m_camera->getCy()));
  camera.setPose(pose);

  const size_t count = std::min(pairs.size(), start.size());
  // Every pair; Mappoint records own their search templates and do not
  // move: one array.
  const std::unique_ptr<Mappoint[]> storage(new Mappoint[std::max<size_t>(count, 1)]);
  std::vector<Mappoint*> all;
  std::vector<Mappoint*> selected;
  all.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (pairs[i].query >= keypoints.size() || pairs[i].train >= collection.points.size()) continue;
    const cv::KeyPoint& kp = keypoints[pairs[i].query];
    // The next free slot is all.size(), not i, so skipped pairs leave no gap and all keeps the
    // order of the pairs.
    Mappoint& m = storage[all.size()];
    m.position = collection.points[pairs[i].train].cast<float>();
    m.foundPosition = undistortedPixel(kp);
    // Squared errors count at the feature's level (scale 2 per level).
    const float levelScale = static_cast<float>(1 << std::clamp(kp.octave, 0, MAX_DESCRIBED_LEVEL));
    // Octave 2 gives a scale of 4 and a weight of 1/16: an error of 20 pixels contributes 400 / 16
    // = 25, just as 5 pixels do at octave 0.
    m.searchWeight = 1.0f / (levelScale * levelScale);
    m.searchable = m.searched = m.found = true;
    all.push_back(&m);
    if (start[i]) selected.push_back(&m);
  }

  // The pairs in front of the camera's current pose within `limit` pixels
  // at their level.
  auto within = [&camera, &all](float limit) {
    std::vector<Mappoint*> out;
    for (Mappoint* m : all) {
      camera.project(1.0f, m);
      // Written as a negation so that a depth that is not a number is rejected too.
      if (!(m->cameraPosition.z() > 0.0f)) continue;
      const Eigen::Vector2f e = m->foundPosition - m->projection;
      if (m->searchWeight * e.squaredNorm() <= limit * limit) out.push_back(m);
    }
    return out;
  };
  // Refine on the starting pairs, then again on every pair the refined pose
  // brings within the inlier threshold, until that set stays: a pose
  // refined on the first set alone can stay a few degrees off.
  for (int round = 0; round < REFINE_ROUNDS && static_cast<int>(selected.size()) >= MIN_INLIERS; ++round) {
    // Each round starts with a fresh solver state, as its set of pairs differs from the last.
    PoseRunState run;
    int robustInliers = 0;
    float meanError = 0.0f;
    for (int k = 0; k < REFINE_ITERATIONS; ++k) {
      for (Mappoint* m : selected) {
        // Projection and Jacobian depend on the pose that updatePose has just changed, so both are
        // computed anew in each iteration, in this order.
        camera.project(1.0f, m);
        camera.calculateJacobian(1.0f, m);
      }
      camera.updatePose(Optimizer::solveCameraPose(run, robustInliers, meanError, selected, k, 0.0f));
    }
    std::vector<Mappoint*> next = within(threshold);
    // Both vectors follow the order of all, so comparing them element by element compares the
    // sets.
    if (next == selected) break;
    selected = std::move(next);
  }
  // Also reached when the last reselection dropped too many pairs; the refined camera pose is then
  // discarded.
  if (static_cast<int>(selected.size()) < MIN_INLIERS) return 0;
  pose = camera.getPose();

  // Measured over all pairs, not just the selected ones, with a limit of its own that does not
  // depend on the RANSAC threshold.
  const std::vector<Mappoint*> close = within(REFINED_INLIER_THRESHOLD);
  Eigen::Vector2f least = Eigen::Vector2f::Constant(std::numeric_limits<float>::max());
  Eigen::Vector2f most = Eigen::Vector2f::Constant(std::numeric_limits<float>::lowest());
  for (const Mappoint* m : close) {
    least = least.cwiseMin(m->foundPosition);
    most = most.cwiseMax(m->foundPosition);
  }
  // Without a close pair, least and most still hold their extreme starting values and the
  // difference would be meaningless; the spread then stays zero.
  if (!close.empty() && width > 0 && height > 0) {
    // Close pairs from u = 100 to u = 420 in an image 640 wide give a horizontal spread of 320 /
    // 640 = 0.5.
    spread = (most - least).cwiseQuotient(Eigen::Vector2f(static_cast<float>(width), static_cast<float>(height)));
  }
  return static_cast<int>(close.size());
}

// Removes the lens distortion by going to the unit plane, then applies the linear intrinsics: unit
// x = 0.1 with fx = 500 and cx = 320 becomes 370. The result may lie outside the image.
Eigen::Vector2f Relocalizer::undistortedPixel(const cv::KeyPoint& kp) const {
  const Eigen::Vector2d unit =
      DistortedCamera::project2d(m_camera->cam2world(static_cast<double>(kp.pt.x), static_cast<double>(kp.pt.y)));
  return Eigen::Vector2f(static_cast<float>(m_camera->getFx() * unit.x() + m_camera->getCx()),
                         static_cast<float>(m_camera->getFy() * unit.y() + m_camera->getCy()));
}

// Projects each collected point with pose and lets it choose the best-matching query feature
// nearby; each feature then keeps the best of the entries that chose it. An entry that loses is
// not offered to its second choice, so no entry and no feature appears in two pairs. hammings, if
// given, runs parallel to the returned pairs.
std::vector<Relocalizer::Pairing> Relocalizer::guidedPairs(const Collection& collection, const QueryFeatures& query,
                                                           int width, int height, const SE3& pose, float radius,
                                                           std::vector<float>* hammings) const {
  const std::vector<cv::KeyPoint>& keypoints = query.keypoints;
  const size_t features = keypoints.size();
  // Query features by their undistorted u, for a window search.
  struct Feature {
    Eigen::Vector2f found;
    float weight;
    size_t index;
  };
  std::vector<Feature> sorted(features);
  for (size_t q = 0; q < features; ++q) {
    const float levelScale = static_cast<float>(1 << std::clamp(keypoints[q].octave, 0, MAX_DESCRIBED_LEVEL));
    sorted[q] = {undistortedPixel(keypoints[q]), 1.0f / (levelScale * levelScale), q};
  }
  std::sort(sorted.begin(), sorted.end(), [](const Feature& a, const Feature& b) { return a.found.x() < b.found.x(); });
  // A feature at the top level lies within `radius` of its level's pixels.
  const float reach = radius * static_cast<float>(1 << MAX_DESCRIBED_LEVEL);

  const Eigen::Matrix3f& R = pose.getRotation().getMatrix();
  const Eigen::Vector3f& t = pose.getTranslation();
  const float fx = static_cast<float>(m_camera->getFx()), fy = static_cast<float>(m_camera->getFy());
  const float cx = static_cast<float>(m_camera->getCx()), cy = static_cast<float>(m_camera->getCy());
  // Best pair of each query feature: collected index and Hamming distance.
  std::vector<std::pair<int, int>> best(features, {-1, GUIDED_MAX_DISTANCE + 1});
  for (size_t c = 0; c < collection.points.size(); ++c) {
    if (collection.descriptors[c].size() < size_t(kvMea::DESCRIPTOR_BYTES)) continue;
    const Eigen::Vector3f pc = R * collection.points[c].cast<float>() + t;
    if (!(pc.z() > 0.0f)) continue;
    const Eigen::Vector2f px(fx * pc.x() / pc.z() + cx, fy * pc.y() / pc.z() + cy);
    // The image is widened by the reach, since a point projected just outside can still match a
    // feature inside. The negated form also drops coordinates that are not numbers.
    if (!(px.x() >= -reach && px.y() >= -reach && px.x() < width + reach && px.y() < height + reach)) continue;
    // The features are sorted by u, so the search starts at the first one inside the window and
    // stops past its right edge. v is not sorted and is covered by the distance test.
    auto it = std::lower_bound(sorted.begin(), sorted.end(), px.x() - reach,
                               [](const Feature& f, float u) { return f.found.x() < u; });
    int bestFeature = -1;
    int bestDistance = GUIDED_MAX_DISTANCE + 1;
    for (; it != sorted.end() && it->found.x() <= px.x() + reach; ++it) {
      if (it->weight * (it->found - px).squaredNorm() > radius * radius) continue;
      const int d = cv::hal::normHamming(collection.descriptors[c].data(), queryRow(query, collection, c, it->index),
                                         kvMea::DESCRIPTOR_BYTES);
      // Features are visited by u, not by index. Resolving ties to the lower index keeps the
      // choice independent of how the sort placed features with equal u.
      if (d < bestDistance || (d == bestDistance && int(it->index) < bestFeature)) {
        bestDistance = d;
        bestFeature = int(it->index);
      }
    }
    // On a tie the earlier entry stays, which comes from a keyframe no farther from the candidate.
    if (bestFeature >= 0 && bestDistance < best[size_t(bestFeature)].second) {
      best[size_t(bestFeature)] = {int(c), bestDistance};
    }
  }
  std::vector<Pairing> out;
  if (hammings) hammings->clear();
  for (size_t q = 0; q < features; ++q) {
    if (best[q].first < 0) continue;
    out.push_back({size_t(best[q].first), q});
    if (hammings) hammings->push_back(static_cast<float>(best[q].second));
  }
  return out;
}

// Scores a pose by the pairs found around it and refines it on them, so pose is input and output.
// All pairs start as selected because the guided search has already limited their error.
int Relocalizer::guidedScore(const Collection& collection, const QueryFeatures& query, int width, int height,
                             float threshold, SE3& pose, Eigen::Vector2f& spread) const {
  const std::vector<Pairing> pairs =
      guidedPairs(collection, query, width, height, pose, static_cast<float>(GUIDED_RADIUS));
  return refinePairs(collection, pairs, std::vector<uint8_t>(pairs.size(), 1), query.keypoints, width, height,
                     threshold, pose, spread);
}

// Builds a rival pose from pairs in a wider window and returns the better of the two, with its
// count and spread. The wide pairs are taken around pose before it is refined again. If any stage
// of the rival fails, its count stays below what it needs to win and the first pose is used.
int Relocalizer::confirmByGuidedPairs(const Collection& collection, const QueryFeatures& query, int width,
                                      int height, float threshold, SE3& pose, Eigen::Vector2f& spread) {
  const std::vector<cv::KeyPoint>& keypoints = query.keypoints;
  // The second pose: a three-point pose of the pairs found within a wide
  // window around the first, refined on its inliers and their followers.
  std::vector<float> hammings;
  const std::vector<Pairing> wide =
      guidedPairs(collection, query, width, height, pose, static_cast<float>(WIDE_RADIUS), &hammings);
  SE3 second;
  Eigen::Vector2f secondSpread = Eigen::Vector2f::Zero();
  int secondKept = 0;
  // With too few pairs the rival is not computed; secondKept stays 0 and cannot win.
  if (static_cast<int>(wide.size()) >= MIN_PAIRS) {
    // The estimator is the one relocalize used: its earlier pose and inlier flags are lost from
    // here on.
    m_estimator.setRandomSeed(Configuration::Global::RANDOM_SEED);
    m_estimator.reset(static_cast<int>(wide.size()));
    for (size_t j = 0; j < wide.size(); ++j) {
      const cv::KeyPoint& kp = keypoints[wide[j].query];
      const Eigen::Vector2d unit =
          DistortedCamera::project2d(m_camera->cam2world(static_cast<double>(kp.pt.x), static_cast<double>(kp.pt.y)));
      const Eigen::Vector3d& p = collection.points[wide[j].train];
      m_estimator.addCorrespondence(static_cast<float>(unit.x()), static_cast<float>(unit.y()),
                                    static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()),
                                    hammings[j]);
    }
    if (m_estimator.ransac(threshold, RANSAC_ITERATIONS, RANSAC_CONFIDENCE, true) >= MIN_INLIERS) {
      second = m_estimator.getPose();
      const uint8_t* flags = m_estimator.getInliers();
      const std::vector<uint8_t> start(flags, flags + std::min(wide.size(), size_t(m_estimator.getCorrCount())));
      if (refinePairs(collection, wide, start, keypoints, width, height, threshold, second, secondSpread) >=
          MIN_INLIERS) {
        // The count from the wide pairs is replaced by one from the normal radius, so both poses
        // are compared on equal terms.
        secondKept = guidedScore(collection, query, width, height, threshold, second, secondSpread);
      }
    }
  }
  // Each pose is judged by the pairs found around itself.
  const int firstKept = guidedScore(collection, query, width, height, threshold, pose, spread);
  // The rival must keep strictly more pairs; a tie stays with the first pose.
  if (secondKept > firstKept) {
    pose = second;
    spread = secondSpread;
    return secondKept;
  }
  return firstKept;
}

// Replaces the contents of both output vectors. The pointers remain owned elsewhere, and the locks
// are released on return, so the caller must make sure they stay valid.
void Relocalizer::collectOverlappedKeyframes(kvFrame* ref, std::vector<kvFrame*>& keyframes,
                                             std::vector<kvMea*>& measurements, int wanted) {
  Collection collection;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    collectLocked(ref, wanted, collection);
  }
  keyframes = std::move(collection.keyframes);
  measurements = std::move(collection.measurements);
}

// Lists keyframes that share visible points with ref, nearest camera centre first. The result is
// empty if ref was never listed, no camera is set, or ref has no layer or pose. Where ref is
// itself among the candidates and one of its key points passes, it comes first with distance 0.
// The caller holds m_mutex.
std::vector<std::pair<kvFrame*, double>> Relocalizer::overlappingCandidates(kvFrame* ref) const {
  std::vector<std::pair<kvFrame*, double>> pairs;
  const auto recorded = m_keyframeMaps.find(ref);
  if (recorded == m_keyframeMaps.end() || !m_camera) return pairs;
  const GrayImage* layer = ref->getLayer(0);
  SE3d refFromWorld;
  Eigen::Vector3d refCentre;
  if (!layer || !ref->getPose(refFromWorld) || !ref->pos(refCentre)) return pairs;

  std::vector<kvFrame*> candidates;
  if (kvMap* map = recorded->second) {
    // The list is copied under the map's mutex, which is released before the measurement mutexes
    // are taken one at a time below.
    std::lock_guard<std::mutex> frames(map->keyframeMutex());
    candidates = map->getFrames();
  } else {
    candidates = m_keyframes;
  }
  const Eigen::Vector2i size(layer->getWidth(), layer->getHeight());
  for (kvFrame* kf : candidates) {
    Eigen::Vector3d centre;
    if (!kf || !kf->pos(centre)) continue;
    std::lock_guard<std::recursive_mutex> lock(kf->measurementMutex());
    // A keyframe is represented by its few key measurements; one visible point is enough, and the
    // break keeps it from being added twice.
    for (int i = 0; i < kvFrame::KEY_MEASUREMENT_COUNT; ++i) {
      const kvMea* key = kf->getKeyMeasurement(i);
      if (!key || !key->point) continue;
      const kvPoint* point = key->point;
      const Eigen::Vector3d& p = point->position;
      const Eigen::Vector3d pc = refFromWorld * p;
      if (!(pc.z() >= 0.0)) continue;
      // Skips a point that the two cameras see from directions more than 90 degrees apart, as its
      // appearance would hardly match.
      if ((centre - p).normalized().dot((refCentre - p).normalized()) < 0.0) continue;
      const double distance = pc.norm();
      // The point's own distance range is tested against its distance from ref's camera, not from
      // the candidate's.
      if (!(distance >= point->minDistance && distance <= point->maxDistance)) continue;
      const Eigen::Vector2d unit = DistortedCamera::project2d(pc);
      if (!m_camera->isInUnitImage(unit)) continue;
      const Eigen::Vector2d px = m_camera->world2cam(unit);
      if (!std::isfinite(px.x()) || !std::isfinite(px.y())) continue;
      // Truncation goes toward zero, so u = -0.4 becomes 0 and passes, while -1.2 becomes -1 and
      // fails; 639.7 becomes 639 and passes at width 640.
      const double x = std::trunc(px.x());
      const double y = std::trunc(px.y());
      if (x < 0.0 || y < 0.0 || x >= size.x() || y >= size.y()) continue;
      pairs.emplace_back(kf, (centre - refCentre).norm());
      break;
    }
  }
  // Stable, so keyframes at equal distance keep their list order and the result is repeatable.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const std::pair<kvFrame*, double>& a, const std::pair<kvFrame*, double>& b) {
                     return a.second < b.second;
                   });
  return pairs;
}

// Gathers described map points from the overlapping keyframes, nearest first, until enough
// keyframes have counted as useful. The caller holds m_mutex. Fewer than wanted is no failure:
// whatever was found is returned.
void Relocalizer::collectLocked(kvFrame* ref, int wanted, Collection& out) const {
  out = Collection();
  const std::vector<std::pair<kvFrame*, double>> pairs = overlappingCandidates(ref);
  if (wanted < 1) return;
  int useful = 0;
  // Dereferences the point and descriptor, so callers must have tested both. The four vectors grow
  // together, and one index names the same entry in each. Position and descriptor are copied, so
  // pairing needs no measurement lock.
  auto take = [&out](kvMea* m, bool comparable) {
    out.measurements.push_back(m);
    out.points.push_back(m->point->position);
    out.descriptors.emplace_back(m->descriptor, m->descriptor + kvMea::DESCRIPTOR_BYTES);
    out.comparable.push_back(comparable ? 1 : 0);
  };
  for (const auto& pair : pairs) {
    kvFrame* kf = pair.first;
    // The keyframe list may name a keyframe twice; its measurements are taken once.
    if (std::find(out.keyframes.begin(), out.keyframes.end(), kf) != out.keyframes.end()) continue;
    out.keyframes.push_back(kf);
    std::lock_guard<std::recursive_mutex> lock(kf->measurementMutex());
    // Where comparable features exist, they replace the keyframe's ordinary measurements. Such a
    // keyframe counts as useful however many entries it yields, and its entries are matched
    // against the query's second descriptor matrix.
    if (!kf->comparableFeatures.empty()) {
      for (kvMea* m : kf->comparableFeatures) {
        if (m && m->point && m->descriptor) take(m, true);
      }
      ++useful;
    } else {
      int described = 0;
      for (kvMea* m : kf->measurementsLocked()) {
        if (!m || !usableState(m->point) || !m->descriptor) continue;
        take(m, false);
        ++described;
      }
      // A keyframe with few described points still contributes them but does not count. With 3
      // wanted and the sequence useful, not useful, useful, useful, four keyframes are collected.
      if (described > USEFUL_KEYFRAME_MEASUREMENTS) ++useful;
    }
    if (useful >= wanted) break;
  }
}

// Returns the pose in the sense the refinement uses it, x_cam = R x + t, widened from float. If
// the rotation cannot be turned into a valid quaternion, just the translation is set and the
// rotation keeps its default value.
SE3d Relocalizer::getPose() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const SE3& pose = m_pose;
  const Eigen::Matrix3d rotation = pose.getRotation().getMatrix().cast<double>();
  const Eigen::Vector3d translation = pose.getTranslation().cast<double>();
  SE3d out;
  if (!SE3d::fromQuaternion(Eigen::Quaterniond(rotation), translation, out)) out.translation() = translation;
  return out;
}

kvFrame* Relocalizer::getKeyframe() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_resultKeyframe;
}

// Null has several causes: no successful relocalization, a keyframe that is no longer recorded, or
// one recorded without a map.
kvMap* Relocalizer::getMap() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_resultKeyframe) return nullptr;
  const auto found = m_keyframeMaps.find(m_resultKeyframe);
  return found == m_keyframeMaps.end() ? nullptr : found->second;
}

// Returns a copy of the list, so the caller can walk through it while registration goes on; the
// keyframes themselves are not copied.
std::vector<kvFrame*> Relocalizer::getKeyframes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_keyframes;
}

size_t Relocalizer::keyframeCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_keyframes.size();
}

}  // namespace orvexAR
