#pragma once
// Frames shared by the image benchmarks: seeded random frames and the two
// frame sizes (with SingleThreadedOpenCV.h).

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <random>

#include "bench/SingleThreadedOpenCV.h"
#include "foundation/Configuration.h"

namespace orvexAR::bench {

/// A width x height frame of the given type filled with seeded random bytes.
inline cv::Mat randomFrame(int width, int height, int type) {
  cv::Mat m(height, width, type);
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  std::uniform_int_distribution<int> d(0, 255);
  for (size_t i = 0; i < m.total() * m.elemSize(); ++i) m.data[i] = uint8_t(d(rng));
  return m;
}

/// 640 x 480 and 1280 x 720, timed in microseconds.
inline void frameSizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);
}

}  // namespace orvexAR::bench
