/*
 * Triangulates 2D points by incremental insertion (the Bowyer-Watson method) and exports the
 * result as a mesh. setVertices pairs each point with the 3D vertex of the same index, runs
 * triangulate, and turns triangle corners into index triples. getSurfaceMesh then writes vertices
 * and indices, and getSurfaceMeshTexCoord writes the scaled points in the same order. Triangles,
 * edges and indices are appended to what is already held, so clear() must come before a new point
 * set.
 */
#include "foundation/mesh/Delaunay.h"

#include <algorithm>
#include <cmath>

namespace orvexAR {

// Finds the circle's centre from the squared lengths of the corners, then compares distances to
// it. Corners (0,0), (2,0), (0,2) give squares 0, 4, 4 and centre (1,1).
bool Triangle::circumCircleContains(const Point2f& v) const {
  const Point2f &a = p1, &b = p2, &c = p3;
  const float ab = a.x * a.x + a.y * a.y;
  const float cd = b.x * b.x + b.y * b.y;
  const float ef = c.x * c.x + c.y * c.y;
  const float cx = (ab * (c.y - b.y) + cd * (a.y - c.y) + ef * (b.y - a.y)) /
                   (a.x * (c.y - b.y) + b.x * (a.y - c.y) + c.x * (b.y - a.y)) / 2.0f;
  const float cy = (ab * (c.x - b.x) + cd * (a.x - c.x) + ef * (b.x - a.x)) /
                   (a.y * (c.x - b.x) + b.y * (a.x - c.x) + c.y * (b.x - a.x)) / 2.0f;
  const float radius = std::sqrt((a.x - cx) * (a.x - cx) + (a.y - cy) * (a.y - cy));
  const float dist = std::sqrt((v.x - cx) * (v.x - cx) + (v.y - cy) * (v.y - cy));
  // A point exactly on the circle counts as inside: (2,2) for the corners above.
  return dist <= radius;
}

// Empties inputs and results alike; the scratch lists need no reset here because triangulate
// clears them for each point.
void Delaunay::clear() {
  points_.clear();
  vertices_.clear();
  indices_.clear();
  triangles_.clear();
  edges_.clear();
}

const std::vector<Triangle>& Delaunay::triangulate(const std::vector<Point2f>& points) {
  if (points.empty()) return triangles_;

  float minX = points[0].x, minY = points[0].y, maxX = minX, maxY = minY;
  for (const Point2f& p : points) {
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
  }
  const float dx = maxX - minX, dy = maxY - minY;
  const float deltaMax = dx < dy ? dy : dx;
  const float midX = (minX + maxX) * 0.5f, midY = (minY + maxY) * 0.5f;
  // The helper triangle must enclose all points with a wide margin. Points spanning (0,0) to
  // (100,50) give deltaMax 100 and corners (-1950,-75), (50,2025) and (2050,-75).
  const Point2f s1{midX - 20 * deltaMax, midY - deltaMax};
  const Point2f s2{midX, midY + 20 * deltaMax};
  const Point2f s3{midX + 20 * deltaMax, midY - deltaMax};
  triangles_.emplace_back(s1, s2, s3);

  for (const Point2f& p : points) {
    bad_.clear();
    polygon_.clear();
    shared_.clear();
    for (const Triangle& t : triangles_) {
      if (t.circumCircleContains(p)) {
        bad_.push_back(t);
        polygon_.push_back(t.e1);
        polygon_.push_back(t.e2);
        polygon_.push_back(t.e3);
      }
    }
    triangles_.erase(std::remove_if(triangles_.begin(), triangles_.end(),
                                    [&](const Triangle& t) {
                                      return std::find(bad_.begin(), bad_.end(), t) != bad_.end();
                                    }),
                     triangles_.end());
    // An edge that occurs twice belongs to two removed triangles and lies inside the hole; edges
    // occurring once form its outline. Two removed triangles with a common edge supply six edges,
    // of which four remain.
    for (size_t i = 0; i < polygon_.size(); ++i) {
      for (size_t j = 0; j < polygon_.size(); ++j) {
        if (i != j && polygon_[i] == polygon_[j]) {
          shared_.push_back(polygon_[i]);
          shared_.push_back(polygon_[j]);
        }
      }
    }
    // Erasing waits until all pairs are compared, because both copies of a shared edge must go and
    // the loops above index into the list.
    polygon_.erase(std::remove_if(polygon_.begin(), polygon_.end(),
                                  [&](const Edge& e) {
                                    return std::find(shared_.begin(), shared_.end(), e) !=
                                           shared_.end();
                                  }),
                   polygon_.end());
    // Joining each outline edge to the new point fills the hole again.
    for (const Edge& e : polygon_) triangles_.emplace_back(e.p1, e.p2, p);
  }

  // The helper corners are not input points, so triangles touching them go, but only after the
  // last insertion, since every insertion needs the enclosing triangle.
  triangles_.erase(std::remove_if(triangles_.begin(), triangles_.end(),
                                  [&](const Triangle& t) {
                                    return t.hasCorner(s1) || t.hasCorner(s2) || t.hasCorner(s3);
                                  }),
                   triangles_.end());
  // Adds three edges per triangle, so an edge between two triangles is listed twice.
  for (const Triangle& t : triangles_) {
    edges_.push_back(t.e1);
    edges_.push_back(t.e2);
    edges_.push_back(t.e3);
  }
  return triangles_;
}

void Delaunay::setVertices(std::vector<Point2f> points, std::vector<Point3f> vertices) {
  // Indices must fit the 16-bit index buffer and the caller's vertex buffer.
  const size_t n = std::min({points.size(), vertices.size(), size_t(MAX_VERTICES)});
  // Cuts both lists to the same length so that one index serves both: 10 points and 8 vertices
  // keep 8 of each.
  points.resize(n);
  vertices.resize(n);
  triangulate(points);
  // Linear search by value, returning the first match, so duplicate points all resolve to the
  // lowest index.
  auto indexOf = [&](const Point2f& c) -> int32_t {
    for (size_t i = 0; i < points.size(); ++i)
      if (points[i] == c) return static_cast<int32_t>(i);
    return -1;
  };
  for (const Triangle& t : triangles_) {
    const int32_t a = indexOf(t.p1), b = indexOf(t.p2), c = indexOf(t.p3);
    if (a >= 0 && b >= 0 && c >= 0) indices_.push_back({a, b, c});
  }
  // The move must follow the loop above, because indexOf still reads points.
  points_ = std::move(points);
  vertices_ = std::move(vertices);
}

// The caller supplies room for three floats per stored vertex and for MAX_INDICES indices.
void Delaunay::getSurfaceMesh(float* vertexBuffer, uint16_t* indexBuffer, int& vertexCount,
                              int& indexCount) const {
  vertexCount = static_cast<int>(vertices_.size());
  for (size_t i = 0; i < vertices_.size(); ++i) {
    vertexBuffer[3 * i + 0] = vertices_[i].x;
    vertexBuffer[3 * i + 1] = vertices_[i].y;
    vertexBuffer[3 * i + 2] = vertices_[i].z;
  }
  indexCount = 0;
  for (const auto& tri : indices_) {
    if (indexCount + 3 > MAX_INDICES) break;  // drop whole triangles past the buffer
    for (int32_t k : tri) indexBuffer[indexCount++] = static_cast<uint16_t>(k);
  }
}

void Delaunay::getSurfaceMeshTexCoord(float width, float height, float* buffer, int& count) {
  count = static_cast<int>(points_.size());
  for (size_t i = 0; i < points_.size(); ++i) {
    // Scales to the given size and flips the vertical axis: (320,120) in 640 x 480 becomes (0.5,
    // 0.75). The stored points are overwritten, so call this once per setVertices; a second call
    // would scale them again.
    points_[i] = Point2f{points_[i].x / width, 1.0f - points_[i].y / height};
    buffer[2 * i] = points_[i].x;
    buffer[2 * i + 1] = points_[i].y;
  }
}

}  // namespace orvexAR
