// The keyframe database: scoring, ranking, matching and verification.

#include "Tracker/BoW/DB.h"
#include "tests/bow/BoWFixtures.h"

#include <gtest/gtest.h>
#include <opencv2/features2d.hpp>

#include <cmath>
#include <cstring>

namespace reloctoolkit {
namespace {

using test::randomDescriptors;

// The path does not exist, so the true argument makes the load fall back on the built-in tree.
// Capturing stdout keeps what the load prints out of the test log.
std::unique_ptr<DB> defaultDatabase() {
  auto db = std::make_unique<DB>();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(db->loadVocabulary("/nonexistent/vocabulary.voc", true));
  testing::internal::GetCapturedStdout();
  return db;
}

// Lays n distinct points out in rows of 50, 7 px apart, starting at (10, 10). For example, i = 53
// gives x = 10 + 7 * 3 = 31 and y = 10 + 7 * 1 = 17.
std::vector<xy> gridKeypoints(size_t n) {
  std::vector<xy> out;
  for (size_t i = 0; i < n; ++i) out.push_back({int32_t(10 + 7 * (i % 50)), int32_t(10 + 7 * (i / 50)), 0});
  return out;
}

/// Bag of words as the database weighs it.
BoW weighted(const Vocabulary& v, const DescriptorList& d) {
  BoW bag;
  v.generateBoW(bag, d);
  DB::normL1(bag);
  return bag;
}

TEST(DBVocabulary, LoadingAndFallback) {
  DB db;
  EXPECT_FALSE(db.hasVocabulary());
  EXPECT_FALSE(db.loadVocabulary("/nonexistent/vocabulary.voc"));
  EXPECT_FALSE(db.hasVocabulary());
  int id = 5;
  EXPECT_FALSE(db.add(id, {}));
  // A refused add overwrites the caller's id with -1, so the old 5 must not survive.
  EXPECT_EQ(id, -1);
  QueryResults results{{1, 2.0}};
  EXPECT_FALSE(db.query(results, {}, 3));
  EXPECT_FALSE(db.query2(results, {}, {}, 3, 0));
  // Unlike add with its id, a refused query leaves the output argument as it was.
  EXPECT_EQ(results, (QueryResults{{1, 2.0}}));
  EXPECT_FALSE(db.save(test::temporaryPath("none.db")));

  auto fallback = defaultDatabase();
  EXPECT_TRUE(fallback->hasVocabulary());
  // Eight children per node over five levels give 8^5 = 32768 leaves, one word each.
  EXPECT_EQ(fallback->wordCount(), 32768);
}

// The database adds up scores from the words it has in common with the query. This test rebuilds
// both bags, spreads them over all 32768 words and takes the plain L1 distance, which must agree.
TEST(DBScoring, QueryValueIsTheDenseL1DistanceOfTheBags) {
  auto db = defaultDatabase();
  Vocabulary v;
  ASSERT_TRUE(v.loadDefaultVocabulary());
  std::mt19937 rng(21);
  std::vector<DescriptorList> entries;
  const DescriptorList shared = randomDescriptors(rng, 150);
  for (int e = 0; e < 6; ++e) {
    DescriptorList d = randomDescriptors(rng, 100 + 20 * e);
    // Entry e gets the first 25 * e shared descriptors, from none for entry 0 to 125 for entry 5,
    // so the expected winner is known in advance.
    d.insert(d.end(), shared.begin(), shared.begin() + 25 * e);
    entries.push_back(d);
    int id = -1;
    ASSERT_TRUE(db->add(id, d));
    EXPECT_EQ(id, e);
  }
  DescriptorList query = randomDescriptors(rng, 80);
  query.insert(query.end(), shared.begin(), shared.end());
  QueryResults results;
  ASSERT_TRUE(db->query(results, query, 10));
  ASSERT_FALSE(results.empty());
  const BoW q = weighted(v, query);
  for (size_t r = 0; r < results.size(); ++r) {
    const BoW e = weighted(v, entries[results[r].first]);
    std::vector<double> dense(32768, 0.0), other(32768, 0.0);
    for (const auto& [w, word] : q.words) dense[w] = word.weight;
    for (const auto& [w, word] : e.words) other[w] = word.weight;
    // Each bag's weights sum to 1, so the distance runs from 0 for equal bags to 2 for bags with
    // no common word. Smaller is better, hence the ascending order checked below.
    double l1 = 0;
    for (size_t w = 0; w < dense.size(); ++w) l1 += std::fabs(dense[w] - other[w]);
    EXPECT_NEAR(results[r].second, l1, 1e-9) << "entry " << results[r].first;
    if (r > 0) {
      EXPECT_LE(results[r - 1].second, results[r].second);
    }
  }
  EXPECT_EQ(results.front().first, 5);  // shares most descriptors
  ASSERT_TRUE(db->query(results, entries[2], 1));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, 2);
  EXPECT_NEAR(results[0].second, 0.0, 1e-12);
  // A limit of 0 is a valid request: the call succeeds and empties the results of the previous
  // query.
  ASSERT_TRUE(db->query(results, entries[2], 0));
  EXPECT_TRUE(results.empty());
}

// query2 also counts an entry's words that are siblings of a query word, meaning leaves under the
// same parent. The loop below does the same by hand for both forms of the call: with keypoints the
// value is a score, without them a negated count.
TEST(DBScoring, Query2AgreesWithABruteForceSiblingLoop) {
  auto db = defaultDatabase();
  Vocabulary v;
  ASSERT_TRUE(v.loadDefaultVocabulary());
  std::mt19937 rng(22);
  std::vector<BoW> bags;
  const DescriptorList base = randomDescriptors(rng, 200);
  for (int e = 0; e < 8; ++e) {
    DescriptorList d;
    // The share of flipped bits grows with e: entry 0 is an exact copy of base and entry 7 has a
    // rate of 0.14, which spreads the scores and counts.
    for (const auto& b : base) d.push_back(test::flipBits(b, 0.02 * e, rng));
    int id;
    ASSERT_TRUE(db->add(id, d));  // without features: the keypoint form skips verification
    bags.push_back(weighted(v, d));
  }
  DescriptorList query;
  for (const auto& b : base) query.push_back(test::flipBits(b, 0.03, rng));
  const BoW q = weighted(v, query);
  std::map<int, double> scores;
  std::map<int, int> contributions;
  for (const auto& [w, word] : q.words) {
    std::vector<int> near;
    // One level up and back down: the word itself and its siblings.
    v.getNearestWords(near, w, 1);
    for (int other : near)
      for (int e = 0; e < 8; ++e) {
        auto it = bags[e].words.find(other);
        if (it == bags[e].words.end()) continue;
        const double a = word.weight, b = it->second.weight;
        // Equals -2 * min(a, b): weights 0.02 and 0.01 give 0.01 - 0.03 = -0.02. Summed over equal
        // words and raised by 2, this is the L1 distance of two normalised bags. With siblings,
        // one entry word can count against several query words, so the sum is no longer a true
        // distance.
        scores[e] += std::fabs(a - b) - a - b;
        ++contributions[e];
      }
  }
  std::map<double, int> byScore;
  // Keyed by score, so entries with equal scores share one slot. Ids come in ascending order and
  // overwrite, which leaves the larger id, the rule that EqualScoresKeepTheLargerId checks for
  // query.
  for (const auto& [e, s] : scores) byScore[s + 2] = e;
  std::map<int, int> byCount;
  // The count is negated so that the map's ascending order puts the most contributions first.
  // Equal counts again leave the larger id.
  for (const auto& [e, n] : contributions) byCount[-n] = e;

  QueryResults results;
  ASSERT_TRUE(db->query2(results, gridKeypoints(query.size()), query, 8, 0));
  ASSERT_EQ(results.size(), byScore.size());
  size_t r = 0;
  for (const auto& [value, e] : byScore) {
    EXPECT_EQ(results[r].first, e);
    EXPECT_NEAR(results[r].second, value, 1e-9);
    ++r;
  }
  // Without keypoints the ranking goes by number of contributions, and the value returned is the
  // negated count, not a score.
  ASSERT_TRUE(db->query2(results, query, 8));
  ASSERT_EQ(results.size(), byCount.size());
  r = 0;
  for (const auto& [value, e] : byCount) {
    EXPECT_EQ(results[r].first, e);
    EXPECT_EQ(results[r].second, value);
    ++r;
  }
  EXPECT_EQ(results.front().first, 0);
}

// Entries 0 and 2 hold the same descriptors and so score the same. Only the later one may appear,
// even though three results were asked for and entry 0 fits as well.
TEST(DBScoring, EqualScoresKeepTheLargerId) {
  auto db = defaultDatabase();
  std::mt19937 rng(23);
  const DescriptorList d = randomDescriptors(rng, 60);
  int id;
  ASSERT_TRUE(db->add(id, d));
  ASSERT_TRUE(db->add(id, randomDescriptors(rng, 60)));
  ASSERT_TRUE(db->add(id, d));
  QueryResults results;
  ASSERT_TRUE(db->query(results, d, 3));
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results[0].first, 2);
  for (const auto& r : results) EXPECT_NE(r.first, 0);
}

TEST(DBMatching, NearestNeighboursEqualOpenCVBruteForce) {
  std::mt19937 rng(24);
  DescriptorList train = randomDescriptors(rng, 120), query = randomDescriptors(rng, 90);
  train[50] = train[7];  // a tie: the lower index wins
  query[3] = train[7];
  // OpenCV wants one row of 32 bytes per descriptor, so the separate vectors are copied into one
  // matrix.
  auto toMat = [](const DescriptorList& d) {
    cv::Mat m(static_cast<int>(d.size()), 32, CV_8U);
    for (size_t i = 0; i < d.size(); ++i) std::memcpy(m.ptr(static_cast<int>(i)), d[i].data(), 32);
    return m;
  };
  std::vector<cv::DMatch> expected;
  cv::BFMatcher(cv::NORM_HAMMING).match(toMat(query), toMat(train), expected);
  MatchPairs pairs, plain;
  std::vector<float> distances;
  DB::matchHammingDistanceWithDistance(pairs, distances, train, query);
  DB::matchHammingDistance(plain, train, query);
  ASSERT_EQ(pairs.size(), expected.size());
  EXPECT_EQ(plain, pairs);
  for (size_t i = 0; i < expected.size(); ++i) {
    // A pair holds the train index first and the query index second, and pairs come in query
    // order.
    EXPECT_EQ(pairs[i], std::make_pair(expected[i].trainIdx, static_cast<int>(i)));
    EXPECT_EQ(distances[i], expected[i].distance);
  }
  EXPECT_EQ(pairs[3].first, 7);

  // With nothing to match against, each query descriptor still gets a pair, with train index -1
  // and distance 2^31, the float that INT32_MAX rounds to. Callers must check for -1 before using
  // the index.
  DB::matchHammingDistanceWithDistance(pairs, distances, {}, query);
  ASSERT_EQ(pairs.size(), query.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i], std::make_pair(-1, static_cast<int>(i)));
    EXPECT_EQ(distances[i], 2147483648.0f);
  }
  // The squared distances from (2, 3) are 13, 5, 1 and 1. Indices 2 and 3 tie, and the lower one
  // wins.
  DB::matchNormL2(plain, {Descriptor{0, 0}, Descriptor{4, 4}, Descriptor{2, 2}, Descriptor{2, 4}}, {Descriptor{2, 3}});
  EXPECT_EQ(plain, (MatchPairs{{2, 0}}));
}

/// Two cameras of a stereo pair (focal length 500 px, baseline 1) looking
/// at points at depths 5 to 50, whose disparities 500 / depth are whole
/// pixels, so the integer keypoints carry no rounding error. The first
/// view's keypoints go into the database, the second's make the query;
/// matching descriptors are copies. An outlier is moved 40 px off its
/// epipolar line.
struct TwoViews {
  std::vector<xy> trainKeypoints, queryKeypoints;
  DescriptorList descriptors;
};

TwoViews twoViews(int n, int outliers, std::mt19937& rng) {
  // Columns start at 120 so that the largest disparity, 100, still leaves x at 20 or more in the
  // second view.
  std::uniform_int_distribution<int> column(120, 620), row(20, 460), depthIndex(0, 4);
  const int disparities[5] = {100, 50, 25, 20, 10};  // depths 5, 10, 20, 25, 50
  TwoViews views;
  views.descriptors = randomDescriptors(rng, static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int x = column(rng), y = row(rng), d = disparities[depthIndex(rng)];
    views.trainKeypoints.push_back({x, y, 0});
    // The outliers are the first points of the list. Only their row moves, because matching points
    // of this pair lie on the same row.
    views.queryKeypoints.push_back({x - d, y + (i < outliers ? 40 : 0), 0});
  }
  return views;
}

// Verification needs 13 inliers, not 13 points: 13 points with one outlier leave 12 and fail,
// while 40 with 5 leave 35 and pass. Modes 0, 1 and 2 share that limit; mode 7 yields no result
// even for 30 perfect points.
TEST(DBVerification, ThirteenInliersVerify) {
  struct Case {
    int points, outliers, mode;
    bool verified;
  };
  const Case cases[] = {
      {12, 0, 0, false}, {13, 0, 0, true}, {13, 1, 0, false}, {40, 5, 0, true},
      {12, 0, 1, false}, {13, 0, 1, true}, {12, 0, 2, false}, {13, 0, 2, true}, {30, 0, 7, false},
  };
  for (const Case& c : cases) {
    // The seed depends on the points and outliers but not on the mode, so the 13-point cases
    // without outliers run on the same scene in modes 0, 1 and 2.
    std::mt19937 rng(static_cast<uint32_t>(100 + c.points + c.outliers));
    const TwoViews views = twoViews(c.points, c.outliers, rng);
    auto db = defaultDatabase();
    int id;
    // Takes id 0, so the right answer is id 1 and cannot be confused with a default of zero.
    ASSERT_TRUE(db->add(id, gridKeypoints(30), randomDescriptors(rng, 30)));  // an unrelated entry
    ASSERT_TRUE(db->add(id, views.trainKeypoints, views.descriptors));
    ASSERT_EQ(id, 1);
    QueryResults results;
    ASSERT_TRUE(db->query2(results, views.queryKeypoints, views.descriptors, 3, c.mode));
    const std::string label = std::to_string(c.points) + " points, " + std::to_string(c.outliers) +
                              " outliers, mode " + std::to_string(c.mode);
    if (c.verified) {
      ASSERT_EQ(results.size(), 1u) << label;
      EXPECT_EQ(results[0].first, 1) << label;
      // After verification the value is the inlier count, so here larger is better, unlike the
      // distances above.
      EXPECT_EQ(results[0].second, c.points - c.outliers) << label;
    } else {
      EXPECT_TRUE(results.empty()) << label;
    }
    ASSERT_TRUE(db->query(results, views.queryKeypoints, views.descriptors, 3, c.mode));
    EXPECT_EQ(results.size(), c.verified ? 1u : 0u) << label;
  }
}

TEST(DBVerification, MismatchedKeypointsAreRefusedOrIgnored) {
  auto db = defaultDatabase();
  std::mt19937 rng(25);
  const TwoViews views = twoViews(30, 0, rng);
  int id = 3;
  // add insists on one keypoint per descriptor: 5 for 30 is refused. query2 below accepts a short
  // list and verifies with what it has.
  EXPECT_FALSE(db->add(id, gridKeypoints(5), views.descriptors));
  EXPECT_EQ(id, -1);
  ASSERT_TRUE(db->add(id, views.trainKeypoints, views.descriptors));
  QueryResults results;
  std::vector<xy> few(views.queryKeypoints.begin(), views.queryKeypoints.begin() + 10);
  ASSERT_TRUE(db->query2(results, few, views.descriptors, 3, 0));
  EXPECT_TRUE(results.empty());  // only 10 pairs have a query keypoint
}

TEST(DBEntries, AddFillsTheIndexAndClearResets) {
  auto db = defaultDatabase();
  std::mt19937 rng(26);
  const Descriptor d = test::randomDescriptor(rng);
  int id;
  // d appears at positions 0 and 2, so its word has a count of at least 2 and keeps both indices.
  ASSERT_TRUE(db->add(id, gridKeypoints(3), {d, test::randomDescriptor(rng), d}));
  const BoW bag = db->entryBag(0);
  int total = 0;
  double weights = 0;
  for (const auto& [wid, entry] : bag.words) {
    total += entry.count;
    weights += entry.weight;
    // The index holds the same data the other way round, by word and then by entry id. Count,
    // weight and feature positions must match the entry's own bag.
    const DBWord index = db->indexWord(wid);
    EXPECT_EQ(index.count, entry.count);
    EXPECT_EQ(index.weights.at(0), entry.weight);
    EXPECT_EQ(index.features.at(0), entry.indices);
  }
  EXPECT_EQ(total, 3);
  EXPECT_DOUBLE_EQ(weights, 1.0);
  EXPECT_TRUE(db->featuresFlag());
  EXPECT_EQ(db->entryDescriptors(0).size(), 3u);
  // One entry without keypoints turns the flag off for the whole database, and adding an entry
  // with keypoints afterwards does not turn it back on.
  ASSERT_TRUE(db->add(id, {d}));
  EXPECT_FALSE(db->featuresFlag());
  ASSERT_TRUE(db->add(id, gridKeypoints(1), {d}));
  EXPECT_TRUE(db->entryKeypoints(2).empty());  // kept only while every entry has features
  // Clearing drops the entries, restarts the ids at 0 and sets the feature flag again, but keeps
  // the vocabulary, so the database can be filled again without loading.
  db->clear();
  EXPECT_EQ(db->entryCount(), 0);
  EXPECT_EQ(db->nextId(), 0);
  EXPECT_TRUE(db->featuresFlag());
  EXPECT_EQ(db->wordCount(), 32768);
  EXPECT_EQ(db->indexWord(bag.words.begin()->first).count, 0);
  // An empty bag has a weight sum of 0, so normalising must cope with having nothing to divide by.
  BoW empty;
  DB::normL1(empty);
  EXPECT_TRUE(empty.words.empty());
}

}  // namespace
}  // namespace reloctoolkit
