#pragma once
// Reads the text of a sampled QR module grid: the grid is drawn as a pure
// symbol (QR_DECODE_MODULE_PIXELS pixels a module, a 4-module light quiet
// zone) and handed to the barcode library's reader with the pure-symbol
// hint and the QR format only, so that the library's decoder (format
// information, error correction, data segments) reads exactly the sampled
// modules.
//
// Threading: free function; the library's reader is reentrant.

#include <string>

#include "markers/qr/BitMatrix.h"

namespace orvexAR {

/// Pixels per module of the drawn symbol, and its quiet zone in modules.
constexpr int QR_DECODE_MODULE_PIXELS = 3;
constexpr int QR_DECODE_QUIET_ZONE = 4;

/// The text of the code `bits` (dark = set), as the library gives it
/// (UTF-8). False when the grid is not square or does not decode.
bool decodeQrGrid(const BitMatrix& bits, std::string* text);

}  // namespace orvexAR
