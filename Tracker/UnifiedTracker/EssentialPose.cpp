/*
 * Estimates a relative pose by passing OpenCV's essential matrix on to its decomposition, checking
 * each result before the next step uses it.
 */
#include "Tracker/UnifiedTracker/EssentialPose.h"

#include <opencv2/calib3d.hpp>

#include <cmath>

namespace orvexAR {

namespace {

/// The five points the essential-matrix solver needs at least.
constexpr size_t MIN_CORRESPONDENCES = 5;

// Reads elements as double, so callers test for CV_64F first.
bool finiteMatrix(const cv::Mat& m) {
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) {
      if (!std::isfinite(m.at<double>(r, c))) return false;
    }
  }
  return true;
}

}  // namespace

bool solveEssentialPose(const std::vector<cv::Point2f>& ref, const std::vector<cv::Point2f>& cur,
                        const EssentialPoseOptions& options, Eigen::Matrix3d& R, Eigen::Vector3d& t,
                        std::vector<uint8_t>& mask) {
  mask.assign(ref.size(), 0);
  if (ref.size() != cur.size() || ref.size() < MIN_CORRESPONDENCES) return false;
  cv::Mat E, cvMask, cvR, cvT;
  try {
    E = cv::findEssentialMat(ref, cur, 1.0, cv::Point2d(0.0, 0.0), cv::RANSAC, options.probability,
                             options.threshold, options.maxIterations, cvMask);
    // The row test also rejects several solutions stacked in one matrix.
    if (E.rows != 3 || E.cols != 3 || E.type() != CV_64F || !finiteMatrix(E)) return false;
    // cvMask goes in as the RANSAC inliers and comes back reduced to those that also pass the
    // depth test.
    cv::recoverPose(E, ref, cur, cvR, cvT, 1.0, cv::Point2d(0.0, 0.0), cvMask);
  } catch (const cv::Exception&) {
    return false;
  }
  // The type tests stand before finiteMatrix so that short-circuiting protects its reads.
  if (cvR.rows != 3 || cvR.cols != 3 || cvT.total() != 3 || cvMask.total() != ref.size() ||
      cvR.type() != CV_64F || cvT.type() != CV_64F || !finiteMatrix(cvR) || !finiteMatrix(cvT)) {
    return false;
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) R(r, c) = cvR.at<double>(r, c);
    t[r] = cvT.at<double>(r);
  }
  // One row lets a single index work for either mask orientation; non-zero values become 1.
  const cv::Mat m = cvMask.reshape(1, 1);
  for (size_t i = 0; i < ref.size(); ++i) mask[i] = m.at<uint8_t>(0, int(i)) != 0 ? 1 : 0;
  return true;
}

}  // namespace orvexAR
