#pragma once
// Marker poser. This part draws the image of a square marker from its
// identifier, trains a planar image-target map of that drawing for a marker
// record, and resamples a quadrilateral of a camera image into a square.
//
// The drawing (200 x 200 canvas, white): the 180 x 180 black square at
// (10, 10); for identifiers 0 .. 4095 a white inner field with black discs
// and white wedge mouths, for 4096 .. 8191 white discs with black mouths on
// the black square. Nine discs of radius 18 at 45, 90 and 135 (square
// coordinates); cells 0 .. 5 carry the six base-4 digits as mouths, cells
// 6 and 8 the check mouths of digits 0 and 2, cell 7 a plain disc.
//
// Threading: not safe against concurrent use (the trainer is shared by
// every call); each user drives its own poser from the tracking thread.

#include <memory>
#include <vector>

#include "foundation/mesh/Delaunay.h"  // Point2f

namespace orvexAR {

class GrayImage;
class ImageTrainer;
class Marker;

class MarkerPoser {
 public:
  /// Side of a marker drawing, and of the image its map is trained from.
  static constexpr int32_t MARKER_IMAGE_SIZE = 200;
  static constexpr int32_t MAP_IMAGE_SIZE = 640;
  /// Identifiers of the square-marker family.
  static constexpr int32_t MAX_MARKER_ID = 8191;

  /// Creates the trainer.
  MarkerPoser();
  ~MarkerPoser();
  MarkerPoser(const MarkerPoser&) = delete;
  MarkerPoser& operator=(const MarkerPoser&) = delete;

  /// Draws marker `id` into `image`, which must be 200 x 200; false, with
  /// nothing written, for another size, a null image or an id outside
  /// 0 .. 8191.
  bool generateRectifyMarkerFromID(GrayImage* image, int id);
  /// Draws the marker's identifier, enlarges the drawing to 640 x 640 (pixel
  /// area) and trains a planar map of it; on success the map replaces the
  /// marker's previous one. Returns the trainer's result (false for null).
  bool generate2DMap(std::shared_ptr<Marker> marker);
  /// Resamples the quadrilateral corners[0..3] of `src` into the whole of
  /// `dst` (bilinear, reads clamped to src, so edge pixels repeat); false,
  /// dst untouched, with fewer than four corners, a corner outside src or
  /// not finite ("roi fail"), or a null or empty image.
  bool generateRectifyMarkerFromImage(GrayImage* dst, GrayImage* src, std::vector<Point2f> corners);

 private:
  std::unique_ptr<ImageTrainer> m_trainer;  ///< trains the marker maps
};

}  // namespace orvexAR
