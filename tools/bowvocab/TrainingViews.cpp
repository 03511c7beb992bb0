#include "tools/bowvocab/TrainingViews.h"

#include "features/orb/ORBExtractor.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

namespace orvexAR::tools {

namespace {

constexpr int kViewWidth = 640;
constexpr int kViewHeight = 480;

void appendDescriptors(const cv::Mat& gray, reloctoolkit::DescriptorList& out) {
  const ORBExtractor extractor;  // keyframe settings: 500 features, 2 levels, factor 2
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  extractor.detectAndCompute(gray, cv::noArray(), keypoints, descriptors);
  for (int r = 0; r < descriptors.rows; ++r) out.emplace_back(descriptors.ptr<uchar>(r), descriptors.ptr<uchar>(r) + 32);
}

/// A homography that maps the photo into the view: random scale, rotation,
/// tilt and position, the photo centre near the view centre.
cv::Matx33d randomView(const cv::Size& photo, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double fit = std::min(double(kViewWidth) / photo.width, double(kViewHeight) / photo.height);
  const double scale = fit * (0.8 + 1.4 * unit(rng));
  const double angle = (unit(rng) - 0.5) * 1.2;  // radians
  const double px = (unit(rng) - 0.5) * 1.6e-3 / fit, py = (unit(rng) - 0.5) * 1.6e-3 / fit;
  const double dx = (unit(rng) - 0.5) * 0.3 * kViewWidth, dy = (unit(rng) - 0.5) * 0.3 * kViewHeight;
  const cv::Matx33d centre(1, 0, -photo.width / 2.0, 0, 1, -photo.height / 2.0, 0, 0, 1);
  const cv::Matx33d tilt(1, 0, 0, 0, 1, 0, px, py, 1);
  const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  const cv::Matx33d place(c, -s, kViewWidth / 2.0 + dx, s, c, kViewHeight / 2.0 + dy, 0, 0, 1);
  return place * tilt * centre;
}

}  // namespace

const std::vector<std::string>& trainingPhotos() {
  // The room scenes show box.png, left01-07.jpg and the others as textures;
  // graf3.png shows the target photo's wall, so it stays out as well.
  static const std::vector<std::string> photos = {"box_in_scene.png", "left08.jpg", "left09.jpg", "left11.jpg",
                                                  "left12.jpg",       "left13.jpg", "left14.jpg"};
  return photos;
}

bool appendTrainingDescriptors(const std::string& path, int views, uint32_t seed,
                               reloctoolkit::DescriptorList& out) {
  const cv::Mat gray = cv::imread(path, cv::IMREAD_GRAYSCALE);
  if (gray.empty()) return false;
  appendDescriptors(gray, out);
  std::mt19937 rng(seed);
  for (int v = 0; v < views; ++v) {
    cv::Mat view;
    cv::warpPerspective(gray, view, randomView(gray.size(), rng), cv::Size(kViewWidth, kViewHeight), cv::INTER_LINEAR,
                        cv::BORDER_REFLECT_101);
    appendDescriptors(view, out);
  }
  return true;
}

}  // namespace orvexAR::tools
