// Frames per second through the unpaced video-file camera (decode straight
// to NV12, hand-over on "CameraImgQueue" into the camera-frame cache)
// against the usual way without it: cv::VideoCapture::read, BGR to I420,
// interleaving to NV12 and setNewFrame. Same clip (MPEG-4 video, made here),
// both pinned to one core so that decoder threads help neither.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/ios/capture/HostCaptureSystem.h"
#include "platform/ios/iOSCameraController.h"
#include "runtime/CameraDeviceImpl.h"
#include "runtime/CameraFrameCache.h"
#include "tests/support/VideoClipWriter.h"

namespace orvexAR {
namespace {

constexpr int CLIP_FRAMES = 60;

/// The clips made by this run, removed at exit.
struct Clips {
  std::map<int, std::string> paths;
  ~Clips() {
    for (const auto& entry : paths) std::remove(entry.second.c_str());
  }
};

/// A clip of width x height with moving texture, made once per size.
const std::string& clipOf(int width, int height) {
  static Clips made;
  std::map<int, std::string>& clips = made.paths;
  const int key = width * 10000 + height;
  auto found = clips.find(key);
  if (found != clips.end()) return found->second;
  const std::string path = "/tmp/orvex_bench_clip_" + std::to_string(width) + "x" +
                           std::to_string(height) + "_" + std::to_string(getpid()) + ".mkv";
  test::VideoClipWriter writer;
  std::string error;
  if (writer.open(path, width, height, 30, &error, "mpeg4")) {
    cv::Mat image(height, width, CV_8UC3);
    cv::RNG rng(7);
    cv::Mat texture(height / 8, width / 8, CV_8UC3);
    rng.fill(texture, cv::RNG::UNIFORM, 0, 255);
    cv::resize(texture, texture, cv::Size(width + 64, height), 0, 0, cv::INTER_LINEAR);
    for (int i = 0; i < CLIP_FRAMES; ++i) {
      texture(cv::Rect(i % 64, 0, width, height)).copyTo(image);
      writer.write(image);
    }
    writer.close();
  }
  return clips.emplace(key, path).first->second;
}

/// Runs the calling thread, and every thread it starts, on one core while
/// it lives.
class OneCore {
 public:
  OneCore() {
    sched_getaffinity(0, sizeof(m_saved), &m_saved);
    cpu_set_t one;
    CPU_ZERO(&one);
    const int cpu = sched_getcpu();
    CPU_SET(cpu >= 0 ? cpu : 0, &one);
    sched_setaffinity(0, sizeof(one), &one);
  }
  ~OneCore() { sched_setaffinity(0, sizeof(m_saved), &m_saved); }

 private:
  cpu_set_t m_saved;
};

/// A camera device that stores every frame in the camera-frame cache and
/// sends its size nowhere.
class NullSink final : public CameraProjectionSink {
 public:
  void setCameraSize(int, int) override {}
  void setCalibrationParameter(int, int, float, float, float, float, const float*) override {}
  void flipHorizontal(bool) override {}
  void flipVertical(bool) override {}
};

void fileCameraOurs(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const std::string& clip = clipOf(w, h);
  OneCore pin;
  capture::HostCaptureSystem& system = capture::HostCaptureSystem::instance();
  auto device = system.addVideoFile(clip, false);
  if (!device) {
    state.SkipWithError("clip cannot be read");
    return;
  }
  int index = 0;
  for (const auto& candidate : system.devices()) {
    if (candidate == device) break;
    ++index;
  }
  NullSink sink;
  CameraDeviceImpl camera(sink);
  iOSCameraController controller(system, &camera);
  for (auto _ : state) {
    if (controller.start(index, w, h) != 0) {
      state.SkipWithError("camera does not start");
      break;
    }
    while (device->isStreaming()) usleep(200);
    controller.stop();
  }
  system.removeVideoFile(device);
  CameraFrameCache::getInstance().clear();
  state.SetItemsProcessed(state.iterations() * CLIP_FRAMES);
}

void fileCameraOpenCV(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const std::string& clip = clipOf(w, h);
  OneCore pin;
  NullSink sink;
  CameraDeviceImpl camera(sink);
  cv::Mat bgr, i420;
  std::vector<unsigned char> nv12(static_cast<size_t>(w) * h * 3 / 2);
  for (auto _ : state) {
    cv::VideoCapture capture(clip, cv::CAP_FFMPEG);
    uint64_t timestamp = 0;
    while (capture.read(bgr)) {
      cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
      const size_t luma = static_cast<size_t>(w) * h;
      const unsigned char* src = i420.ptr<unsigned char>();
      std::memcpy(nv12.data(), src, luma);
      const unsigned char* u = src + luma;
      const unsigned char* v = u + luma / 4;
      for (size_t i = 0; i < luma / 4; ++i) {
        nv12[luma + 2 * i] = u[i];
        nv12[luma + 2 * i + 1] = v[i];
      }
      camera.setNewFrameAndTimestamp(nv12.data(), static_cast<int>(nv12.size()), w, h,
                                     COLOR_FORMAT_YUV420SP_NV12, ++timestamp);
    }
  }
  CameraFrameCache::getInstance().clear();
  state.SetItemsProcessed(state.iterations() * CLIP_FRAMES);
}

void clipSizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(fileCameraOurs)->Name("FileCamera/ours")->Apply(clipSizes);
BENCHMARK(fileCameraOpenCV)->Name("FileCamera/opencv")->Apply(clipSizes);

}  // namespace orvexAR
