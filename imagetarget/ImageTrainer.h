#pragma once
// ImageTrainer: turns an image into a trained planar target Map. The image
// is made 8-bit gray and 640 pixels wide, built into a pyramid, its
// keypoints extracted on every level and described with several
// orientations each; every feature gets a map point on the target plane
// z = 0 (origin at the centre of the standard level, one unit its width)
// and a double-forest matcher is trained over the features.
//
// Image files are decoded with OpenCV in gray mode, which applies the EXIF
// orientation: a photo trains as it is displayed, and rectangles refer to
// that image.
//
// Threading: each user owns its trainer and calls it from one thread at a
// time; the extractors it owns keep their results until the next call.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace orvexAR {

class DescriptorExtractor;
class Frame;
class KeypointExtractor;
class Map;
class P3PModelEstimator;

class ImageTrainer {
 public:
  /// Narrowest accepted image, working width and least keypoint count.
  static constexpr int MIN_WIDTH = 320;
  static constexpr int WORKING_WIDTH = 640;
  static constexpr int MIN_KEYPOINT_COUNT = 20;
  /// Largest image file decoded, and largest decoded side.
  static constexpr long long MAX_FILE_BYTES = 64LL << 20;
  static constexpr int MAX_IMAGE_SIDE = 8192;

  ImageTrainer();
  virtual ~ImageTrainer();
  ImageTrainer(const ImageTrainer&) = delete;
  ImageTrainer& operator=(const ImageTrainer&) = delete;

  /// Recreates the three components; true.
  bool initialize();

  /// Trains from an image file; the flag has no effect. True with the new
  /// map (owned by the caller) in *map.
  bool trainDirectly(const std::string& path, bool flag, Map** map);
  /// The same keeping only keypoints inside some inclusion rectangle (all
  /// when there is none) and outside every exclusion rectangle; rectangles
  /// are in pixels of the decoded image and clamped to it.
  bool trainDirectly(const std::string& path, bool flag, std::vector<cv::Rect>& inclusion,
                     std::vector<cv::Rect>& exclusion, Map** map);
  /// Trains from width x height pixels without row padding: format below 0
  /// fails, below 3 is RGB (three bytes), otherwise gray (one byte). With
  /// checkWidth, images narrower than MIN_WIDTH fail.
  bool trainDirectly(const unsigned char* pixels, int width, int height, int format, bool checkWidth, Map** map);

  /// The map of a prepared pyramid (owned by the caller), or null.
  Map* buildMap(Frame* frame);
  Map* buildMap(Frame* frame, const std::vector<cv::Rect>& inclusion, const std::vector<cv::Rect>& exclusion);
  /// A map loaded from the file, or null when it cannot be opened or read.
  Map* loadMap(const std::string& path);

  /// Trains each image file and saves its map as the path with the file
  /// name's last extension replaced by ".2dmap" (appended when it has none).
  /// An image that does not train or save gets one diagnostic line and is
  /// passed over; "complete!!" is logged once every map was saved. True.
  bool process(const std::vector<std::string>& paths);
  /// The map name of an image path, as process() derives it.
  static std::string mapPathFor(const std::string& imagePath);

  /// Fixed answers of the exported image-quality and training functions.
  float getImageQuality(const std::string& path) { (void)path; return 0.0f; }
  int train(const std::string& path) { (void)path; return 0; }
  int train(const unsigned char* data, int length) { (void)data; (void)length; return 0; }
  int process(const std::string& a, const std::string& b, const std::string& c, float value,
              const std::string& name, float* out);
  int process(const unsigned char* data, int length, const std::string& name, float value, unsigned char* output,
              int* outputLength, float* out);

 private:
  /// Reads and decodes an image file to gray; empty on failure.
  cv::Mat decodeFile(const std::string& path);
  /// Resizes gray (or RGB) pixels to WORKING_WIDTH wide; false (logged) when
  /// the result is not 640 wide or has no rows.
  bool resizeToWorkingWidth(const cv::Mat& source, cv::Mat& resized);
  /// buildMap with the keypoint selection when the lists are given (both or
  /// neither), logging the counts of each step.
  Map* buildMap(Frame* frame, const std::vector<cv::Rect>* inclusion, const std::vector<cv::Rect>* exclusion);
  /// Step 4 of every path: frame from the gray image, then buildMap.
  bool trainGray(const cv::Mat& gray, const std::vector<cv::Rect>* inclusion,
                 const std::vector<cv::Rect>* exclusion, Map** map);

  std::unique_ptr<KeypointExtractor> m_keypointExtractor;
  std::unique_ptr<DescriptorExtractor> m_descriptorExtractor;
  std::unique_ptr<P3PModelEstimator> m_estimator;  ///< owned; training does not use it
};

}  // namespace orvexAR
