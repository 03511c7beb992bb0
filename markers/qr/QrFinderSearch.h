#pragma once
// Search for the finder patterns of QR codes in a binarised image, and the
// triples of them that may be the three corners of one code.
//
// Rows are scanned for dark-light-dark-light-dark runs in the proportions
// 1:1:3:1:1; each hit is cross-checked along the column, the row again and
// a diagonal through its centre, and hits about one module apart with about
// the same module size are clustered into one pattern. Patterns seen at
// least twice form triples whose legs are about equal, whose third side is
// about their hypotenuse and whose module sizes agree. In a triple the
// top-left pattern is the one at the right angle; of the other two the
// top-right one is where the cross product of (top-right - top-left) and
// (bottom-left - top-left) comes out positive in image coordinates (y down).
//
// Threading: free functions over a caller-owned image.

#include <vector>

#include "markers/qr/BitMatrix.h"

namespace orvexAR {

/// One finder pattern: its centre in pixels, its module size and how many
/// scan hits were clustered into it.
struct QrFinderPattern {
  float x = 0.0f;
  float y = 0.0f;
  float moduleSize = 0.0f;
  int count = 0;
};

/// Three finder patterns that may be one code.
struct QrFinderTriple {
  QrFinderPattern topLeft, topRight, bottomLeft;
};

/// Every finder pattern in `image` (rows scanned every row with
/// `tryHarder`, otherwise with a step growing with the height).
std::vector<QrFinderPattern> findFinderPatterns(const BitMatrix& image, bool tryHarder);
/// The plausible triples of `patterns` (only those seen twice or more take
/// part), most square first.
std::vector<QrFinderTriple> selectFinderTriples(const std::vector<QrFinderPattern>& patterns);
/// Both steps.
std::vector<QrFinderTriple> findFinderTriples(const BitMatrix& image, bool tryHarder);
/// The triple with top-left at the right angle and the other two ordered by
/// the sign of the cross product.
QrFinderTriple orderTriple(const QrFinderPattern& a, const QrFinderPattern& b, const QrFinderPattern& c);

}  // namespace orvexAR
