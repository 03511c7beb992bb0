/*
 * Turns a frame's features into a short ranked list of targets likely to be in view. The
 * extraction settings rotate between calls, so an unchanged view is looked at with several levels,
 * borders or regions. The features then go to the index, and vote counts the matches per target.
 * isIndexable separates the index's two stages: before build it takes features and refuses votes,
 * afterwards the reverse.
 */
#include "imagetarget/Recognizer.h"

#include <algorithm>
#include <numeric>

#include "features/match/Indexer.h"
#include "features/match/IndexerFactory.h"
#include "features/records/Feature.h"
#include "features/records/MatchPair.h"
#include "foundation/Configuration.h"
#include "foundation/frame/Frame.h"
#include "imagetarget/TargetFeatureExtractor.h"
#include "runtime/Statistics.h"

namespace orvexAR {

namespace {

using Image = Configuration::Image;

/// (level below the standard level, border cells) of each phase.
struct Phase {
  int levelsBelowStandard;
  int border;
};
constexpr Phase kPhases[] = {{0, 1}, {0, 2}, {1, 2}, {1, 3}};
constexpr Phase kMaskedPhases[] = {{0, 1}, {1, 1}, {1, 2}};
constexpr int kPhaseCount = static_cast<int>(sizeof(kPhases) / sizeof(kPhases[0]));
constexpr int kMaskedPhaseCount = static_cast<int>(sizeof(kMaskedPhases) / sizeof(kMaskedPhases[0]));

/// The roi extraction's region: 0.3 smaller each call, back to 0.8 below 0.5.
constexpr float kRoiStep = 0.3f;
constexpr float kRoiFloor = 0.5f;
constexpr float kRoiRestart = 0.8f;

}  // namespace

Recognizer::Recognizer() = default;
Recognizer::~Recognizer() = default;

bool Recognizer::initialize() {
  m_extractor.reset(new TargetFeatureExtractor());
  m_indexer.reset(IndexerFactory::createN(INDEXER_TYPE_DOUBLE));
  return true;
}

void Recognizer::clear() {
  // A built index takes no more features, so it is exchanged for a new one; features waiting in an
  // unbuilt index survive this call.
  if (m_indexer && m_indexer->isIndexable()) m_indexer.reset(IndexerFactory::createN(INDEXER_TYPE_DOUBLE));
}

bool Recognizer::addFeatures(const std::vector<Feature*>& features) {
  if (!m_indexer || m_indexer->isIndexable()) return false;
  m_indexer->addFeatures(features);
  return true;
}

bool Recognizer::build() {
  if (!m_indexer || m_indexer->isIndexable()) return false;
  m_indexer->build();
  return true;
}

int Recognizer::getTargetCount() const { return m_indexer ? m_indexer->getTargetCount() : 0; }

bool Recognizer::extractFeatures2(std::vector<Feature*>& features, Frame* frame) {
  const Phase& phase = kPhases[m_recognitionPhase % kPhaseCount];
  const int standard = frame != nullptr ? frame->getStandardLayerCount() : -1;
  // With a standard layer of 3, phase 2 gives level 2 and border 2. Without a frame, standard is
  // -1 and the level is negative.
  m_level = standard - phase.levelsBelowStandard;
  m_border = phase.border;
  m_recognitionPhase = (m_recognitionPhase % kPhaseCount + 1) % kPhaseCount;
  if (!m_extractor) return false;
  return m_extractor->extractWithBorder(features, frame, m_level, m_border, true);
}

bool Recognizer::extractFeatures3(std::vector<Feature*>& features, Frame* frame,
                                  std::vector<Mappoint*>& trackedPoints) {
  // The phase counter is shared with the four-phase extraction, so it is reduced before use: a 3
  // left by that cycle reads as phase 0 here.
  const Phase& phase = kMaskedPhases[m_recognitionPhase % kMaskedPhaseCount];
  const int standard = frame != nullptr ? frame->getStandardLayerCount() : -1;
  m_level = standard - phase.levelsBelowStandard;
  m_border = phase.border;
  m_recognitionPhase = (m_recognitionPhase % kMaskedPhaseCount + 1) % kMaskedPhaseCount;
  if (!m_extractor) return false;
  return m_extractor->extractWithBorderAndMask(features, frame, m_level, m_border, trackedPoints, true);
}

bool Recognizer::extractFeatures2(std::vector<Feature*>& features, Frame* frame,
                                  std::vector<Mappoint*>& trackedPoints) {
  if (!m_extractor) return false;
  return m_extractor->extractBesideTrackedPoints(features, frame, trackedPoints, true);
}

bool Recognizer::extractFeatures(std::vector<Feature*>& features, Frame* frame) {
  m_recognitionRoi -= kRoiStep;
  // From 0.8 the step gives 0.5, which is not below the floor and is used; the next step gives 0.2
  // and restarts at 0.8.
  if (m_recognitionRoi < kRoiFloor) m_recognitionRoi = kRoiRestart;
  if (!m_extractor) return false;
  return m_extractor->extractInRoi(features, frame, m_recognitionRoi, Image::image_min_extraction_keypoint_count,
                                   false);
}

bool Recognizer::vote(std::vector<Feature*>& features, std::vector<int>& candidates, int minVotes) {
  if (!m_indexer || !m_indexer->isIndexable()) return false;
  const int targets = m_indexer->getTargetCount();
  // Ranking cannot narrow so short a list: two targets give candidates 0 and 1 without matching.
  // This exit also guarantees that order has at least m_maxCandidates entries for the last loop.
  if (targets < m_maxCandidates) {
    for (int t = 0; t < targets; ++t) candidates.push_back(t);
    return true;
  }

  std::vector<MatchPair> matches(features.size());
  Indexer::Job job{m_indexer.get(), &matches, &features};
  Statistics::StartTimer(Statistics::RECOGNITION_MATCHING_SSD);
  Indexer::match(&job);
  Statistics::StopTimer(Statistics::RECOGNITION_MATCHING_SSD);

  // A pair names a target by its train index; -1 (no candidate) and anything
  // outside the index give no vote.
  std::vector<int> votes(static_cast<size_t>(targets), 0);
  for (const MatchPair& pair : matches) {
    if (pair.trainIndex >= 0 && pair.trainIndex < targets) ++votes[static_cast<size_t>(pair.trainIndex)];
  }
  std::vector<int> order(static_cast<size_t>(targets));
  std::iota(order.begin(), order.end(), 0);
  // The stable sort keeps the lower target index first when votes are equal, so the ranking does
  // not depend on the sort's internals.
  std::stable_sort(order.begin(), order.end(),
                   [&votes](int a, int b) { return votes[static_cast<size_t>(a)] > votes[static_cast<size_t>(b)]; });
  for (int i = 0; i < m_maxCandidates; ++i) {
    const int target = order[static_cast<size_t>(i)];
    // The comparison is strict: with a threshold of 10, ten votes fail and eleven pass.
    if (votes[static_cast<size_t>(target)] > minVotes) candidates.push_back(target);
  }
  // Candidates are appended and the whole list is tested, so an entry left in it by the caller
  // would count as a success.
  return !candidates.empty();
}

bool Recognizer::process(std::vector<Feature*>& features, std::vector<int>& candidates) {
  return vote(features, candidates, Image::image_min_recognition_feature_count);
}

bool Recognizer::process(Frame* frame, std::vector<int>& candidates) {
  std::vector<Feature*> features;
  if (!extractFeatures2(features, frame)) return false;
  return vote(features, candidates, m_minVotes);
}

}  // namespace orvexAR
