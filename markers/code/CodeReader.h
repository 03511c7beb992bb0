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
// scan.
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

/// The hints every scan decodes with: the default formats, try-harder and
/// rotation off, the local-average (hybrid) or the global-histogram binarizer.
ZXing::DecodeHints codeDecodeHints(bool hybrid);

/// The JSON id text of a decoded code (see the file comment).
std::string codeResultText(const char* formatName, const std::string& value);

/// Wraps width x height pixels of `type` in an ImageReaderSource and reads
/// them with the hybrid binarizer into trackable 0 of `result`. True when a
/// code was read.
bool getCodeResult(const unsigned char* data, int width, int height, ColorType type,
                   TrackingResult& result);

/// Binarises, decodes and writes trackable 0 of `result` (disabled when
/// nothing is read, or when the source cannot be read). True when a code
/// was read. The trackable's name, pose and size are not touched.
bool read_image(const ImageReaderSource& source, bool hybrid, TrackingResult& result);

/// The first code of a luminance image, or an empty list.
std::vector<ZXing::Result> decode(const ZXing::ImageView& image, const ZXing::DecodeHints& hints);
/// Every code of a luminance image (possibly none).
std::vector<ZXing::Result> decode_multi(const ZXing::ImageView& image,
                                        const ZXing::DecodeHints& hints);

}  // namespace orvexAR
