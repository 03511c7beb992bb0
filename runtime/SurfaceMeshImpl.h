#pragma once
// The surface mesh a tracker wrapper hands out: a 2-D Delaunay
// triangulation of where the newest keyframe saw its map points, lifted to
// the points' world positions, ready for an indexed draw call.
//
// Threading: update runs on the application's thread that asked for the
// mesh; the map's mapping thread changes the keyframes' measurements at the
// same time, so the keyframe list must be copied and the last keyframe's
// measurements read under the map's lock: update(vxMap&) does both, and a
// caller of update(frames) holds that map's lock around the call. The
// buffers are written by update and read afterwards by the same caller.

#include <orvexAR/SurfaceMesh.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/mesh/Delaunay.h"

namespace orvexAR {

class Frame;
class vxMap;

class SurfaceMeshImpl : public SurfaceMesh {
 public:
  /// Buffer sizes: vertices (3 floats each) and 16-bit indices.
  static constexpr int MAX_VERTICES = Delaunay::MAX_VERTICES;
  static constexpr int MAX_INDICES = Delaunay::MAX_INDICES;
  /// Maturity a map point needs to become a vertex.
  static constexpr int MIN_POINT_LEVEL = 3;

  /// Allocates both buffers (contents undefined until an update); counts 0.
  SurfaceMeshImpl();
  ~SurfaceMeshImpl() override;

  int getVertexCount() override { return vertexCount_; }
  int getIndexCount() override { return indexCount_; }
  float* getVertexBuffer() override { return vertexBuffer_.get(); }
  unsigned short* getIndexBuffer() override { return indexBuffer_.get(); }

  /// Rebuilds the mesh when the number of keyframes differs from the last
  /// update's (an empty list changes nothing): every second qualifying map
  /// point measured in the last keyframe (pointLevel >= 3, validity >= 0;
  /// the first, third, ... in measurement-map order, at most MAX_VERTICES)
  /// is triangulated at its found position and stored at its world position.
  void update(const std::vector<Frame*>& keyframes);
  /// The same from a map: copies its keyframe list and rebuilds while
  /// holding its map lock.
  void update(vxMap& map);
  /// Counts 0, last keyframe count 0, working lists emptied.
  void clearSurfaceMesh();
  /// Progress of the two-view start of the current map (TrackedInfo).
  float getInitializingProgress();

 private:
  std::unique_ptr<float[]> vertexBuffer_;     ///< MAX_VERTICES x (x, y, z), world
  std::unique_ptr<uint16_t[]> indexBuffer_;   ///< MAX_INDICES, 3 per triangle
  int vertexCount_ = 0;
  int indexCount_ = 0;
  Delaunay triangulator_;
  int lastKeyframeCount_ = 0;                 ///< keyframes at the last rebuild
  std::vector<Point2f> points2d_;             ///< found positions, reused
  std::vector<Point3f> points3d_;             ///< world positions, reused
};

}  // namespace orvexAR
