// Descriptor matchers and the indexer side by side with OpenCV's matchers
// on the same 36-byte descriptors of two sample photos (train: graf1, up to
// 1500 features; queries: graf3, up to 800). Build and query are timed
// apart, on one thread; descriptors are converted to CV_32F outside the
// timing.
//
// Query pairs against FLANN are at equal recall: FLANN's 4 randomised
// kd-trees search with the fewest checks whose recall@1 reaches ours on the
// same exhaustive truth (one FLANN index per polarity for the double
// forest and the indexer). Each query benchmark reports its recall and
// FLANN's checks as counters.

#include <benchmark/benchmark.h>

#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>

#include <array>
#include <memory>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "features/match/DoubleForestIndexer.h"
#include "features/match/DoubleForestMatcher.h"
#include "features/match/LinearMatcher.h"
#include "features/match/RSForestMatcher.h"
#include "features/records/MatchPair.h"
#include "foundation/image/ImageKernels.h"
#include "tests/support/FeatureSets.h"

namespace orvexAR {
namespace {

using bench::SingleThreadedOpenCV;
using test::FeatureSet;

/// Forest of a query: 0 for polarity 0, 1 for any other value.
int forestOf(const Feature* f) { return f->polarity == 0 ? 0 : 1; }

// Row i holds the descriptor of list[i], so a row index that OpenCV returns is also a position in
// the list. Byte values are kept unscaled, which keeps float distances on the scale of the byte
// ones. An empty list gives a matrix with no rows, for which empty() is true.
cv::Mat floatRows(const std::vector<Feature*>& list) {
  cv::Mat m(int(list.size()), 36, CV_32F);
  for (int i = 0; i < m.rows; ++i) {
    for (int j = 0; j < 36; ++j) m.at<float>(i, j) = float(list[size_t(i)]->descriptor[j]);
  }
  return m;
}

/// The photo descriptors with everything the pairs share.
struct Data {
  FeatureSet train;
  FeatureSet query;
  /// The indexer's second target.
  FeatureSet box;
  FeatureSet indexerAll;  ///< graf1 then box, for the indexer's truth
  /// Exhaustive truth: within the query's polarity, over all train features,
  /// and over both targets within the polarity.
  std::vector<int32_t> truthPolarity, truthAll, truthIndexer;
  /// Train features of each polarity (forest order) and their positions.
  std::array<std::vector<Feature*>, 2> trainByPolarity, indexerByPolarity;
  std::array<std::vector<int32_t>, 2> trainPosition;
  /// Queries of each polarity and their positions in the query list.
  std::array<std::vector<Feature*>, 2> queryByPolarity;
  std::array<std::vector<int32_t>, 2> queryPosition;
  /// CV_32F copies.
  cv::Mat trainRows, queryRows;
  std::array<cv::Mat, 2> trainRowsByPolarity, queryRowsByPolarity, indexerRowsByPolarity;
};

// Built on the first call and then shared by reference for the rest of the run, so photo loading
// and the exhaustive searches happen once. Callers may keep pointers and references into it, but
// must not change it.
const Data& data() {
  static const Data d = [] {
    Data d;
    d.train = test::photoFeatures("graf1.png", 1500);
    d.query = test::photoFeatures("graf3.png", 800);
    d.box = test::photoFeatures("box.png", 1500);
    // Holds the same two targets that builtIndexer adds, so truthIndexer covers exactly what the
    // indexer can return.
    d.indexerAll.addAll(d.train);
    d.indexerAll.addAll(d.box);
    d.truthPolarity = test::nearestDistances(d.train, d.query, true);
    d.truthAll = test::nearestDistances(d.train, d.query, false);
    d.truthIndexer = test::nearestDistances(d.indexerAll, d.query, true);
    for (size_t i = 0; i < d.train.size(); ++i) {
      Feature* f = d.train.list()[i];
      // Train features with a polarity above 1 enter neither list. Queries are treated differently
      // below: forestOf sends any nonzero polarity to list 1, so no query is dropped.
      if (f->polarity > 1) continue;
      d.trainByPolarity[f->polarity].push_back(f);
      d.trainPosition[f->polarity].push_back(int32_t(i));
    }
    for (Feature* f : d.indexerAll.list()) {
      if (f->polarity <= 1) d.indexerByPolarity[f->polarity].push_back(f);
    }
    for (size_t i = 0; i < d.query.size(); ++i) {
      Feature* f = d.query.list()[i];
      d.queryByPolarity[size_t(forestOf(f))].push_back(f);
      d.queryPosition[size_t(forestOf(f))].push_back(int32_t(i));
    }
    d.trainRows = floatRows(d.train.list());
    d.queryRows = floatRows(d.query.list());
    // Runs once the lists are complete, because row k of each matrix must describe entry k of the
    // matching list.
    for (int p = 0; p < 2; ++p) {
      d.trainRowsByPolarity[size_t(p)] = floatRows(d.trainByPolarity[size_t(p)]);
      d.queryRowsByPolarity[size_t(p)] = floatRows(d.queryByPolarity[size_t(p)]);
      d.indexerRowsByPolarity[size_t(p)] = floatRows(d.indexerByPolarity[size_t(p)]);
    }
    return d;
  }();
  return d;
}

// Marks the benchmark as skipped and returns true when any of the three photos yielded no
// features; the caller then has to return. The first call also triggers the loading in data().
bool missing(benchmark::State& state) {
  if (data().train.size() > 0 && data().query.size() > 0 && data().box.size() > 0) return false;
  state.SkipWithError("sample photos missing (scripts/fetch-testdata.sh)");
  return true;
}

// ---- our side

template <class M>
std::unique_ptr<M> trainedMatcher() {
  auto m = std::make_unique<M>();
  // The seed is set before the features are handed over, so every matcher made here starts from
  // the same random state.
  m->setSeed(1);
  // setFeatures takes a pointer to a non-const vector, but the list belongs to the shared const
  // Data, so a matcher used here must only read it. The list outlives any matcher, which keeps the
  // pointer valid.
  m->setFeatures(const_cast<std::vector<Feature*>*>(&data().train.list()));
  return m;
}

// Adds the two targets one after the other and calls build only after both are in. The timed
// build, the timed queries and the recall target all use this function, so they describe the same
// configuration.
std::unique_ptr<DoubleForestIndexer> builtIndexer() {
  auto indexer = std::make_unique<DoubleForestIndexer>();
  indexer->setSeed(1);
  indexer->addFeatures(data().train.list());
  indexer->addFeatures(data().box.list());
  indexer->build();
  return indexer;
}

/// Recall@1 of our matcher (or indexer) on the query set.
template <class M>
double ourRecall(M& m, const std::vector<int32_t>& truth) {
  // match takes a pointer to a non-const vector, so it gets a copy of the query list. The output
  // starts with one slot per query.
  std::vector<Feature*> query = data().query.list();
  std::vector<MatchPair> out(query.size());
  m.match(&out, &query);
  return test::recallAt1(out, truth);
}

// The query copy and the output buffer are made once, outside the loop, so an iteration is a
// single match call over all queries. Recall comes from a separate match after the loop and adds
// nothing to the measured time.
template <class M>
void queryOurs(benchmark::State& state, M& m, const std::vector<int32_t>& truth) {
  std::vector<Feature*> query = data().query.list();
  std::vector<MatchPair> out(query.size());
  for (auto _ : state) {
    m.match(&out, &query);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["recall"] = ourRecall(m, truth);
  // One iteration handles the whole query list, so the reported rate is in queries per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(query.size()));
}

// Recall of the double forest, which the FLANN side has to reach. The static keeps the result,
// because the library may call a benchmark function several times while it settles the iteration
// count, and training again each time would be wasted. It uses the same seed and features as the
// timed matcher.
double doubleRecall() {
  static const double r = [] {
    auto m = trainedMatcher<DoubleForestMatcher>();
    return ourRecall(*m, data().truthPolarity);
  }();
  return r;
}

// Judged against the truth over all train features, not the one within a polarity; the FLANN index
// it is paired with also covers everything.
double spillRecall() {
  static const double r = [] {
    auto m = trainedMatcher<RSForestMatcher>();
    return ourRecall(*m, data().truthAll);
  }();
  return r;
}

// Uses the truth over both targets, since the indexer may answer from either.
double indexerRecall() {
  static const double r = [] {
    auto indexer = builtIndexer();
    return ourRecall(*indexer, data().truthIndexer);
  }();
  return r;
}

void doubleQueryOurs(benchmark::State& state) {
  if (missing(state)) return;
  auto m = trainedMatcher<DoubleForestMatcher>();
  queryOurs(state, *m, data().truthPolarity);
}

void spillQueryOurs(benchmark::State& state) {
  if (missing(state)) return;
  auto m = trainedMatcher<RSForestMatcher>();
  queryOurs(state, *m, data().truthAll);
}

void indexerQueryOurs(benchmark::State& state) {
  if (missing(state)) return;
  auto indexer = builtIndexer();
  queryOurs(state, *indexer, data().truthIndexer);
}

// Reports throughput only; no recall counter is set here or in linearQueryBf.
void linearQueryOurs(benchmark::State& state) {
  if (missing(state)) return;
  LinearMatcher m;
  m.setFeatures(const_cast<std::vector<Feature*>*>(&data().train.list()));
  std::vector<Feature*> query = data().query.list();
  std::vector<MatchPair> out;
  for (auto _ : state) {
    m.match(&out, &query);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(query.size()));
}

void doubleBuildOurs(benchmark::State& state) {
  if (missing(state)) return;
  // The matcher is a temporary, so its destruction at the end of the statement is timed along with
  // construction and training. The other build loops, FLANN's included, work the same way.
  for (auto _ : state) benchmark::DoNotOptimize(trainedMatcher<DoubleForestMatcher>());
}

void spillBuildOurs(benchmark::State& state) {
  if (missing(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(trainedMatcher<RSForestMatcher>());
}

void indexerBuildOurs(benchmark::State& state) {
  if (missing(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(builtIndexer());
}

// ---- OpenCV's side

cv::Ptr<cv::FlannBasedMatcher> flannOver(const cv::Mat& rows, int checks) {
  // FLANN draws its kd-tree splits from OpenCV's generator: the same trees
  // for every number of checks.
  cv::setRNGSeed(7);
  // Four kd-trees are built; checks limits how many leaves a search visits and so trades speed for
  // recall.
  auto m = cv::makePtr<cv::FlannBasedMatcher>(cv::makePtr<cv::flann::KDTreeIndexParams>(4),
                                              cv::makePtr<cv::flann::SearchParams>(checks));
  // All rows go in as one matrix, so the trainIdx of a match is the row number in rows.
  m->add(std::vector<cv::Mat>{rows});
  // Builds the index now. Otherwise the first match call would build it, and the cost would move
  // from the build benchmarks into the queries.
  m->train();
  return m;
}

/// FLANN indexes of one pair: one per polarity, or one over everything.
struct FlannSide {
  std::vector<cv::Ptr<cv::FlannBasedMatcher>> indexes;
  int checks = 0;
};

/// Matches every query through the FLANN side; results as MatchPairs
/// carrying positions in `trainOf` lists and exact distances.
std::vector<MatchPair> flannMatch(const FlannSide& side, bool byPolarity,
                                  const std::array<std::vector<Feature*>, 2>& trainOf) {
  const Data& d = data();
  std::vector<MatchPair> out(d.query.size());
  std::vector<cv::DMatch> found;
  if (!byPolarity) {
    // With a single index, queryIdx and trainIdx are already positions in the full query and train
    // lists.
    side.indexes[0]->match(d.queryRows, found);
    for (const cv::DMatch& m : found) {
      // The distance is computed again from the 36 original bytes instead of taking FLANN's float
      // value, so recall is judged on exact distances.
      out[size_t(m.queryIdx)] = MatchPair(m.queryIdx, m.trainIdx,
          float(neon_compare_desc(36, d.query.list()[size_t(m.queryIdx)]->descriptor,
                                  d.train.list()[size_t(m.trainIdx)]->descriptor)));
    }
    return out;
  }
  for (int p = 0; p < 2; ++p) {
    // A polarity without queries is skipped, as there is nothing to match.
    if (d.queryRowsByPolarity[size_t(p)].empty()) continue;
    side.indexes[size_t(p)]->match(d.queryRowsByPolarity[size_t(p)], found);
    for (const cv::DMatch& m : found) {
      // queryIdx counts only the queries of this polarity; queryPosition turns it back into the
      // slot in the full list, where the truth for that query stands.
      const int32_t q = d.queryPosition[size_t(p)][size_t(m.queryIdx)];
      // trainIdx stays a position within trainOf[p], so equal values from the two polarities mean
      // different features. The descriptor must therefore be looked up in trainOf[p] and not in
      // the full train list.
      out[size_t(q)] = MatchPair(q, m.trainIdx,
          float(neon_compare_desc(36, d.query.list()[size_t(q)]->descriptor,
                                  trainOf[size_t(p)][size_t(m.trainIdx)]->descriptor)));
    }
  }
  return out;
}

/// FLANN with the fewest checks (from a doubling-then-refining search) whose
/// recall reaches `target`.
FlannSide flannAtRecall(bool byPolarity, const std::array<cv::Mat, 2>& rowsByPolarity,
                        const std::array<std::vector<Feature*>, 2>& trainOf, const std::vector<int32_t>& truth,
                        double target) {
  // Builds fresh indexes for each number of checks. flannOver reseeds the generator each time, so
  // candidates differ only in search effort.
  auto make = [&](int checks) {
    FlannSide side;
    side.checks = checks;
    if (byPolarity) {
      for (int p = 0; p < 2; ++p) side.indexes.push_back(flannOver(rowsByPolarity[size_t(p)], checks));
    } else {
      side.indexes.push_back(flannOver(data().trainRows, checks));
    }
    return side;
  };
  auto recall = [&](const FlannSide& side) { return test::recallAt1(flannMatch(side, byPolarity, trainOf), truth); };
  // low is the largest count known to miss the target, with 0 standing for none tried, and high is
  // the count to test or the best one found.
  int low = 0;
  int high = 1;
  // Doubles until the target is met. If 11 checks are needed, 1, 2, 4 and 8 fail and 16 passes,
  // leaving low = 8 and high = 16. The loop also stops at 4096, which it accepts without testing.
  while (high < 4096 && recall(make(high)) < target) {
    low = high;
    high *= 2;
  }
  // Halves the gap, assuming recall does not fall as checks grow. From 8 and 16: 12 passes, 10
  // fails, 11 passes, and high = 11 is the answer. If every midpoint fails, high stays at 4096, so
  // the target may not be reached; the recall counter shows what was.
  while (high - low > 1) {
    const int mid = (low + high) / 2;
    if (recall(make(mid)) >= target) {
      high = mid;
    } else {
      low = mid;
    }
  }
  return make(high);
}

void flannQuery(benchmark::State& state, bool byPolarity, const std::array<cv::Mat, 2>& rowsByPolarity,
                const std::array<std::vector<Feature*>, 2>& trainOf, const std::vector<int32_t>& truth,
                double target) {
  if (missing(state)) return;
  // Created before the search for checks, so tuning and timing both run with OpenCV on one thread.
  const SingleThreadedOpenCV single;
  // Tuning builds and queries many indexes, so it must finish before the timed loop starts.
  const FlannSide side = flannAtRecall(byPolarity, rowsByPolarity, trainOf, truth, target);
  const Data& d = data();
  std::vector<cv::DMatch> found;
  // Only the match calls are timed. Turning results into MatchPairs with exact distances is left
  // to flannMatch after the loop.
  for (auto _ : state) {
    if (byPolarity) {
      for (int p = 0; p < 2; ++p) side.indexes[size_t(p)]->match(d.queryRowsByPolarity[size_t(p)], found);
    } else {
      side.indexes[0]->match(d.queryRows, found);
    }
    benchmark::DoNotOptimize(found.data());
  }
  // Measured on the very indexes that were timed, so the recall and checks counters describe the
  // same run.
  state.counters["recall"] = test::recallAt1(flannMatch(side, byPolarity, trainOf), truth);
  state.counters["checks"] = side.checks;
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(d.query.size()));
}

void doubleQueryFlann(benchmark::State& state) {
  flannQuery(state, true, data().trainRowsByPolarity, data().trainByPolarity, data().truthPolarity, doubleRecall());
}

void spillQueryFlann(benchmark::State& state) {
  // The per-polarity matrices and lists are read only when byPolarity is true, so empty ones
  // suffice here.
  flannQuery(state, false, {}, {}, data().truthAll, spillRecall());
}

void indexerQueryFlann(benchmark::State& state) {
  // Rows and lists come from both targets, split by polarity, so FLANN searches the same features
  // as the indexer.
  flannQuery(state, true, data().indexerRowsByPolarity, data().indexerByPolarity, data().truthIndexer,
             indexerRecall());
}

void flannBuild(benchmark::State& state, bool byPolarity, const std::array<cv::Mat, 2>& rowsByPolarity) {
  if (missing(state)) return;
  const SingleThreadedOpenCV single;
  for (auto _ : state) {
    if (byPolarity) {
      // The 32 is a search setting and does not affect how the trees are built, so the build time
      // does not depend on it.
      for (const cv::Mat& rows : rowsByPolarity) benchmark::DoNotOptimize(flannOver(rows, 32));
    } else {
      benchmark::DoNotOptimize(flannOver(data().trainRows, 32));
    }
  }
}

void doubleBuildFlann(benchmark::State& state) { flannBuild(state, true, data().trainRowsByPolarity); }
void spillBuildFlann(benchmark::State& state) { flannBuild(state, false, {}); }
void indexerBuildFlann(benchmark::State& state) { flannBuild(state, true, data().indexerRowsByPolarity); }

void linearQueryBf(benchmark::State& state) {
  if (missing(state)) return;
  const SingleThreadedOpenCV single;
  // The squared distance ranks neighbours just as the plain one does and saves a square root per
  // comparison.
  cv::BFMatcher bf(cv::NORM_L2SQR);
  std::vector<cv::DMatch> found;
  for (auto _ : state) {
    bf.match(data().queryRows, data().trainRows, found);
    benchmark::DoNotOptimize(found.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(data().query.size()));
}

// The double forest against exhaustive search within each polarity.
void doubleQueryBf(benchmark::State& state) {
  if (missing(state)) return;
  const SingleThreadedOpenCV single;
  cv::BFMatcher bf(cv::NORM_L2SQR);
  std::vector<cv::DMatch> found;
  for (auto _ : state) {
    for (int p = 0; p < 2; ++p) {
      // found is overwritten by the second polarity, which is fine because only the time matters
      // here.
      bf.match(data().queryRowsByPolarity[size_t(p)], data().trainRowsByPolarity[size_t(p)], found);
    }
    benchmark::DoNotOptimize(found.data());
  }
  // The two calls of an iteration together cover every query once, so the full query count
  // applies.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(data().query.size()));
}

// Passed to Apply below so that every benchmark in the list reports in microseconds and pairs can
// be read side by side.
void unit(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond); }

BENCHMARK(doubleQueryOurs)->Name("MatchDouble_vsFLANN/ours")->Apply(unit);
BENCHMARK(doubleQueryFlann)->Name("MatchDouble_vsFLANN/flann")->Apply(unit);
// The same function is registered a second time under another name, so the comparison with brute
// force has its own baseline next to it.
BENCHMARK(doubleQueryOurs)->Name("MatchDouble_vsBF/ours")->Apply(unit);
BENCHMARK(doubleQueryBf)->Name("MatchDouble_vsBF/bfmatcher")->Apply(unit);
BENCHMARK(spillQueryOurs)->Name("MatchSpill_vsFLANN/ours")->Apply(unit);
BENCHMARK(spillQueryFlann)->Name("MatchSpill_vsFLANN/flann")->Apply(unit);
BENCHMARK(indexerQueryOurs)->Name("IndexerMatch_vsFLANN/ours")->Apply(unit);
BENCHMARK(indexerQueryFlann)->Name("IndexerMatch_vsFLANN/flann")->Apply(unit);
BENCHMARK(linearQueryOurs)->Name("MatchLinear/ours")->Apply(unit);
BENCHMARK(linearQueryBf)->Name("MatchLinear/bfmatcher")->Apply(unit);
BENCHMARK(doubleBuildOurs)->Name("BuildDouble/ours")->Apply(unit);
BENCHMARK(doubleBuildFlann)->Name("BuildDouble/flann")->Apply(unit);
BENCHMARK(spillBuildOurs)->Name("BuildSpill/ours")->Apply(unit);
BENCHMARK(spillBuildFlann)->Name("BuildSpill/flann")->Apply(unit);
BENCHMARK(indexerBuildOurs)->Name("BuildIndexer/ours")->Apply(unit);
BENCHMARK(indexerBuildFlann)->Name("BuildIndexer/flann")->Apply(unit);

}  // namespace
}  // namespace orvexAR
