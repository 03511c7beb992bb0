#pragma once
// QrCodeDetector: QR-code detection and the process-wide store of the codes
// it has accepted.
//
// Detection binarises each image region (the hybrid binariser), searches it
// for finder-pattern triples, samples the module grid of each (at most
// DETECTED_MAX), checks and repairs the three finder blocks of the sampled
// grid against the template `tmplete`, identifies the code among the stored
// ones by its sample images first and by its decoded text only when no
// image matches, admits new codes and moves the markers of known ones, and
// lets the process-wide marker poser pose every marker when one changed.
// A detector object holds one region's binarised image for one call; all
// other state is process-wide. Marker vertices are the three finder centres
// and the point where a fourth would be (top-left, top-right, bottom-right,
// bottom-left), in pixel coordinates of the detection image (integer values
// at pixel centres).
//
// Made on first use, not at load: the store, the poser, the structuring
// element and the hints; the template by the first detector.
//
// The store (QrCodeStore: `vecInfo`, `vecMark`, `unpopular_idx`) is created
// on first use and lives to the end of the process. The QR-code mode uses it
// on the tracking thread; its boot and unboot may run on another thread.
//
// Threading: every static function may be called from any thread. One lock,
// the store lock, guards the store, its records and their markers, the
// poser and the intrinsics: each accessor and setIntrinsic hold it for
// their own call, DetectionProcess for its region, and lockStore() hands it
// to a caller that needs several steps at once. Calling any of them while
// holding lockStore() deadlocks. The template is built once (a once flag)
// and only read after.
//
// Errors: an accessor given an index that is negative, not below STORED_MAX
// or not below getSize() throws std::out_of_range "index error".

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <ZXing/DecodeHints.h>
#include <opencv2/core.hpp>

#include "markers/qr/BitMatrix.h"
#include "markers/qr/QrCodeStore.h"
#include "runtime/ColorFormat.h"

namespace orvexAR {

class Map;

class QrCodeDetector {
 public:
  /// The most codes the store holds.
  static constexpr int STORED_MAX = QrCodeStore::STORED_MAX;
  /// Side of the structuring element RT_MORPH of Preprocessing.
  static constexpr int MORPH_SIZ = 11;
  /// Block size of Preprocessing's adaptive threshold, and the constant
  /// subtracted from the local mean there.
  static constexpr int ADAPT_SIZ = 21;
  static constexpr int THRES_SIZ = 5;
  /// Margin in pixels added on every side of a candidate region.
  static constexpr int EXTD_RECT = 10;
  /// The most finder-pattern triples examined per region; Preprocessing
  /// keeps at most DETECTED_MAX + 3 regions.
  static constexpr int DETECTED_MAX = 10;
  /// Side of the finder template and of the corner blocks compared with it.
  static constexpr int MASK_SIZE = 7;
  /// A finder block passes with at most this many errors, and one of the
  /// three must have at most FINDER_GOOD_ERRORS.
  static constexpr int FINDER_MAX_ERRORS = 5;
  static constexpr int FINDER_GOOD_ERRORS = 3;
  /// A known code moved by at most this many pixels keeps its vertices.
  static constexpr float KEEP_VERTICES_SHIFT = 0.5f;
  /// Tracking score of a known code found again while invisible.
  static constexpr float REFOUND_SCORE = 0.5f;
  /// The finder search's try-harder flag; nothing changes it.
  static constexpr bool try_harder = false;

  /// The finder template, 7 x 7: the finder as a sampled grid shows it
  /// (dark 0, light 255: dark ring, light ring, dark 3 x 3 centre). Empty
  /// until the first detector is constructed.
  static cv::Mat tmplete;
  /// The rectangular MORPH_SIZ x MORPH_SIZ structuring element, anchor at
  /// the centre (made on first use).
  static const cv::Mat& RT_MORPH();
  /// The decoding hints: the library's defaults with try-harder set from
  /// try_harder (made on first use).
  static const ZXing::DecodeHints& hints();

  /// A detector on one region's binarised image (dark = set); builds
  /// `tmplete` when it is empty.
  explicit QrCodeDetector(std::shared_ptr<BitMatrix> image);
  ~QrCodeDetector();
  QrCodeDetector(const QrCodeDetector&) = delete;
  QrCodeDetector& operator=(const QrCodeDetector&) = delete;

  /// Detection on a pixel buffer viewed (not copied) as height rows of
  /// width pixels: ColorType 32 as 4 bytes, 24 as 3, 8 and 12 as 1 (the
  /// luma plane of 12). False for a null buffer, a side below 1 or another
  /// type; otherwise the image form's result.
  static bool Detection(unsigned char* pixels, int width, int height, ColorType type);
  /// Gray conversion (one channel copied; four channels RGBA to gray, three
  /// RGB to gray), one region (the whole image), binarisation and
  /// DetectionProcess. True when a code was found; false for an empty image
  /// or another pixel type.
  static bool Detection(cv::Mat& image, ColorType type);
  /// The binarised image of the pixels: the hybrid binariser with `hybrid`,
  /// else one global threshold. Empty (null) when the source cannot be made
  /// or the image is under 40 pixels a side for the hybrid binariser.
  static std::shared_ptr<BitMatrix> Binarization(unsigned char* pixels, int width, int height, ColorType type,
                                                 bool hybrid);
  /// Finds, checks, identifies and updates the codes of this detector's
  /// image, whose top-left corner lies at `offset` in the detection image;
  /// poses the markers when one changed. True when a code was found.
  bool DetectionProcess(cv::Point_<int> offset);
  /// Candidate regions of `image` (blur, inverted adaptive threshold,
  /// closing, outer contours, size and shape tests), each a copy of the
  /// image inside its widened box with the box's top-left corner; at most
  /// DETECTED_MAX + 3. Offered beside Detection; nothing calls it.
  static void Preprocessing(cv::Mat& image, std::vector<std::pair<cv::Mat, cv::Point_<int>>>& regions);
  /// Camera of the detection image: a length not above 0 is ignored, the
  /// stored values again change nothing; otherwise every stored code is
  /// cleared and destroyed, the poser gets the intrinsics and they are kept.
  static void setIntrinsic(float length, float fcx, float fcy);
  /// Nothing.
  static void TerminateProcess() {}

  /// The finder check of a sampled image (W x W, dark 0, light 255): each
  /// corner block's errors against `tmplete`; passes with every count at
  /// most FINDER_MAX_ERRORS and one at most FINDER_GOOD_ERRORS, and then
  /// every block with an error is overwritten with the template. `errors`
  /// (optional) receives the top-left, top-right and bottom-left counts.
  static bool checkFinders(cv::Mat& sampled, std::array<int, 3>* errors = nullptr);
  /// True for a square grid above 20 modules a side.
  static bool acceptsGrid(const BitMatrix& bits) { return bits.width() == bits.height() && bits.width() > 20; }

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

 private:
  std::shared_ptr<BitMatrix> m_image;  ///< the region's binarised image
};

}  // namespace orvexAR
