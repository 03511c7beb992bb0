/*
 * Finds a camera pose for a gray image by matching its ORB features to the map's descriptors and
 * solving PnP with RANSAC on the surviving pairs. Row i of the descriptor matrix and element i of
 * the point list belong to the same map point. addDescribedPoints keeps that pairing by appending
 * to both for each measurement it takes.
 */
#include "bench/support/OpenCvRelocaliser.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <utility>

#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"

namespace orvexAR::bench {

OpenCvRelocaliser::OpenCvRelocaliser(const cv::Matx33d& K, cv::Mat descriptors, std::vector<cv::Point3f> points,
                                     const RelocaliserOptions& options)
    : m_K(K),
      m_descriptors(std::move(descriptors)),
      m_points(std::move(points)),
      m_options(options),
      m_orb(cv::ORB::create(options.features)) {}

std::optional<test::ScenePose> OpenCvRelocaliser::locate(const cv::Mat& gray, int* inliers) {
  // Set before any work, so each early return below leaves a zero behind.
  if (inliers != nullptr) *inliers = 0;
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  m_orb->detectAndCompute(gray, cv::noArray(), keypoints, descriptors);
  std::vector<std::vector<cv::DMatch>> knn;
  if (!descriptors.empty() && !m_descriptors.empty()) m_matcher.knnMatch(descriptors, m_descriptors, knn, 2);
  std::vector<cv::Point2f> image;
  std::vector<cv::Point3f> world;
  for (const auto& pair : knn) {
    // With a ratio of 0.8 and a second distance of 40, a nearest distance of 30 passes (30 < 32)
    // and 35 does not. A map with a single descriptor yields one neighbour per query, so nothing
    // passes.
    if (pair.size() == 2 && pair[0].distance < m_options.ratio * pair[1].distance) {
      image.push_back(keypoints[size_t(pair[0].queryIdx)].pt);
      world.push_back(m_points[size_t(pair[0].trainIdx)]);
    }
  }
  if (image.size() < 4) return std::nullopt;
  cv::Mat rvec, tvec, kept;
  if (!cv::solvePnPRansac(world, image, m_K, cv::noArray(), rvec, tvec, false, m_options.pnpIterations,
                          m_options.pnpError, 0.99, kept, cv::SOLVEPNP_AP3P)) {
    return std::nullopt;
  }
  // solvePnPRansac writes one row per inlier index.
  if (inliers != nullptr) *inliers = kept.rows;
  cv::Mat R;
  cv::Rodrigues(rvec, R);
  test::ScenePose pose;
  cv::cv2eigen(R, pose.R);
  cv::cv2eigen(tvec, pose.t);
  return pose;
}

void addDescribedPoints(const kvFrame& keyframe, cv::Mat* descriptors, std::vector<cv::Point3f>* points) {
  for (const kvMea* m : keyframe.getMeasurements()) {
    if (!m->descriptor || !m->point) continue;
    descriptors->push_back(cv::Mat(1, 32, CV_8U, const_cast<uint8_t*>(m->descriptor)).clone());
    points->emplace_back(float(m->point->position.x()), float(m->point->position.y()),
                         float(m->point->position.z()));
  }
}

}  // namespace orvexAR::bench
