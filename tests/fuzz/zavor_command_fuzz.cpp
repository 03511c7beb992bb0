// Fuzz target: arbitrary bytes as anchor commands of the anchor mode, one
// command per line, on a tracking mode with a hand-built working map and
// current frame; then one frame's placement (the placement of a tracked
// frame, or the earlier-view pass when the input's last byte is odd).
// Whatever the texts, no command may crash, and every anchor kept and every
// published pose must be finite, at most 98 published.

#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "slam/MemoryPool.h"
#include "slam/ZavorLogic.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using orvexAR::fuzz::check;

/// A tracking mode over a small plane of points at depth 2, all measured
/// in the current frame.
class FuzzMode : public orvexAR::ZavorLogic {
 public:
  FuzzMode() {
    m_camera = std::make_unique<orvexAR::Camera>();
    m_state = 6;
    auto frame = std::make_unique<orvexAR::Frame>();
    frame->allocate(160, 120);
    const float w = static_cast<float>(frame->getStandardLayer()->getWidth());
    const float h = static_cast<float>(frame->getStandardLayer()->getHeight());
    for (int i = 0; i < 9; ++i) {
      orvexAR::Mappoint* p = orvexAR::MemoryPool::getInstance()->allocateMappoint();
      if (p == nullptr) continue;
      const float x = 0.2f * static_cast<float>(i % 3 - 1);
      const float y = 0.2f * static_cast<float>(i / 3 - 1);
      p->position = Eigen::Vector3f(2.0f * x, 2.0f * y, 2.0f);
      p->pointLevel = i % 2 == 0 ? 4 : 3;
      if (i == 8) {
        m_map->addCandidate(p);
        continue;
      }
      m_map->addMappoint(p);
      frame->addMeasurement(p, orvexAR::Measurement(x * w + w / 2.0f, y * w + h / 2.0f, p, frame.get()));
    }
    m_frames.push_back(std::move(frame));
  }

 protected:
  void screenAndCameraSize(float& sw, float& sh, float& cw, float& ch) override {
    sw = 1080.0f;
    sh = 1920.0f;
    cw = 640.0f;
    ch = 480.0f;
  }
};

bool finite(const orvexAR::SE3& pose) { return pose.getMatrix().allFinite(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool pooled = (orvexAR::MemoryPool::getInstance()->setSize(64, 8, 0), true);
  (void)pooled;
  FuzzMode mode;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    mode.processAnchor(input.substr(start, end - start));
    start = end + 1;
  }
  // A restart leaves the mode bootstrapping: the frame after it tracks again.
  if (size > 0 && (data[size - 1] & 1) != 0) {
    mode.placeEarlierViewAnchors();
  } else {
    mode.placeReadyAnchors();
  }
  for (const orvexAR::Anchor& anchor : mode.getAnchors()) {
    check(finite(anchor.localPose) && finite(anchor.searchPose) && std::isfinite(anchor.depth));
    check(std::isfinite(anchor.xPos) && std::isfinite(anchor.yPos));
  }
  const auto published = mode.publishedAnchors();
  check(published.size() <= 98);
  for (const auto& entry : published) check(entry.pose.allFinite());
  return 0;
}
