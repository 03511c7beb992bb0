// Gray conversion, the three downsamplings and 8 x 8 normalised
// cross-correlation against OpenCV on the same 640 x 480 and 1280 x 720
// frames. OpenCV runs on one thread here, as our kernels do on the tracking
// thread.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "foundation/Configuration.h"
#include "foundation/image/ColorImage.h"
#include "foundation/image/GrayImage.h"
#include "foundation/image/ImageKernels.h"

namespace orvexAR {
namespace {

// Times in-house image kernels against their OpenCV counterparts. Each benchmark builds its input
// with randomFrame before the timed loop, and since the generator restarts from the same seed on
// every call, both sides of a pair get identical bytes for a given size and type. The timed loops
// then write into buffers declared outside them and hand the result to DoNotOptimize, so the work
// is not dropped as unused.
cv::Mat randomFrame(int width, int height, int type) {
  cv::Mat m(height, width, type);
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  // Drawn as int and narrowed afterwards, because the standard does not define this distribution
  // for 8-bit types.
  std::uniform_int_distribution<int> d(0, 255);
  // Walks the pixels as one flat byte run, which holds because a freshly allocated Mat has no row
  // padding.
  for (size_t i = 0; i < m.total() * m.elemSize(); ++i) m.data[i] = uint8_t(d(rng));
  return m;
}

using orvexAR::bench::SingleThreadedOpenCV;

// The order matters: the benchmarks read range(0) as width and range(1) as height.
void frameSizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);
}

// --- gray conversion of three-byte pixels (blue, green, red) ---

void grayOurs(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  cv::Mat bgr = randomFrame(w, h, CV_8UC3);
  const ColorImage frame(w, h, COLOR_TYPE_RGB, bgr.data, false);
  GrayImage gray(w, h, nullptr, false);
  for (auto _ : state) {
    frame.fillGrayImage(&gray);
    benchmark::DoNotOptimize(gray.getData());
  }
}

void grayOpenCV(benchmark::State& state) {
  const SingleThreadedOpenCV single;
  const int w = int(state.range(0)), h = int(state.range(1));
  const cv::Mat bgr = randomFrame(w, h, CV_8UC3);
  cv::Mat gray(h, w, CV_8U);
  for (auto _ : state) {
    // Our three-byte frames run blue first.
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    benchmark::DoNotOptimize(gray.data);
  }
}

BENCHMARK(grayOurs)->Name("Gray/ours")->Apply(frameSizes);
BENCHMARK(grayOpenCV)->Name("Gray/opencv")->Apply(frameSizes);

// --- downsamplings: 1/2, 1/3, 1/4 ---

template <int Factor>
void downsampleOurs(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const cv::Mat frame = randomFrame(w, h, CV_8U);
  const GrayImage src(w, h, frame.data, false);
  // Sizes round down: a 640 x 480 frame at Factor 3 gives 213 x 160.
  GrayImage dst(Factor == 2 ? w >> 1 : w / Factor, Factor == 2 ? h >> 1 : h / Factor, nullptr,
                false);
  for (auto _ : state) {
    // Factor is a template constant, so each instantiation runs just one of these calls.
    if (Factor == 2) GrayImage::fillHalfImage(&dst, &src);
    if (Factor == 3) GrayImage::fillOneThirdImage(&dst, &src);
    if (Factor == 4) GrayImage::fillQuaterImage(&dst, &src);
    benchmark::DoNotOptimize(dst.getData());
  }
}

template <int Factor>
void downsampleOpenCV(benchmark::State& state) {
  const SingleThreadedOpenCV single;
  const int w = int(state.range(0)), h = int(state.range(1));
  const cv::Mat frame = randomFrame(w, h, CV_8U);
  cv::Mat dst;
  for (auto _ : state) {
    // Same rounded-down size as ours. At Factor 3 a width of 640 becomes 213, a ratio of about
    // 3.005, so the area weights there are fractional.
    cv::resize(frame, dst, cv::Size(w / Factor, h / Factor), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(dst.data);
  }
}

BENCHMARK(downsampleOurs<2>)->Name("Half/ours")->Apply(frameSizes);
BENCHMARK(downsampleOpenCV<2>)->Name("Half/opencv")->Apply(frameSizes);
BENCHMARK(downsampleOurs<3>)->Name("OneThird/ours")->Apply(frameSizes);
BENCHMARK(downsampleOpenCV<3>)->Name("OneThird/opencv")->Apply(frameSizes);
BENCHMARK(downsampleOurs<4>)->Name("Quarter/ours")->Apply(frameSizes);
BENCHMARK(downsampleOpenCV<4>)->Name("Quarter/opencv")->Apply(frameSizes);

// --- 8 x 8 normalised cross-correlation at every position of the frame ---

void nccOurs(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const cv::Mat frame = randomFrame(w, h, CV_8U);
  // The clone packs the 64 template bytes together. Without it data[i] would run along a single
  // frame row instead of through the 8 x 8 patch.
  const cv::Mat templ = frame(cv::Rect(w / 2, h / 2, 8, 8)).clone();
  // Both sums fit easily: at most 64 * 255 = 16320 and 64 * 255 * 255 = 4161600.
  int32_t sumT = 0, sumTT = 0;
  for (int i = 0; i < 64; ++i) {
    sumT += templ.data[i];
    sumTT += templ.data[i] * templ.data[i];
  }
  // One score per position where the patch fits whole: 633 * 473 = 299409 for 640 x 480. The loops
  // below must visit exactly that many, as out is not bounds-checked.
  std::vector<float> scores(size_t(w - 7) * (h - 7));
  for (auto _ : state) {
    float* out = scores.data();
    for (int y = 0; y <= h - 8; ++y)
      for (int x = 0; x <= w - 8; ++x)
        *out++ = neon_NCC(templ.data, sumT, sumTT, frame.data, w, x, y);
    benchmark::DoNotOptimize(scores.data());
  }
}

void nccOpenCV(benchmark::State& state) {
  const SingleThreadedOpenCV single;
  const int w = int(state.range(0)), h = int(state.range(1));
  const cv::Mat frame = randomFrame(w, h, CV_8U);
  const cv::Mat templ = frame(cv::Rect(w / 2, h / 2, 8, 8)).clone();
  cv::Mat scores;
  for (auto _ : state) {
    // Subtracts the means before normalising, and yields the same (w - 7) x (h - 7) grid of float
    // scores.
    cv::matchTemplate(frame, templ, scores, cv::TM_CCOEFF_NORMED);
    benchmark::DoNotOptimize(scores.data);
  }
}

BENCHMARK(nccOurs)->Name("NCC8x8/ours")->Apply(frameSizes);
BENCHMARK(nccOpenCV)->Name("NCC8x8/opencv")->Apply(frameSizes);

}  // namespace
}  // namespace orvexAR
