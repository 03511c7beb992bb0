#include "markers/qr/QrCodeStore.h"

#include <stdexcept>
#include <utility>

#include "foundation/Configuration.h"
#include "markers/Marker.h"

namespace orvexAR {

int QrCodeStore::nextId() const { return size() < STORED_MAX ? size() : unpopular_idx; }

int QrCodeStore::admit(const cv::Mat& image, const std::string& text, std::shared_ptr<Marker> marker,
                       int width) {
  // Checked before anything changes, so that the two lists stay in step.
  if (image.empty() || !marker) throw std::runtime_error("QrCodeInfo Initialize Error");
  const int id = nextId();
  int k = 0;
  if (size() < STORED_MAX) {
    vecMark.reserve(vecMark.size() + 1);
    vecInfo.emplace_back(id, image, text, marker);
    vecMark.push_back(std::move(marker));
    k = size() - 1;
  } else {
    // The new code takes the id of the index it replaces: every other code's
    // id is its index too, so no two stored codes share one.
    k = unpopular_idx;
    QrCodeInfo& record = vecInfo[static_cast<size_t>(k)];
    record.initialize();
    record.setUuid(id);
    record.pushImg(image);
    record.setText(text);
    record.setMark(marker);
    vecMark[static_cast<size_t>(k)] = std::move(marker);
  }
  vecInfo[static_cast<size_t>(k)].setWidth(width);
  return k;
}

int QrCodeStore::findByImage(const cv::Mat& image, int tolerance) {
  for (int i = 0; i < size(); ++i) {
    if (vecInfo[static_cast<size_t>(i)].IsAlreadyExistImg(image, tolerance)) return i;
  }
  return -1;
}

int QrCodeStore::findByText(const std::string& text) const {
  for (int i = 0; i < size(); ++i) {
    if (vecInfo[static_cast<size_t>(i)].IsAlreadyExistStr(text)) return i;
  }
  return -1;
}

void QrCodeStore::foundAgain(int k) {
  // unpopular_idx outlives clears: once past the stored codes it names no
  // record, and it matters again only when the store is full, when every
  // index exists.
  if (k < 0 || k >= size() || k == unpopular_idx || unpopular_idx >= size()) return;
  const unsigned popularity = vecInfo[static_cast<size_t>(k)].getDataSize();
  if (popularity >= Configuration::Global::QR_MIN_POPULARITY &&
      popularity < vecInfo[static_cast<size_t>(unpopular_idx)].getDataSize()) {
    unpopular_idx = k;
  }
}

void QrCodeStore::clear() {
  // Their memory goes too: nothing past the new codes stays addressable.
  std::vector<QrCodeInfo>().swap(vecInfo);
  std::vector<std::shared_ptr<Marker>>().swap(vecMark);
}

}  // namespace orvexAR
