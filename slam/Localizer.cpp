/*
 * Finds a frame's camera pose in a described map. Features are extracted and described, matched
 * with the map's features, and the resulting pairs of image and map points go to a P3P estimator
 * run under RANSAC. Both process() overloads require ready() and share solve(); one extracts its
 * own features, the other takes the caller's and also checks where the camera ends up. The pose
 * stays in the estimator, where getPose() reads it, so the result of process() has to be checked
 * first: a pose can be rejected after the estimator has run.
 */
#include "slam/Localizer.h"

#include <algorithm>
#include <cmath>

#include "features/descriptor/DescriptorExtractor.h"
#include "features/extract/KeypointExtractor.h"
#include "features/match/Matcher.h"
#include "features/records/Feature.h"
#include "features/records/MappointsFromFeatures.h"
#include "features/records/MatchPair.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/estimation/P3PModelEstimator.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"
#include "runtime/Statistics.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace {

/// RANSAC of the localisation: iteration bound, confidence, ordered sampling.
constexpr int RANSAC_ITERATIONS = 30;
constexpr float RANSAC_CONFIDENCE = 0.97f;
constexpr bool RANSAC_ORDERED = true;
/// Largest angle (degrees) between the camera centre and the map's -z axis
/// that process(frame, features) accepts.
constexpr float MAX_CENTRE_ANGLE_DEG = 65.0f;

struct RoleSettings {
  int border;
  float inlierThreshold;
};

// The mapper roles use a tighter inlier threshold (3) than the mode roles (5), and the anchor
// roles a border of 1 instead of 0.
RoleSettings settingsOf(Localizer::Role role) {
  switch (role) {
    case Localizer::Role::InstantMode: return {0, 5.0f};
    case Localizer::Role::AnchorMode: return {1, 5.0f};
    case Localizer::Role::InstantMapper: return {0, 3.0f};
    case Localizer::Role::AnchorMapper: return {1, 3.0f};
  }
  // Reached only for a value outside the enumeration, which is treated like AnchorMode.
  return {1, 5.0f};
}

}  // namespace

Localizer::Localizer() = default;

Localizer::~Localizer() = default;

// Replaces the extractors and the estimator on each call, so a reference obtained earlier from
// getPose() must not be used afterwards. The name has no effect.
bool Localizer::initialize(const char* /*name*/) {
  m_descriptorExtractor = std::make_unique<DescriptorExtractor>();
  m_keypointExtractor = std::make_unique<KeypointExtractor>();
  m_poseEstimator = std::make_unique<P3PModelEstimator>();
  m_keypointExtractor->setGrid(Configuration::Image::image_cell_y_count, Configuration::Image::image_cell_x_count);
  return true;
}

void Localizer::setUp(Camera* camera, Role role) {
  // Runs first because it creates the estimator and extractors anew; the settings of the role
  // follow.
  initialize("none");
  setCamera(camera);
  setMinInlierCount(Configuration::Object::object_min_ransac_inlier_count);
  const RoleSettings settings = settingsOf(role);
  setBorder(settings.border);
  setInlierThreshold(settings.inlierThreshold);
}

// Before initialize() there is no estimator, and m_noPose stands in so that a reference can still
// be returned.
SE3& Localizer::getPose() { return m_poseEstimator ? m_poseEstimator->getPose() : m_noPose; }

Frame* Localizer::getBootFrame() const {
  if (m_map == nullptr || m_map->empty()) return nullptr;
  return m_map->getFrame(0);
}

bool Localizer::describe(std::vector<Feature*>& features, Frame* frame, const std::vector<Keypoint*>& keypoints) {
  // With too few keypoints nothing is described, and the list stays empty as extractFeatures2()
  // left it.
  if (static_cast<int>(keypoints.size()) < Configuration::Image::image_min_extraction_keypoint_count) return false;
  Statistics::StartTimer(Statistics::RECOGNITION_DESCRIPTION);
  m_descriptorExtractor->extract(features, frame, keypoints, false);
  Statistics::StopTimer(Statistics::RECOGNITION_DESCRIPTION);
  return true;
}

bool Localizer::extractFeatures2(std::vector<Feature*>& features, Frame* frame) {
  features.clear();
  if (frame == nullptr || !m_keypointExtractor || !m_descriptorExtractor) return false;
  std::vector<Keypoint*> keypoints;
  Statistics::StartTimer(Statistics::RECOGNITION_DETECTION);
  m_keypointExtractor->extractWithBorder(frame, m_level, m_border,
                                         Configuration::Image::image_max_extraction_keypoint_count, keypoints);
  Statistics::StopTimer(Statistics::RECOGNITION_DETECTION);
  return describe(features, frame, keypoints);
}

bool Localizer::extractFeatures2(std::vector<Feature*>& features, Frame* frame, std::vector<Mappoint*>& points) {
  features.clear();
  if (frame == nullptr || !m_keypointExtractor || !m_descriptorExtractor) return false;
  const int level = frame->getStandardLayerCount();
  if (level < 0) return false;
  std::vector<Keypoint*> keypoints;
  Statistics::StartTimer(Statistics::RECOGNITION_DETECTION);
  // The mask is built from the given points first, because extractWithMask() depends on it.
  m_keypointExtractor->setMask(frame, level, points);
  m_keypointExtractor->extractWithMask(frame, level, Configuration::Image::image_multi_extraction_keypoint_count,
                                       keypoints);
  Statistics::StopTimer(Statistics::RECOGNITION_DETECTION);
  return describe(features, frame, keypoints);
}

bool Localizer::ready() const {
  // The null test of the map has to come first, since the next three conditions call into it.
  // solve() relies on all of them and does not test again.
  return m_map != nullptr && !m_map->getMappoints().empty() && m_map->isLocalizable() &&
         m_map->getMatcher() != nullptr && m_camera != nullptr && m_poseEstimator != nullptr;
}

int Localizer::solve(Frame* frame, std::vector<Feature*>& features) {
  Matcher* matcher = m_map->getMatcher();
  // trainIndex of a match refers to a position in this list, so it is fetched before matching and
  // used for the lookup below.
  const std::vector<Feature*> train = m_map->getFeatures();

  std::vector<Mappoint*> temporaries;
  // Gives the query features temporary map points that carry their unit-plane coordinates. They
  // live only until the end of this method.
  generateMappointsFromFeatures(temporaries, m_camera, frame, features);

  Statistics::StartTimer(Statistics::RECOGNITION_MATCHING);
  matcher->prepareMatch();
  std::vector<MatchPair> matches(features.size());
  Matcher::Job job{matcher, &matches, &features};
  Matcher::match(&job);
  Statistics::StopTimer(Statistics::RECOGNITION_MATCHING);

  Statistics::StartTimer(Statistics::INITPOSE_RANSAC);
  float fx = 0, fy = 0, cx = 0, cy = 0;
  m_camera->getParameter(fx, fy, cx, cy);
  m_poseEstimator->setCameraParameter(fx, fy, cx, cy);
  // Each match adds at most one correspondence, so the number of matches is an upper bound.
  m_poseEstimator->reset(static_cast<int>(matches.size()));
  for (const MatchPair& match : matches) {
    // Unfilled entries, indices outside either list and train features
    // without a map point give no correspondence.
    if (match.queryIndex < 0 || match.queryIndex >= static_cast<int>(features.size())) continue;
    if (match.trainIndex < 0 || match.trainIndex >= static_cast<int>(train.size())) continue;
    const Feature* query = features[static_cast<size_t>(match.queryIndex)];
    const Feature* trained = train[static_cast<size_t>(match.trainIndex)];
    if (query == nullptr || query->mappoint == nullptr || trained == nullptr || trained->mappoint == nullptr) continue;
    // The image side comes from the query's temporary point, the space side from the position of
    // the trained map point.
    const Eigen::Vector2f& x = query->mappoint->sourceUnitPlane;
    const Eigen::Vector3f& X = trained->mappoint->position;
    m_poseEstimator->addCorrespondence(x.x(), x.y(), X.x(), X.y(), X.z(), match.distance);
  }
  // The return value, not getInlierCount(): a run on too few
  // correspondences leaves the previous run's count in the estimator.
  const int inliers = m_poseEstimator->ransac(m_inlierThreshold, RANSAC_ITERATIONS, RANSAC_CONFIDENCE, RANSAC_ORDERED);
  Statistics::StopTimer(Statistics::INITPOSE_RANSAC);

  // The features outlive this call and may belong to the caller, so their pointers are reset
  // before the temporary points are deleted; otherwise they would dangle. Afterwards no feature in
  // the list has a map point.
  for (Feature* feature : features) {
    if (feature != nullptr) feature->mappoint = nullptr;
  }
  for (Mappoint* point : temporaries) delete point;
  return inliers;
}

bool Localizer::process(Frame* frame) {
  if (frame == nullptr || !ready()) return false;
  std::vector<Feature*> features;
  if (!extractFeatures2(features, frame)) return false;
  // Exactly the minimum number of inliers is enough.
  return solve(frame, features) >= m_minInlierCount;
}

bool Localizer::process(Frame* frame, std::vector<Feature*>& features) {
  if (frame == nullptr || !ready()) return false;
  if (solve(frame, features) < m_minInlierCount) return false;
  // The inverse pose's translation is the camera centre in map coordinates. It has to lie on the
  // -z side of the map; the negated comparison also turns down a NaN.
  const Eigen::Vector3f centre = m_poseEstimator->getPose().inverse().getTranslation();
  if (!(centre.z() <= MathUtil::float_epsilon)) return false;
  const float length = centre.norm();
  // Guards the division below against a centre at the map's origin.
  if (!(length > 0.0f)) return false;
  // The angle between the centre's direction and the z axis; min() keeps a ratio rounded above 1
  // within the domain of acos. A centre of (0, 1, -1) gives 45 degrees and passes, (0, 3, -1)
  // gives about 71.6 and fails.
  const float angle = MathUtil::rad2deg(std::acos(std::min(1.0f, std::fabs(centre.z()) / length)));
  return angle <= MAX_CENTRE_ANGLE_DEG;
}

}  // namespace orvexAR
