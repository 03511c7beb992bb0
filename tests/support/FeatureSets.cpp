/*
 * Supplies feature sets for matcher tests, either random clusters or descriptors from a photo,
 * together with an exhaustive search that gives the true nearest distances. recallAt1 then scores
 * a matcher against those distances, with results and truth both in query order. Each set holds
 * its own copy of the descriptor bytes.
 */
#include "tests/support/FeatureSets.h"

#include "features/descriptor/DescriptorExtractor.h"
#include "features/detect/Agast.h"
#include "features/records/Keypoint.h"
#include "foundation/image/GrayImage.h"
#include "foundation/image/ImageKernels.h"
#include "tests/support/TestData.h"

#include <algorithm>
#include <climits>
#include <opencv2/imgproc.hpp>

namespace orvexAR::test {

Feature* FeatureSet::add(const Descriptor& descriptor, uint8_t polarity) {
  m_descriptors.push_back(descriptor);
  m_features.emplace_back();
  Feature* f = &m_features.back();
  f->polarity = polarity;
  // The feature and the list keep pointers into the two containers, so both must leave existing
  // elements in place as they grow.
  f->descriptor = m_descriptors.back().data();
  m_list.push_back(f);
  return f;
}

void FeatureSet::addAll(const FeatureSet& other) {
  for (const Feature* f : other.list()) {
    Descriptor d;
    std::copy(f->descriptor, f->descriptor + d.size(), d.begin());
    add(d, f->polarity);
  }
}

// One generator feeds everything in a fixed order, so a seed repeats the same sets. Reordering the
// draws, or changing any count, changes the data that follows.
void clusteredSets(uint32_t seed, int clusters, int trainPerCluster, int queriesPerCluster, float noise,
                   FeatureSet& train, FeatureSet& query) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> centreByte(0, 200);
  std::normal_distribution<float> offset(0.0f, noise);
  auto sample = [&](const FeatureSet::Descriptor& centre) {
    FeatureSet::Descriptor d;
    for (size_t j = 0; j < d.size(); ++j) {
      const float v = std::clamp(float(centre[j]) + offset(engine), 0.0f, 255.0f);
      // Adding 0.5 rounds to nearest; the clamp before it keeps the result within a byte, as 255.5
      // truncates to 255.
      d[j] = uint8_t(int(v + 0.5f));
    }
    return d;
  };
  for (int c = 0; c < clusters; ++c) {
    FeatureSet::Descriptor centre;
    for (uint8_t& b : centre) b = uint8_t(centreByte(engine));
    // Neighbouring clusters alternate between polarity 0 and 1, so both are present from two
    // clusters up.
    const uint8_t polarity = uint8_t(c % 2);
    for (int i = 0; i < trainPerCluster; ++i) train.add(sample(centre), polarity);
    for (int i = 0; i < queriesPerCluster; ++i) query.add(sample(centre), polarity);
  }
}

FeatureSet photoFeatures(const std::string& name, int maxCount, double scale) {
  FeatureSet set;
  cv::Mat img = loadTestImage(name);
  if (img.empty()) return set;
  if (scale != 1.0) cv::resize(img, img, cv::Size(), scale, scale, cv::INTER_AREA);
  // Packs the rows, because GrayImage below is given no stride.
  img = img.clone();
  int count = 0;
  CornerArray<xys> corners(afd(img.data, img.cols, img.rows, int(img.step), 15, true, OAST_9_16, count));
  std::vector<xys> ranked(corners.get(), corners.get() + count);
  // Corners of equal score keep their detection order, so the cut at maxCount is repeatable.
  std::stable_sort(ranked.begin(), ranked.end(), [](const xys& a, const xys& b) { return a.score > b.score; });
  std::vector<Keypoint> keypoints;
  for (const xys& c : ranked) {
    if (int(keypoints.size()) >= maxCount) break;
    keypoints.emplace_back(c.x, c.y, c.polarity, c.score);
  }
  // Pointers are taken only once keypoints has stopped growing, since a reallocation would leave
  // them dangling.
  std::vector<Keypoint*> pointers;
  for (Keypoint& k : keypoints) pointers.push_back(&k);
  const GrayImage image(img.cols, img.rows, img.data, false);
  DescriptorExtractor extractor;
  std::vector<Feature*> features;
  extractor.extractWithoutBlur(features, &image, pointers, false);
  for (const Feature* f : features) {
    if (f->descriptor == nullptr) continue;
    FeatureSet::Descriptor d;
    std::copy(f->descriptor, f->descriptor + d.size(), d.begin());
    Feature* copy = set.add(d, f->polarity);
    // add sets only polarity and descriptor, so the rest is copied here. Positions are in pixels
    // of the resized image.
    copy->x = f->x;
    copy->y = f->y;
    copy->level = f->level;
    copy->orientation = f->orientation;
  }
  return set;
}

std::vector<int32_t> nearestDistances(const FeatureSet& train, const FeatureSet& query, bool samePolarity) {
  std::vector<int32_t> out;
  out.reserve(query.size());
  for (const Feature* q : query.list()) {
    int32_t best = INT_MAX;
    const uint8_t forest = q->polarity == 0 ? 0 : 1;  // polarity 0 searches forest 0, any other forest 1
    for (const Feature* t : train.list()) {
      if (samePolarity && t->polarity != forest) continue;
      best = std::min(best, neon_compare_desc(36, q->descriptor, t->descriptor));
    }
    // -1 marks a query with no candidate, for instance when no training feature has its polarity.
    out.push_back(best == INT_MAX ? -1 : best);
  }
  return out;
}

// Compares distances rather than indices, so any equally near neighbour counts as found. Truth
// {10, -1, 30} with matched distances 10, 5, 31 asks two queries, finds one and gives 0.5. A
// missing match counts as a miss.
double recallAt1(const std::vector<MatchPair>& matches, const std::vector<int32_t>& truth) {
  int asked = 0;
  int found = 0;
  for (size_t i = 0; i < truth.size(); ++i) {
    if (truth[i] < 0) continue;
    ++asked;
    if (i < matches.size() && matches[i].trainIndex >= 0 && int32_t(matches[i].distance) == truth[i]) ++found;
  }
  return asked ? double(found) / double(asked) : 0.0;
}

}  // namespace orvexAR::test
