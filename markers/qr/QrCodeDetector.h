#pragma once
// QrCodeDetector: QR-code detection and the process-wide store of the codes
// it has accepted. This build holds the store and its index accessors;
// finding codes in an image is not part of it yet.
//
// The store (QrCodeStore: `vecInfo`, `vecMark`, `unpopular_idx`) is created
// on first use and lives to the end of the process. The QR-code mode uses it
// on the tracking thread; its boot and unboot may run on another thread.
//
// Threading: every static function may be called from any thread. One lock,
// the store lock, guards the store, its records and their markers: each
// accessor holds it for its own call, and lockStore() hands it to a caller
// that needs several steps at once. Calling an accessor while holding
// lockStore() deadlocks.
//
// Errors: an accessor given an index that is negative, not below STORED_MAX
// or not below getSize() throws std::out_of_range "index error".

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "markers/qr/QrCodeStore.h"

namespace orvexAR {

class Map;

class QrCodeDetector {
 public:
  /// The most codes the store holds.
  static constexpr int STORED_MAX = QrCodeStore::STORED_MAX;

  /// The store with the store lock held for the holder's lifetime.
  class LockedStore {
   public:
    QrCodeStore* operator->() const { return m_store; }
    QrCodeStore& operator*() const { return *m_store; }

   private:
    friend class QrCodeDetector;
    LockedStore(std::mutex& lock, QrCodeStore& store) : m_guard(lock), m_store(&store) {}
    std::unique_lock<std::mutex> m_guard;  ///< the store lock
    QrCodeStore* m_store;
  };
  /// Takes the store lock (waiting for it) and hands out the store.
  static LockedStore lockStore();

  /// With true: destroys every stored code (their maps are released by their
  /// last holder, not emptied) and marker; `unpopular_idx` stays. With
  /// false: nothing.
  static void clear(bool destroy);
  /// Number of stored codes, at most STORED_MAX.
  static int getSize();
  /// Text of stored code i.
  static std::string getText(int i);
  /// Scale of stored code i (1).
  static float getScale(int i);
  /// Width of stored code i in modules.
  static int getWidth(int i);
  /// The pose of marker i: model to camera, column-major, model units.
  static std::array<float, 16> getPose(int i);
  /// The visible flag of marker i; setting it false also resets the
  /// marker's tracking score.
  static bool getVisible(int i);
  static void setVisible(int i, bool visible);
  /// The poseRenewed flag of marker i.
  static bool getNeedInitFilter(int i);
  static void setNeedInitFilter(int i, bool renewed);
  /// The current training map of stored code i, shared (null when none
  /// trained).
  static std::shared_ptr<Map> getCurMap(int i);
};

}  // namespace orvexAR
