// Keyframe retrieval for relocalisation, one thread: <what>/ours and
// <what>/bfmatcher.
//   Relocalise_<keyframes>: the database's query2 (3 candidates, verified
//     with mode 0, as the relocaliser asks) against picking the keyframe
//     with most ratio-test matches (OpenCV BFMatcher, Hamming, 2 nearest,
//     ratio 0.8) over every keyframe.
// Keyframes hold 500 descriptors each; a query is one keyframe seen again
// (5 % of bits flipped, a fifth of its descriptors replaced, its keypoints
// moved along a stereo baseline). Counter recall1: share of queries whose
// first answer is their keyframe. Time is per query.

#include "Tracker/BoW/DB.h"
#include "bench/SingleThreadedOpenCV.h"

#include <benchmark/benchmark.h>
#include <opencv2/features2d.hpp>

#include <cstring>
#include <random>
#include <vector>

namespace {

using reloctoolkit::Descriptor;
using reloctoolkit::DescriptorList;

constexpr int kDescriptors = 500;
constexpr int kQueries = 20;

struct View {
  std::vector<xy> keypoints;
  DescriptorList descriptors;
  cv::Mat matrix;  ///< descriptors as rows, for the matcher
};

cv::Mat asMatrix(const DescriptorList& d) {
  cv::Mat m(static_cast<int>(d.size()), 32, CV_8U);
  for (size_t i = 0; i < d.size(); ++i) std::memcpy(m.ptr(static_cast<int>(i)), d[i].data(), 32);
  return m;
}

struct Scenario {
  std::vector<View> keyframes;
  std::vector<View> queries;
  std::vector<int> truth;  ///< keyframe of each query
};

Scenario makeScenario(int keyframes) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> column(120, 620), row(20, 460), depth(0, 4), anyByte(0, 255);
  std::bernoulli_distribution flip(0.05), replace(0.2);
  const int disparities[5] = {100, 50, 25, 20, 10};
  Scenario s;
  for (int k = 0; k < keyframes; ++k) {
    View v;
    for (int i = 0; i < kDescriptors; ++i) {
      Descriptor d(32);
      for (auto& b : d) b = static_cast<unsigned char>(anyByte(rng));
      v.descriptors.push_back(d);
      v.keypoints.push_back({column(rng), row(rng), 0});
    }
    v.matrix = asMatrix(v.descriptors);
    s.keyframes.push_back(std::move(v));
  }
  for (int q = 0; q < kQueries; ++q) {
    const int k = static_cast<int>(rng() % static_cast<uint32_t>(keyframes));
    const View& source = s.keyframes[k];
    View v;
    for (int i = 0; i < kDescriptors; ++i) {
      Descriptor d = source.descriptors[i];
      xy p = source.keypoints[i];
      if (replace(rng)) {
        for (auto& b : d) b = static_cast<unsigned char>(anyByte(rng));
        p = {column(rng), row(rng), 0};
      } else {
        for (auto& b : d)
          for (int bit = 0; bit < 8; ++bit)
            if (flip(rng)) b ^= static_cast<unsigned char>(1 << bit);
        p.x -= disparities[depth(rng)];
      }
      v.descriptors.push_back(d);
      v.keypoints.push_back(p);
    }
    v.matrix = asMatrix(v.descriptors);
    s.queries.push_back(std::move(v));
    s.truth.push_back(k);
  }
  return s;
}

void relocaliseOurs(benchmark::State& state) {
  const orvexAR::bench::SingleThreadedOpenCV single;
  const Scenario s = makeScenario(static_cast<int>(state.range(0)));
  reloctoolkit::DB db;
  db.loadVocabulary("", true);
  for (const View& k : s.keyframes) {
    int id;
    db.add(id, k.keypoints, k.descriptors);
  }
  int hits = 0, total = 0;
  size_t q = 0;
  reloctoolkit::QueryResults results;
  for (auto _ : state) {
    db.query2(results, s.queries[q].keypoints, s.queries[q].descriptors, 3, 0);
    hits += !results.empty() && results.front().first == s.truth[q];
    ++total;
    q = (q + 1) % s.queries.size();
  }
  state.counters["recall1"] = total ? double(hits) / total : 0.0;
}

void relocaliseBFMatcher(benchmark::State& state) {
  const orvexAR::bench::SingleThreadedOpenCV single;
  const Scenario s = makeScenario(static_cast<int>(state.range(0)));
  const cv::BFMatcher matcher(cv::NORM_HAMMING);
  int hits = 0, total = 0;
  size_t q = 0;
  std::vector<std::vector<cv::DMatch>> knn;
  for (auto _ : state) {
    int best = -1;
    size_t bestCount = 0;
    for (size_t k = 0; k < s.keyframes.size(); ++k) {
      knn.clear();  // the two-set knnMatch appends to what it is given
      matcher.knnMatch(s.queries[q].matrix, s.keyframes[k].matrix, knn, 2);
      size_t good = 0;
      for (const auto& m : knn) good += m.size() == 2 && m[0].distance < 0.8f * m[1].distance;
      if (good > bestCount) {
        bestCount = good;
        best = static_cast<int>(k);
      }
    }
    hits += best == s.truth[q];
    ++total;
    q = (q + 1) % s.queries.size();
  }
  state.counters["recall1"] = total ? double(hits) / total : 0.0;
}

}  // namespace

BENCHMARK(relocaliseOurs)->Name("Relocalise/ours")->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(relocaliseBFMatcher)->Name("Relocalise/bfmatcher")->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);
