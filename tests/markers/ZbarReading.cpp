/*
 * Runs one zbar scan per call over a gray image the caller keeps, and copies what it finds into
 * plain structs. zbarRead goes through zbarReadSymbols and keeps only the texts.
 */
#include "tests/markers/ZbarReading.h"

// zbar's header alone: its C++ wrappers clash with other headers' names.
#include <zbar.h>

namespace orvexAR::test {

std::vector<ZbarSymbol> zbarReadSymbols(const uint8_t* gray, int width, int height, bool everyFormat) {
  using namespace zbar;
  std::vector<ZbarSymbol> symbols;
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  if (!everyFormat) {
    // ZBAR_NONE addresses every symbology, so this call switches all of them off and the next
    // turns QR back on. In the opposite order nothing would stay enabled.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  }
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
  // The length is width times height, so rows must be packed without padding. The null cleanup
  // handler leaves the pixels with the caller.
  zbar_image_set_data(image, gray, static_cast<unsigned long>(width) * static_cast<unsigned long>(height), nullptr);
  if (zbar_scan_image(scanner, image) > 0) {
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s != nullptr; s = zbar_symbol_next(s)) {
      // Copied by length, so a zero byte inside the text survives, and copied before the image
      // that holds the symbols is destroyed.
      ZbarSymbol symbol{std::string(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s)), {}};
      for (unsigned i = 0; i < zbar_symbol_get_loc_size(s); ++i) {
        symbol.corners.emplace_back(zbar_symbol_get_loc_x(s, i), zbar_symbol_get_loc_y(s, i));
      }
      symbols.push_back(std::move(symbol));
    }
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return symbols;
}

std::vector<std::string> zbarRead(const uint8_t* gray, int width, int height, bool everyFormat) {
  std::vector<std::string> texts;
  for (ZbarSymbol& s : zbarReadSymbols(gray, width, height, everyFormat)) texts.push_back(std::move(s.text));
  return texts;
}

}  // namespace orvexAR::test
