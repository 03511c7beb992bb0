#include "foundation/mesh/Delaunay.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <set>

namespace orvexAR {
namespace {

using Triple = std::array<int32_t, 3>;

std::vector<Triple> triplesOf(const std::vector<Point2f>& pts) {
  Delaunay d;
  d.clear();
  std::vector<Point3f> v(pts.size());
  d.setVertices(pts, v);
  return d.indexTriples();
}

struct ExactCase {
  const char* name;
  std::vector<Point2f> points;
  std::vector<Triple> triples;
};

TEST(Delaunay, ExactTriplesOfSmallSets) {
  const std::vector<ExactCase> cases = {
      {"square in ring order", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 0, 3}, {2, 1, 3}}},
      // The last point lies on the circle of the first three: it decides the diagonal.
      {"square in zigzag order", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{1, 0, 3}, {0, 2, 3}}},
      // Corner order comes from the polygon edge, not from the input order.
      {"one triangle", {{0, 0}, {4, 0}, {0, 3}}, {{1, 0, 2}}},
      // A repeated point is found at its first index.
      {"repeated point", {{0, 0}, {4, 0}, {0, 3}, {4, 0}}, {{0, 2, 1}}},
      {"no points", {}, {}},
      {"one point", {{1, 1}}, {}},
      {"two points", {{1, 1}, {2, 3}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(triplesOf(c.points), c.triples) << c.name;
  }
}

TEST(Delaunay, DegenerateInputsGiveNoCrash) {
  // Collinear points: every circumcircle test on them divides by zero.
  EXPECT_TRUE(triplesOf({{0, 0}, {1, 1}, {2, 2}, {3, 3}}).empty());
  // All points equal: the super-triangle has zero size.
  EXPECT_TRUE(triplesOf({{5, 5}, {5, 5}, {5, 5}}).empty());
  // Collinear points plus one off the line still give valid indices.
  for (const Triple& t : triplesOf({{0, 0}, {1, 0}, {2, 0}, {1, 5}}))
    for (int32_t k : t) EXPECT_TRUE(k >= 0 && k < 4);
}

std::vector<Point2f> randomPoints(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  // Real-valued coordinates: no four points on one circle, so the
  // triangulation is unique and comparable with another implementation.
  std::uniform_real_distribution<float> coord(0.0f, 639.0f);
  std::vector<Point2f> pts;
  while (static_cast<int>(pts.size()) < n) {
    const float x = coord(rng), y = coord(rng) * 0.75f;
    pts.push_back({x, y});
  }
  return pts;
}

// Every produced triangle has an empty circumcircle and is a triangle of
// OpenCV's Delaunay subdivision of the same points. (Counts are not compared:
// the super-triangle can lose hull triangles.)
TEST(Delaunay, RandomSetsAreDelaunayAndMatchSubdiv2D) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const std::vector<Point2f> pts = randomPoints(150, seed);
    Delaunay d;
    d.clear();
    d.setVertices(pts, std::vector<Point3f>(pts.size()));
    ASSERT_GT(d.indexTriples().size(), pts.size());

    // A wide rectangle keeps its outer vertices far from the hull, where they
    // would otherwise hide thin hull triangles.
    cv::Subdiv2D subdiv(cv::Rect(-20000, -20000, 40000, 40000));
    for (const auto& p : pts) subdiv.insert(cv::Point2f(p.x, p.y));
    std::vector<cv::Vec6f> cvTris;
    subdiv.getTriangleList(cvTris);
    using Corners = std::set<std::pair<float, float>>;
    auto corners = [](float x0, float y0, float x1, float y1, float x2, float y2) {
      return Corners{std::make_pair(x0, y0), std::make_pair(x1, y1), std::make_pair(x2, y2)};
    };
    std::set<Corners> reference;
    for (const auto& t : cvTris) reference.insert(corners(t[0], t[1], t[2], t[3], t[4], t[5]));

    for (const Triple& t : d.indexTriples()) {
      const Point2f a = pts[t[0]], b = pts[t[1]], c = pts[t[2]];
      EXPECT_TRUE(reference.count(corners(a.x, a.y, b.x, b.y, c.x, c.y)))
          << "triangle " << t[0] << "," << t[1] << "," << t[2] << " not in Subdiv2D, seed " << seed;
      for (size_t i = 0; i < pts.size(); ++i) {
        if (static_cast<int>(i) == t[0] || static_cast<int>(i) == t[1] || static_cast<int>(i) == t[2])
          continue;
        // In-circle determinant (double): positive means strictly inside for
        // a counter-clockwise triangle; points on the rim may pass.
        const double ax = a.x, ay = a.y, bx = b.x, by = b.y, qx = c.x, qy = c.y;
        const double px = pts[i].x, py = pts[i].y;
        const double det = (ax - px) * ((by - py) * ((qx - px) * (qx - px) + (qy - py) * (qy - py)) -
                                        (qy - py) * ((bx - px) * (bx - px) + (by - py) * (by - py))) -
                           (ay - py) * ((bx - px) * ((qx - px) * (qx - px) + (qy - py) * (qy - py)) -
                                        (qx - px) * ((bx - px) * (bx - px) + (by - py) * (by - py))) +
                           ((ax - px) * (ax - px) + (ay - py) * (ay - py)) *
                               ((bx - px) * (qy - py) - (by - py) * (qx - px));
        const double orient = (bx - ax) * (qy - ay) - (by - ay) * (qx - ax);
        EXPECT_LE(det * (orient > 0 ? 1 : -1), 1e-3) << "point " << i << " inside a circumcircle";
      }
    }
  }
}

TEST(Delaunay, SurfaceMeshBuffersAndTexCoords) {
  Delaunay d;
  float vertices[Delaunay::MAX_VERTICES * 3];
  uint16_t indices[Delaunay::MAX_INDICES];
  int nv = -1, ni = -1;
  d.clear();
  d.getSurfaceMesh(vertices, indices, nv, ni);
  EXPECT_EQ(nv, 0);
  EXPECT_EQ(ni, 0);

  d.setVertices({{0, 0}, {4, 0}, {0, 3}}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  d.getSurfaceMesh(vertices, indices, nv, ni);
  EXPECT_EQ(nv, 3);
  ASSERT_EQ(ni, 3);
  EXPECT_EQ(std::vector<uint16_t>(indices, indices + 3), (std::vector<uint16_t>{1, 0, 2}));
  EXPECT_EQ(vertices[3], 4.0f);

  d.clear();
  d.setVertices({{320, 120}}, {{0, 0, 0}});
  float tex[2];
  int nt = 0;
  d.getSurfaceMeshTexCoord(640, 480, tex, nt);
  EXPECT_EQ(nt, 1);
  EXPECT_FLOAT_EQ(tex[0], 0.5f);
  EXPECT_FLOAT_EQ(tex[1], 0.75f);
}

TEST(Delaunay, LargeInputsStayInsideTheMeshLimits) {
  // More points than the vertex buffer holds: only the first 1000 are used,
  // so every index fits and no write passes the buffers.
  const std::vector<Point2f> pts = randomPoints(1200, 7);
  Delaunay d;
  d.clear();
  d.setVertices(pts, std::vector<Point3f>(pts.size()));
  std::vector<float> vertices(Delaunay::MAX_VERTICES * 3);
  std::vector<uint16_t> indices(Delaunay::MAX_INDICES);
  int nv = 0, ni = 0;
  d.getSurfaceMesh(vertices.data(), indices.data(), nv, ni);
  EXPECT_EQ(nv, Delaunay::MAX_VERTICES);
  EXPECT_LE(ni, Delaunay::MAX_INDICES);
  EXPECT_EQ(ni % 3, 0);
  for (int i = 0; i < ni; ++i) EXPECT_LT(indices[i], Delaunay::MAX_VERTICES);
}

}  // namespace
}  // namespace orvexAR
