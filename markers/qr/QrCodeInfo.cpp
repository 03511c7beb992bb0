/*
 * Keeps one stored code's samples, text and trained map together and recognises the code again by
 * comparing pixels. The first accepted sample trains the map, and the map is then labelled from
 * the record's own fields, so those have to be set first. Each image test compares the newcomer
 * with the samples in order and raises the count of a close one. Those counts later decide which
 * sample leads and whether the map is trained again.
 */
#include "markers/qr/QrCodeInfo.h"

#include <algorithm>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "foundation/Configuration.h"
#include "imagetarget/ImageTrainer.h"
#include "imagetarget/Map.h"
#include "markers/Marker.h"

namespace orvexAR {

namespace {
/// Pixel format the trainer reads as one gray byte a pixel.
constexpr int kGrayPixelFormat = 5;
/// Count of the first sample at which a full record stops counting.
constexpr unsigned kSettledCount = QrCodeInfo::COMPR_SIZ * Configuration::Global::QR_COUNT_PER_IMAGE;
}  // namespace

QrCodeInfo::QrCodeInfo(int id, const cv::Mat& image, const std::string& codeText, std::shared_ptr<Marker> mark)
    : minTextLength(MIN_TEXT_LENGTH) {
  initialize();
  // The order matters: pushImg hands the uuid to the map it trains, so setUuid has to come before
  // it. The first failure skips the remaining steps.
  if (!setUuid(id) || !pushImg(image) || !setMark(std::move(mark))) {
    clear();
    throw std::runtime_error("QrCodeInfo Initialize Error");
  }
  // Runs after pushImg because only a held map can be named. The result is ignored, so an empty
  // text still gives a valid record.
  setText(codeText);
}

void QrCodeInfo::initialize() {
  // Dropped before clear(), which would otherwise empty the map for its other holders as well.
  curMapData.reset();
  text.clear();
  images.clear();
  clear();
}

void QrCodeInfo::clear() {
  // Not a digit, so a cleared record never equals the decimal text of an id.
  uuid.assign(1, '\xFF');
  objId = -1;
  scale = 1.0f;
  ranked = false;
  if (curMapData) {
    curMapData->clear();
    curMapData.reset();
  }
  text.clear();
  images.clear();
}

bool QrCodeInfo::setUuid(int id) {
  if (id < 0) return false;
  uuid = std::to_string(id);
  return true;
}

bool QrCodeInfo::pushImg(const cv::Mat& image) {
  if (image.empty()) return false;
  if (images.size() < static_cast<std::size_t>(COMPR_SIZ)) {
    // Cloned so that the caller can reuse its buffer without changing the stored sample.
    images.emplace_back(image.clone(), 0u);
    if (images.size() == 1 && setTrainingMap(image) && curMapData) {
      curMapData->setUuid(uuid);
      curMapData->setScale(scale);
    }
  }
  return true;
}

bool QrCodeInfo::setMark(std::shared_ptr<Marker> mark) {
  if (!mark) return false;
  marker = std::move(mark);
  return true;
}

bool QrCodeInfo::setText(const std::string& codeText) {
  if (codeText.empty()) return false;
  text = codeText;
  if (curMapData) curMapData->setName(text);
  getDataFromParsingQrCode();
  return true;
}

void QrCodeInfo::getDataFromParsingQrCode() {
  if (text.size() >= minTextLength && curMapData) curMapData->setScale(scale);
}

bool QrCodeInfo::setWidth(int modules) {
  if (modules <= 0) return false;
  width = modules;
  return true;
}

int QrCodeInfo::trainingSide(int rows, int cols) {
  // A 29 x 29 grid gives 640, a 700 x 500 image gives 700.
  return std::max({rows, cols, ImageTrainer::WORKING_WIDTH});
}

bool QrCodeInfo::setTrainingMap(const cv::Mat& image) {
  // One gray byte a pixel is what the trainer reads: deeper pixels would be
  // read as bytes.
  if (image.empty() || image.type() != CV_8UC1) return false;
  const int side = trainingSide(image.rows, image.cols);
  cv::Mat resized;
  cv::resize(image, resized, cv::Size(side, side), 0.0, 0.0, cv::INTER_AREA);
  ImageTrainer trainer;
  Map* trained = nullptr;
  if (!trainer.trainDirectly(resized.data, side, side, kGrayPixelFormat, false, &trained)) return false;
  // Takes ownership of the raw pointer from the trainer, and only after training has succeeded.
  curMapData.reset(trained);
  return true;
}

bool QrCodeInfo::IsAlreadyExistImg(const cv::Mat& image, int tolerance) {
  if (image.empty()) throw std::invalid_argument("image comparing error: input image is invalid.");
  if (images.empty()) return false;

  const int n = static_cast<int>(images.size());
  const unsigned top = images.front().second;
  // For a 29 x 29 grid with tolerance 0, t1 is 2, t2 is 4 and nearModules is 84. A sample 3
  // modules off matches and can gain a count; one 50 off matches but gains none.
  const int t1 = image.cols / 10 + std::max(tolerance, 0);
  const int t2 = image.cols / 10 + t1;
  const long long nearModules = static_cast<long long>(image.rows) * image.cols / 10;
  const unsigned cap = static_cast<unsigned>(n) * Configuration::Global::QR_COUNT_PER_IMAGE;
  unsigned gain = 0;
  bool found = false;

  cv::Mat difference;
  for (int i = 0; i < COMPR_SIZ && i < n; ++i) {
    const cv::Mat& sample = images[static_cast<std::size_t>(i)].first;
    // bitwise_xor needs equal sizes and types. A mismatch ends the loop, so later samples are not
    // compared either.
    if (sample.rows != image.rows || sample.cols != image.cols || sample.type() != image.type()) break;
    cv::bitwise_xor(sample, image, difference);
    // Every differing byte counts, whatever the channel count.
    const int diff = cv::countNonZero(difference.reshape(1));
    if (diff <= nearModules) found = true;

    const bool settled = top >= kSettledCount || diff > t2;
    const bool fullAndClose = top == cap && diff <= t1 && n == COMPR_SIZ;
    if (!settled && !fullAndClose) {
      unsigned& count = images[static_cast<std::size_t>(i)].second;
      const unsigned c = count + 1;
      if (c <= cap) count = c;
      // Measures how far this sample has overtaken the one before it: with counts 4 and 6, a hit
      // on the second makes 7 and adds 3 to gain.
      if (i >= 1) {
        const unsigned previous = images[static_cast<std::size_t>(i - 1)].second;
        if (c > previous) gain += c - previous;
      }
    }
    if (found) break;
  }

  if (!found || ranked) return found;
  const bool full = n >= COMPR_SIZ && top >= kSettledCount;
  if (gain > Configuration::Global::QR_RERANK_GAIN || full) {
    const unsigned c0 = images.front().second;
    // Stable: samples of equal count keep their order on every platform.
    std::stable_sort(images.begin(), images.end(), compareMatchCount);
    // A higher leading count means another sample moved to the front. On a tie the stable sort
    // keeps the old leader, and the map stays.
    if (images.front().second > c0) setTrainingMap(images.front().first);
    if (full) ranked = true;
  }
  return found;
}

cv::Mat QrCodeInfo::getData(int i) const {
  if (i < 0 || i >= static_cast<int>(images.size())) return cv::Mat();
  // Cloned because record copies share sample pixels, so a caller's writes must not reach them.
  return images[static_cast<std::size_t>(i)].first.clone();
}

unsigned QrCodeInfo::getCount(int i) const {
  if (i < 0 || i >= static_cast<int>(images.size())) return 0;
  return images[static_cast<std::size_t>(i)].second;
}

}  // namespace orvexAR
