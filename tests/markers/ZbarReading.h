#pragma once
// A second, independent reader for the code tests: zbar scanning a gray
// image for QR codes (or every symbology it knows), the texts it reads.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvexAR::test {

/// One symbol zbar read: its text and the corners of its outline (pixels).
struct ZbarSymbol {
  std::string text;
  std::vector<std::pair<int, int>> corners;
};

/// The symbols zbar reads in a width x height gray image (row after row);
/// QR codes only unless `everyFormat`.
std::vector<ZbarSymbol> zbarReadSymbols(const uint8_t* gray, int width, int height, bool everyFormat = false);

/// The texts zbar reads in a width x height gray image (row after row);
/// QR codes only unless `everyFormat`.
std::vector<std::string> zbarRead(const uint8_t* gray, int width, int height, bool everyFormat = false);

}  // namespace orvexAR::test
