// Frames per second, decode to texture: the video player (its decoder thread
// decoding ahead to BGRA while update() uploads into the texture) against a
// plain one-thread loop (decode, swscale to BGRA, glTexSubImage2D) in the
// same headless OpenGL ES context. The player's clock advances one frame per
// update, so both decode and upload each frame once. libavcodec decodes with
// one thread in both; the clips (libx264 H.264 and MPEG-4, 640 x 480 and
// 1280 x 720) are made here.

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "media/VideoFileReader.h"
#include "orvexVideo/VideoCaptureController.h"
#include "tests/support/HeadlessGL.h"
#include "tests/support/VideoClipWriter.h"
#include "video/ItemClock.h"

namespace {

// Shared by the clip writer and both loops. Clips are written at 30 frames per second, so frame i
// belongs at i / 30 s and a clip lasts 2 s.
constexpr int CLIP_FRAMES = 60;

// Owns the clip files on disk: the destructor deletes every recorded path.
struct Clips {
  std::map<std::string, std::string> paths;
  ~Clips() {
    for (const auto& entry : paths) std::remove(entry.second.c_str());
  }
};

/// A clip with moving texture, made once per encoder and size.
const std::string& clipOf(const char* encoder, int width, int height) {
  // Static, so the files outlive each benchmark, both loops of a pair read the same clip, and the
  // destructor removes them at normal program exit.
  static Clips made;
  const std::string key = std::string(encoder) + std::to_string(width) + "x" + std::to_string(height);
  auto found = made.paths.find(key);
  if (found != made.paths.end()) return found->second;
  const std::string path = "/tmp/orvex_bench_video_" + key + "_" + std::to_string(getpid()) + ".mkv";
  orvexAR::test::VideoClipWriter writer;
  std::string error;
  if (writer.open(path, width, height, 30, &error, encoder)) {
    cv::Mat image(height, width, CV_8UC3);
    cv::RNG rng(7);
    // Coarse noise is stretched to 64 pixels more than the frame width, then a frame-sized window
    // slides over it one pixel per frame. At 640 x 480 an 80 x 60 patch becomes 704 x 480; the
    // offset is at most 63, so the window ends by column 703 and stays inside.
    cv::Mat texture(height / 8, width / 8, CV_8UC3);
    rng.fill(texture, cv::RNG::UNIFORM, 0, 255);
    cv::resize(texture, texture, cv::Size(width + 64, height), 0, 0, cv::INTER_LINEAR);
    for (int i = 0; i < CLIP_FRAMES; ++i) {
      texture(cv::Rect(i % 64, 0, width, height)).copyTo(image);
      writer.write(image);
    }
    writer.close();
  } else {
    std::fprintf(stderr, "VideoTexture: cannot make %s: %s\n", path.c_str(), error.c_str());
  }
  // The path is recorded even if the writer failed, so the encoder is not tried again and the
  // caller meets the failure when it opens the clip. The returned reference stays valid because
  // later insertions do not move std::map entries.
  return made.paths.emplace(key, path).first->second;
}

// Time moves only when the loop calls set(). The value is atomic so that another thread can call
// now() meanwhile.
class StepClock : public orvexVideo::MediaClock {
 public:
  double now() const override { return m_now.load(); }
  void set(double seconds) { m_now.store(seconds); }

 private:
  std::atomic<double> m_now{0.0};
};

void playerLoop(benchmark::State& state, const char* encoder, int width, int height) {
  // The clip is made before the timed loop, so encoding is not measured.
  const std::string& clip = clipOf(encoder, width, height);
  orvexAR::test::HeadlessGLContext gl;
  if (!gl.ok()) {
    state.SkipWithError(gl.error().c_str());
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    // A new clock and player per iteration put opening and teardown inside the measured time. The
    // context is declared outside the loop and so outlives every player.
    auto clock = std::make_shared<StepClock>();
    orvexVideo::VideoCaptureController player(clock);
    if (!player.open(clip, false, false, nullptr)) {
      state.SkipWithError("cannot open the clip");
      return;
    }
    while (player.getState() != 2) std::this_thread::yield();
    player.play();
    unsigned int last = 0;
    for (int i = 0; i < CLIP_FRAMES; ++i) {
      const double t = i / 30.0;
      // The order matters: set the clock, wait for the frame due at t, then let update() take it.
      // Updating without the wait could run ahead of the decoder and find no new frame.
      clock->set(t);
      player.waitUntilDecoded(t, 10000);
      player.update();
      last = player.getOpenglesTextureId();
    }
    // GL queues its work; waiting for it here charges the uploads to this iteration.
    glFinish();
    benchmark::DoNotOptimize(last);
    frames += CLIP_FRAMES;
  }
  state.SetItemsProcessed(frames);
  // kIsRate divides by the elapsed time, which is wall time under UseRealTime: 120 frames in 0.5 s
  // report 240.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void plainLoop(benchmark::State& state, const char* encoder, int width, int height) {
  const std::string& clip = clipOf(encoder, width, height);
  orvexAR::test::HeadlessGLContext gl;
  if (!gl.ok()) {
    state.SkipWithError(gl.error().c_str());
    return;
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  int64_t frames = 0;
  for (auto _ : state) {
    // Opened per iteration, so the cost of opening counts here as it does in playerLoop.
    orvexAR::media::VideoFileReader reader;
    std::string error;
    if (!reader.open(clip, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    reader.setOutputFormat(orvexAR::media::OutputFormat::BGRA);
    orvexAR::media::VideoFrame frame;
    // Reset for each iteration: the first frame allocates the texture storage and the others
    // overwrite it, so 60 frames take one glTexImage2D and 59 glTexSubImage2D calls on the texture
    // bound above.
    bool specified = false;
    int decoded = 0;
    while (decoded < CLIP_FRAMES && reader.readFrame(&frame, &error)) {
      if (!specified) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, frame.width, frame.height, 0, GL_BGRA_EXT,
                     GL_UNSIGNED_BYTE, frame.data.data());
        specified = true;
      } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, GL_BGRA_EXT,
                        GL_UNSIGNED_BYTE, frame.data.data());
      }
      ++decoded;
    }
    glFinish();
    // A failed read ends the pass early, so only the frames that were uploaded are counted.
    frames += decoded;
  }
  glDeleteTextures(1, &texture);
  state.SetItemsProcessed(frames);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// Registers both loops with the same arguments under one name, such as
// VideoTexture_H264_640x480/ours and /plainloop. Real time is needed because the player decodes on
// another thread, whose work the CPU time of the benchmark thread would leave out.
#define ORVEX_VIDEO_PAIR(name, encoder, w, h)                                                  \
  BENCHMARK_CAPTURE(playerLoop, name, encoder, w, h)->Name("VideoTexture_" #name "/ours")     \
      ->Unit(benchmark::kMillisecond)->UseRealTime();                                          \
  BENCHMARK_CAPTURE(plainLoop, name, encoder, w, h)->Name("VideoTexture_" #name "/plainloop") \
      ->Unit(benchmark::kMillisecond)->UseRealTime()

ORVEX_VIDEO_PAIR(H264_640x480, "libx264", 640, 480);
ORVEX_VIDEO_PAIR(H264_1280x720, "libx264", 1280, 720);
ORVEX_VIDEO_PAIR(MPEG4_640x480, "mpeg4", 640, 480);
ORVEX_VIDEO_PAIR(MPEG4_1280x720, "mpeg4", 1280, 720);

}  // namespace
