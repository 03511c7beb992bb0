/*
 * Turns one image into the text of its first code. getCodeResult wraps raw pixels in a source and
 * passes it to read_image, which takes the luminance matrix, decodes it with the hints from
 * codeDecodeHints and writes the code's JSON text into trackable 0. Failure comes back as false
 * with the trackable disabled, and standard exceptions raised while converting or decoding do not
 * reach the caller.
 */
#include "markers/code/CodeReader.h"

#include <ZXing/ReadBarcode.h>
#include <cjson/cJSON.h>

#include <cstdlib>
#include <exception>

#include "foundation/Configuration.h"

namespace orvexAR {

const char* codeFormatName(ZXing::BarcodeFormat format) {
  using F = ZXing::BarcodeFormat;
  switch (format) {
    case F::Aztec: return "AZTEC";
    case F::Codabar: return "CODABAR";
    case F::Code39: return "CODE_39";
    case F::Code93: return "CODE_93";
    case F::Code128: return "CODE_128";
    case F::DataMatrix: return "DATA_MATRIX";
    case F::EAN8: return "EAN_8";
    case F::EAN13: return "EAN_13";
    case F::ITF: return "ITF";
    case F::MaxiCode: return "MAXICODE";
    case F::PDF417: return "PDF_417";
    case F::QRCode:
    case F::MicroQRCode: return "QR_CODE";
    case F::DataBar: return "RSS_14";
    case F::DataBarExpanded: return "RSS_EXPANDED";
    case F::UPCA: return "UPC_A";
    case F::UPCE: return "UPC_E";
    default: return "NONE";
  }
}

ZXing::BarcodeFormats codeReaderFormats() {
  using F = ZXing::BarcodeFormat;
  ZXing::BarcodeFormats formats = F::LinearCodes | F::QRCode | F::DataMatrix | F::Aztec;
#if ORVEX_CODE_READER_PDF417
  formats |= F::PDF417;
#endif
  return formats;
}

bool isLinearCode(ZXing::BarcodeFormat format) {
  // None is ruled out first, because the scan also asks this for a format left at None when
  // nothing was read.
  return format != ZXing::BarcodeFormat::None &&
         ZXing::BarcodeFormats(ZXing::BarcodeFormat::LinearCodes).testFlag(format);
}

ZXing::DecodeHints codeDecodeHints(bool hybrid) {
  ZXing::DecodeHints hints;
  hints.setFormats(codeReaderFormats());
  hints.setMinLineCount(static_cast<uint8_t>(Configuration::Global::CODE_MIN_LINE_COUNT));
  hints.setTryHarder(false);
  hints.setTryRotate(false);
  hints.setBinarizer(hybrid ? ZXing::Binarizer::LocalAverage : ZXing::Binarizer::GlobalHistogram);
  return hints;
}

std::string codeResultText(const char* formatName, const std::string& value) {
  cJSON* root = cJSON_CreateObject();
  if (root == nullptr) return std::string();
  // The root takes over both string items, so deleting it frees them too. The printed text is a
  // separate buffer and needs its own cJSON_free.
  cJSON_AddItemToObject(root, "Format", cJSON_CreateString(formatName));
  cJSON_AddItemToObject(root, "Value", cJSON_CreateString(value.c_str()));
  char* printed = cJSON_Print(root);
  std::string text = printed != nullptr ? printed : "";
  if (printed != nullptr) cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}

std::vector<ZXing::Result> decode(const ZXing::ImageView& image, const ZXing::DecodeHints& hints) {
  ZXing::Result result = ZXing::ReadBarcode(image, hints);
  if (!result.isValid()) return {};
  return {result};
}

std::vector<ZXing::Result> decode_multi(const ZXing::ImageView& image,
                                        const ZXing::DecodeHints& hints) {
  std::vector<ZXing::Result> found;
  for (ZXing::Result& result : ZXing::ReadBarcodes(image, hints)) {
    // Results that carry an error are dropped, so callers get decoded codes only.
    if (result.isValid()) found.push_back(std::move(result));
  }
  return found;
}

bool read_image(const ImageReaderSource& source, bool hybrid, TrackingResult& result,
                ZXing::BarcodeFormat* format) {
  // Reset before anything can fail, so that a caller never sees the format of an earlier read
  // after a miss.
  if (format != nullptr) *format = ZXing::BarcodeFormat::None;
  std::vector<ZXing::Result> found;
  try {
    // Throws for a colour type with no known depth. An empty source gives an empty matrix instead,
    // and the size check below then skips decoding.
    const std::vector<uint8_t> luminance = source.getMatrix();
    if (source.getWidth() > 0 && source.getHeight() > 0) {
      // The view only points into the luminance vector, which therefore has to live until decode
      // returns.
      const ZXing::ImageView image(luminance.data(), source.getWidth(), source.getHeight(),
                                   ZXing::ImageFormat::Lum);
      found = decode(image, codeDecodeHints(hybrid));
    }
  } catch (const std::exception&) {
    found.clear();  // an unreadable source reads as no code
  }
  Trackable* trackable = result.getCount() > 0 ? result.getTrackableInternal(0) : nullptr;
  if (found.empty() || !found.front().isValid()) {
    // A miss changes the enable flag only; type and id keep what the last code wrote, so read them
    // only after a successful read.
    if (trackable != nullptr) trackable->setEnable(false);
    return false;
  }
  const ZXing::Result& first = found.front();
  if (format != nullptr) *format = first.format();
  // A result without trackables still reports success and the format; only the publishing is
  // skipped.
  if (trackable == nullptr) return true;
  trackable->setType("code");
  trackable->setId(codeResultText(codeFormatName(first.format()), first.text()));
  trackable->setEnable(true);
  return true;
}

bool getCodeResult(const unsigned char* data, int width, int height, ColorType type,
                   TrackingResult& result, ZXing::BarcodeFormat* format) {
  std::shared_ptr<ImageReaderSource> source = ImageReaderSource::create(data, width, height, type);
  return read_image(*source, true, result, format);
}

}  // namespace orvexAR
