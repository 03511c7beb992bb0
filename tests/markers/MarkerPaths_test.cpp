// Detection along rendered camera paths: our marker pasted into test-data
// photos, seen from far to near with blur, noise, a lighting gradient or a
// partial occlusion. Rates and corner errors per size band; the limits were
// set a little below what the seeded paths give.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "foundation/image/GrayImage.h"
#include "markers/Marker.h"
#include "markers/detect/MarkerRecognizer.h"
#include "tests/support/MarkerScene.h"

namespace orvexAR {
namespace {

using test::MarkerPathKind;

/// Size bands of the marker side in pixels.
constexpr float kBands[] = {0.0f, 40.0f, 100.0f, 1e9f};

struct BandScore {
  int frames = 0, found = 0;
  float worstError = 0, errorSum = 0;
  float rate() const { return frames ? static_cast<float>(found) / frames : 1.0f; }
  float meanError() const { return found ? errorSum / found : 0.0f; }
};

std::array<BandScore, 3> runPath(MarkerPathKind kind, const char* photo, int id, uint32_t seed) {
  const auto path =
      test::renderMarkerPath(test::ourMarkerSquare(id), photo, kind, 36, cv::Size(640, 480), seed);
  EXPECT_EQ(path.size(), 36u);
  MarkerRecognizer recognizer;
  std::array<BandScore, 3> bands;
  for (const auto& f : path) {
    cv::Mat pixels = f.image.clone();
    GrayImage layer(pixels.cols, pixels.rows, pixels.data, false, false);
    recognizer.recognize(&layer, false);
    size_t band = 0;
    while (f.side >= kBands[band + 1]) ++band;
    BandScore& b = bands[band];
    ++b.frames;
    for (const auto& m : recognizer.foundMarkers()) {
      EXPECT_EQ(m->id, id) << "false identification";
      if (m->id != id || !m->visible) continue;
      float error = 0;
      for (int i = 0; i < 4; ++i) {
        const Point2f v = m->getVertexAt(i);
        error = std::max(error, std::hypot(v.x - f.corners[static_cast<size_t>(i)].x,
                                           v.y - f.corners[static_cast<size_t>(i)].y));
      }
      ++b.found;
      b.errorSum += error;
      b.worstError = std::max(b.worstError, error);
    }
  }
  return bands;
}

TEST(MarkerPaths, DetectionRateAndCornerErrorBySize) {
  struct Limit {
    MarkerPathKind kind;
    const char* photo;
    int id;
    float minRate[3];  // per band: under 40 px, 40 to 100, 100 and more
    float maxMeanError[3];
  };
  const Limit limits[] = {
      {MarkerPathKind::Plain, "graf1.png", 1234, {0.8f, 0.95f, 0.95f}, {1.0f, 0.9f, 0.9f}},
      {MarkerPathKind::Blur, "box_in_scene.png", 4321, {0.25f, 0.95f, 0.95f}, {1.0f, 0.9f, 0.9f}},
      {MarkerPathKind::Noise, "left01.jpg", 6001, {0.8f, 0.95f, 0.95f}, {1.0f, 0.9f, 0.9f}},
      {MarkerPathKind::Gradient, "graf1.png", 77, {0.8f, 0.95f, 0.95f}, {1.0f, 0.9f, 0.9f}},
      // A bar across a side breaks the square's border: found mostly while
      // the bar is small, or by shape from the frames before.
      {MarkerPathKind::Occlusion, "fruits.jpg", 8000, {0.3f, 0.5f, 0.0f}, {1.0f, 1.1f, 2.0f}},
  };
  for (const Limit& l : limits) {
    const auto bands = runPath(l.kind, l.photo, l.id, 5);
    for (size_t b = 0; b < 3; ++b) {
      std::printf("%-10s band %zu: %2d frames, rate %.2f, mean error %.2f px, worst %.2f px\n",
                  test::markerPathKindName(l.kind), b, bands[b].frames, bands[b].rate(),
                  bands[b].meanError(), bands[b].worstError);
      EXPECT_GE(bands[b].rate(), l.minRate[b]) << test::markerPathKindName(l.kind) << " band " << b;
      EXPECT_LE(bands[b].meanError(), l.maxMeanError[b])
          << test::markerPathKindName(l.kind) << " band " << b;
    }
  }
}

}  // namespace
}  // namespace orvexAR
