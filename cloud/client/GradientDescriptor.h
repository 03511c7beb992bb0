#pragma once
// Orientation and descriptor of the cloud client's features: each feature
// gets the dominant directions of a Gaussian-weighted histogram of 36
// gradient directions and, for each, 64 float values: sums of the rotated
// gradient over a 4 x 4 grid of overlapping 6 x 6 sample cells. A feature
// with several directions is cloned once per further direction.
//
// Every value is fixed (the recognition service compares them): double-
// precision square root and arc tangent, single precision everywhere else,
// no lookup tables. Stateless; any thread.

#include <cstdint>
#include <memory>

#include "cloud/client/Feature.h"
#include "cloud/client/Img.h"

namespace orvexAR::cloudclient {

/// Values of a descriptor.
constexpr int32_t DESCRIPTOR_LENGTH = 64;
/// Bins of the orientation histogram (10 degrees each).
constexpr int32_t ORIENTATION_BINS = 36;
/// Pixels a feature must keep from every border of its level.
constexpr int32_t DESCRIPTOR_MARGIN = 16;

/// Gradient along the row direction at (x, y): the 3 x 5 operator with
/// smoothing 1, 2, 1 across and derivative -1, -2, 0, 2, 1 along; |gx| <= 3060.
/// The pixels two columns and one row around must exist.
int32_t gradientX(const Img& level, int32_t x, int32_t y);
/// Gradient along the column direction (the transposed operator).
int32_t gradientY(const Img& level, int32_t x, int32_t y);

/// Histogram weight of a window pixel at squared distance d2:
/// expf(-d2 / 18) x 0.017683882 in single precision.
float orientationWeight(int32_t d2);
/// sqrt(gx^2 + gy^2) in double precision, rounded to single.
float gradientMagnitude(int32_t gx, int32_t gy);
/// atan2(gy, gx) in double precision, rounded to single.
float gradientAngle(int32_t gx, int32_t gy);
/// Bin of a direction: trunc(((pi - angle) / 2 pi) x 36) in single precision;
/// 0 .. 35 for every angle of integer gradients within the operator's range.
int32_t orientationBin(float angle);
/// Grid axes of orientation bin u: a = u / 36 x 2 pi - pi; c = cosf(a), s = sinf(-a).
void orientationAxes(int32_t u, float& c, float& s);

/// Orientation histogram of the window around (x, y): every pixel within
/// squared distance 35 of the 11 x 11 square adds weight x magnitude to the
/// bin of its direction, in row-major order.
void orientationHistogram(const Img& level, int32_t x, int32_t y, float bins[ORIENTATION_BINS]);
/// Writes the bins holding at least ratio x the largest bin (the first
/// largest, by strict comparison), ascending, and returns their number; all
/// 36 when every bin is 0.
int32_t orientationPeaks(const float bins[ORIENTATION_BINS], float ratio,
                         int32_t orientations[ORIENTATION_BINS]);

/// Gives every feature of `features` (all on `level`, each at least
/// DESCRIPTOR_MARGIN pixels from the borders) its first orientation's
/// descriptor, and appends one clone per further orientation at the end of
/// the list, in feature and then orientation order. Orientations are the
/// bins of at least ratio x the largest bin, ascending. A feature nearer a
/// border than the margin would read outside the level: it is left without
/// descriptor. False, with nothing
/// changed, when the level is not gray or the list is null.
bool GradientDescriptor_MakeOrientationDescriptor(const std::shared_ptr<Img>& level,
                                                  const std::shared_ptr<FeatureList>& features,
                                                  float ratio);

}  // namespace orvexAR::cloudclient
