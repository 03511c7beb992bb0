#pragma once
// The normalisation of a device motion sample that the SLAM-family trackers
// share. A sample holds the device attitude matrix column by column (nine
// floats; 100 first means no sample). Read row by row into M, transpose(M)
// is the attitude; the normalised rotation is A transpose(M) B with the
// portrait axis matrix A = rows (0, -1, 0), (-1, 0, 0), (0, 0, -1), or the
// landscape one rows (1, 0, 0), (0, -1, 0), (0, 0, -1), and B = rows
// (0, 1, 0), (1, 0, 0), (0, 0, -1): the rotation from the gravity frame
// (z down along gravity) into the camera.
//
// Threading: a pure function.

#include <Eigen/Core>

namespace orvexAR {

/// out := A transpose(M) B; false, out untouched, for no sample (first
/// value 100) or values that are no rotation (not finite, determinant 0.5
/// or less).
bool normalizeMotionSample(Eigen::Matrix3f& out, const float* sample, bool portrait);

}  // namespace orvexAR
