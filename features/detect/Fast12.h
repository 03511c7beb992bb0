#pragma once
// FAST-12 segment-test corner detector (12 contiguous pixels of the 16-pixel
// circle of radius 3) with bisection scores and 3 x 3 non-maximum
// suppression, on raw 8-bit gray buffers.
//
// Plain C-style free functions: result arrays come from the C allocator and
// belong to the caller, who releases them with std::free (wrap them in
// orvexAR::CornerArray). No shared state: any number of threads may call
// them at once.

#include "features/detect/CornerRecords.h"

/// The circle of make_offsets started at (-1, -3): (-1,-3), (0,-3), (1,-3),
/// (2,-2), (3,-1), (3,0), (3,1), (2,2), (1,3), (0,3), (-1,3), (-2,2), (-3,1),
/// (-3,0), (-3,-1), (-2,-2), as dx + dy * stride.
void make_offsets2(int* offsets, int stride);

/// Every pixel of rows 3 .. height - 4 and columns 3 .. width - 4 whose circle
/// holds 12 contiguous pixels all above centre + threshold (polarity 1) or
/// all below centre - threshold (polarity 0), in raster order; *count
/// receives their number. The array is allocated even when it is empty.
xy* fast12_detect(const unsigned char* data, int width, int height, int stride, int threshold, int* count);

/// Score of the pixel at centre: the result of the bisection bmin =
/// threshold, bmax = 255 over the segment test, i.e. the largest threshold up
/// to 254 at which it still passes, or threshold when it fails above it.
/// offsets: the 16 circle offsets of make_offsets.
int fast12_corner_score(const unsigned char* centre, const int* offsets, int threshold);

/// Scores of n corners (fast12_corner_score of each), a new int array.
int* fast12_score(const unsigned char* data, int stride, const xy* corners, int n, int threshold);

/// Keeps each corner unless one of its 8 neighbours is a corner with a score
/// at least as high (equal neighbours both go). corners in raster order;
/// returns a new array of the survivors in input order; null, *kept 0, when
/// n < 1.
xy* fast12_nonmax_suppression(const xy* corners, const int* scores, int n, int* kept);

/// The same rule, returning xys records (polarity copied, score set, flag 0).
xys* fast12_nonmax_suppression_with_score(const xy* corners, const int* scores, int n, int* kept);

/// Detect, score from threshold, suppress; null with *count 0 when no corner
/// survives.
xy* fast12_detect_nonmax(const unsigned char* data, int width, int height, int stride, int threshold, int* count);

/// Detect, score from threshold, suppress with scores; null with *count 0
/// when no corner survives.
xys* fast12_detect_nonmax_with_score(const unsigned char* data, int width, int height, int stride, int threshold,
                                     int* count);
