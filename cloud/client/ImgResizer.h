#pragma once
// Image reductions of the cloud feature client: 2 x 2 halving, bicubic
// reduction by a factor between 0.5 and 1, and reduction to a target width
// through both. The results are fixed bit for bit (truncations and single-
// precision steps as documented); the recognition service sees features
// detected on them.
//
// Every operation returns a new image (or, where noted, its input) and an
// empty pointer when the input does not qualify. Stateless; any thread.

#include <memory>

#include "cloud/client/Img.h"

namespace orvexAR::cloudclient {

/// Gray image of width / 2 x height / 2 (rounded down); each pixel is
/// (a + b + c + d) >> 2 of the 2 x 2 block at (2x, 2y). Empty unless gray.
std::shared_ptr<Img> ImgResizer_HalfImgBy2x2Avg_Y8(const std::shared_ptr<Img>& img);
/// The same per byte of each three-byte pixel. Empty unless BGR888.
std::shared_ptr<Img> ImgResizer_HalfImgBy2x2Avg_BGR888(const std::shared_ptr<Img>& img);

/// Cubic convolution weight (a = -0.5) of offset t, single precision:
/// u = |t|; ((1.5 u - 2.5) u) u + 1 for u <= 1, ((-0.5 u + 2.5) u - 4) u + 2
/// for 1 < u < 2, else 0.
float ImgResizer_BiCubicKernel(float t);

/// Bicubic reduction to round(width s) x round(height s) for 0.5 < s < 1.
/// Output (c, r) samples the source at (rx c - 0.5, ry r - 0.5), rx and ry
/// the single-precision ratios of the sizes; the base index is truncated
/// toward zero (so the first row and column use weights that sum to 17/16),
/// source indices are clamped to the image, and the single-precision sum is
/// truncated and clamped to 0..255. Empty unless gray and 0.5 < s < 1.
std::shared_ptr<Img> ImgResizer_Bicubic_Y8(const std::shared_ptr<Img>& img, double s);
/// The same per channel of a BGR888 image.
std::shared_ptr<Img> ImgResizer_Bicubic_BGR888(const std::shared_ptr<Img>& img, double s);

/// Reduction to T = round(width s) columns: halvings while T / width <= 0.5,
/// then the bicubic reduction by T / width unless the width already is T
/// (the result may then be the input itself). The height follows the same
/// factor. Empty unless gray and s is finite with 0 < s < 1.
std::shared_ptr<Img> ImgResizer_ResizeImg_Y8(const std::shared_ptr<Img>& img, double s);
/// The same with the BGR888 halving and bicubic reduction.
std::shared_ptr<Img> ImgResizer_ResizeImg_BGR888(const std::shared_ptr<Img>& img, double s);

}  // namespace orvexAR::cloudclient
