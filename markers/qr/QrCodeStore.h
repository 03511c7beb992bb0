#pragma once
// QrCodeStore: the process-wide store of the QR codes that detection has
// accepted, at most STORED_MAX. A code's index is its position; record i of
// `vecInfo` and marker i of `vecMark` belong to the same code, and the two
// lists always have the same length. A code's id (its record's uuid and its
// marker's id) is its index, so ids are unique in the store.
//
// Detection asks the store whether a sampled code is known, first by its
// sample images (findByImage, no decoding), then by its decoded text
// (findByText); admits new codes (admit), replacing record `unpopular_idx`
// in place once the store is full; and after finding a known code again
// runs the popularity rule (foundAgain), which picks the code that a full
// store replaces next.
//
// Threading: the one store lives in QrCodeDetector, created on first use,
// and QrCodeDetector's store lock guards every member and the stored
// records and markers (QrCodeDetector::lockStore); a store object of one's
// own belongs to one thread.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "markers/qr/QrCodeInfo.h"

namespace orvexAR {

class Marker;

class QrCodeStore {
 public:
  /// The most codes the store holds.
  static constexpr int STORED_MAX = 100;

  /// Number of stored codes.
  int size() const { return static_cast<int>(vecInfo.size()); }
  /// The id the next admitted code gets: the number of stored codes, or in a
  /// full store the index it replaces (`unpopular_idx`). Detection makes
  /// the new code's marker with it.
  int nextId() const;
  /// Admits a new code with its repaired sample image, text, marker (made
  /// with nextId()) and width in modules: appended below STORED_MAX,
  /// otherwise record `unpopular_idx` is initialised again in place with id
  /// nextId() and the new image (training a new map), text and marker.
  /// Returns the code's index. Throws as the QrCodeInfo constructor for an
  /// empty image or marker.
  int admit(const cv::Mat& image, const std::string& text, std::shared_ptr<Marker> marker, int width);
  /// The index of the first code, in store order, whose image test accepts
  /// `image` (each test may update the counts of the code it examines), or -1.
  int findByImage(const cv::Mat& image, int tolerance);
  /// The index of the first code whose text equals `text`, or -1.
  int findByText(const std::string& text) const;
  /// Popularity rule for code k, found again: when k is not `unpopular_idx`,
  /// its popularity is at least QR_MIN_POPULARITY and below that of code
  /// `unpopular_idx`, k becomes `unpopular_idx`. A stale `unpopular_idx`
  /// (past the stored codes after a clear) is left as it is.
  void foundAgain(int k);
  /// Destroys every record (their maps are not emptied) and marker.
  /// `unpopular_idx` stays.
  void clear();

  std::vector<QrCodeInfo> vecInfo;               ///< the stored codes
  std::vector<std::shared_ptr<Marker>> vecMark;  ///< the marker of each stored code
  int unpopular_idx = 0;                         ///< index the next code replaces in a full store
};

}  // namespace orvexAR
