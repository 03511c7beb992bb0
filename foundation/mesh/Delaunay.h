#pragma once
// Delaunay triangulation of 2-D points by incremental insertion
// (Bowyer-Watson with a super-triangle), handed out as a vertex buffer of
// the 3-D points riding along and a 16-bit index buffer for an indexed draw.
//
// Not thread-safe: one owner uses it from one thread at a time.

#include <array>
#include <cstdint>
#include <vector>

namespace orvexAR {

/// 2-D point; equality is exact float equality of both coordinates.
struct Point2f {
  float x = 0, y = 0;
  bool operator==(const Point2f& o) const { return x == o.x && y == o.y; }
};

/// 3-D vertex.
struct Point3f {
  float x = 0, y = 0, z = 0;
};

/// Segment between two points; equal to another with the same endpoints in
/// either order.
struct Edge {
  Point2f p1, p2;
  bool operator==(const Edge& o) const {
    return (p1 == o.p1 && p2 == o.p2) || (p1 == o.p2 && p2 == o.p1);
  }
};

/// Triangle with corners p1, p2, p3 and edges (p1,p2), (p2,p3), (p3,p1).
/// Equal to another when every corner of this one is a corner of the other.
struct Triangle {
  Triangle(const Point2f& a, const Point2f& b, const Point2f& c)
      : p1(a), p2(b), p3(c), e1{a, b}, e2{b, c}, e3{c, a} {}

  /// True when v lies inside or on the circumcircle (a point on the circle
  /// counts as inside). Collinear corners give a non-finite centre, and then
  /// nothing is inside.
  bool circumCircleContains(const Point2f& v) const;

  bool hasCorner(const Point2f& p) const { return p1 == p || p2 == p || p3 == p; }
  bool operator==(const Triangle& o) const {
    return o.hasCorner(p1) && o.hasCorner(p2) && o.hasCorner(p3);
  }

  Point2f p1, p2, p3;
  Edge e1, e2, e3;
};

class Delaunay {
 public:
  /// Most vertices and indices one mesh may hand out (the 16-bit index range
  /// and the buffers of the surface mesh).
  static constexpr int MAX_VERTICES = 1000;
  static constexpr int MAX_INDICES = 20000;

  /// Empties all lists, keeping their storage. Call before every new
  /// triangulation: setVertices appends.
  void clear();

  /// Triangulates `points` and keeps both lists; the i-th vertex belongs to
  /// the i-th point. Only the first MAX_VERTICES points are used.
  void setVertices(std::vector<Point2f> points, std::vector<Point3f> vertices);

  /// Builds the triangulation of `points` into the triangle and edge lists
  /// and returns the triangle list.
  const std::vector<Triangle>& triangulate(const std::vector<Point2f>& points);

  /// Copies the vertices (3 floats each) and the index triples (3 uint16
  /// each) into the caller's buffers, which hold at least MAX_VERTICES * 3
  /// floats and MAX_INDICES indices. Triangles past MAX_INDICES are dropped
  /// whole.
  void getSurfaceMesh(float* vertexBuffer, uint16_t* indexBuffer, int& vertexCount,
                      int& indexCount) const;

  /// Replaces every stored 2-D point by its texture coordinate
  /// (x / width, 1 - y / height) and copies the pairs into `buffer`.
  void getSurfaceMeshTexCoord(float width, float height, float* buffer, int& count);

  const std::vector<std::array<int32_t, 3>>& indexTriples() const { return indices_; }
  const std::vector<Triangle>& triangles() const { return triangles_; }
  const std::vector<Edge>& edges() const { return edges_; }

 private:
  std::vector<Point2f> points_;                  ///< Input of the last setVertices.
  std::vector<Point3f> vertices_;                ///< One per 2-D point.
  std::vector<std::array<int32_t, 3>> indices_;  ///< Corner indices per triangle.
  std::vector<Triangle> triangles_;              ///< Working and final triangulation.
  std::vector<Edge> edges_;                      ///< Three edges of every final triangle.
  // Working lists of one insertion, kept for their storage.
  std::vector<Triangle> bad_;
  std::vector<Edge> polygon_;
  std::vector<Edge> shared_;
};

}  // namespace orvexAR
