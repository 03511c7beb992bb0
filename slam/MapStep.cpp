// The shared pieces of the cell-search map step.

#include "slam/MapStep.h"

#include <algorithm>
#include <cmath>

#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "slam/VSTracker.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace mapstep {
namespace {

using Global = Configuration::Global;

/// Cells of `size` pixels covering `extent` pixels.
int cellsOver(int extent, int size) { return (extent + size - 1) / size; }

/// The nearest integer of a coordinate, clamped first; -1 when not finite.
int rounded(float x) {
  // NaN would pass through std::clamp unchanged and has no defined conversion to int. The callers
  // reject the -1 as a negative coordinate, and a huge value such as 1e12 becomes 1e9, which still
  // fails their upper bounds.
  if (!std::isfinite(x)) return -1;
  return MathUtil::round(std::clamp(x, -1.0e9f, 1.0e9f));
}

}  // namespace

void Cells::reset(const GrayImage& standard) {
  // Rounded up so that a partial cell covers the right and bottom edges: with 16-pixel cells, 640
  // x 360 gives 655 / 16 = 40 columns and 375 / 16 = 23 rows.
  m_columns = cellsOver(standard.getWidth(), Global::global_cell_width);
  m_rows = cellsOver(standard.getHeight(), Global::global_cell_height);
  // resize keeps the contents of the cells that survive it, so the clear() that follows is what
  // removes the previous frame's pointers.
  m_cells.resize(static_cast<size_t>(m_columns) * static_cast<size_t>(m_rows));
  clear();
}

void Cells::clear() {
  for (auto& cell : m_cells) cell.clear();
}

bool Cells::collect(const Camera& work, Mappoint* point, int stamp, int border) {
  // Has to run first: the depth and image tests below read the camera position and projection it
  // stores in the point.
  work.project(1.0f, point);
  // A point behind the camera projects mirrored into the image.
  point->searchable = point->cameraPosition.z() > MathUtil::float_epsilon && work.isInImage(point, border);
  // Stamped before the searchable test, so a rejected point that several keyframes measure is not
  // projected again for the same stamp.
  point->lastCollectedFrameId = stamp;
  if (!point->searchable) return false;
  const int u = rounded(point->projection.x());
  const int v = rounded(point->projection.y());
  if (u < 0 || v < 0) return false;
  const int column = u / Global::global_cell_width;
  const int row = v / Global::global_cell_height;
  // Rounding can carry a coordinate onto the image edge: at width 640, 639.6 becomes 640 and
  // column 40, one past the last of 40 columns. Without this test the row-major index would land
  // in the next row or past the end.
  if (column >= m_columns || row >= m_rows) return false;
  m_cells[static_cast<size_t>(row) * static_cast<size_t>(m_columns) + static_cast<size_t>(column)].push_back(point);
  return true;
}

void Cells::collectKeyframePoints(const Camera& work, const std::vector<Keyframe*>& keyframes, int stamp,
                                  int border) {
  for (const Keyframe* k : keyframes) {
    for (const auto& entry : k->getMeasurements()) {
      Mappoint* p = entry.first;
      if (p == nullptr || p->pointLevel == 2 || p->pointLevel == 0 || p->validity < 0) continue;
      if (p->lastCollectedFrameId == stamp) continue;
      collect(work, p, stamp, border);
    }
  }
}

void collectOverlappedKeyframes(const vxMap& map, const Camera& camera, const GrayImage& standard,
                                std::vector<Keyframe*>& out) {
  out.clear();
  for (Frame* f : map.getFrames()) {
    if (f == nullptr || !f->isKeyframe()) continue;
    // static_cast does no check of its own and relies on the isKeyframe() test just above.
    Keyframe* k = static_cast<Keyframe*>(f);
    for (const Keyframe::Corner& corner : k->getCorners()) {
      if (!corner.first) continue;
      float u = 0, v = 0;
      camera.project(u, v, corner.second);
      const int x = rounded(u);
      const int y = rounded(v);
      if (x < 0 || y < 0 || x >= standard.getWidth() || y >= standard.getHeight()) continue;
      // One visible corner is enough; leaving the corner loop here keeps the keyframe from being
      // listed twice.
      out.push_back(k);
      break;
    }
  }
}

void addFoundMeasurement(Frame* frame, const Camera& camera, Mappoint* point) {
  // The found position is in pixels of the search level, so dividing by that level's scale brings
  // it to the standard layer: x = 100 at scale 0.5 becomes 200. The bearing below must be computed
  // from the converted pixel.
  const float scale = frame->getScale(point->searchLevel);
  const float u = point->foundPosition.x() / scale;
  const float v = point->foundPosition.y() / scale;
  // The bearing lets the next frame-to-frame alignment use the point.
  float bx = 0, by = 0, bz = 0;
  camera.unproject(bx, by, bz, u, v);
  frame->addMeasurement(point, Measurement(u, v, bx, by, bz, frame->getStandardLayerCount(), point, frame));
}

void linearizeFoundPoints(const Camera& work, Frame* frame, const std::vector<Mappoint*>& points, bool project) {
  for (Mappoint* p : points) {
    if (!p->found) continue;
    const float scale = frame->getScale(p->searchLevel);
    // Without projecting, the point keeps the projection it already has, which fits a first pass.
    // Once the pose of `work` has changed, `project` must be true, or the old pose's projection
    // stays in the point.
    if (project) work.project(scale, p);
    work.calculateJacobian(scale, p);
  }
}

void setDepthsFromInliers(Frame* frame, const std::vector<Mappoint*>& points) {
  float median = 0, minimum = 0;
  // Returning here keeps the zero starting values from overwriting the frame's depths.
  if (!VSTracker::calculateDepthStatistics(median, minimum, points)) return;
  frame->setMeanDepth(median);
  frame->setMinDepth(minimum);
}

}  // namespace mapstep
}  // namespace orvexAR
