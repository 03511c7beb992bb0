#pragma once
// EssentialPose: the relative pose of two views from unit-plane
// correspondences (focal length 1, principal point 0): the essential matrix
// by RANSAC (cv::findEssentialMat, at most MAX_ITERATIONS rounds), then the
// one of its four decompositions that puts the most points in front of both
// cameras (cv::recoverPose). x_cur = R x_ref + t, |t| = 1.
//
// Degenerate tracks (too few, identical or not finite points) make RANSAC
// find no model; OpenCV then answers an empty matrix, on which recoverPose
// throws. Here every such case is a plain failure: only a finite 3 x 3
// essential matrix is decomposed, and OpenCV exceptions are caught.
//
// Threading: a free function without state.

#include <opencv2/core.hpp>

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace orvexAR {

struct EssentialPoseOptions {
  /// RANSAC success probability.
  double probability = 0.97;
  /// RANSAC inlier threshold on the unit plane (pixels over the focal length).
  double threshold = 0.004;
  /// RANSAC rounds at most.
  int maxIterations = 1000;
};

/// Solves the pose of the current view relative to the reference view.
/// True with R, t and the inlier mask (one entry per correspondence,
/// non-zero for an inlier in front of both cameras); false (R, t
/// untouched, mask all zero) when no essential matrix was found.
bool solveEssentialPose(const std::vector<cv::Point2f>& ref, const std::vector<cv::Point2f>& cur,
                        const EssentialPoseOptions& options, Eigen::Matrix3d& R, Eigen::Vector3d& t,
                        std::vector<uint8_t>& mask);

}  // namespace orvexAR
