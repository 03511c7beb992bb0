#include "markers/qr/QrCodeDetector.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "imagetarget/Map.h"
#include "markers/Marker.h"

namespace orvexAR {

namespace {

struct GuardedStore {
  std::mutex lock;     ///< the store lock: guards `store`, its records and markers
  QrCodeStore store;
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

}  // namespace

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

std::shared_ptr<Map> QrCodeDetector::getCurMap(int i) {
  LockedStore store = lockStore();
  checkIndex(*store, i);
  return store->vecInfo[static_cast<size_t>(i)].getCurMapData();
}

}  // namespace orvexAR
