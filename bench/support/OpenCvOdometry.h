#pragma once
// The benchmark peer of monocular visual odometry, built the usual way from
// OpenCV on one thread: ORB features (1000 per frame) matched with a
// brute-force Hamming matcher and Lowe's ratio test (0.8). The first frame is
// the first keyframe; once the median flow of its matches exceeds 20 px the
// essential matrix (cv::findEssentialMat, RANSAC) and cv::recoverPose give
// the second keyframe, and the matches are triangulated. Every later frame is
// located by cv::solvePnPRansac (2 px, 100 iterations) against the last
// keyframe's points; when it keeps under half of them it becomes the next
// keyframe, its matches with the previous keyframe triangulated
// (cv::triangulatePoints) at the two poses; points whose rays meet at under
// 1 degree or that reproject over 2 px away are dropped, and PnP inliers
// among them keep the point they were located with. A keyframe of fewer
// than 100 points (or fewer than are tracked) waits for a longer baseline.
//
// Poses are world-to-camera in the first camera's frame, at the scale of the
// first baseline (unit length); or, for a map started from two frames at
// known poses (start), in their world at their scale.
//
// Threading: not thread-safe; one caller.

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <optional>
#include <vector>

#include "tests/support/ScenePose.h"

namespace orvexAR::bench {

struct OdometryOptions {
  int features = 1000;        ///< ORB features per frame
  double ratio = 0.8;         ///< ratio test of the two nearest descriptors
  double startFlow = 20.0;    ///< median flow (px) that starts the map
  double pnpError = 2.0;      ///< PnP RANSAC inlier distance (px)
  int pnpIterations = 100;
  int minInliers = 15;        ///< fewer PnP inliers: the frame is lost
  double minParallax = 1.0;   ///< triangulated rays meet at least at this angle (degrees)
  int minKeyframePoints = 100;  ///< a new keyframe needs this many points, and more than are tracked
};

class OpenCvOdometry {
 public:
  OpenCvOdometry(const cv::Matx33d& K, const OdometryOptions& options = {});

  /// Starts the map from two 8-bit gray frames at known world-to-camera
  /// poses: the second becomes the keyframe, its ratio-test matches with the
  /// first triangulated at the two poses. False, nothing changed, when fewer
  /// than minInliers points are kept.
  bool start(const cv::Mat& first, const test::ScenePose& firstPose, const cv::Mat& second,
             const test::ScenePose& secondPose);

  /// Tracks one 8-bit gray frame: its pose, or none before the map starts and
  /// on frames that are lost.
  std::optional<test::ScenePose> track(const cv::Mat& gray);

  /// Frames that became keyframes so far.
  int keyframeCount() const { return m_keyframes; }
  /// World points of the last keyframe (none before the map starts).
  std::vector<cv::Point3f> keyframePoints() const;

 private:
  struct Keyframe {
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    std::vector<cv::Point3f> points;  ///< world point per keypoint
    std::vector<bool> hasPoint;       ///< whether points[i] is set
    int pointCount = 0;
    cv::Matx33d R = cv::Matx33d::eye();  ///< world-to-camera
    cv::Vec3d t{0, 0, 0};
  };

  /// Ratio-test matches: query = frame, train = keyframe.
  std::vector<cv::DMatch> match(const cv::Mat& descriptors, const cv::Mat& keyframeDescriptors);
  /// Triangulates matched pairs seen from the keyframe and the frame's pose
  /// into the frame's new keyframe points; returns how many were kept.
  int triangulate(const Keyframe& previous, Keyframe* next, const std::vector<cv::DMatch>& matches);

  cv::Matx33d m_K;
  OdometryOptions m_options;
  cv::Ptr<cv::ORB> m_orb;
  cv::BFMatcher m_matcher{cv::NORM_HAMMING};
  std::optional<Keyframe> m_keyframe;  ///< the last keyframe
  bool m_started = false;              ///< the map has points
  int m_keyframes = 0;
};

}  // namespace orvexAR::bench
