#pragma once
// Camera-sized gray images with a barcode or QR code drawn into them, made
// with the barcode library's encoder.

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <string>
#include <vector>

namespace orvexAR {
namespace test {

/// A width x height white gray image with `text` encoded as `format`,
/// `codeWidth` x `codeHeight` pixels (quiet zone included), top-left at (x, y).
inline std::vector<unsigned char> codeImage(ZXing::BarcodeFormat format, const std::string& text,
                                            int width, int height, int x, int y, int codeWidth,
                                            int codeHeight) {
  std::vector<unsigned char> image(static_cast<size_t>(width) * height, 255);
  const ZXing::BitMatrix bits =
      ZXing::MultiFormatWriter(format).setMargin(10).encode(text, codeWidth, codeHeight);
  for (int r = 0; r < bits.height(); ++r) {
    for (int c = 0; c < bits.width(); ++c) {
      const int px = x + c;
      const int py = y + r;
      if (px < 0 || py < 0 || px >= width || py >= height) continue;
      if (bits.get(c, r)) image[static_cast<size_t>(py) * width + px] = 0;
    }
  }
  return image;
}

/// The gray image repeated into 3 or 4 bytes per pixel.
inline std::vector<unsigned char> expand(const std::vector<unsigned char>& gray, int depth) {
  std::vector<unsigned char> out;
  out.reserve(gray.size() * static_cast<size_t>(depth));
  for (unsigned char g : gray) {
    for (int c = 0; c < depth; ++c) out.push_back(c == 3 ? 255 : g);
  }
  return out;
}

}  // namespace test
}  // namespace orvexAR
