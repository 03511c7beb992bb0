/*
 * Trains planar targets. A file or a caller's pixels are scaled to 640 columns, made gray and
 * passed to trainGray, which wraps them in a Frame for buildMap; there keypoints become features,
 * points and a matcher inside a new Map. Rectangle lists, when given, are scaled with the image
 * and filter the keypoints before they are described. The extractors are reused by successive
 * calls, so the Map copies the features it takes from them. Failures come back as false or null.
 */
#include "imagetarget/ImageTrainer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "features/descriptor/DescriptorExtractor.h"
#include "features/extract/KeypointExtractor.h"
#include "features/match/DoubleForestMatcher.h"
#include "features/records/Feature.h"
#include "features/records/Keypoint.h"
#include "foundation/estimation/P3PModelEstimator.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "foundation/util/Log.h"
#include "imagetarget/Map.h"

namespace orvexAR {

namespace {

/// The rectangle's part inside a cols x rows image, then scaled by s.
cv::Rect clampAndScale(const cv::Rect& r, int cols, int rows, float s) {
  // Sums are taken in 64 bits because x + width may exceed int. A rectangle wholly outside the
  // image ends with zero size. With x = -10, width = 50, cols = 1280 and s = 0.5, the edges become
  // 0 and 40, and the result starts at 0 and is 20 wide.
  const long long left = std::clamp<long long>(r.x, 0, cols);
  const long long top = std::clamp<long long>(r.y, 0, rows);
  const long long right = std::clamp<long long>(static_cast<long long>(r.x) + std::max(r.width, 0), left, cols);
  const long long bottom = std::clamp<long long>(static_cast<long long>(r.y) + std::max(r.height, 0), top, rows);
  const float w = static_cast<float>(right - left), h = static_cast<float>(bottom - top);
  return cv::Rect(static_cast<int>(s * static_cast<float>(left)), static_cast<int>(s * static_cast<float>(top)),
                  static_cast<int>(s * w + 0.5f), static_cast<int>(s * h + 0.5f));
}

// Right and bottom edges are exclusive, so a rectangle of zero size holds no pixel; an empty list
// gives false.
bool contains(const std::vector<cv::Rect>& rects, int x, int y) {
  for (const cv::Rect& r : rects) {
    if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return true;
  }
  return false;
}

/// Keypoint position on level 0 (shifted up by its level).
void levelZero(const Keypoint* k, int& x, int& y) {
  // The clamp bounds the shift. A keypoint at (50, 30) on level 2 gives (200, 120).
  const int level = std::clamp(k->level, 0, Frame::MAX_LAYERS - 1);
  x = k->x * (1 << level);
  y = k->y * (1 << level);
}

}  // namespace

ImageTrainer::ImageTrainer() { initialize(); }

// Defined here, where the owned component types are complete; the header only declares them, and
// unique_ptr needs the full type to delete them.
ImageTrainer::~ImageTrainer() = default;

bool ImageTrainer::initialize() {
  m_keypointExtractor.reset(new KeypointExtractor());
  m_descriptorExtractor.reset(new DescriptorExtractor());
  m_estimator.reset(new P3PModelEstimator());
  return true;
}

cv::Mat ImageTrainer::decodeFile(const std::string& path) {
  // Opening at the end makes tellg return the file size, which is why seekg(0) must come before
  // the read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return cv::Mat();
  const std::streamoff size = in.tellg();
  if (size <= 0 || size > MAX_FILE_BYTES) return cv::Mat();
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return cv::Mat();
  cv::Mat gray;
  // Undecodable data shows up as an empty Mat or as an exception; both end as an empty result, so
  // callers test only for that.
  try {
    gray = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
  } catch (const cv::Exception&) {
    return cv::Mat();
  }
  if (gray.empty() || gray.cols > MAX_IMAGE_SIDE || gray.rows > MAX_IMAGE_SIDE) return cv::Mat();
  return gray;
}

bool ImageTrainer::resizeToWorkingWidth(const cv::Mat& source, cv::Mat& resized) {
  if (source.cols == WORKING_WIDTH) {
    // Shares the source's pixels instead of copying them, so a caller's buffer wrapped in source
    // must stay valid while resized is in use.
    resized = source;
    return true;
  }
  const float factor = static_cast<float>(WORKING_WIDTH) / static_cast<float>(source.cols);
  // The height is truncated: 1000 x 333 gives 640 x 213. A very flat image such as 2000 x 1 comes
  // out at 0 rows; cv::resize is then skipped and the call fails.
  const int height = static_cast<int>(factor * static_cast<float>(source.rows));
  if (height >= 1) cv::resize(source, resized, cv::Size(WORKING_WIDTH, height), 0, 0, cv::INTER_LINEAR);
  if (height < 1 || resized.cols != WORKING_WIDTH) {
    logLine("fail to resize image");
    return false;
  }
  return true;
}

bool ImageTrainer::trainGray(const cv::Mat& gray, const std::vector<cv::Rect>* inclusion,
                             const std::vector<cv::Rect>* exclusion, Map** map) {
  // GrayImage receives a bare pointer and no row stride, so the rows must lie back to back. dense
  // is declared before frame and therefore outlives it, keeping the pixels valid as long as the
  // frame exists.
  const cv::Mat dense = gray.isContinuous() ? gray : gray.clone();
  Frame frame;
  frame.setLayersWithoutClone(new GrayImage(dense.cols, dense.rows, dense.data, false));
  Map* built = buildMap(&frame, inclusion, exclusion);
  if (built == nullptr) return false;
  *map = built;
  return true;
}

bool ImageTrainer::trainDirectly(const std::string& path, bool flag, Map** map) {
  (void)flag;
  const cv::Mat gray = decodeFile(path);
  if (gray.empty() || gray.cols < MIN_WIDTH) return false;
  cv::Mat resized;
  if (!resizeToWorkingWidth(gray, resized)) return false;
  return trainGray(resized, nullptr, nullptr, map);
}

bool ImageTrainer::trainDirectly(const std::string& path, bool flag, std::vector<cv::Rect>& inclusion,
                                 std::vector<cv::Rect>& exclusion, Map** map) {
  (void)flag;
  const cv::Mat gray = decodeFile(path);
  if (gray.empty() || gray.cols < MIN_WIDTH) return false;
  // An image 1280 wide gives 0.5. The caller's lists are overwritten with rectangles in
  // working-width pixels, even if a later step fails, so a further call needs them in
  // decoded-image pixels again.
  const float s = static_cast<float>(WORKING_WIDTH) / static_cast<float>(gray.cols);
  for (cv::Rect& r : inclusion) r = clampAndScale(r, gray.cols, gray.rows, s);
  for (cv::Rect& r : exclusion) r = clampAndScale(r, gray.cols, gray.rows, s);
  cv::Mat resized;
  if (!resizeToWorkingWidth(gray, resized)) return false;
  return trainGray(resized, &inclusion, &exclusion, map);
}

bool ImageTrainer::trainDirectly(const unsigned char* pixels, int width, int height, int format, bool checkWidth,
                                 Map** map) {
  if (format < 0 || pixels == nullptr || width <= 0 || height <= 0) return false;
  const bool rgb = format < 3;
  const cv::Mat source(height, width, rgb ? CV_8UC3 : CV_8UC1, const_cast<unsigned char*>(pixels));
  if (checkWidth && width < MIN_WIDTH) {
    logLine("src.cols is smaller than %d", MIN_WIDTH);
    return false;
  }
  cv::Mat resized;
  if (!resizeToWorkingWidth(source, resized)) return false;
  cv::Mat gray;
  if (rgb) {
    cv::cvtColor(resized, gray, cv::COLOR_RGB2GRAY);
  } else {
    gray = resized;
  }
  return trainGray(gray, nullptr, nullptr, map);
}

Map* ImageTrainer::buildMap(Frame* frame) { return buildMap(frame, nullptr, nullptr); }

Map* ImageTrainer::buildMap(Frame* frame, const std::vector<cv::Rect>& inclusion,
                            const std::vector<cv::Rect>& exclusion) {
  return buildMap(frame, &inclusion, &exclusion);
}

// Null lists mean no filtering. Only selection is tested, so rejection must be given whenever
// selection is. Map, keyframe and matcher sit in unique_ptrs until they are handed over, so an
// early return frees them.
Map* ImageTrainer::buildMap(Frame* frame, const std::vector<cv::Rect>* selection,
                            const std::vector<cv::Rect>* rejection) {
  if (frame == nullptr || frame->getStandardLayer() == nullptr) return nullptr;
  std::unique_ptr<Map> map(new Map());
  map->clear();
  std::vector<Keypoint*> keypoints;
  if (!m_keypointExtractor->extract(frame, keypoints)) keypoints.clear();

  if (selection != nullptr) {
    const std::vector<cv::Rect>& inclusion = *selection;
    const std::vector<cv::Rect>& exclusion = *rejection;
    logLine("First, %d keypoints were extracted.", static_cast<int>(keypoints.size()));
    std::vector<Keypoint*> kept;
    for (Keypoint* k : keypoints) {
      // Rectangles are compared in level 0 pixels, whereas a keypoint's x and y belong to its own
      // level.
      int x, y;
      levelZero(k, x, y);
      if (inclusion.empty() || contains(inclusion, x, y)) kept.push_back(k);
    }
    logLine("after inclusion : %d keypoints were extracted.", static_cast<int>(kept.size()));
    keypoints.clear();
    for (Keypoint* k : kept) {
      int x, y;
      levelZero(k, x, y);
      if (!contains(exclusion, x, y)) keypoints.push_back(k);
    }
    logLine("after exclusion : %d keypoints were extracted.", static_cast<int>(keypoints.size()));
    logLine("%d keypoints were extracted.", static_cast<int>(keypoints.size()));
  }
  if (static_cast<int>(keypoints.size()) < MIN_KEYPOINT_COUNT) return nullptr;

  std::vector<Feature*> features;
  m_descriptorExtractor->extract(features, frame, keypoints, true);

  std::unique_ptr<Keyframe> keyframe(new Keyframe());
  // The frame made by trainGray is a local over borrowed pixels, while the keyframe lives on in
  // the map, so the layers are cloned.
  keyframe->setLayersWithoutClone(GrayImage::cloneN(frame->getBaseLayer()).release());
  keyframe->setPose(SE3());
  keyframe->setFixed(true);
  keyframe->setFrameId(frame->getFrameId());

  // Plane coordinates: origin at the standard level's centre, one unit its
  // width, y down.
  const GrayImage* standard = frame->getStandardLayer();
  const float W = static_cast<float>(standard->getWidth());
  const float H = static_cast<float>(standard->getHeight());
  std::vector<Mappoint*> points;
  points.reserve(features.size());
  for (Feature* f : features) {
    const GrayImage* level = frame->getLayer(f->level);
    // The position is carried over to the standard level as a fraction of the feature's own level.
    // If the standard level is 320 x 240, a feature at (120, 30) on a 160 x 120 level has t = 240
    // and u = 60, hence a = 0.25 and b = -0.1875. Dividing both axes by W preserves the aspect
    // ratio.
    const float t = static_cast<float>(f->x) / static_cast<float>(level->getWidth()) * W;
    const float u = static_cast<float>(f->y) / static_cast<float>(level->getHeight()) * H;
    const float a = (t - W / 2) / W;
    const float b = (u - H / 2) / W;
    Mappoint* p = new Mappoint(a, b, t, u, 1.0f);
    p->sourceFrame = keyframe.get();
    p->optimised = true;
    p->initialised = true;
    p->position = Eigen::Vector3f(a, b, 0.0f);
    // These are the neighbours one standard-level pixel to the right and below, on the same plane;
    // at W = 320 the step is 0.003125.
    p->rightUnitPlane = Eigen::Vector2f((t + 1 - W / 2) / W, b);
    p->downUnitPlane = Eigen::Vector2f(a, (u + 1 - H / 2) / W);
    p->rightPoint = Eigen::Vector3f(p->rightUnitPlane.x(), p->rightUnitPlane.y(), 0.0f);
    p->downPoint = Eigen::Vector3f(p->downUnitPlane.x(), p->downUnitPlane.y(), 0.0f);
    // Must be set before map->setFeatures, which copies the records; the map's copies carry the
    // point only because of this order.
    f->mappoint = p;
    points.push_back(p);
  }
  map->setFeatures(features);
  map->setMappoints(points);

  std::unique_ptr<DoubleForestMatcher> matcher(new DoubleForestMatcher());
  // The matcher gets the address of the map's own list, so this has to follow map->setFeatures,
  // which fills that list and drops any matcher set earlier.
  if (!matcher->setFeatures(&map->getFeatures())) return nullptr;  // the map frees the points
  map->setMatcher(matcher.release());
  map->addFrame(keyframe.release());
  return map.release();
}

Map* ImageTrainer::loadMap(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  std::unique_ptr<Map> map(new Map());
  const bool loaded = map->load(file);
  std::fclose(file);
  return loaded ? map.release() : nullptr;
}

std::string ImageTrainer::mapPathFor(const std::string& imagePath) {
  const size_t slash = imagePath.find_last_of('/');
  const size_t dot = imagePath.find_last_of('.');
  // The last dot must follow the last slash with at least one character between them. Thus
  // "a.b/photo" becomes "a.b/photo.2dmap", "a/.x" becomes "a/.x.2dmap" and "a/p.tar.jpg" becomes
  // "a/p.tar.2dmap".
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (hasExtension ? imagePath.substr(0, dot) : imagePath) + ".2dmap";
}

bool ImageTrainer::process(const std::vector<std::string>& paths) {
  bool allSaved = true;
  for (const std::string& path : paths) {
    Map* trained = nullptr;
    if (!trainDirectly(path, false, &trained) || trained == nullptr) {
      logLine("Fail to train image : %s", path.c_str());
      allSaved = false;
      continue;
    }
    // Owning the map inside the loop body frees it before the next image is trained, whether or
    // not the save succeeds.
    std::unique_ptr<Map> map(trained);
    const std::string mapPath = mapPathFor(path);
    if (!map->save(mapPath, "")) {
      logLine("Fail to save map file : %s", mapPath.c_str());
      allSaved = false;
    }
  }
  if (allSaved) logLine("complete!!");
  return true;
}

int ImageTrainer::process(const std::string& a, const std::string& b, const std::string& c, float value,
                          const std::string& name, float* out) {
  (void)a, (void)b, (void)c, (void)value, (void)name, (void)out;
  return -1;
}

int ImageTrainer::process(const unsigned char* data, int length, const std::string& name, float value,
                          unsigned char* output, int* outputLength, float* out) {
  (void)data, (void)length, (void)name, (void)value, (void)output, (void)outputLength, (void)out;
  return -1;
}

}  // namespace orvexAR
