/*
 * Keeps a bag of words per entry and an inverted index over the vocabulary's words, and scores a
 * query by walking only the index lists of the words it touches. The private helpers rely on their
 * caller for m_mutex, which is not recursive, so none of them may call a public method that locks.
 * A query goes from bag to scores to a shortlist, and in the keypoint overloads on to
 * verification. Storage goes out through serialize and comes back through parse and then commit,
 * so the index changes only after a block has passed its checks. Bag word ids index m_index
 * directly, so its length must match the vocabulary.
 */
#include "Tracker/BoW/DB.h"

#include "Tracker/BoW/ByteIO.h"
#include "foundation/Configuration.h"
#include "foundation/util/Log.h"

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>

namespace reloctoolkit {

using orvexAR::logLine;
using Settings = orvexAR::Configuration::Object;

namespace {

// Serves as the starting distance of the nearest searches, the ceiling for entry ids and the clamp
// for summed counts.
constexpr int kFarthest = std::numeric_limits<int32_t>::max();

// std::clock counts processor time of the process, so work done meanwhile by other threads can be
// included.
float millisecondsSince(std::clock_t start) {
  return static_cast<float>(static_cast<double>(std::clock() - start) * 1000.0 / CLOCKS_PER_SEC);
}

// Exhaustive search, one distance call per query and train pair. The strict comparison keeps the
// lowest train index on a tie: distances 7, 3, 3 give index 1. Each query descriptor yields one
// pair, so matches and distances stay parallel to query.
template <class Distance>
void matchNearest(MatchPairs& matches, std::vector<float>* distances, const DescriptorList& train,
                  const DescriptorList& query, Distance distance) {
  matches.clear();
  if (distances) distances->clear();
  matches.reserve(query.size());
  for (size_t i = 0; i < query.size(); ++i) {
    int best = -1, bestDistance = kFarthest;
    for (size_t j = 0; j < train.size(); ++j) {
      const int d = distance(query[i], train[j]);
      if (d < bestDistance) {
        bestDistance = d;
        best = static_cast<int>(j);
      }
    }
    matches.emplace_back(best, static_cast<int>(i));
    if (distances) distances->push_back(static_cast<float>(bestDistance));
  }
}

}  // namespace

DB::DB() = default;
DB::DB(Vocabulary* vocabulary) : m_vocabulary(vocabulary) { resetIndex(); }
DB::~DB() = default;

// ---- vocabulary and state ---------------------------------------------------

void DB::resetIndex() {
  // Sized from the current vocabulary, so this must run again whenever m_vocabulary is replaced.
  m_index.assign(vocabularyReady() ? static_cast<size_t>(m_vocabulary->getWordSize()) : 0, DBWord());
}

// Expects m_mutex held and the intended vocabulary already in place, because the index is sized
// from it. Ids restart at 0, so ids handed out earlier may come to name other entries.
void DB::clearLocked() {
  resetIndex();
  m_entries.clear();
  m_keypoints.clear();
  m_descriptors.clear();
  m_nextId = 0;
  m_features = true;
  m_wordStageMs = m_verificationMs = 0.f;
  m_queryCount = 0;
}

void DB::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  clearLocked();
}

bool DB::loadVocabulary(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The old vocabulary goes before the new one is tried, so a failed load leaves an empty database
  // with a zero-length index. The second resetIndex below gives the index its real size.
  m_vocabulary.reset();
  clearLocked();
  auto vocabulary = std::make_unique<Vocabulary>();
  if (!vocabulary->load(path)) return false;
  m_vocabulary = std::move(vocabulary);
  resetIndex();
  return true;
}

bool DB::loadVocabulary(const std::string& path, bool assetFlag) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_vocabulary.reset();
  clearLocked();
  auto vocabulary = std::make_unique<Vocabulary>();
  // The built-in vocabulary is tried only after the file has failed; false means that both failed.
  if (!vocabulary->load(path, assetFlag) && !vocabulary->loadDefaultVocabulary()) return false;
  m_vocabulary = std::move(vocabulary);
  resetIndex();
  return true;
}

void DB::setVocabulary(Vocabulary* vocabulary) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The swap comes before the clearing so that resetIndex sees the new word count.
  m_vocabulary.reset(vocabulary);
  clearLocked();
}

bool DB::hasVocabulary() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return vocabularyReady();
}
int DB::wordCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_index.size());
}
int DB::entryCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_entries.size());
}
int DB::nextId() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nextId;
}
bool DB::featuresFlag() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_features;
}
BoW DB::entryBag(int id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_entries.find(id);
  // Returned by value while the lock is held, so the caller's copy is unaffected by later changes
  // to the database.
  return it == m_entries.end() ? BoW() : it->second;
}
std::vector<xy> DB::entryKeypoints(int id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_keypoints.find(id);
  return it == m_keypoints.end() ? std::vector<xy>() : it->second;
}
DescriptorList DB::entryDescriptors(int id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_descriptors.find(id);
  return it == m_descriptors.end() ? DescriptorList() : it->second;
}
DBWord DB::indexWord(int word) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // An id outside the index gives an empty record instead of an out-of-range access.
  return word >= 0 && static_cast<size_t>(word) < m_index.size() ? m_index[word] : DBWord();
}
float DB::wordStageMilliseconds() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_wordStageMs;
}
float DB::verificationMilliseconds() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_verificationMs;
}
int DB::queryCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queryCount;
}

// ---- adding -----------------------------------------------------------------

void DB::normL1(BoW& bag) {
  // Counts of 2, 1 and 1 give a total of 4 and weights of 0.5, 0.25 and 0.25.
  double total = 0.0;
  for (const auto& w : bag.words) total += w.second.count;
  // An empty bag has a total of 0 and leaves here, before the division.
  if (total <= 0.0) return;
  for (auto& w : bag.words) w.second.weight = w.second.count / total;
}

// Null keypoints mean an entry without features. Every check that can refuse the entry comes
// before m_nextId moves and the index is written, so a refusal leaves the database as it was and
// id at -1.
bool DB::addLocked(int& id, const std::vector<xy>* keypoints, const DescriptorList& descriptors) {
  id = -1;
  if (!vocabularyReady()) return false;
  if (keypoints && keypoints->size() != descriptors.size()) {
    logLine("keyframe database: %zu keypoints for %zu descriptors, entry not added", keypoints->size(),
            descriptors.size());
    return false;
  }
  // The largest id given out is 2^31 - 2, which keeps the increment below from overflowing.
  if (m_nextId == kFarthest) {
    logLine("keyframe database: entry ids exhausted");
    return false;
  }
  BoW bag;
  if (!m_vocabulary->generateBoW(bag, descriptors)) return false;
  normL1(bag);
  const int32_t entry = m_nextId++;
  for (const auto& [word, w] : bag.words) {
    // Each word of the bag is mirrored in the index under the new id: scoring reads weights, while
    // verification modes 1 and 2 read features.
    DBWord& index = m_index[word];
    index.count += w.count;
    index.weights[entry] = w.weight;
    index.features[entry] = w.indices;
  }
  m_entries[entry] = std::move(bag);
  // One entry without keypoints clears the flag for the whole database. Later entries then store
  // no features either, and the keypoint queries skip verification, until a clear or the commit of
  // a non-empty block sets the flag again.
  if (!keypoints) {
    m_features = false;
  } else if (m_features) {
    m_keypoints[entry] = *keypoints;
    m_descriptors[entry] = descriptors;
  }
  id = entry;
  return true;
}

bool DB::add(int& id, const DescriptorList& descriptors) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return addLocked(id, nullptr, descriptors);
}

bool DB::add(int& id, const std::vector<xy>& keypoints, const DescriptorList& descriptors) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return addLocked(id, &keypoints, descriptors);
}

// ---- matching ---------------------------------------------------------------

void DB::matchHammingDistance(MatchPairs& matches, const DescriptorList& train, const DescriptorList& query) {
  matchNearest(matches, nullptr, train, query, &Vocabulary::calculateHammingDistance);
}

void DB::matchNormL2(MatchPairs& matches, const DescriptorList& train, const DescriptorList& query) {
  matchNearest(matches, nullptr, train, query, &Vocabulary::calculateNormL2);
}

void DB::matchHammingDistanceWithDistance(MatchPairs& matches, std::vector<float>& distances,
                                          const DescriptorList& train, const DescriptorList& query) {
  matchNearest(matches, &distances, train, query, &Vocabulary::calculateHammingDistance);
}

// ---- queries ----------------------------------------------------------------

bool DB::queryBag(BoW& bag, const DescriptorList& descriptors) const {
  if (!vocabularyReady() || !m_vocabulary->generateBoW(bag, descriptors)) return false;
  // Stored bags were normalised in the same way, so query and entry weights are on one scale
  // whatever the number of descriptors.
  normL1(bag);
  return true;
}

// For weights of 0 or more, each shared word adds -2 times the smaller weight: q = 0.5 and e =
// 0.25 give 0.25 - 0.5 - 0.25 = -0.5. A word missing from either bag would add 0, which is why
// only the index lists of the query's words are visited. With both bags summing to 1, the total is
// their L1 distance minus 2.
void DB::scoreOwnWords(const BoW& bag, std::map<int, double>& scores) const {
  for (const auto& [word, w] : bag.words) {
    const double q = w.weight;
    for (const auto& [entry, e] : m_index[word].weights) scores[entry] += std::fabs(q - e) - std::fabs(q) - std::fabs(e);
  }
}

// Applies the same term to every word returned for a query word, so one entry can score several
// times per word and its sum can fall below -2. If siblings a and b each weigh 0.5 in both bags,
// the four pairings give -1 each, -4 in all. contributions counts those pairings.
void DB::scoreSiblings(const BoW& bag, std::map<int, double>& scores, std::map<int, int>& contributions) const {
  std::vector<int> near;
  for (const auto& [word, w] : bag.words) {
    const double q = w.weight;
    near.clear();
    m_vocabulary->getNearestWords(near, word, 1);
    for (int other : near) {
      for (const auto& [entry, e] : m_index[other].weights) {
        scores[entry] += std::fabs(q - e) - std::fabs(q) - std::fabs(e);
        ++contributions[entry];
      }
    }
  }
}

namespace {

/// Orders (value -> id) ascending and keeps the first topN; on equal values
/// the entry inserted last (the larger id, entries being visited in order).
template <class Map>
void takeFirst(const Map& ranked, int topN, QueryResults& results) {
  results.clear();
  for (const auto& [value, id] : ranked) {
    // Tested before the first insertion, so a topN of 0 or less gives an empty list.
    if (static_cast<int>(results.size()) >= topN) break;
    results.emplace_back(id, static_cast<double>(value));
  }
}

}  // namespace

// Adding 2 turns an own-word score back into the L1 distance: 0 for equal bags, close to 2 for
// bags that barely overlap. Smaller is therefore better, and the map's ascending order puts the
// best first. Entries that share no word with the query are absent from scores and cannot appear.
void DB::rankByScore(const std::map<int, double>& scores, int topN, QueryResults& results) const {
  std::map<double, int> ranked;
  for (const auto& [entry, score] : scores) ranked[score + 2.0] = entry;
  takeFirst(ranked, topN, results);
}

bool DB::query(QueryResults& results, const DescriptorList& descriptors, int topN) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::clock_t start = std::clock();
  BoW bag;
  if (!queryBag(bag, descriptors)) return false;
  std::map<int, double> scores;
  scoreOwnWords(bag, scores);
  rankByScore(scores, topN, results);
  m_wordStageMs += millisecondsSince(start);
  ++m_queryCount;
  return true;
}

bool DB::query2(QueryResults& results, const DescriptorList& descriptors, int topN) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::clock_t start = std::clock();
  BoW bag;
  if (!queryBag(bag, descriptors)) return false;
  std::map<int, double> scores;
  std::map<int, int> contributions;
  scoreSiblings(bag, scores, contributions);
  // The negated count makes an ascending map list the most contributions first. Counts are unique
  // keys: entries 4 and 7 with 3 contributions each leave only (7, -3).
  std::map<int, int> ranked;  // -contributions -> id
  for (const auto& [entry, n] : contributions) ranked[-n] = entry;
  takeFirst(ranked, topN, results);
  m_wordStageMs += millisecondsSince(start);
  ++m_queryCount;
  return true;
}

bool DB::query(QueryResults& results, const std::vector<xy>& keypoints, const DescriptorList& descriptors, int topN,
               int mode) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::clock_t start = std::clock();
  BoW bag;
  if (!queryBag(bag, descriptors)) return false;
  std::map<int, double> scores;
  scoreOwnWords(bag, scores);
  rankByScore(scores, topN, results);
  m_wordStageMs += millisecondsSince(start);
  ++m_queryCount;
  // Verification replaces both the order and the meaning of the values: distances with the
  // smallest first become verified counts with the largest first. While the features flag is
  // clear, the caller receives the distances. Its time is added separately, after the word stage
  // has been recorded.
  if (m_features) verify(results, bag, keypoints, descriptors, mode);
  return true;
}

bool DB::query2(QueryResults& results, const std::vector<xy>& keypoints, const DescriptorList& descriptors, int topN,
                int mode) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::clock_t start = std::clock();
  BoW bag;
  if (!queryBag(bag, descriptors)) return false;
  std::map<int, double> scores;
  std::map<int, int> contributions;
  scoreSiblings(bag, scores, contributions);
  // The ranking here uses the summed scores, whereas the overload without keypoints ranks by the
  // number of contributions.
  rankByScore(scores, topN, results);
  m_wordStageMs += millisecondsSince(start);
  ++m_queryCount;
  if (m_features) verify(results, bag, keypoints, descriptors, mode);
  return true;
}

// Examines only the shortlist, so an entry cut off by topN is never verified. Candidates that fail
// are dropped, and results may end up empty although the query succeeds. The value is the map key,
// so of two candidates with equal values the one visited later stays.
void DB::verify(QueryResults& results, const BoW& bag, const std::vector<xy>& keypoints,
                const DescriptorList& descriptors, int mode) const {
  const std::clock_t start = std::clock();
  std::map<int, int, std::greater<int>> verified;  // value -> id, largest first
  for (const auto& candidate : results) {
    int value = 0;
    if (verifyEntry(candidate.first, bag, keypoints, descriptors, mode, value)) verified[value] = candidate.first;
  }
  results.clear();
  for (const auto& [value, id] : verified) results.emplace_back(id, static_cast<double>(value));
  m_verificationMs += millisecondsSince(start);
}

// Returns true only with value set; on false, value is left as it came. Mode 2 counts through the
// index alone, while modes 0 and 1 build point pairs that must agree with one fundamental matrix.
bool DB::verifyEntry(int id, const BoW& bag, const std::vector<xy>& keypoints, const DescriptorList& descriptors,
                     int mode, int& value) const {
  std::vector<int> near;
  if (mode == 2) {
    // A stored descriptor counts once for each query word whose neighbours include its word. If
    // the query holds siblings a and b and the entry has 3 descriptors on a, they add 6. The sum
    // is kept in 64 bits and clamped on return.
    int64_t shared = 0;
    for (const auto& entry : bag.words) {
      near.clear();
      m_vocabulary->getNearestWords(near, entry.first, 1);
      for (int other : near) {
        auto it = m_index[other].features.find(id);
        if (it != m_index[other].features.end()) shared += static_cast<int64_t>(it->second.size());
      }
    }
    if (shared < Settings::BOW_VERIFY_MIN_INLIERS) return false;
    value = shared > kFarthest ? kFarthest : static_cast<int>(shared);
    return true;
  }
  // An unknown mode rejects every candidate, so the query returns an empty list.
  if (mode != 0 && mode != 1) return false;

  // Shared empty lists let the references below bind without copying the stored data or adding map
  // entries.
  static const DescriptorList kNone;
  static const std::vector<xy> kNoKeypoints;
  auto storedDescriptors = m_descriptors.find(id);
  auto storedKeypoints = m_keypoints.find(id);
  const DescriptorList& train = storedDescriptors == m_descriptors.end() ? kNone : storedDescriptors->second;
  const std::vector<xy>& trainKeypoints = storedKeypoints == m_keypoints.end() ? kNoKeypoints : storedKeypoints->second;

  MatchPairs matches;
  if (mode == 0) {
    if (m_vocabulary->isBinaryFeature()) matchHammingDistance(matches, train, descriptors);
    else matchNormL2(matches, train, descriptors);
  } else {
    const bool binary = m_vocabulary->isBinaryFeature();
    // Mode 1 compares a query descriptor only with the entry's descriptors on neighbouring words,
    // where mode 0 compares it with all of them.
    std::vector<int32_t> candidates;
    for (const auto& [word, w] : bag.words) {
      candidates.clear();
      near.clear();
      m_vocabulary->getNearestWords(near, word, 1);
      for (int other : near) {
        auto it = m_index[other].features.find(id);
        if (it != m_index[other].features.end())
          candidates.insert(candidates.end(), it->second.begin(), it->second.end());
      }
      for (int32_t q : w.indices) {
        int best = -1, bestDistance = kFarthest;
        for (int32_t c : candidates) {
          // An entry added without keypoints has positions in the index but no stored descriptors,
          // so a position may lie beyond train.
          if (c < 0 || static_cast<size_t>(c) >= train.size()) continue;
          const int d = binary ? Vocabulary::calculateHammingDistance(descriptors[q], train[c])
                               : Vocabulary::calculateNormL2(descriptors[q], train[c]);
          if (d < bestDistance) {
            bestDistance = d;
            best = c;
          }
        }
        // Pairs are (train, query) as in matchNearest, but a query descriptor without candidates
        // gives no pair here.
        if (best >= 0) matches.emplace_back(best, q);
      }
    }
  }

  // Drops the -1 train indices that matchNearest gives for an empty train list, and positions
  // without a keypoint. Both vectors grow together, since findFundamentalMat pairs points by
  // position.
  std::vector<cv::Point2f> trainPoints, queryPoints;
  for (const auto& [t, q] : matches) {
    if (t < 0 || static_cast<size_t>(t) >= trainKeypoints.size() || q < 0 ||
        static_cast<size_t>(q) >= keypoints.size())
      continue;
    trainPoints.emplace_back(static_cast<float>(trainKeypoints[t].x), static_cast<float>(trainKeypoints[t].y));
    queryPoints.emplace_back(static_cast<float>(keypoints[q].x), static_cast<float>(keypoints[q].y));
  }
  if (static_cast<int>(trainPoints.size()) < Settings::BOW_VERIFY_MIN_MATCHES) return false;
  int inliers = 0;
  // OpenCV reports unusable input by throwing. Catching it here costs only this candidate and lets
  // the query go on with the others.
  try {
    std::vector<unsigned char> mask;
    const cv::Mat F = cv::findFundamentalMat(trainPoints, queryPoints, cv::FM_RANSAC, Settings::BOW_RANSAC_THRESHOLD,
                                             Settings::BOW_RANSAC_CONFIDENCE, Settings::BOW_RANSAC_MAX_ITERATIONS,
                                             mask);
    // An empty matrix means that no model was found; otherwise mask holds one byte per point pair,
    // non-zero for an inlier.
    if (F.empty()) return false;
    for (unsigned char m : mask) inliers += m ? 1 : 0;
  } catch (const cv::Exception& e) {
    logLine("keyframe database: verification of entry %d failed: %s", id, e.what());
    return false;
  }
  if (inliers < Settings::BOW_VERIFY_MIN_INLIERS) return false;
  value = inliers;
  return true;
}

// ---- the block --------------------------------------------------------------

std::string DB::serialize() const {
  // Needs a loaded vocabulary, which the save methods check first. All three sections walk
  // m_entries, giving them the same ids in the same order, as parse demands.
  std::string out;
  appendLE32(out, static_cast<int32_t>(m_index.size()));
  appendLE32(out, m_vocabulary->isBinaryFeature() ? 1 : 0);
  appendLE32(out, m_nextId);
  appendLE32(out, static_cast<int32_t>(m_entries.size()));
  for (const auto& [id, bag] : m_entries) {
    appendLE32(out, id);
    appendLE32(out, static_cast<int32_t>(bag.words.size()));
    for (const auto& [word, w] : bag.words) {
      appendLE32(out, word);
      appendLE32(out, w.count);
      uint64_t bits;
      // Copying the bit pattern fixes the byte order and lets the weight come back exactly as it
      // was.
      std::memcpy(&bits, &w.weight, 8);
      appendLE64(out, bits);
    }
  }
  for (const auto& entry : m_entries) {
    auto it = m_keypoints.find(entry.first);
    appendLE32(out, entry.first);
    // An entry without stored features still writes its id and a 0, which keeps the sections
    // aligned.
    appendLE32(out, it == m_keypoints.end() ? 0 : static_cast<int32_t>(it->second.size()));
    if (it == m_keypoints.end()) continue;
    for (const xy& k : it->second) {
      appendLE32(out, k.x);
      appendLE32(out, k.y);
      appendLE32(out, k.polarity);
    }
  }
  if (m_entries.empty()) return out;
  const int32_t length = m_vocabulary->descriptorLength();
  appendLE32(out, length);
  for (const auto& entry : m_entries) {
    auto it = m_descriptors.find(entry.first);
    appendLE32(out, entry.first);
    appendLE32(out, it == m_descriptors.end() ? 0 : static_cast<int32_t>(it->second.size()));
    if (it == m_descriptors.end()) continue;
    for (const Descriptor& d : it->second) {
      // Records have a fixed size in the block, so a shorter descriptor is filled with zeros and a
      // longer one is cut.
      Descriptor padded = d;
      padded.resize(static_cast<size_t>(length), 0);
      out.append(reinterpret_cast<const char*>(padded.data()), padded.size());
    }
  }
  return out;
}

bool DB::save(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!vocabularyReady()) return false;
  return writeFileAtomically(path, serialize());
}

bool DB::save(std::ostream& out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!vocabularyReady() || !out) return false;
  const std::string bytes = serialize();
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool DB::save(FILE* out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!vocabularyReady() || !out) return false;
  const std::string bytes = serialize();
  return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

// Fills block alone and leaves the database untouched; after a failure block may hold the entries
// read so far. headerMismatch separates a block made for another vocabulary from a damaged one, a
// difference load acts on.
bool DB::parse(FILE* in, DBBlock& block, bool& headerMismatch) const {
  headerMismatch = false;
  block = DBBlock();
  if (!vocabularyReady() || !in) return false;
  BoundedReader r(in);
  int32_t words = 0, binary = 0, entryCount = 0;
  if (!r.int32(words) || !r.int32(binary)) {
    logLine("database block refused: truncated header");
    return false;
  }
  if (words != static_cast<int32_t>(m_index.size()) || binary != (m_vocabulary->isBinaryFeature() ? 1 : 0)) {
    headerMismatch = true;
    logLine("database block refused: %d words, binary %d, not this vocabulary's", words, binary);
    return false;
  }
  if (!r.int32(block.nextId) || block.nextId < 0) {
    logLine("database block refused: next id missing or below 0");
    return false;
  }
  // An entry takes at least 8 bytes, its id and its word count. A claimed count of 1000 thus needs
  // 8000 bytes left, which is checked before the resize. A stream that cannot be measured passes
  // this test.
  if (!r.count(entryCount, 8)) {
    logLine("database block refused: entry count below 0 or beyond the block");
    return false;
  }
  block.entries.resize(static_cast<size_t>(entryCount));
  // Starting at -1 admits id 0. Strictly ascending ids below next id are also unique and cannot
  // clash with ids given out later.
  int64_t previousId = -1;
  for (DBBlock::Entry& entry : block.entries) {
    int32_t n = 0;
    if (!r.int32(entry.id) || entry.id <= previousId || entry.id >= block.nextId) {
      logLine("database block refused: entry ids not ascending below next id");
      return false;
    }
    previousId = entry.id;
    // A word record takes 16 bytes: two 4-byte integers and an 8-byte weight.
    if (!r.count(n, 16)) {
      logLine("database block refused: word count of entry %d below 0 or beyond the block", entry.id);
      return false;
    }
    int64_t previousWord = -1;
    for (int32_t i = 0; i < n; ++i) {
      int32_t word = 0, count = 0;
      double weight = 0.0;
      if (!r.int32(word) || !r.int32(count) || !r.float64(weight)) {
        logLine("database block refused: truncated entry %d", entry.id);
        return false;
      }
      // commit indexes m_index with these ids unchecked, so the range must hold here. The
      // ascending order makes the insertion hint at the end correct. A NaN weight would reach the
      // score-keyed map in rankByScore and break its ordering.
      if (word <= previousWord || word >= words || count < 1 || !std::isfinite(weight)) {
        logLine("database block refused: entry %d holds a bad word (id %d, count %d)", entry.id, word, count);
        return false;
      }
      previousWord = word;
      Word w(word, count);
      w.weight = weight;
      entry.bag.words.emplace_hint(entry.bag.words.end(), word, std::move(w));
    }
  }
  for (DBBlock::Entry& entry : block.entries) {
    int32_t id = 0, n = 0;
    if (!r.int32(id) || id != entry.id || !r.count(n, 12)) {
      logLine("database block refused: keypoint block of entry %d missing or malformed", entry.id);
      return false;
    }
    entry.keypoints.resize(static_cast<size_t>(n));
    for (xy& k : entry.keypoints) {
      if (!r.int32(k.x) || !r.int32(k.y) || !r.int32(k.polarity)) {
        logLine("database block refused: truncated keypoints of entry %d", entry.id);
        return false;
      }
    }
  }
  int32_t length = 0;
  if (!r.int32(length)) {
    if (entryCount == 0) return true;  // an empty block may end its file
    logLine("database block refused: descriptor length missing");
    return false;
  }
  // With no entries, a length that is present is read past but not compared.
  if (entryCount == 0) return true;
  if (length != m_vocabulary->descriptorLength()) {
    logLine("database block refused: descriptor length %d, not the vocabulary's %d", length,
            m_vocabulary->descriptorLength());
    return false;
  }
  for (DBBlock::Entry& entry : block.entries) {
    int32_t id = 0, n = 0;
    // The count must equal that of the keypoints, because verifyEntry uses one position for both
    // lists.
    if (!r.int32(id) || id != entry.id || !r.count(n, static_cast<uint64_t>(length)) ||
        static_cast<size_t>(n) != entry.keypoints.size()) {
      logLine("database block refused: descriptor block of entry %d missing or malformed", entry.id);
      return false;
    }
    entry.descriptors.assign(static_cast<size_t>(n), Descriptor(static_cast<size_t>(length)));
    for (Descriptor& d : entry.descriptors) {
      if (!r.bytes(d.data(), d.size())) {
        logLine("database block refused: truncated descriptors of entry %d", entry.id);
        return false;
      }
    }
  }
  return true;
}

// Trusts that the caller has checked the block and the shifted ids, and holds m_mutex. load passes
// a shift of 0 on a cleared database; commitAppend passes the number of entries held.
void DB::commit(const DBBlock& block, int32_t shift) {
  for (const DBBlock::Entry& entry : block.entries) {
    const int32_t id = entry.id + shift;
    for (const auto& [word, w] : entry.bag.words) {
      DBWord& index = m_index[word];
      // The 64-bit sum is clamped: 2147483000 + 1000 becomes 2147483647 instead of overflowing.
      index.count = static_cast<int32_t>(std::min<int64_t>(int64_t{index.count} + w.count, kFarthest));
      index.weights[id] = w.weight;
    }
    m_entries[id] = entry.bag;
    m_keypoints[id] = entry.keypoints;
    m_descriptors[id] = entry.descriptors;
  }
  // With ids 0 to 2 held and next id 3, a block with ids 0 and 1 and next id 2 becomes entries 3
  // and 4, and next id 5.
  m_nextId += block.nextId;
  if (!block.entries.empty()) m_features = true;
}

bool DB::readBlock(FILE* in, DBBlock& block) {
  std::lock_guard<std::mutex> lock(m_mutex);
  bool mismatch = false;
  return parse(in, block, mismatch);
}

// Checks ids and words itself, since the caller may have altered the block, and other threads may
// have added entries, after readBlock released the lock.
bool DB::commitAppend(const DBBlock& block) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!vocabularyReady()) return false;
  const int64_t shift = static_cast<int64_t>(m_entries.size());
  if (int64_t{m_nextId} + block.nextId > kFarthest) {
    logLine("database block refused: entry ids would pass 2^31 - 1");
    return false;
  }
  // Held ids may have gaps, so the shift alone does not rule out a clash. With ids 0 and 5 held
  // the shift is 2, and a block entry 0 would become 2, which is not above 5 and is refused.
  const int64_t lastHeld = m_entries.empty() ? -1 : m_entries.rbegin()->first;
  for (const DBBlock::Entry& entry : block.entries) {
    if (entry.id < 0 || entry.id >= block.nextId || entry.id + shift <= lastHeld ||
        entry.id + shift > kFarthest) {
      logLine("database block refused: appended entry %d would meet an entry held", entry.id);
      return false;
    }
    for (const auto& w : entry.bag.words) {
      if (w.first < 0 || static_cast<size_t>(w.first) >= m_index.size()) return false;
    }
  }
  // Everything that can refuse the block lies above, so an append is either complete or has no
  // effect.
  commit(block, static_cast<int32_t>(shift));
  return true;
}

bool DB::load(FILE* in) {
  {
    // One lock spans parsing, clearing and committing, so no other thread sees the database half
    // replaced.
    std::lock_guard<std::mutex> lock(m_mutex);
    DBBlock block;
    bool mismatch = false;
    if (!parse(in, block, mismatch)) {
      // A block written for another vocabulary leaves the current entries in place; any other
      // refusal empties the database.
      if (!mismatch) clearLocked();
      return false;
    }
    clearLocked();
    commit(block, 0);
  }
  return true;
}

bool DB::load(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened returns before anything is cleared. The lock is taken inside the
  // overload called next.
  if (!f) return false;
  const bool ok = load(f);
  std::fclose(f);
  return ok;
}

bool DB::append(FILE* in) {
  // The block is read into a local first, and the lock is released before commitAppend takes it
  // again and works out the shift from the entries held by then.
  DBBlock block;
  if (!readBlock(in, block)) return false;
  return commitAppend(block);
}

}  // namespace reloctoolkit
