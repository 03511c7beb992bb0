/*
 * Checks how matchers are chosen by name or number, and how the linear matcher finds the nearest
 * train descriptor for each query. Tests build train and query sets, pass the train list to
 * setFeatures and then call match, which writes one pair per query in query order. Distances are
 * sums of squared byte differences over 36-byte descriptors. The last tests reach the same search
 * through the static entry that takes a job record, first directly and then on a pool worker.
 */
#include "features/match/LinearMatcher.h"
#include "features/match/MatcherFactory.h"
#include "features/records/Feature.h"
#include "features/records/MatchPair.h"
#include "runtime/thread/MultiThread.h"
#include "tests/support/FeatureSets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <opencv2/features2d.hpp>
#include <sstream>

namespace orvexAR {
namespace {

using test::FeatureSet;

// All 36 bytes are equal, so descriptors filled with a and b lie exactly 36 * (a - b)^2 apart,
// which lets tests state distances by hand.
FeatureSet::Descriptor filled(uint8_t value) {
  FeatureSet::Descriptor d;
  d.fill(value);
  return d;
}

TEST(MatcherFactory, TypesFromNames) {
  // Names are compared over seven bytes, terminator included: an X in the seventh place spoils the
  // match, whereas bytes after the zero do not matter. Type 3 is the answer for an unknown name,
  // null included.
  const char unterminated[7] = {'L', 'I', 'N', 'E', 'A', 'R', 'X'};
  const char followedByGarbage[9] = {'D', 'O', 'U', 'B', 'L', 'E', '\0', 'Z', 'Z'};
  const struct {
    const char* name;
    int type;
  } cases[] = {
      {"LINEAR", 0},   {"SPILL ", 1},   {"DOUBLE", 2},      {"SPILL", 3},
      {"LINEAR ", 3},  {"double", 3},   {"", 3},            {nullptr, 3},
      {unterminated, 3}, {followedByGarbage, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatcherFactory::getType(c.name), c.type) << (c.name ? c.name : "(null)");
  }
}

TEST(MatcherFactory, CreatesEachTypeWithItsSevenByteName) {
  const char* names[3] = {"LINEAR", "SPILL ", "DOUBLE"};
  for (int type = 0; type < 3; ++type) {
    std::unique_ptr<Matcher> m(MatcherFactory::createN(type));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::memcmp(m->getName(), names[type], 7), 0);  // six characters and the zero
    EXPECT_EQ(MatcherFactory::getType(m->getName()), type);
    EXPECT_EQ(m->getStatus(), 0);
    EXPECT_EQ(m->getAveSearchCount(), 0.0f);
    EXPECT_EQ(m->getAveCompareCount(), 0.0f);
  }
  // Type 3, the result of getType for an unknown name, creates nothing, so callers that chain the
  // two calls must check for null.
  EXPECT_EQ(MatcherFactory::createN(3), nullptr);
  EXPECT_EQ(MatcherFactory::createN(-1), nullptr);
}

TEST(LinearMatcher, WithoutTrainFeaturesEveryQueryGetsAnUnmatchedPair) {
  FeatureSet query;
  for (int i = 0; i < 3; ++i) query.add(filled(uint8_t(i)), 1);
  std::vector<Feature*> empty;
  LinearMatcher set;
  set.setFeatures(&empty);
  LinearMatcher unset;  // match before setFeatures behaves as with an empty list
  for (LinearMatcher* m : {&set, &unset}) {
    std::vector<MatchPair> out(7);  // cleared first
    m->match(&out, &query.list());
    ASSERT_EQ(out.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(out[size_t(i)].queryIndex, i);
      EXPECT_EQ(out[size_t(i)].trainIndex, -1);
      // As a float this constant rounds to 2147483648, so an unmatched pair carries 2^31 as its
      // distance.
      EXPECT_EQ(out[size_t(i)].distance, 2147483647.0f);
    }
  }
}

TEST(LinearMatcher, LowestTrainIndexWinsTiesAndPolarityPlaysNoPart) {
  FeatureSet train, query;
  // Index 0 is far off at 36 * 100 = 3600. Indices 1, 2 and 3 all differ from the query by 2 per
  // byte, and index 1 wins although its polarity differs from the query's and that of index 2 does
  // not.
  train.add(filled(0), 1);
  train.add(filled(12), 0);  // distance 36 x 4 from the query
  train.add(filled(8), 1);   // the same distance
  train.add(filled(8), 0);
  query.add(filled(10), 1);
  LinearMatcher m;
  ASSERT_TRUE(m.setFeatures(&train.list()));
  std::vector<MatchPair> out;
  m.match(&out, &query.list());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].trainIndex, 1);
  EXPECT_EQ(out[0].distance, 36.0f * 4.0f);
  EXPECT_EQ(m.getAveCompareCount(), 0.0f);  // the linear matcher keeps no statistics
}

TEST(LinearMatcher, InheritsTheBaseFileSlots) {
  LinearMatcher m;
  std::ostringstream stream;
  char buffer[16];
  // The odd start value shows that a refused save leaves the caller's length untouched.
  int length = -5;
  EXPECT_FALSE(m.save(stream));
  EXPECT_FALSE(m.save(buffer, length));
  EXPECT_EQ(length, -5);
  EXPECT_TRUE(stream.str().empty());
  EXPECT_FALSE(m.load(nullptr));
}

// Exhaustive search equals OpenCV's brute-force matcher on float copies.
TEST(LinearMatcher, EqualsBruteForceOnPhotoDescriptors) {
  FeatureSet train = test::photoFeatures("graf1.png", 600);
  FeatureSet query = test::photoFeatures("graf3.png", 300);
  ASSERT_GT(train.size(), 300u);
  ASSERT_GT(query.size(), 100u);
  // Duplicates make ties: the lowest index must win on both sides.
  train.add(FeatureSet::Descriptor(), 1);
  // The last train entry now repeats entry 5, and the added query equals both, so it has two
  // candidates at distance 0.
  std::memcpy(train.list().back()->descriptor, train.list()[5]->descriptor, 36);
  query.add(FeatureSet::Descriptor(), 1);
  std::memcpy(query.list().back()->descriptor, train.list()[5]->descriptor, 36);

  auto toMat = [](const FeatureSet& s) {
    cv::Mat m(int(s.size()), 36, CV_32F);
    for (int i = 0; i < m.rows; ++i) {
      for (int j = 0; j < 36; ++j) m.at<float>(i, j) = float(s.list()[size_t(i)]->descriptor[j]);
    }
    return m;
  };
  std::vector<cv::DMatch> expected;
  // NORM_L2SQR leaves out the square root, matching our distances. The largest possible sum, 36 *
  // 255^2 = 2340900, is below 2^24, so floats hold each sum exactly and plain equality is a fair
  // check.
  cv::BFMatcher(cv::NORM_L2SQR).match(toMat(query), toMat(train), expected);

  LinearMatcher m;
  m.setFeatures(&train.list());
  std::vector<MatchPair> out;
  m.match(&out, &query.list());
  ASSERT_EQ(out.size(), expected.size());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].queryIndex, int(i));
    EXPECT_EQ(out[i].trainIndex, expected[i].trainIdx) << "query " << i;
    EXPECT_EQ(out[i].distance, expected[i].distance) << "query " << i;
  }
  EXPECT_EQ(out.back().trainIndex, 5);
  EXPECT_EQ(out.back().distance, 0.0f);
}

TEST(Matcher, ThreadEntryRunsTheMatcherOfItsRecord) {
  FeatureSet train, query;
  train.add(filled(3), 1);
  query.add(filled(4), 0);
  LinearMatcher m;
  m.setFeatures(&train.list());
  std::vector<MatchPair> out;
  Matcher::Job job{&m, &out, &query.list()};
  EXPECT_EQ(Matcher::match(&job), nullptr);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].trainIndex, 0);
  EXPECT_EQ(out[0].distance, 36.0f);

  // A record without an output list, or no record at all, also returns null, so the return value
  // tells nothing about whether a search ran.
  Matcher::Job partial{&m, nullptr, &query.list()};
  EXPECT_EQ(Matcher::match(&partial), nullptr);
  EXPECT_EQ(Matcher::match(nullptr), nullptr);
}

// The worker pool's matcher option runs the entry on its workers.
TEST(MatcherThreaded, PoolRunsTheMatcherEntry) {
  FeatureSet train, query;
  for (int i = 0; i < 40; ++i) train.add(filled(uint8_t(i * 5)), 1);
  // Query i has the value 20 * i + 1, one above train entry 4 * i, which holds 20 * i. The next
  // entry up is 4 away, so there are no ties.
  for (int i = 0; i < 10; ++i) query.add(filled(uint8_t(i * 20 + 1)), 1);
  LinearMatcher m;
  m.setFeatures(&train.list());
  std::vector<MatchPair> out;
  Matcher::Job job{&m, &out, &query.list()};
  MultiThread::registerWork(MultiThread::OPTION_MATCHER_MATCH, [](void* data) { Matcher::match(data); });
  // With more than one worker, several threads would fill the same output vector at once.
  MultiThread::create(1);  // every worker runs the same record
  MultiThread::process(MultiThread::OPTION_MATCHER_MATCH, &job);
  // The results are read only after join, when the worker can no longer be writing to them.
  MultiThread::join();
  // The registration is static and would outlast this test, so the slot is cleared again.
  MultiThread::registerWork(MultiThread::OPTION_MATCHER_MATCH, nullptr);
  ASSERT_EQ(out.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[size_t(i)].trainIndex, i * 4) << i;
}

}  // namespace
}  // namespace orvexAR
