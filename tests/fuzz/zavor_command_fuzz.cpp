// Fuzz target: arbitrary bytes as anchor commands of the anchor mode, one
// command per line, on a mode that tracks a rendered view: the mode finds
// the surface on a drawn facing plane, takes the commands, then one more
// frame places what waits (the same view, tracked; or a black frame when
// the input's last byte is odd: lost, the earlier-view pass).
// The mode is made once (its set-up dominates a run); each input finds the
// surface anew and ends with the mode unbooted (no mapping thread left
// running into the next input or the exit).
// Whatever the texts, no command may crash, and every anchor kept and every
// published pose must be finite, at most 98 anchors published.

#include "foundation/frame/Frame.h"
#include "runtime/IOStatus.h"
#include "runtime/Trackable.h"
#include "slam/ZavorLogic.h"
#include "tests/fuzz/FuzzCheck.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using orvexAR::fuzz::check;

constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;

/// The mode, with the screen and camera sizes of a portrait phone (no
/// device or projection here).
class FuzzMode : public orvexAR::ZavorLogic {
 protected:
  void screenAndCameraSize(float& sw, float& sh, float& cw, float& ch) override {
    sw = 1080.0f;
    sh = 1920.0f;
    cw = 640.0f;
    ch = 480.0f;
  }
};

/// A facing plane drawn with seeded boxes of many gray levels: corners all
/// over the view.
const cv::Mat& planeView() {
  static const cv::Mat view = [] {
    cv::Mat image(HEIGHT, WIDTH, CV_8UC1, cv::Scalar(96));
    std::mt19937 engine(38);
    std::uniform_int_distribution<int> x(0, WIDTH - 1), y(0, HEIGHT - 1), side(4, 24), gray(0, 255);
    for (int i = 0; i < 600; ++i) {
      const cv::Point corner(x(engine), y(engine));
      const cv::Point size(side(engine), side(engine));
      cv::rectangle(image, corner, corner + size, cv::Scalar(gray(engine)), cv::FILLED);
    }
    return image;
  }();
  return view;
}

/// "No motion sample": 100, then zeros.
const float* noSample() {
  static const std::array<float, 9> none{100.0f};
  return none.data();
}

std::vector<orvexAR::Trackable*> push(orvexAR::ZavorLogic& mode, const cv::Mat& gray) {
  cv::Mat copy = gray.clone();
  return mode.trackFrame(copy.data, copy.cols, copy.rows, orvexAR::COLOR_FORMAT_GRAY8, noSample());
}

bool finite(const orvexAR::SE3& pose) { return pose.getMatrix().allFinite(); }

bool finitePose(const orvexAR::Trackable* t) {
  const float* pose = t->getPose();
  for (int i = 0; i < 16; ++i) {
    if (!std::isfinite(pose[i])) return false;
  }
  return true;
}

/// The mode, made once, tracking the view.
FuzzMode& trackingMode() {
  static FuzzMode* mode = [] {
    orvexAR::Frame::setStandardSize(400, 300);
    auto* m = new FuzzMode();
    check(m->initialize(WIDTH, HEIGHT, orvexAR::COLOR_TYPE_GRAY, nullptr, nullptr));
    return m;
  }();
  mode->boot();
  push(*mode, planeView());
  check(mode->getState() == 6);
  return *mode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMode& mode = trackingMode();
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    mode.processAnchor(input.substr(start, end - start));
    start = end + 1;
  }
  // A restart leaves the mode bootstrapping: this frame then finds the
  // surface again.
  const bool lose = size > 0 && (data[size - 1] & 1) != 0;
  static const cv::Mat black(HEIGHT, WIDTH, CV_8UC1, cv::Scalar(0));
  const auto published = push(mode, lose ? black : planeView());

  for (const orvexAR::Anchor& anchor : mode.getAnchors()) {
    check(finite(anchor.localPose) && finite(anchor.searchPose) && std::isfinite(anchor.depth));
    check(std::isfinite(anchor.xPos) && std::isfinite(anchor.yPos));
  }
  // "status", "default" and the anchors.
  check(published.size() <= 2 + 98);
  for (const orvexAR::Trackable* t : published) check(finitePose(t));
  for (const auto& entry : mode.publishedAnchors()) check(entry.pose.allFinite());
  mode.unboot();
  return 0;
}
