// Fuzz target: arbitrary bytes as a series of camera layers for the marker
// recogniser. Byte 0 and 1 give the width and height (1 .. 256), byte 2 the
// flags (bit 0: frames start from a drawn marker, so that identification,
// the found-marker set and the threshold rules run; bit 1: skip re-finding
// by shape), bytes 3 and 4 the marker's identifier; every further
// width x height bytes are one frame (over a drawn marker, bytes of 0xC0 and
// above replace its pixels). The recogniser must read only inside each
// layer, keep its threshold within 0 .. 255 and its vertices inside.

#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "foundation/image/GrayImage.h"
#include "markers/Marker.h"
#include "markers/detect/MarkerRecognizer.h"
#include "markers/pose/MarkerPoser.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using orvexAR::fuzz::check;

constexpr size_t kHeader = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const int w = 1 + data[0], h = 1 + data[1];
  const bool overDrawing = (data[2] & 1) != 0, skip = (data[2] & 2) != 0;
  const int id = (data[3] << 8 | data[4]) % (orvexAR::MarkerPoser::MAX_MARKER_ID + 1);
  cv::Mat base(h, w, CV_8UC1, cv::Scalar(255));
  if (overDrawing) {
    static orvexAR::MarkerPoser poser;  // its trainer is costly to build
    orvexAR::GrayImage drawing(200, 200, nullptr, false);
    poser.generateRectifyMarkerFromID(&drawing, id);
    cv::resize(cv::Mat(200, 200, CV_8UC1, drawing.getData()), base, base.size(), 0, 0,
               cv::INTER_AREA);
  }
  orvexAR::MarkerRecognizer recognizer;
  const size_t frameBytes = static_cast<size_t>(w) * static_cast<size_t>(h);
  for (size_t at = kHeader; at + frameBytes <= size; at += frameBytes) {
    // Exactly w x h bytes: an overrun of the layer is an ASan report.
    std::vector<uint8_t> pixels(data + at, data + at + frameBytes);
    if (overDrawing)
      for (size_t i = 0; i < frameBytes; ++i)
        if (pixels[i] < 0xC0) pixels[i] = base.data[i];
    orvexAR::GrayImage layer(w, h, pixels.data(), false, false);
    const int32_t count = recognizer.recognize(&layer, skip);
    check(count >= 0);
    check(recognizer.getThreshold() >= 0 && recognizer.getThreshold() <= 255);
    for (const auto& m : recognizer.foundMarkers()) {
      check(m->id >= 0 && m->id <= orvexAR::MarkerPoser::MAX_MARKER_ID);
      if (!m->visible) continue;
      for (int i = 0; i < 4; ++i) {
        const orvexAR::Point2f v = m->getVertexAt(i);
        check(v.x >= 0.0f && v.x <= static_cast<float>(w - 1) && v.y >= 0.0f &&
              v.y <= static_cast<float>(h - 1));
      }
    }
  }
  return 0;
}
