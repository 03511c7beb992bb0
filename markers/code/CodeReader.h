#pragma once
// Reads barcodes and QR codes in one image as text and publishes the first
// code found as trackable 0 of a result: type "code", enabled, and as id the
// JSON text {"Format": <format name>, "Value": <decoded text>} in the
// formatted layout of cJSON_Print (tab indents, line feeds, no trailing
// line feed).
//
// Decoding uses the barcode library's default formats (every linear code,
// QR, Data Matrix, Aztec and PDF417), without trying harder and without
// turning the image: the code reader turns the crop itself every second
// scan. A linear code is reported only when CODE_MIN_LINE_COUNT scan lines
// agree (Configuration). PDF417 is left out when the library is built from a
// release whose PDF417 decoder reads outside its tables on some images
// (ORVEX_CODE_READER_PDF417 is 0; see cmake/OrvexDependencies.cmake).
//
// Threading: the functions keep no state; they write only the result they
// are given.

#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/Result.h>

#include <string>
#include <vector>

#include "markers/code/ImageReaderSource.h"
#include "runtime/ColorFormat.h"
#include "runtime/TrackingResult.h"

namespace orvexAR {

/// The library's name of a decoded format: "AZTEC", "CODABAR", "CODE_39",
/// "CODE_93", "CODE_128", "DATA_MATRIX", "EAN_8", "EAN_13", "ITF",
/// "MAXICODE", "PDF_417", "QR_CODE", "RSS_14", "RSS_EXPANDED", "UPC_A",
/// "UPC_E"; a Micro QR code is named "QR_CODE"; anything else "NONE".
const char* codeFormatName(ZXing::BarcodeFormat format);

/// The formats a scan decodes (see the file comment).
ZXing::BarcodeFormats codeReaderFormats();

/// The hints every scan decodes with: codeReaderFormats, try-harder and
/// rotation off, CODE_MIN_LINE_COUNT agreeing lines for linear codes, the
/// local-average (hybrid) or the global-histogram binarizer.
ZXing::DecodeHints codeDecodeHints(bool hybrid);

/// True for the linear (1-D) formats.
bool isLinearCode(ZXing::BarcodeFormat format);

/// The JSON id text of a decoded code (see the file comment).
std::string codeResultText(const char* formatName, const std::string& value);

/// Wraps width x height pixels of `type` in an ImageReaderSource and reads
/// them with the hybrid binarizer into trackable 0 of `result`. True when a
/// code was read; `format`, when given, receives its format (None when
/// nothing was read).
bool getCodeResult(const unsigned char* data, int width, int height, ColorType type,
                   TrackingResult& result, ZXing::BarcodeFormat* format = nullptr);

/// Binarises, decodes and writes trackable 0 of `result` (disabled when
/// nothing is read, or when the source cannot be read). True when a code
/// was read; `format` as for getCodeResult. The trackable's name, pose and
/// size are not touched.
bool read_image(const ImageReaderSource& source, bool hybrid, TrackingResult& result,
                ZXing::BarcodeFormat* format = nullptr);

/// The first code of a luminance image, or an empty list.
std::vector<ZXing::Result> decode(const ZXing::ImageView& image, const ZXing::DecodeHints& hints);
/// Every code of a luminance image (possibly none).
std::vector<ZXing::Result> decode_multi(const ZXing::ImageView& image,
                                        const ZXing::DecodeHints& hints);

}  // namespace orvexAR
