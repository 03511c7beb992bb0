// The platform's image-processing kernels, vector and plain forms, against
// the OpenCV call a user would otherwise make, at 640 x 480 and 1280 x 720 on
// one thread: the 3 x 3 Gaussian, the sharpen filter, the halving and the
// BGRA gray conversion.

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "bench/BenchFrames.h"
#include "platform/image/ImageProcessing.h"

namespace orvexAR {
namespace {

using bench::frameSizes;
using bench::randomFrame;
using bench::SingleThreadedOpenCV;

using Kernel3x3 = void (*)(int32_t, int32_t, int32_t, const uint8_t*, uint8_t*);
using HalfKernel = void (*)(int32_t, int32_t, int32_t, int32_t, const uint8_t*, uint8_t*);

// The kernel is a template argument, so each form becomes its own benchmark function and can be
// registered without passing a pointer at run time.
template <Kernel3x3 Kernel>
void kernelOurs(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const cv::Mat src = randomFrame(w, h, CV_8U);
  // Zero filling gives a defined value to any pixel a kernel might leave unwritten, and touches
  // the memory before timing starts.
  cv::Mat dst(h, w, CV_8U, cv::Scalar(0));
  for (auto _ : state) {
    // The third argument is the row stride. Passing w requires both images to be packed without
    // padding between rows.
    Kernel(w, h, w, src.data, dst.data);
    benchmark::DoNotOptimize(dst.data);
  }
}

void gaussianOpenCV(benchmark::State& state) {
  const SingleThreadedOpenCV single;
  const int w = int(state.range(0)), h = int(state.range(1));
  const cv::Mat src = randomFrame(w, h, CV_8U);
  cv::Mat dst(h, w, CV_8U);
  for (auto _ : state) {
    // With sigma 0 and size 3, OpenCV uses the weights 1/4, 1/2, 1/4 in each direction. A lone
    // pixel of 160 on black becomes 40, its side neighbours 20 and its diagonal ones 10.
    // Replicating the border gives the outermost pixels a full neighbourhood.
    cv::GaussianBlur(src, dst, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  }
}

void sharpenOpenCV(benchmark::State& state) {
  const SingleThreadedOpenCV single;
  const int w = int(state.range(0)), h = int(state.range(1));
  const cv::Mat src = randomFrame(w, h, CV_8U);
  // The weights sum to 1, so flat areas keep their value while differences grow: a pixel of 100
  // among four neighbours of 90 becomes 500 - 360 = 140.
  const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, -1, 0, -1, 5, -1, 0, -1, 0);
  cv::Mat dst(h, w, CV_8U);
  for (auto _ : state) {
    // The 8-bit output saturates: 200 among neighbours of 100 gives 600, stored as 255, and
    // negative sums become 0. The anchor (-1, -1) means the kernel centre.
    cv::filter2D(src, dst, CV_8U, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  }
}

template <HalfKernel Kernel>
void halfOurs(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const cv::Mat src = randomFrame(w, h, CV_8U);
  cv::Mat dst(h / 2, w / 2, CV_8U, cv::Scalar(0));
  for (auto _ : state) {
    // Source and destination have separate strides, w and w / 2. For 640 x 480 the output is 320 x
    // 240.
    Kernel(w, h, w, w / 2, src.data, dst.data);
    benchmark::DoNotOptimize(dst.data);
  }
}

void halfOpenCV(benchmark::State& state) {
  const SingleThreadedOpenCV single;
  const int w = int(state.range(0)), h = int(state.range(1));
  const cv::Mat src = randomFrame(w, h, CV_8U);
  cv::Mat dst(h / 2, w / 2, CV_8U);
  for (auto _ : state) {
    // The zero factors make OpenCV derive the scale from the destination size. At exactly one
    // half, area interpolation averages each 2 x 2 block, so 10, 20, 30 and 40 give 25. An odd
    // width or height would no longer scale by exactly 2.
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(dst.data);
  }
}

void grayVectorOurs(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const cv::Mat bgra = randomFrame(w, h, CV_8UC4);
  cv::Mat gray(h, w, CV_8U);
  for (auto _ : state) {
    // Destination comes first here, and the size is one pixel count, not a byte count: 640 x 480
    // passes 307200 for 1228800 BGRA bytes.
    ImageProcessing::neon_convert_bgra_to_grayscale(gray.data, bgra.data, w * h);
    benchmark::DoNotOptimize(gray.data);
  }
}

void grayPlainOurs(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const cv::Mat bgra = randomFrame(w, h, CV_8UC4);
  cv::Mat gray(h, w, CV_8U);
  for (auto _ : state) {
    // The order is reversed from the vector form: source first, then width and height, destination
    // last. Both buffers are plain byte pointers, so take care when exchanging the two calls.
    ImageProcessing::ImgUtil_ConvertBGRA888ToY8(bgra.data, w, h, gray.data);
    benchmark::DoNotOptimize(gray.data);
  }
}

void grayOpenCV(benchmark::State& state) {
  const SingleThreadedOpenCV single;
  const int w = int(state.range(0)), h = int(state.range(1));
  const cv::Mat bgra = randomFrame(w, h, CV_8UC4);
  cv::Mat gray(h, w, CV_8U);
  for (auto _ : state) {
    // OpenCV weighs blue, green and red by 0.114, 0.587 and 0.299 and ignores alpha: B 100, G 150,
    // R 200 gives 159.25, stored as 159.
    cv::cvtColor(bgra, gray, cv::COLOR_BGRA2GRAY);
    benchmark::DoNotOptimize(gray.data);
  }
}

// Each OpenCV peer is registered once per form so that every form has its pair.
BENCHMARK(kernelOurs<&ImageProcessing::neon_gaussian_3x3>)
    ->Name("ProcessingGaussian/ours")
    ->Apply(frameSizes);
// The part of the name before the slash ties a peer to its counterpart, so both must be renamed
// together. The sizes applied here are what the functions read back as range(0) and range(1).
BENCHMARK(gaussianOpenCV)->Name("ProcessingGaussian/opencv")->Apply(frameSizes);
BENCHMARK(kernelOurs<&ImageProcessing::gaussian_3x3>)
    ->Name("ProcessingGaussianPlain/ours")
    ->Apply(frameSizes);
BENCHMARK(gaussianOpenCV)->Name("ProcessingGaussianPlain/opencv")->Apply(frameSizes);
BENCHMARK(kernelOurs<&ImageProcessing::neon_sharpen>)
    ->Name("ProcessingSharpen/ours")
    ->Apply(frameSizes);
BENCHMARK(sharpenOpenCV)->Name("ProcessingSharpen/opencv")->Apply(frameSizes);
BENCHMARK(kernelOurs<&ImageProcessing::sharpen>)
    ->Name("ProcessingSharpenPlain/ours")
    ->Apply(frameSizes);
BENCHMARK(sharpenOpenCV)->Name("ProcessingSharpenPlain/opencv")->Apply(frameSizes);
BENCHMARK(halfOurs<&ImageProcessing::neon_halfImage>)
    ->Name("ProcessingHalf/ours")
    ->Apply(frameSizes);
BENCHMARK(halfOpenCV)->Name("ProcessingHalf/opencv")->Apply(frameSizes);
BENCHMARK(halfOurs<&ImageProcessing::halfImage>)
    ->Name("ProcessingHalfPlain/ours")
    ->Apply(frameSizes);
BENCHMARK(halfOpenCV)->Name("ProcessingHalfPlain/opencv")->Apply(frameSizes);
// The two gray conversions take different argument lists, so they have separate wrappers instead
// of sharing a template like the filters above.
BENCHMARK(grayVectorOurs)->Name("ProcessingGray/ours")->Apply(frameSizes);
BENCHMARK(grayOpenCV)->Name("ProcessingGray/opencv")->Apply(frameSizes);
BENCHMARK(grayPlainOurs)->Name("ProcessingGrayPlain/ours")->Apply(frameSizes);
BENCHMARK(grayOpenCV)->Name("ProcessingGrayPlain/opencv")->Apply(frameSizes);

}  // namespace
}  // namespace orvexAR
