#pragma once
// Pieces of the cell-search map step shared by the map trackers (the
// visual-odometry tracker and the object map tracker): the 16 x 16 pixel
// cells that hold the points to search, the overlapped keyframes, the
// measurement of a found point, and the frame's depths from the inliers.
//
// Threading: the caller's tracking thread; the keyframes' measurements and
// the map's frame list are read without the map lock, as the callers' map
// steps do.

#include <vector>

namespace orvexAR {

class Camera;
class Frame;
class GrayImage;
class Keyframe;
class Mappoint;
class vxMap;

namespace mapstep {

/// The cells of the cell search, row-major, global_cell_width x
/// global_cell_height pixels each over the standard layer.
class Cells {
 public:
  using List = std::vector<std::vector<Mappoint*>>;

  /// Cells covering `standard`, all empty.
  void reset(const GrayImage& standard);
  /// Empties every cell; the layout stays.
  void clear();
  /// Projects the point with `work` at scale 1; it is searchable when it
  /// lies in front of the camera and `border` pixels inside the image. The
  /// point takes `stamp` as its last collection; a searchable one joins the
  /// cell of its rounded projection. True when it joined a cell.
  bool collect(const Camera& work, Mappoint* point, int stamp, int border);
  /// collect for every point the keyframes measure that is neither a
  /// candidate (state 2) nor dropped (state 0 or a negative found count)
  /// and not yet stamped with `stamp`.
  void collectKeyframePoints(const Camera& work, const std::vector<Keyframe*>& keyframes, int stamp, int border);

  List::iterator begin() { return m_cells.begin(); }
  List::iterator end() { return m_cells.end(); }

 private:
  List m_cells;
  int m_columns = 0;
  int m_rows = 0;
};

/// The map's keyframes with a set corner that `camera` projects inside
/// `standard` (the frame's standard layer), in map order; `out` emptied
/// first.
void collectOverlappedKeyframes(const vxMap& map, const Camera& camera, const GrayImage& standard,
                                std::vector<Keyframe*>& out);

/// Adds to the frame the measurement of a found point at its found pixel
/// (in standard-layer pixels), with the unit bearing of that pixel in
/// `camera` and the standard-layer index.
void addFoundMeasurement(Frame* frame, const Camera& camera, Mappoint* point);

/// For every found point of the list: projected by `work` at its search
/// level's scale when `project` holds, then its Jacobian.
void linearizeFoundPoints(const Camera& work, Frame* frame, const std::vector<Mappoint*>& points, bool project);

/// The frame's mean (median) and least depth from the inliers in front of
/// the camera; without one the frame keeps its values.
void setDepthsFromInliers(Frame* frame, const std::vector<Mappoint*>& points);

}  // namespace mapstep
}  // namespace orvexAR
