// orvex_videoframe: plays a video file into an OpenGL ES texture on a
// headless context, as an application's render loop would, and writes the
// frame due at a given time to a PNG file.
//
//   orvex_videoframe [--input FILE_OR_URL] [--at SECONDS] [--output PNG]
//
// Without --input it plays the fetched test clip tree.avi; --at defaults to
// 2 s, --output to videoframe.png. The player's clock is moved frame by
// frame up to the asked time, each frame updated into the texture, so the
// PNG shows the texture's contents read back from the GPU.
//
// Exit codes: 0 written, 1 the video or the context failed, 2 usage.

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvexVideo/VideoCaptureController.h"
#include "tests/support/HeadlessGL.h"
#include "video/ItemClock.h"

namespace {

/// The player's clock, moved by the tool.
class StepClock : public orvexVideo::MediaClock {
 public:
  double now() const override { return m_now.load(); }
  void set(double seconds) { m_now.store(seconds); }

 private:
  std::atomic<double> m_now{0.0};
};

std::string defaultInput() {
  const char* dir = std::getenv("ORVEX_TESTDATA_DIR");
  if (dir != nullptr && *dir != '\0') return std::string(dir) + "/tree.avi";
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && *cache != '\0') return std::string(cache) + "/orvex-testdata/tree.avi";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.cache/orvex-testdata/tree.avi";
}

int usage(const std::string& why) {
  std::fprintf(stderr, "orvex_videoframe: %s\n", why.c_str());
  std::fprintf(stderr, "usage: orvex_videoframe [--input FILE_OR_URL] [--at SECONDS] [--output PNG]\n");
  return 2;
}

bool parseSeconds(const std::string& text, double* value) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < 0.0 || v > 86400.0) return false;
  *value = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input = defaultInput();
  std::string output = "videoframe.png";
  double at = 2.0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage("writes the frame of a video due at a time to a PNG");
      return 0;
    }
    if (i + 1 >= argc) return usage(arg + " needs a value or is unknown");
    const std::string value = argv[++i];
    if (arg == "--input") {
      input = value;
    } else if (arg == "--output") {
      output = value;
    } else if (arg == "--at") {
      if (!parseSeconds(value, &at)) return usage("--at needs seconds from 0 to 86400");
    } else {
      return usage("unknown option " + arg);
    }
  }

  orvexAR::test::HeadlessGLContext gl;
  if (!gl.ok()) {
    std::fprintf(stderr, "orvex_videoframe: no OpenGL ES context: %s\n", gl.error().c_str());
    return 1;
  }
  auto clock = std::make_shared<StepClock>();
  orvexVideo::VideoCaptureController player(clock);
  if (!player.open(input, false, false, nullptr)) {
    std::fprintf(stderr, "orvex_videoframe: cannot play %s\n", input.c_str());
    return 1;
  }
  // The player starts itself once its first frame is decoded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (player.getState() != 2) {
    if (player.getState() == 6 || std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "orvex_videoframe: %s does not start\n", input.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  player.play();
  // As a 30 Hz render loop would: one update per display frame up to `at`.
  const double step = 1.0 / 30.0;
  for (double t = 0.0;; t = std::min(at, t + step)) {
    clock->set(t);
    player.waitUntilDecoded(t, 30000);
    player.update();
    if (t >= at) break;
  }
  const unsigned int texture = player.getOpenglesTextureId();
  const int width = player.getVideoWidth();
  const int height = player.getVideoHeight();
  if (texture == 0 || width <= 0 || height <= 0) {
    std::fprintf(stderr, "orvex_videoframe: no frame at %.3f s\n", at);
    return 1;
  }
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    std::fprintf(stderr, "orvex_videoframe: the texture cannot be read back\n");
    return 1;
  }
  cv::Mat rgba(height, width, CV_8UC4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  // Row 0 of the texture is the video's top row; the PNG keeps that order.
  cv::Mat bgr;
  cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
  if (!cv::imwrite(output, bgr)) {
    std::fprintf(stderr, "orvex_videoframe: cannot write %s\n", output.c_str());
    return 1;
  }
  std::printf("%s: frame at %.3f s of %s (%d x %d)\n", output.c_str(), at, input.c_str(), width, height);
  return 0;
}
