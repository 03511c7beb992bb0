#pragma once
// The keyframe database of the relocalisation toolkit. It owns a vocabulary,
// keeps every added entry's bag of words (and optionally its keypoints and
// descriptors) and an inverted index from each word to the entries holding
// it. Queries rank entries by bag-of-words similarity and can verify the
// best ones with a fundamental matrix; the database is stored as the last
// block of a scan map file.
//
// Database block, little-endian: int32 word count, int32 binary (1/0),
// int32 next id, int32 entry count E; E entry blocks by ascending id
// (int32 id, int32 n, n x (int32 word id, int32 count, double weight) by
// ascending word id); E keypoint blocks (int32 id, int32 n, n x 3 int32);
// when E > 0 the int32 descriptor length (the vocabulary's); E descriptor
// blocks (int32 id, int32 n, n x length bytes). Every entry has a keypoint
// and a descriptor block, empty when it was added without features.
//
// Reading checks the whole block before anything changes: counts >= 0 and
// within the bytes left, word ids below the word count and ascending, counts
// above 0, finite weights, entry ids ascending and below next id, keypoint
// and descriptor blocks with the entries' ids and order and equal n, the
// descriptor length equal to the vocabulary's (a block with E = 0 may end
// its file before the length). A refused `append` leaves the database as it
// was; a refused `load` leaves it cleared (one diagnostic line each).
//
// Threading: one lock (m_mutex) guards every member; every operation that
// reads or changes the database takes it, so the relocaliser's thread can
// add entries while the tracking thread queries. The static matchers touch
// no state and take no lock.

#include "Tracker/BoW/BoWRecords.h"
#include "Tracker/BoW/Vocabulary.h"
#include "features/detect/CornerRecords.h"

#include <cstdio>
#include <fstream>
#include <ostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace reloctoolkit {

/// (entry id, value) pairs of a query.
using QueryResults = std::vector<std::pair<int, double>>;
/// (train index, query index) pairs of a matcher.
using MatchPairs = std::vector<std::pair<int, int>>;

/// A database block parsed and checked, not yet committed: entries by
/// ascending id, each with its bag (weights set, no descriptor indices) and
/// its keypoints and descriptors (both empty for an entry without features).
struct DBBlock {
  struct Entry {
    int32_t id = 0;
    BoW bag;
    std::vector<xy> keypoints;
    DescriptorList descriptors;
  };
  int32_t nextId = 0;
  std::vector<Entry> entries;
};

class DB {
 public:
  /// No vocabulary; features flag set.
  DB();
  /// Takes ownership of vocabulary (may be null).
  explicit DB(Vocabulary* vocabulary);
  virtual ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  /// Clears, replaces the vocabulary by the file's; false (no vocabulary)
  /// when it cannot be loaded.
  bool loadVocabulary(const std::string& path);
  /// The same, falling back to the built-in vocabulary; assetFlag is passed
  /// to Vocabulary::load. True whenever a vocabulary ends up installed.
  bool loadVocabulary(const std::string& path, bool assetFlag);
  /// Clears and takes ownership of vocabulary.
  void setVocabulary(Vocabulary* vocabulary);
  /// Empties entries, features and index; next id 0; features flag set;
  /// keeps the vocabulary.
  void clear();

  /// weight = count / sum of the bag's counts.
  static void normL1(BoW& bag);

  /// Adds an entry without features (clears the features flag). id is the
  /// new entry's id, -1 on failure (no loaded vocabulary).
  bool add(int& id, const DescriptorList& descriptors);
  /// Adds an entry; while the features flag is set its keypoints and
  /// descriptors are kept. Keypoints must be parallel to the descriptors.
  bool add(int& id, const std::vector<xy>& keypoints, const DescriptorList& descriptors);

  /// Nearest train descriptor (first strictly smallest distance) of every
  /// query descriptor, as (train index, query index); train index -1 and
  /// distance 2^31 - 1 when there are no train descriptors.
  static void matchHammingDistance(MatchPairs& matches, const DescriptorList& train, const DescriptorList& query);
  static void matchNormL2(MatchPairs& matches, const DescriptorList& train, const DescriptorList& query);
  static void matchHammingDistanceWithDistance(MatchPairs& matches, std::vector<float>& distances,
                                               const DescriptorList& train, const DescriptorList& query);

  /// Ranking by the query's own words: (id, L1 score + 2), most similar
  /// first; of equal values the largest id only. False (results untouched)
  /// without a loaded vocabulary.
  bool query(QueryResults& results, const DescriptorList& descriptors, int topN);
  /// Ranking over each query word and its siblings: (id, -contributions),
  /// most contributions first.
  bool query2(QueryResults& results, const DescriptorList& descriptors, int topN);
  /// query's ranking, then verification (mode 0: nearest descriptors and a
  /// fundamental matrix; 1: the same over the shared words' descriptors;
  /// 2: shared descriptor count) while the features flag is set; results
  /// (id, verified value), largest first.
  bool query(QueryResults& results, const std::vector<xy>& keypoints, const DescriptorList& descriptors, int topN,
             int mode);
  /// query2's scores ranked as (id, score + 2), then verification.
  bool query2(QueryResults& results, const std::vector<xy>& keypoints, const DescriptorList& descriptors, int topN,
              int mode);

  /// Writes the block; false without a loaded vocabulary or on a write error.
  bool save(const std::string& path);
  bool save(std::ostream& out);
  bool save(FILE* out);
  /// Clears and reads a block (path, or from the stream's position).
  bool load(const std::string& path);
  bool load(FILE* in);
  /// Reads a block and adds its entries after those held: every id grows by
  /// the number of entries held, next id by the block's next id.
  bool append(FILE* in);
  /// Parses and checks a block against the vocabulary without changing the
  /// database (a caller may check or pad it, then `commitAppend` it).
  bool readBlock(FILE* in, DBBlock& block);
  /// Adds a checked block as append does; false (unchanged) when its shifted
  /// ids would overflow or meet entries held.
  bool commitAppend(const DBBlock& block);

  /// State, for callers and tests.
  bool hasVocabulary() const;
  int wordCount() const;
  int entryCount() const;
  int nextId() const;
  bool featuresFlag() const;
  /// Copies of one entry's records (empty when absent).
  BoW entryBag(int id) const;
  std::vector<xy> entryKeypoints(int id) const;
  DescriptorList entryDescriptors(int id) const;
  DBWord indexWord(int word) const;
  /// Accumulated processor time of the query stages (ms) and queries timed.
  float wordStageMilliseconds() const;
  float verificationMilliseconds() const;
  int queryCount() const;

 private:
  bool vocabularyReady() const { return m_vocabulary && m_vocabulary->isLoaded(); }
  void clearLocked();
  void resetIndex();
  bool addLocked(int& id, const std::vector<xy>* keypoints, const DescriptorList& descriptors);
  /// Bag of words of the query, normalised; false without a vocabulary.
  bool queryBag(BoW& bag, const DescriptorList& descriptors) const;
  void scoreOwnWords(const BoW& bag, std::map<int, double>& scores) const;
  void scoreSiblings(const BoW& bag, std::map<int, double>& scores, std::map<int, int>& contributions) const;
  void rankByScore(const std::map<int, double>& scores, int topN, QueryResults& results) const;
  void verify(QueryResults& results, const BoW& bag, const std::vector<xy>& keypoints,
              const DescriptorList& descriptors, int mode) const;
  bool verifyEntry(int id, const BoW& bag, const std::vector<xy>& keypoints, const DescriptorList& descriptors,
                   int mode, int& value) const;
  std::string serialize() const;
  bool parse(FILE* in, DBBlock& block, bool& headerMismatch) const;
  void commit(const DBBlock& block, int32_t shift);

  mutable std::mutex m_mutex;                          ///< guards every member below
  std::unique_ptr<Vocabulary> m_vocabulary;            ///< owned; null without one
  std::vector<DBWord> m_index;                         ///< one per word
  std::map<int32_t, BoW> m_entries;                    ///< bag of every entry
  std::map<int32_t, std::vector<xy>> m_keypoints;      ///< stored keypoints by entry
  std::map<int32_t, DescriptorList> m_descriptors;     ///< stored descriptors by entry
  int32_t m_nextId = 0;                                ///< id of the next added entry
  bool m_features = true;                              ///< every entry carries its features
  mutable float m_wordStageMs = 0.f;                   ///< processor time of bag and scoring
  mutable float m_verificationMs = 0.f;                ///< processor time of verification
  mutable int32_t m_queryCount = 0;                    ///< queries timed
};

}  // namespace reloctoolkit
