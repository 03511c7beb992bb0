#pragma once
// QrCodeInfo: one stored QR code. It remembers the code's decoded text, its
// decimal uuid (the store id), its width in modules, up to COMPR_SIZ sample
// images of its sampled module grid (8-bit, 255 light and 0 dark) with a
// match count each, the marker that carries its corners and pose, and a
// planar map trained from a sample image.
//
// The image test (IsAlreadyExistImg) tells whether a fresh sample is this
// code without decoding it; it counts how closely each sample matches,
// re-ranks the samples by their counts and retrains the map on the best one
// until the ranking is settled (`ranked`).
//
// Ownership: records are values. A copy shares the map and the marker with
// the record it copies (both are held by shared ownership) and the pixels of
// its sample images (never written in place); the counts are its own. The
// QR-code mode's tracking entries share the maps too: `clear` empties a held
// map for every holder, `initialize` and retraining only drop this record's
// reference, and the last holder frees the map.
//
// Threading: no lock of its own. The stored records are guarded by the
// store's lock (QrCodeStore); a record outside the store belongs to one
// thread.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace orvexAR {

class Map;
class Marker;

class QrCodeInfo {
 public:
  /// A sample image of the module grid and its match count.
  using Sample = std::pair<cv::Mat, unsigned>;

  /// The most sample images of a code, and the most one image test compares.
  static constexpr int COMPR_SIZ = 5;
  /// Shortest text whose record passes its scale on to the map.
  static constexpr std::size_t MIN_TEXT_LENGTH = 6;

  /// Sets minTextLength, then initialize(), setUuid(id), pushImg(image),
  /// setMark(marker) and setText(text). Throws std::runtime_error
  /// "QrCodeInfo Initialize Error" (after clear()) for a negative id, an
  /// empty image or an empty marker.
  QrCodeInfo(int id, const cv::Mat& image, const std::string& codeText, std::shared_ptr<Marker> mark);

  /// Drops the map reference without emptying the map, empties the text and
  /// the images, then clear().
  void initialize();
  /// uuid the single byte 0xFF, objId -1, scale 1, ranked false; a held map
  /// is emptied (Map::clear, seen by every holder) and the reference
  /// dropped; text and images emptied. Width and marker stay.
  void clear();

  /// False for a negative id; otherwise uuid = its decimal text.
  bool setUuid(int id);
  /// False for an empty image. Otherwise appends a copy with count 0 while
  /// fewer than COMPR_SIZ images are held; the first image trains the map,
  /// which then gets the uuid and the scale. True for every non-empty image,
  /// also when the list is full and nothing is added, and when training fails.
  bool pushImg(const cv::Mat& image);
  /// False for an empty reference; otherwise stores it.
  bool setMark(std::shared_ptr<Marker> mark);
  /// False for an empty text; otherwise stores it, names a held map after it
  /// and runs getDataFromParsingQrCode().
  bool setText(const std::string& codeText);
  /// With a text of at least minTextLength bytes and a held map: the map
  /// gets the scale.
  void getDataFromParsingQrCode();
  /// False unless width > 0; otherwise stores it.
  bool setWidth(int modules);

  /// Trains a new map from a one-channel image resized (area interpolation)
  /// to trainingSide x trainingSide, as gray pixels, and holds it in place
  /// of the previous one. False for an empty or multi-channel image and when
  /// the trainer rejects it; the previous map is then kept.
  bool setTrainingMap(const cv::Mat& image);
  /// Side of the square a training image is resized to: the larger of rows
  /// and columns, and at least the trainer's working width (640).
  static int trainingSide(int rows, int cols);

  /// The image test with a tolerance in modules (detection passes 0): true
  /// when a sample image of the same size and type differs from `image` in
  /// at most rows x cols / 10 modules. Updates the match counts, and until
  /// `ranked` may re-sort the samples (highest count first, equal counts in
  /// their order) and retrain the map on the new first one. Throws
  /// std::invalid_argument "image comparing error: input image is invalid."
  /// for an empty image.
  bool IsAlreadyExistImg(const cv::Mat& image, int tolerance);
  /// True when `text` equals the code's text byte for byte.
  bool IsAlreadyExistStr(const std::string& other) const { return other == text; }
  /// Sorting order of the samples: true when a's count is greater than b's.
  static bool compareMatchCount(const Sample& a, const Sample& b) { return a.second > b.second; }

  int getObjId() const { return objId; }
  int getWidth() const { return width; }
  float getScale() const { return scale; }
  /// The current map (null before training or after a failed first one).
  std::shared_ptr<Map> getCurMapData() const { return curMapData; }
  std::string getUuid() const { return uuid; }
  std::string getText() const { return text; }
  /// A copy of sample image i, or an empty image when i is out of range.
  cv::Mat getData(int i) const;
  /// Match count of sample image i (0 when out of range).
  unsigned getCount(int i) const;
  /// Number of sample images held.
  int getImageCount() const { return static_cast<int>(images.size()); }
  /// The popularity: the count of sample image 0, or 0 without images.
  unsigned getDataSize() const { return images.empty() ? 0u : images.front().second; }
  std::shared_ptr<Marker> getMark() const { return marker; }
  bool isRanked() const { return ranked; }

 private:
  std::size_t minTextLength = 0;   ///< MIN_TEXT_LENGTH, set by the constructor
  int objId = -1;                  ///< -1; nothing else sets it
  int width = 0;                   ///< width in modules
  float scale = 1.0f;              ///< pose factor of the QR-code mode, given to the map
  std::shared_ptr<Map> curMapData; ///< trained map, shared with copies and tracking entries
  std::string uuid;                ///< decimal store id; "\xFF" after clear
  std::string text;                ///< decoded text
  std::vector<Sample> images;      ///< at most COMPR_SIZ sample images with counts
  std::shared_ptr<Marker> marker;  ///< the store's marker at this record's index
  bool ranked = false;             ///< the samples are settled: no more re-ranking
};

}  // namespace orvexAR
