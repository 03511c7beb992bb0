#pragma once
// FAST-10 segment-test corner detector (10 of the 16 pixels of the radius-3
// circle) with 3 x 3 non-maximum suppression, on raw 8-bit gray buffers.
//
// Plain C-style free functions: result arrays come from the C allocator and
// belong to the caller, who releases them with std::free (wrap them in
// orvexAR::CornerArray). No shared state: any number of threads may call
// them at once.

#include "features/detect/CornerRecords.h"

/// Every pixel of rows 3 .. height - 4 and columns 3 .. width - 4 that passes
/// the test at threshold, in raster order, as xy with polarity 0; *count
/// receives their number. The array is allocated even when it is empty.
xy* fast10_detect(const unsigned char* data, int width, int height, int stride, int threshold,
                  int* count);

/// Scores of n corners (fast10_corner_score of each), a new int array.
int* fast10_score(const unsigned char* data, int stride, const xy* corners, int n, int bstart);

/// Score of the pixel at centre: the largest threshold from bstart up to 254
/// at which it passes, or bstart when it fails above it. offsets: the 16
/// circle offsets of make_offsets.
int fast10_corner_score(const unsigned char* centre, const int* offsets, int bstart);

/// Keeps each corner unless one of its 8 neighbours is a corner with a score
/// at least as high (equal neighbours both go). corners in raster order;
/// returns a new array of the survivors in input order; null, count 0, when
/// n < 1.
xy* fast10_nonmax_suppression(const xy* corners, const int* scores, int n, int* count);

/// The same rule, returning xys records (polarity copied, score set, flag 0).
xys* fast10_nonmax_suppression_with_score(const xy* corners, const int* scores, int n, int* count);

/// Detect at threshold, score from bstart = threshold, suppress; null with
/// count 0 when no corner survives.
xy* fast10_detect_nonmax(const unsigned char* data, int width, int height, int stride, int threshold,
                         int* count);

/// Detect at threshold 10, score from bstart = 20, suppress with scores. The
/// threshold argument is not used. Null with count 0 when no corner survives.
xys* fast10_detect_nonmax_with_score(const unsigned char* data, int width, int height, int stride,
                                     int threshold, int* count);

/// When b < a: lowers best to a - b if that is smaller and returns 1;
/// otherwise returns 0 and leaves best alone.
int test_gt_set(int a, int b, int* best);
