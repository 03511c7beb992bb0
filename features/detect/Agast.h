#pragma once
// AGAST / OAST segment-test corner detector on raw 8-bit gray buffers.
//
// Plain C-style free functions: buffers are given as pointer, width, height
// and row stride; result arrays come from the C allocator and belong to the
// caller, who releases them with std::free (wrap them in
// orvexAR::CornerArray<xys>). No state is shared between calls, so any
// number of threads may run them at once on their own buffers.

#include "features/detect/CornerRecords.h"

/// Circle patterns of the segment test.
enum AFDType : int32_t {
  AGAST_5_8 = 0,    ///< the 8 pixels at distance 1, 5 of 8 contiguous
  AGAST_7_12d = 1,  ///< 12 pixels on a diamond of radius 3, 7 of 12
  AGAST_7_12s = 2,  ///< 12 pixels on a square of radius 2, 7 of 12
  OAST_9_16 = 3,    ///< the 16-pixel Bresenham circle of radius 3, 9 of 16
};

/// Detects the corners of pattern `type` in the width x height area at data
/// (row y at data + y * stride), scores them and, with nonmax, keeps only the
/// local maxima. count receives the number of records; returns null with
/// count 0 when there is none (also for a too small area or an unknown type).
/// Records come in raster order; polarity is 1 for a brighter run, 0 darker.
xys* afd(const unsigned char* data, int width, int height, int stride, int threshold, bool nonmax,
         AFDType type, int& count);

/// Fills offsets[0..15] with dx + dy * stride of the circle of `type`, in
/// its cyclic order; only the circle's first 8, 12 or 16 entries are used.
void makeAfdOffsets(int* offsets, int stride, AFDType type);

/// Score of the pixel at centre for the pattern T (an AFDType value): the
/// largest threshold from `threshold` up to 254 at which it still passes the
/// segment test, or `threshold` when it fails above it. offsets comes from
/// makeAfdOffsets for the same pattern and stride.
template <int T>
int afdScore(const unsigned char* centre, const int* offsets, int threshold);

extern template int afdScore<0>(const unsigned char*, const int*, int);
extern template int afdScore<1>(const unsigned char*, const int*, int);
extern template int afdScore<2>(const unsigned char*, const int*, int);
extern template int afdScore<3>(const unsigned char*, const int*, int);

/// Non-maximum suppression over the left and upper neighbours of each corner
/// (see Agast.cpp). corners: n scored records in raster order, unchanged.
/// Returns a new array of the kept records in input order, outCount their
/// number; null with outCount 0 for n <= 0.
xys* nonMaximumSuppression(const xys* corners, int n, int* outCount);
