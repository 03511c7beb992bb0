#pragma once
// Marching cubes over a point cloud: marks the cells of a fixed 30 x 30 x 30
// grid (cells 0.1 wide, centred on the origin) that hold an input point,
// walks every 2 x 2 x 2 block of cells with the marching-cubes case table
// and emits triangles whose corners are the input points themselves (no
// interpolation along edges), as a vertex buffer and a 16-bit index buffer
// in the form of the Delaunay mesh.
//
// Usage: clear(), setVertices(), then one getSurfaceMesh(). A second
// getSurfaceMesh without a new clear() and setVertices() starts its counts
// at 0 while the point-to-vertex map still holds the first call's vertices.
//
// Not thread-safe: one owner uses it from one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/mesh/Delaunay.h"

namespace orvexAR {

class MarchingCube {
 public:
  /// Cells per axis of the grid.
  static constexpr int GRID_SIZE = 30;
  /// Grid cells; also the number of point slots.
  static constexpr int CELL_COUNT = GRID_SIZE * GRID_SIZE * GRID_SIZE;
  /// Entries of the point-to-vertex map: input indices at or above it are
  /// ignored.
  static constexpr int MAP_SIZE = 20000;
  /// Most vertices and indices one mesh holds (the caller's buffers).
  static constexpr int MAX_VERTICES = 1000;
  static constexpr int MAX_INDICES = 20000;

  /// Allocates the grid, the point store, the map and the vertex list.
  MarchingCube();
  ~MarchingCube();
  MarchingCube(const MarchingCube&) = delete;
  MarchingCube& operator=(const MarchingCube&) = delete;

  /// Empties every cell (-1), zeroes every point slot and empties the
  /// point-to-vertex map (-1). Call before each setVertices.
  void clear();

  /// Enters point j, in order, into its cell (cell index
  /// trunc(10 * coordinate + 15) on each axis, toward zero): slot j gets the
  /// point and the cell gets j; a later point in the same cell replaces the
  /// earlier one. Points outside the grid, non-finite points and points
  /// with j >= MAP_SIZE are ignored.
  void setVertices(std::vector<Point3f> points);

  /// Runs the block walk once, copies all MAX_VERTICES vertex slots (3
  /// floats each) into `vertexBuffer` and the index triples into
  /// `indexBuffer` (room for MAX_INDICES), and sets both counts. The walk
  /// stops before a vertex or a triangle that would not fit.
  void getSurfaceMesh(float* vertexBuffer, uint16_t* indexBuffer, int& vertexCount, int& indexCount);

  /// Case-table entry for a block (bit k set when corner k is empty):
  /// triangle count in bits 0-3, triangle t's three edge numbers at bits
  /// 4 + 12t, 8 + 12t and 12 + 12t. caseIndex must be 0..255.
  static uint64_t caseEntry(int caseIndex);

  /// Cell index of a point (-1 when it lies outside the grid).
  static int cellOf(const Point3f& p);

 private:
  /// Walks the blocks; returns the counts reached.
  void walk(uint16_t* indexBuffer, int& vertexCount, int& indexCount);

  std::unique_ptr<int32_t[]> grid_;      ///< CELL_COUNT cells: point index or -1
  std::unique_ptr<Point3f[]> points_;    ///< CELL_COUNT slots, by input index
  std::unique_ptr<int32_t[]> vertexOf_;  ///< MAP_SIZE: vertex of a point or -1
  std::unique_ptr<Point3f[]> vertices_;  ///< MAX_VERTICES output vertices
};

}  // namespace orvexAR
