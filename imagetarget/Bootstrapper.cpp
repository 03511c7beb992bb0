/*
 * Localises a frame against a target map. Extraction gives features, process lends them temporary
 * map points, and localise matches them, optionally filters by orientation, feeds the 2D-3D pairs
 * to P3P RANSAC and checks the resulting view. initialize has to come before extraction and
 * localisation, and a map and a camera must be set as well. The pose stays in the estimator, so it
 * outlives the temporary points.
 */
#include "imagetarget/Bootstrapper.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "features/descriptor/DescriptorExtractor.h"
#include "features/match/Matcher.h"
#include "features/records/Feature.h"
#include "foundation/camera/Camera.h"
#include "foundation/estimation/P3PModelEstimator.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/util/Log.h"
#include "imagetarget/Map.h"
#include "imagetarget/Mapper.h"
#include "imagetarget/TargetFeatureExtractor.h"
#include "runtime/Statistics.h"

namespace orvexAR {

namespace {

/// The temporary points of one localisation: on leaving the pass every
/// feature's reference is cleared before the points are deleted, so that
/// features used again never name a freed point.
class TemporaryPoints {
 public:
  explicit TemporaryPoints(std::vector<Feature*>& features) : features_(features) {}
  ~TemporaryPoints() {
    // References are cleared before the deletes. The object holds the caller's list by reference,
    // so that list must outlive it.
    for (Feature* feature : features_) {
      if (feature != nullptr) feature->mappoint = nullptr;
    }
    for (Mappoint* point : points_) delete point;
  }
  TemporaryPoints(const TemporaryPoints&) = delete;
  TemporaryPoints& operator=(const TemporaryPoints&) = delete;
  std::vector<Mappoint*>& points() { return points_; }

 private:
  std::vector<Feature*>& features_;
  std::vector<Mappoint*> points_;
};

/// The feature at `index` of the list; null outside it.
const Feature* featureAt(const std::vector<Feature*>& list, int index) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
  return list[static_cast<size_t>(index)];
}

bool isFinite(const Eigen::Vector3f& v) { return v.allFinite(); }

}  // namespace

Bootstrapper::Bootstrapper() = default;
Bootstrapper::~Bootstrapper() = default;

bool Bootstrapper::initialize(const std::string& path) {
  if (path != "none") {
    std::unique_ptr<Map> map(new Map());
    if (!map->load(path)) {
      logLine("Map load failed!");
      return false;
    }
    // Replaced only after a successful load, so a failed one leaves the previous map in use.
    // m_data must follow at once, as it may still point to the map just destroyed.
    m_ownedMap = std::move(map);
    m_data = m_ownedMap.get();
  }
  m_extractor.reset(new TargetFeatureExtractor());
  m_estimator.reset(new P3PModelEstimator());
  return true;
}

bool Bootstrapper::extractFeatures2(std::vector<Feature*>& features, Frame* frame) {
  if (!m_extractor) return false;
  return m_extractor->extractWithBorder(features, frame, m_level, m_border, false);
}

bool Bootstrapper::extractFeatures2(std::vector<Feature*>& features, Frame* frame,
                                    std::vector<Mappoint*>& trackedPoints) {
  if (!m_extractor) return false;
  return m_extractor->extractBesideTrackedPoints(features, frame, trackedPoints, false);
}

bool Bootstrapper::extractFeatures(std::vector<Feature*>& features, Frame* frame) {
  if (!m_extractor) return false;
  return m_extractor->extractInRoi(features, frame, m_roi, m_minKeypointCount, true);
}

void Bootstrapper::filterByOrientation(std::vector<MatchPair>& matches, const std::vector<Feature*>& query,
                                       const std::vector<Feature*>& train) {
  constexpr int kOffset = DescriptorExtractor::m_oriBinCount - 1;
  std::array<std::vector<MatchPair>, ORIENTATION_DIFFERENCE_BINS> bins;
  for (const MatchPair& pair : matches) {
    const Feature* q = featureAt(query, pair.queryIndex);
    const Feature* t = featureAt(train, pair.trainIndex);
    if (q == nullptr || t == nullptr) continue;
    // The offset makes the smallest difference land in bin 0: with 36 orientations, train 3 and
    // query 10 give 35 + 3 - 10 = 28.
    const int bin = kOffset + static_cast<int>(t->orientation) - static_cast<int>(q->orientation);
    if (bin < 0 || bin >= ORIENTATION_DIFFERENCE_BINS) continue;  // an orientation beyond 35
    bins[static_cast<size_t>(bin)].push_back(pair);
  }
  int peak = 0;
  for (int b = 1; b < ORIENTATION_DIFFERENCE_BINS; ++b) {
    // The strict comparison keeps the lowest of equally full bins. If no pair was binned, the peak
    // stays 0 and the result is an empty list.
    if (bins[static_cast<size_t>(b)].size() > bins[static_cast<size_t>(peak)].size()) peak = b;
  }
  matches.clear();
  for (int d = -ORIENTATION_PEAK_HALF_WIDTH; d <= ORIENTATION_PEAK_HALF_WIDTH; ++d) {
    // Adding the bin count before the modulo keeps the index from going negative: peak 0 selects
    // bins 69, 70, 0, 1 and 2.
    const int b = (peak + d + ORIENTATION_DIFFERENCE_BINS) % ORIENTATION_DIFFERENCE_BINS;
    const std::vector<MatchPair>& bin = bins[static_cast<size_t>(b)];
    matches.insert(matches.end(), bin.begin(), bin.end());
  }
}

bool Bootstrapper::isViewAccepted(const SE3& targetToCamera) {
  const Eigen::Matrix3f rotation = targetToCamera.getRotation().getMatrix();
  if (!rotation.allFinite() || !isFinite(targetToCamera.getTranslation())) return false;
  // The inverse pose's translation is the camera centre in target coordinates. An identity
  // rotation with translation (0, 0, 5) puts it at (0, 0, -5), in front of the target.
  const Eigen::Vector3f centre = targetToCamera.inverse().getTranslation();
  const float distance = centre.norm();
  // A centre at the origin has no viewing direction; NaN fails every test.
  if (!std::isfinite(distance) || !(distance >= MathUtil::float_epsilon)) return false;
  if (!(centre.z() <= MathUtil::float_epsilon)) return false;  // behind the target
  // Rounding could lift the ratio just above 1, where acos gives NaN and a head-on view would be
  // refused. A centre of (3, 0, -4) gives 0.8, about 37 degrees, and passes; (4, 0, -1) gives
  // about 76 degrees and does not.
  const float cosine = std::min(1.0f, std::fabs(centre.z()) / distance);
  return MathUtil::rad2deg(std::acos(cosine)) <= MAX_VIEWING_ANGLE;
}

bool Bootstrapper::process(Frame* frame, std::vector<Feature*>& features) {
  // Cleared ahead of the checks so that an early return leaves no pairs from an earlier frame.
  // Those returns do not touch the failure count.
  m_pairs.clear();
  if (m_data == nullptr || m_data->getMappoints().empty() || !m_data->isLocalizable()) return false;
  if (m_data->getMatcher() == nullptr || m_camera == nullptr || !m_estimator || frame == nullptr) return false;
  // A camera without intrinsics can neither unproject nor convert the
  // pixel threshold.
  float fx = 0.0f, fy = 0.0f, cx = 0.0f, cy = 0.0f;
  m_camera->getParameter(fx, fy, cx, cy);
  // Written as negated comparisons so that a NaN focal length is refused too.
  if (!(fx > 0.0f) || !(fy > 0.0f)) return false;

  // Must be declared before the points are generated and stay in scope through localise, which
  // reads them through the features; its destructor then cleans up on success and failure alike.
  TemporaryPoints temporary(features);
  Mapper::generateMappointsFromFeatures(temporary.points(), m_camera, frame, features);
  const bool success = localise(features);
  m_failureCount = success ? 0 : m_failureCount + 1;
  return success;
}

// Relies on process having checked the map, matcher, camera and estimator; none of them is tested
// for null again here.
bool Bootstrapper::localise(std::vector<Feature*>& features) {
  Matcher* matcher = m_data->getMatcher();
  const std::vector<Feature*>& train = m_data->getFeatures();

  Statistics::StartTimer(Statistics::RECOGNITION_MATCHING);
  // One entry per query feature, sized before the matcher receives a pointer to the list.
  m_matches.assign(features.size(), MatchPair());
  matcher->prepareMatch();
  Matcher::Job job{matcher, &m_matches, &features};
  Matcher::match(&job);
  Statistics::StopTimer(Statistics::RECOGNITION_MATCHING);

  if (m_planarMode) filterByOrientation(m_matches, features, train);

  float fx = 0.0f, fy = 0.0f, cx = 0.0f, cy = 0.0f;
  m_camera->getParameter(fx, fy, cx, cy);
  Statistics::StartTimer(Statistics::INITPOSE_RANSAC);
  m_estimator->setCameraParameter(fx, fy, cx, cy);
  // Sized after the orientation filter, which may have shortened the list. It is an upper bound,
  // since the loop below can skip pairs.
  m_estimator->reset(static_cast<int>(m_matches.size()));
  for (const MatchPair& pair : m_matches) {
    // Only pairs whose query has its temporary point and whose train
    // feature has a map point (a map file may leave one without) count.
    const Feature* q = featureAt(features, pair.queryIndex);
    const Feature* t = featureAt(train, pair.trainIndex);
    if (q == nullptr || t == nullptr || q->mappoint == nullptr || t->mappoint == nullptr) continue;
    const Eigen::Vector2f& unit = q->mappoint->sourceUnitPlane;
    const Eigen::Vector3f& world = t->mappoint->position;
    if (!unit.allFinite() || !world.allFinite()) continue;
    m_estimator->addCorrespondence(unit.x(), unit.y(), world.x(), world.y(), world.z(), pair.distance);
    // Appended in step with addCorrespondence, so index i means the same match in m_pairs and in
    // the estimator's inlier flags.
    m_pairs.push_back(pair);
  }
  const int inliers = m_estimator->ransac(RANSAC_THRESHOLD, RANSAC_ITERATIONS, RANSAC_CONFIDENCE, true);
  Statistics::StopTimer(Statistics::INITPOSE_RANSAC);

  // The cheap inlier test comes first; a pose with enough support can still be refused for its
  // viewing direction.
  if (inliers < m_minInlierCount) return false;
  return isViewAccepted(m_estimator->getPose());
}

bool Bootstrapper::process(Frame* frame) {
  std::vector<Feature*> features;
  if (!extractFeatures2(features, frame)) return false;
  return process(frame, features);
}

SE3& Bootstrapper::getPose() { return m_estimator ? m_estimator->getPose() : m_noPose; }

Frame* Bootstrapper::getBootFrame() const {
  if (m_data == nullptr || m_data->empty()) return nullptr;
  return m_data->getFrame(0);
}

}  // namespace orvexAR
