#pragma once
// The benchmark peer of relocalisation against a described map, the route a
// user would write with OpenCV: ORB features of the query (300 by default),
// cv::BFMatcher(NORM_HAMMING) knnMatch (k = 2, Lowe's ratio 0.8) against
// every described map point at once, and cv::solvePnPRansac (SOLVEPNP_AP3P,
// 5 px, 100 iterations) on the ratio-test matches.
//
// Threading: not thread-safe; one caller. Run it inside
// bench::SingleThreadedOpenCV to time it like one-thread code.

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <optional>
#include <vector>

#include "tests/support/ScenePose.h"

namespace orvexAR {
class kvFrame;
}

namespace orvexAR::bench {

struct RelocaliserOptions {
  int features = 300;        ///< ORB features of a query
  float ratio = 0.8f;        ///< ratio test of the two nearest map descriptors
  float pnpError = 5.0f;     ///< PnP RANSAC inlier distance (px)
  int pnpIterations = 100;
};

class OpenCvRelocaliser {
 public:
  /// `descriptors`: one 32-byte ORB row (CV_8U) per map point in `points`.
  OpenCvRelocaliser(const cv::Matx33d& K, cv::Mat descriptors, std::vector<cv::Point3f> points,
                    const RelocaliserOptions& options = {});

  /// The world-to-camera pose (in the map points' frame) of an 8-bit gray
  /// query, or none when fewer than four matches pass or PnP fails;
  /// `inliers`, when given, receives the pose's RANSAC inlier count (0
  /// without a pose).
  std::optional<test::ScenePose> locate(const cv::Mat& gray, int* inliers = nullptr);

  int pointCount() const { return static_cast<int>(m_points.size()); }

 private:
  cv::Matx33d m_K;
  cv::Mat m_descriptors;
  std::vector<cv::Point3f> m_points;
  RelocaliserOptions m_options;
  cv::Ptr<cv::ORB> m_orb;
  cv::BFMatcher m_matcher{cv::NORM_HAMMING};
};

/// Appends the map points that `keyframe` describes (its measurements with a
/// descriptor and a point): the descriptor rows and the points' positions.
void addDescribedPoints(const kvFrame& keyframe, cv::Mat* descriptors, std::vector<cv::Point3f>* points);

}  // namespace orvexAR::bench
