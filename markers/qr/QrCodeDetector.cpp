/*
 * Turns camera pixels into entries of one process-wide store of accepted QR codes. Detection makes
 * a gray image, Binarization a bit matrix of it, and a short-lived detector object runs
 * DetectionProcess, which samples finder triples, repairs their finder blocks, matches them to
 * stored codes and updates markers. Records and markers are parallel vectors: one index names a
 * code in both, so the two must change together. The store mutex is not recursive and covers a
 * whole DetectionProcess run. Preprocessing is a separate region finder that uses neither store
 * nor lock.
 */
#include "markers/qr/QrCodeDetector.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "imagetarget/Map.h"
#include "markers/Marker.h"
#include "markers/code/ImageReaderSource.h"
#include "markers/pose/MarkerPoser.h"
#include "markers/qr/QrBinarizer.h"
#include "markers/qr/QrCandidate.h"
#include "markers/qr/QrFinderSearch.h"
#include "markers/qr/QrGridDecoder.h"

namespace orvexAR {

namespace {

struct GuardedStore {
  std::mutex lock;     ///< the store lock: guards every member below
  QrCodeStore store;
  MarkerPoser poser;   ///< poses every stored code's marker
  float length = 0.0f; ///< focal length last given to setIntrinsic
  float fcx = 0.0f;    ///< principal point last given to setIntrinsic
  float fcy = 0.0f;
};

GuardedStore& guardedStore() {
  // Created on first use (safe when two threads make it together) and never
  // destroyed, so that it outlives its users at exit.
  static GuardedStore* const instance = new GuardedStore();
  return *instance;
}

/// Throws "index error" unless code i exists.
void checkIndex(const QrCodeStore& store, int i) {
  if (i < 0 || i >= QrCodeDetector::STORED_MAX || i >= store.size()) throw std::out_of_range("index error");
}

/// The sampled grid as an image: 255 light, 0 dark; row y, column x is
/// module (x, y).
cv::Mat sampledImage(const BitMatrix& bits) {
  cv::Mat image(bits.height(), bits.width(), CV_8UC1);
  for (int y = 0; y < bits.height(); ++y) {
    const uint8_t* in = bits.row(y);
    uint8_t* out = image.ptr<uint8_t>(y);
    for (int x = 0; x < bits.width(); ++x) out[x] = in[x] != 0 ? 0 : 255;
  }
  return image;
}

std::once_flag templateOnce;

}  // namespace

cv::Mat QrCodeDetector::tmplete;

const cv::Mat& QrCodeDetector::RT_MORPH() {
  static const cv::Mat element =
      cv::getStructuringElement(cv::MORPH_RECT, cv::Size(MORPH_SIZ, MORPH_SIZ), cv::Point(-1, -1));
  return element;
}

const ZXing::DecodeHints& QrCodeDetector::hints() {
  static const ZXing::DecodeHints made = [] {
    ZXing::DecodeHints h;
    h.setTryHarder(try_harder);
    return h;
  }();
  return made;
}

// Draws the template once: 0 everywhere except 255 on the border of the inner 5 x 5 square, so 16
// light modules and 33 dark. Concurrent constructors wait in call_once until it is complete.
QrCodeDetector::QrCodeDetector(std::shared_ptr<BitMatrix> image) : m_image(std::move(image)) {
  std::call_once(templateOnce, [] {
    cv::Mat t(MASK_SIZE, MASK_SIZE, CV_8UC1, cv::Scalar(0));
    for (int r = 0; r < MASK_SIZE; ++r) {
      for (int c = 0; c < MASK_SIZE; ++c) {
        const bool ring = ((r == 1 || r == 5) && c >= 1 && c <= 5) || ((c == 1 || c == 5) && r >= 1 && r <= 5);
        if (ring) t.at<uint8_t>(r, c) = 255;
      }
    }
    tmplete = t;
  });
}

QrCodeDetector::~QrCodeDetector() = default;

bool QrCodeDetector::Detection(unsigned char* pixels, int width, int height, ColorType type) {
  if (pixels == nullptr || width < 1 || height < 1) return false;
  int cvType = 0;
  switch (type) {
    case COLOR_TYPE_RGBA: cvType = CV_8UC4; break;
    case COLOR_TYPE_RGB: cvType = CV_8UC3; break;
    case COLOR_TYPE_GRAY:
    case COLOR_TYPE_YUV420: cvType = CV_8UC1; break;
    default: return false;
  }
  cv::Mat view(height, width, cvType, pixels);
  return Detection(view, type);
}

bool QrCodeDetector::Detection(cv::Mat& image, ColorType /*type*/) {
  if (image.empty()) return false;
  cv::Mat gray;
  if (image.type() == CV_8UC1) {
    gray = image.clone();
  } else if (image.type() == CV_8UC4) {
    cv::cvtColor(image, gray, cv::COLOR_RGBA2GRAY);
  } else if (image.type() == CV_8UC3) {
    cv::cvtColor(image, gray, cv::COLOR_RGB2GRAY);
  } else {
    return false;
  }
  const std::vector<std::pair<cv::Mat, cv::Point_<int>>> regions = {{gray, cv::Point_<int>(0, 0)}};
  bool found = false;
  for (const auto& region : regions) {
    // Binarization gets a bare pointer and no row stride, so rows with gaps between them would be
    // read skewed; a clone packs them.
    cv::Mat pixels = region.first.isContinuous() ? region.first : region.first.clone();
    std::shared_ptr<BitMatrix> bits = Binarization(pixels.data, pixels.cols, pixels.rows, COLOR_TYPE_GRAY, true);
    if (!bits) continue;
    QrCodeDetector detector(std::move(bits));
    if (detector.DetectionProcess(region.second)) found = true;
  }
  return found;
}

std::shared_ptr<BitMatrix> QrCodeDetector::Binarization(unsigned char* pixels, int width, int height,
                                                        ColorType type, bool hybrid) {
  std::vector<uint8_t> luma;
  try {
    const std::shared_ptr<ImageReaderSource> source = ImageReaderSource::create(pixels, width, height, type);
    if (!source || source->getWidth() <= 0 || source->getHeight() <= 0) return nullptr;
    luma = source->getMatrix();
  } catch (const std::exception&) {
    return nullptr;
  }
  BitMatrix bits = hybrid ? binarizeHybrid(luma.data(), width, height) : binarizeGlobal(luma.data(), width, height);
  if (bits.empty()) return nullptr;
  return std::make_shared<BitMatrix>(std::move(bits));
}

// Counts reach `errors` before the verdict, so a failed comparison still reports them, while an
// image of the wrong shape leaves them untouched. Counts of 5, 5 and 3 pass; 5, 5 and 4 fail for
// want of a good block, and 6, 0 and 0 fail on the first.
bool QrCodeDetector::checkFinders(cv::Mat& sampled, std::array<int, 3>* errors) {
  if (sampled.empty() || sampled.type() != CV_8UC1 || sampled.rows != sampled.cols || sampled.cols < MASK_SIZE ||
      tmplete.empty()) {
    return false;
  }
  const int far = sampled.cols - MASK_SIZE;
  const cv::Rect blocks[3] = {{0, 0, MASK_SIZE, MASK_SIZE}, {far, 0, MASK_SIZE, MASK_SIZE}, {0, far, MASK_SIZE, MASK_SIZE}};
  std::array<int, 3> counts{};
  for (int i = 0; i < 3; ++i) {
    cv::Mat difference;
    cv::bitwise_xor(sampled(blocks[i]), tmplete, difference);
    counts[static_cast<size_t>(i)] = cv::countNonZero(difference);
  }
  if (errors != nullptr) *errors = counts;
  int good = 0;
  for (int c : counts) {
    if (c > FINDER_MAX_ERRORS) return false;
    if (c <= FINDER_GOOD_ERRORS) ++good;
  }
  if (good == 0) return false;
  // Repair waits until all three blocks have passed, so a rejected image is unchanged.
  // sampled(blocks[i]) is a view, so the copy writes into the caller's image.
  for (int i = 0; i < 3; ++i) {
    if (counts[static_cast<size_t>(i)] > 0) tmplete.copyTo(sampled(blocks[i]));
  }
  return true;
}

// Holds the store lock from search to pose estimate, so an index found by lookup stays valid for
// the update. A `continue` gives up one triple, a `break` the rest of the region. An exception
// also ends the region but leaves `found` and `changed` as they were, so codes already handled
// still count.
bool QrCodeDetector::DetectionProcess(cv::Point_<int> offset) {
  if (!m_image || m_image->empty()) return false;
  GuardedStore& guarded = guardedStore();
  std::lock_guard<std::mutex> hold(guarded.lock);
  QrCodeStore& store = guarded.store;
  bool found = false;
  bool changed = false;
  const Point2f shift{static_cast<float>(offset.x), static_cast<float>(offset.y)};
  try {
    const std::vector<QrFinderTriple> triples = findFinderTriples(*m_image, hints().tryHarder());
    int examined = 0;
    for (const QrFinderTriple& triple : triples) {
      if (examined >= DETECTED_MAX) break;
      ++examined;
      QrCandidate candidate;
      const QrSampleResult sampled = sampleCandidate(*m_image, triple, &candidate);
      if (sampled == QrSampleResult::BadModuleSize) break;  // "bad module size": the region ends
      if (sampled != QrSampleResult::Sampled || !acceptsGrid(candidate.bits)) continue;
      // The finder repair touches this copy alone; decoding still reads the grid as sampled.
      cv::Mat image = sampledImage(candidate.bits);
      if (!checkFinders(image)) continue;

      // Identification: by image, else by the decoded text.
      int k = store.findByImage(image, 0);
      std::string text;
      bool isNew = false;
      if (k < 0) {
        if (!decodeQrGrid(candidate.bits, &text)) break;  // a decoding failure ends the region
        k = store.findByText(text);
        if (k >= 0) {
          store.vecInfo[static_cast<size_t>(k)].pushImg(image);
        } else {
          isNew = true;
        }
      }
      std::array<Point2f, 4> corners = candidate.corners;
      for (Point2f& p : corners) {
        p.x += shift.x;
        p.y += shift.y;
      }
      if (isNew) {
        auto marker = std::make_shared<Marker>(store.nextId());
        marker->vertices = corners;
        marker->visible = true;
        marker->calcArea();
        store.admit(image, text, marker, candidate.bits.width());
        changed = true;
      } else {
        Marker& m = *store.vecMark[static_cast<size_t>(k)];
        // Length of the mean corner movement: four corners moved by (3, 4) give 5, while opposite
        // movements cancel, so it follows the code's centre rather than its rotation or size.
        float mx = 0.0f, my = 0.0f;
        for (size_t j = 0; j < 4; ++j) {
          mx += corners[j].x - m.vertices[j].x;
          my += corners[j].y - m.vertices[j].y;
        }
        const float displacement = std::hypot(mx / 4.0f, my / 4.0f);
        // Small jitter keeps the old vertices and sets no change, so a still code triggers no new
        // pose. An invisible marker takes the new corners at any distance, and the negated test
        // treats a NaN displacement as movement.
        if (!m.visible || !(displacement <= KEEP_VERTICES_SHIFT)) {
          m.trackingScore = m.visible ? displacement : REFOUND_SCORE;
          m.vertices = corners;
          changed = true;
        }
        // Set only after the score above has read the old flag.
        m.visible = true;
        store.foundAgain(k);
      }
      found = true;
    }
  } catch (const std::exception&) {
    // Ends the region; what was handled before keeps its updates.
  }
  // Placed after the catch so that codes updated before an exception are posed too; the lock is
  // still held because the poser is shared.
  if (changed && !store.vecMark.empty()) guarded.poser.estimatePose(store.vecMark, false);
  return found;
}

// Input must be 8-bit with three channels (RGB) or one, since adaptiveThreshold takes only 8-bit
// single-channel data. The returned pieces are cut from the input, not from the gray or
// thresholded work image.
void QrCodeDetector::Preprocessing(cv::Mat& image, std::vector<std::pair<cv::Mat, cv::Point_<int>>>& regions) {
  cv::Mat gray;
  if (image.type() == CV_8UC3) {
    cv::cvtColor(image, gray, cv::COLOR_RGB2GRAY);
  } else {
    gray = image.clone();
  }
  cv::Mat work;
  cv::GaussianBlur(gray, work, cv::Size(15, 15), 2.0, 2.0, cv::BORDER_REFLECT_101);
  cv::adaptiveThreshold(work, work, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV, ADAPT_SIZ,
                        THRES_SIZ);
  // Dark modules are white after the inverted threshold; closing fills the gaps between them, so a
  // code tends to give one outer contour instead of many.
  cv::morphologyEx(work, work, cv::MORPH_CLOSE, RT_MORPH(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(work, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  regions.clear();
  for (const std::vector<cv::Point>& contour : contours) {
    const cv::RotatedRect box = cv::minAreaRect(contour);
    // A 21 x 21 box has area 441 and stays; a 20 x 22 one has 440 and goes.
    if (box.size.width * box.size.height < 441.0f || std::fabs(box.size.width - box.size.height) > 100.0f) continue;
    std::vector<cv::Point> hull, polygon;
    cv::convexHull(contour, hull);
    cv::approxPolyDP(hull, polygon, 15.0, true);
    const cv::RotatedRect shape = cv::minAreaRect(polygon);
    // Keeps side ratios from 0.35 to about 2.86 without dividing by a side that may be 0. A 60 x
    // 20 shape gives 2100 > 2000 and is dropped; 60 x 30 gives 2100 against 3000 and stays.
    if (shape.size.width * 35.0f > shape.size.height * 100.0f || shape.size.width * 100.0f < shape.size.height * 35.0f ||
        polygon.size() < 4) {
      continue;
    }
    cv::Rect bounds = shape.boundingRect();
    bounds.x -= EXTD_RECT;
    bounds.y -= EXTD_RECT;
    bounds.width += 2 * EXTD_RECT;
    bounds.height += 2 * EXTD_RECT;
    // The origin is clipped first because the limits on width and height are counted from it.
    bounds.x = std::max(bounds.x, 0);
    bounds.y = std::max(bounds.y, 0);
    bounds.width = std::min(bounds.width, image.cols - bounds.x);
    bounds.height = std::min(bounds.height, image.rows - bounds.y);
    if (bounds.width <= 0 || bounds.height <= 0) continue;
    if (static_cast<int>(regions.size()) >= DETECTED_MAX + 3) continue;
    regions.emplace_back(image(bounds).clone(), cv::Point_<int>(bounds.x, bounds.y));
  }
}

// New intrinsics empty the store: each record is cleared, then records and markers are swapped out
// under one lock. The receiving vectors are declared outside the locked block, so their contents
// are destroyed after the lock is released. The negated test also rejects a NaN length.
void QrCodeDetector::setIntrinsic(float length, float fcx, float fcy) {
  if (!(length > 0.0f)) return;
  std::vector<QrCodeInfo> records;
  std::vector<std::shared_ptr<Marker>> markers;
  {
    GuardedStore& guarded = guardedStore();
    std::lock_guard<std::mutex> hold(guarded.lock);
    if (length == guarded.length && fcx == guarded.fcx && fcy == guarded.fcy) return;
    for (QrCodeInfo& record : guarded.store.vecInfo) record.clear();
    records.swap(guarded.store.vecInfo);
    markers.swap(guarded.store.vecMark);
    guarded.poser.setIntrinsic(length, fcx, fcy);
    guarded.length = length;
    guarded.fcx = fcx;
    guarded.fcy = fcy;
  }
}

// The lock travels inside the returned object and ends with it, so a named result holds off
// detection until its scope closes.
QrCodeDetector::LockedStore QrCodeDetector::lockStore() {
  GuardedStore& guarded = guardedStore();
  return LockedStore(guarded.lock, guarded.store);
}

void QrCodeDetector::clear(bool destroy) {
  if (!destroy) return;
  // Released after the lock: the last holder of a map frees it here.
  std::vector<QrCodeInfo> records;
  std::vector<std::shared_ptr<Marker>> markers;
  {
    LockedStore store = lockStore();
    records.swap(store->vecInfo);
    markers.swap(store->vecMark);
  }
}

int QrCodeDetector::getSize() { return lockStore()->size(); }

// Check and read share one lock, so the index cannot go stale between them. It can between two
// calls, such as getSize() and then this one, and the check may then throw. The result is copied
// out before the lock is released.
std::string QrCodeDetector::getText(int i) {
  LockedStore store = lockStore();
  checkIndex(*store, i);
  return store->vecInfo[static_cast<size_t>(i)].getText();
}

float QrCodeDetector::getScale(int i) {
  LockedStore store = lockStore();
  checkIndex(*store, i);
  return store->vecInfo[static_cast<size_t>(i)].getScale();
}

int QrCodeDetector::getWidth(int i) {
  LockedStore store = lockStore();
  checkIndex(*store, i);
  return store->vecInfo[static_cast<size_t>(i)].getWidth();
}

std::array<float, 16> QrCodeDetector::getPose(int i) {
  LockedStore store = lockStore();
  checkIndex(*store, i);
  return store->vecMark[static_cast<size_t>(i)]->pose;
}

bool QrCodeDetector::getVisible(int i) {
  LockedStore store = lockStore();
  checkIndex(*store, i);
  return store->vecMark[static_cast<size_t>(i)]->visible;
}

void QrCodeDetector::setVisible(int i, bool visible) {
  LockedStore store = lockStore();
  checkIndex(*store, i);
  store->vecMark[static_cast<size_t>(i)]->setVisible(visible);
}

// Reading the flag and then setting it takes the lock twice, and a detection may run in between;
// lockStore() makes it one step.
bool QrCodeDetector::getNeedInitFilter(int i) {
  LockedStore store = lockStore();
  checkIndex(*store, i);
  return store->vecMark[static_cast<size_t>(i)]->poseRenewed;
}

void QrCodeDetector::setNeedInitFilter(int i, bool renewed) {
  LockedStore store = lockStore();
  checkIndex(*store, i);
  store->vecMark[static_cast<size_t>(i)]->poseRenewed = renewed;
}

// The caller's share keeps the map alive after the code is removed, but the store lock does not
// cover what is done with the map afterwards.
std::shared_ptr<Map> QrCodeDetector::getCurMap(int i) {
  LockedStore store = lockStore();
  checkIndex(*store, i);
  return store->vecInfo[static_cast<size_t>(i)].getCurMapData();
}

}  // namespace orvexAR
