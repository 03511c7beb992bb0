#pragma once
// Harris corner response with non-maximum suppression and scores, on raw
// 8-bit gray buffers.
//
// Gradients are central differences, dx = I(x + 1, y) - I(x - 1, y) and
// dy = I(x, y + 1) - I(x, y - 1); Sxx, Sxy and Syy are their products summed
// over a 3 x 3 window, and the response is
// R = Sxx * Syy - Sxy^2 - k * (Sxx + Syy)^2, evaluated in double precision
// (no integer overflow; a sharp black/white corner reaches about 3e10).
//
// Plain C-style free functions: result arrays come from the C allocator and
// belong to the caller, who releases them with std::free (wrap them in
// orvexAR::CornerArray). No shared state: any number of threads may call
// them at once.

#include "features/detect/CornerRecords.h"

/// Response map of the whole width x height image at data (row y at data +
/// y * stride): a new array of height x stride floats, entry y * stride + x,
/// holding R at rows 2 .. height - 3 and columns 2 .. width - 3 and 0
/// elsewhere. threshold receives relative * max(0, largest response); every
/// response below it is set to 0. Null (threshold 0) for a null image, a
/// non-positive size or a stride below the width.
float* harris_score(const unsigned char* data, int width, int height, int stride, float k, float relative,
                    float& threshold);

/// Local maxima of a response map laid out as harris_score makes it: every
/// pixel of rows 2 .. height - 3 and columns 2 .. width - 3 whose response is
/// strictly greater than each of its eight neighbours, in raster order, as
/// {x, y, R / threshold, R, 0} with both values truncated toward zero and
/// saturated to the int32 range. count receives their number; null when there
/// is none.
xys* harris_nonmax_suppression(const float* responses, int width, int height, int stride, float threshold,
                               int& count);

/// harris_score with k = 0.04 and relative threshold 0.01, then suppression.
xys* harris_detect_nonmax_with_score(const unsigned char* data, int width, int height, int stride, int& count);

/// Response of one pixel (data points at the image's first pixel): the sums
/// run over the nine window pixels q = centre + offsets[i], with
/// dx = I(q + 1) - I(q - 1) and dy = I(q + stride) - I(q - stride). The
/// caller keeps every q at least one pixel inside the image.
float harris_score(const unsigned char* data, int x, int y, int stride, const int* offsets, float k);

/// True when a's score is greater than b's (descending order by score).
bool xys_comp(const xys& a, const xys& b);
