/*
 * Follows a camera through gray frames by matching ORB features against one stored keyframe.
 * track() goes through three stages: it stores the first frame, waits for enough image motion to
 * recover a second pose and triangulate a map, then locates each frame by PnP and renews the
 * keyframe when few of its points are still seen. start() skips the first two stages when two
 * poses are known. Both routes build points through match() and triangulate(), and m_keyframe is
 * replaced only once the new one has enough points.
 */
#include "bench/support/OpenCvOdometry.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>

namespace orvexAR::bench {

namespace {

test::ScenePose toScenePose(const cv::Matx33d& R, const cv::Vec3d& t) {
  test::ScenePose p;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) p.R(r, c) = R(r, c);
    p.t(r) = t[r];
  }
  return p;
}

cv::Matx34d projection(const cv::Matx33d& K, const cv::Matx33d& R, const cv::Vec3d& t) {
  cv::Matx34d Rt;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) Rt(r, c) = R(r, c);
    Rt(r, 3) = t[r];
  }
  return K * Rt;
}

/// Pixel error of world point X seen at `pixel` from (R, t); infinite behind the camera.
double reprojection(const cv::Matx33d& K, const cv::Matx33d& R, const cv::Vec3d& t, const cv::Vec3d& X,
                    const cv::Point2f& pixel) {
  const cv::Vec3d c = R * X + t;
  // The large value exceeds any usual pixel limit, so triangulate() drops points behind either
  // camera.
  if (c[2] <= 1e-9) return 1e9;
  const cv::Vec3d p = K * c;
  return std::hypot(p[0] / p[2] - pixel.x, p[1] / p[2] - pixel.y);
}

void setPose(const test::ScenePose& pose, cv::Matx33d& R, cv::Vec3d& t) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) R(r, c) = pose.R(r, c);
    t[r] = pose.t(r);
  }
}

}  // namespace

OpenCvOdometry::OpenCvOdometry(const cv::Matx33d& K, const OdometryOptions& options)
    : m_K(K), m_options(options), m_orb(cv::ORB::create(options.features)) {}

std::vector<cv::Point3f> OpenCvOdometry::keyframePoints() const {
  std::vector<cv::Point3f> out;
  if (!m_started || !m_keyframe) return out;
  for (size_t i = 0; i < m_keyframe->points.size(); ++i) {
    if (m_keyframe->hasPoint[i]) out.push_back(m_keyframe->points[i]);
  }
  return out;
}

std::vector<cv::DMatch> OpenCvOdometry::match(const cv::Mat& descriptors, const cv::Mat& keyframeDescriptors) {
  std::vector<cv::DMatch> good;
  // The ratio test needs two neighbours, hence at least two keyframe descriptors.
  if (descriptors.empty() || keyframeDescriptors.rows < 2) return good;
  std::vector<std::vector<cv::DMatch>> knn;
  m_matcher.knnMatch(descriptors, keyframeDescriptors, knn, 2);
  for (const auto& pair : knn) {
    // At ratio 0.8, distances 30 and 40 pass (30 < 32) while 35 and 40 do not. There is no
    // cross-check, so several frame features may match the same keyframe feature.
    if (pair.size() == 2 && pair[0].distance < m_options.ratio * pair[1].distance) good.push_back(pair[0]);
  }
  return good;
}

// Both poses must be set before the call. Earlier points of next are discarded, and the new ones
// are stored under next's keypoint index (queryIdx), in world coordinates.
int OpenCvOdometry::triangulate(const Keyframe& previous, Keyframe* next, const std::vector<cv::DMatch>& matches) {
  next->points.assign(next->keypoints.size(), cv::Point3f());
  next->hasPoint.assign(next->keypoints.size(), false);
  next->pointCount = 0;
  if (matches.empty()) return 0;
  std::vector<cv::Point2f> a, b;
  for (const cv::DMatch& m : matches) {
    a.push_back(previous.keypoints[static_cast<size_t>(m.trainIdx)].pt);
    b.push_back(next->keypoints[static_cast<size_t>(m.queryIdx)].pt);
  }
  cv::Mat homogeneous;
  cv::triangulatePoints(projection(m_K, previous.R, previous.t), projection(m_K, next->R, next->t), a, b,
                        homogeneous);
  homogeneous.convertTo(homogeneous, CV_64F);
  for (size_t i = 0; i < matches.size(); ++i) {
    const double w = homogeneous.at<double>(3, static_cast<int>(i));
    // A w near zero is a point at infinity, which cannot be divided out.
    if (std::fabs(w) < 1e-12) continue;
    const cv::Vec3d X(homogeneous.at<double>(0, static_cast<int>(i)) / w,
                      homogeneous.at<double>(1, static_cast<int>(i)) / w,
                      homogeneous.at<double>(2, static_cast<int>(i)) / w);
    // Rays meeting at under minParallax degrees give depths from noise.
    const cv::Vec3d rayA = cv::normalize(X + previous.R.t() * previous.t);
    // The camera centre is -R^T t, so X + R^T t points from the centre to X.
    const cv::Vec3d rayB = cv::normalize(X + next->R.t() * next->t);
    // A larger cosine means a smaller angle: at the 1 degree limit, rays 0.5 degrees apart give
    // 0.99996 > 0.99985 and are dropped.
    if (rayA.dot(rayB) > std::cos(m_options.minParallax * 3.14159265358979323846 / 180.0)) continue;
    if (reprojection(m_K, previous.R, previous.t, X, a[i]) > m_options.pnpError ||
        reprojection(m_K, next->R, next->t, X, b[i]) > m_options.pnpError) {
      continue;
    }
    const size_t k = static_cast<size_t>(matches[i].queryIdx);
    next->points[k] = cv::Point3f(static_cast<float>(X[0]), static_cast<float>(X[1]), static_cast<float>(X[2]));
    next->hasPoint[k] = true;
    ++next->pointCount;
  }
  return next->pointCount;
}

bool OpenCvOdometry::start(const cv::Mat& first, const test::ScenePose& firstPose, const cv::Mat& second,
                           const test::ScenePose& secondPose) {
  Keyframe a, b;
  m_orb->detectAndCompute(first, cv::noArray(), a.keypoints, a.descriptors);
  m_orb->detectAndCompute(second, cv::noArray(), b.keypoints, b.descriptors);
  setPose(firstPose, a.R, a.t);
  setPose(secondPose, b.R, b.t);
  // The second frame is the query and the first the train side, as triangulate() expects. Both
  // keyframes are locals until this check passes, so a failure leaves the members untouched.
  if (triangulate(a, &b, match(b.descriptors, a.descriptors)) < m_options.minInliers) return false;
  m_keyframe = std::move(b);
  m_started = true;
  m_keyframes = 2;
  return true;
}

std::optional<test::ScenePose> OpenCvOdometry::track(const cv::Mat& gray) {
  Keyframe frame;
  m_orb->detectAndCompute(gray, cv::noArray(), frame.keypoints, frame.descriptors);
  // The first frame keeps the default identity pose, which defines the world. It has no points
  // yet, and hasPoint stays empty until m_started is set.
  if (!m_keyframe) {
    m_keyframe = std::move(frame);
    m_keyframes = 1;
    return toScenePose(m_keyframe->R, m_keyframe->t);
  }
  const std::vector<cv::DMatch> matches = match(frame.descriptors, m_keyframe->descriptors);

  // Each return without a pose in this block keeps the first keyframe, so the baseline can go on
  // growing with later frames.
  if (!m_started) {
    if (matches.size() < 8) return std::nullopt;
    std::vector<double> flow;
    std::vector<cv::Point2f> a, b;
    for (const cv::DMatch& m : matches) {
      a.push_back(m_keyframe->keypoints[static_cast<size_t>(m.trainIdx)].pt);
      b.push_back(frame.keypoints[static_cast<size_t>(m.queryIdx)].pt);
      flow.push_back(std::hypot(a.back().x - b.back().x, a.back().y - b.back().y));
    }
    // Only the middle element has to be in place; for an even count it is the upper one, so 8
    // flows give the fifth smallest.
    std::nth_element(flow.begin(), flow.begin() + static_cast<std::ptrdiff_t>(flow.size() / 2), flow.end());
    if (flow[flow.size() / 2] <= m_options.startFlow) return std::nullopt;
    cv::Mat inliers;
    const cv::Mat E = cv::findEssentialMat(a, b, m_K, cv::RANSAC, 0.999, 1.0, inliers);
    // The result can be empty or several 3 x 3 solutions stacked; only a single matrix is
    // accepted.
    if (E.rows != 3 || E.cols != 3) return std::nullopt;
    cv::Mat R, t;
    // recoverPose also narrows the inlier mask to points in front of both cameras, and its t has
    // unit length, which sets the scale of the map.
    if (cv::recoverPose(E, a, b, m_K, R, t, inliers) < m_options.minInliers) return std::nullopt;
    R.convertTo(R, CV_64F);
    t.convertTo(t, CV_64F);
    frame.R = cv::Matx33d(R);
    frame.t = cv::Vec3d(t);
    std::vector<cv::DMatch> kept;
    for (size_t i = 0; i < matches.size(); ++i) {
      if (inliers.at<uint8_t>(static_cast<int>(i))) kept.push_back(matches[i]);
    }
    if (triangulate(*m_keyframe, &frame, kept) < m_options.minInliers) return std::nullopt;
    m_started = true;
    m_keyframe = std::move(frame);
    ++m_keyframes;
    return toScenePose(m_keyframe->R, m_keyframe->t);
  }

  std::vector<cv::Point3f> object;
  std::vector<cv::Point2f> image;
  std::vector<int> pnpMatch;  // match of each PnP correspondence
  // Matches without a keyframe point are skipped, so PnP indices differ from match indices. If
  // match 0 has no point, object[0] comes from match 1 and pnpMatch[0] is 1.
  for (size_t i = 0; i < matches.size(); ++i) {
    const cv::DMatch& m = matches[i];
    const size_t k = static_cast<size_t>(m.trainIdx);
    if (!m_keyframe->hasPoint[k]) continue;
    pnpMatch.push_back(static_cast<int>(i));
    object.push_back(m_keyframe->points[k]);
    image.push_back(frame.keypoints[static_cast<size_t>(m.queryIdx)].pt);
  }
  if (static_cast<int>(object.size()) < m_options.minInliers) return std::nullopt;
  cv::Mat rvec, tvec;
  // The keyframe's pose is the starting guess; solvePnPRansac then writes its result into the same
  // rvec and tvec.
  cv::Mat Rk(m_keyframe->R);
  cv::Rodrigues(Rk, rvec);
  tvec = cv::Mat(m_keyframe->t).clone();
  std::vector<int> inliers;
  if (!cv::solvePnPRansac(object, image, m_K, cv::noArray(), rvec, tvec, true, m_options.pnpIterations,
                          static_cast<float>(m_options.pnpError), 0.99, inliers, cv::SOLVEPNP_ITERATIVE) ||
      static_cast<int>(inliers.size()) < m_options.minInliers) {
    return std::nullopt;
  }
  cv::Mat R;
  cv::Rodrigues(rvec, R);
  frame.R = cv::Matx33d(R);
  frame.t = cv::Vec3d(tvec);
  const test::ScenePose pose = toScenePose(frame.R, frame.t);
  // With 100 keyframe points, 49 inliers call for a new keyframe and 50 do not.
  if (2 * static_cast<int>(inliers.size()) < m_keyframe->pointCount) {
    // All matches go in, not only the PnP inliers, so features that had no point can gain one.
    triangulate(*m_keyframe, &frame, matches);
    // PnP inliers whose rays meet too flat to triangulate keep the point
    // they were located with, so the map goes on at the same scale.
    for (int i : inliers) {
      // After this loop every inlier has a point. Query indices do not repeat, so pointCount is at
      // least the number of inliers.
      const cv::DMatch& m = matches[static_cast<size_t>(pnpMatch[static_cast<size_t>(i)])];
      const size_t q = static_cast<size_t>(m.queryIdx);
      if (frame.hasPoint[q]) continue;
      frame.points[q] = m_keyframe->points[static_cast<size_t>(m.trainIdx)];
      frame.hasPoint[q] = true;
      ++frame.pointCount;
    }
    // Too few points (the baseline is still short): stay with the old
    // keyframe and try again on the next frame.
    if (frame.pointCount >= std::max(m_options.minKeyframePoints, static_cast<int>(inliers.size()))) {
      m_keyframe = std::move(frame);
      ++m_keyframes;
    }
  }
  return pose;
}

}  // namespace orvexAR::bench
