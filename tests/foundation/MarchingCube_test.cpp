#include "foundation/mesh/MarchingCube.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <set>

#include "tools/mctable/MarchingCubeTableGenerator.h"

namespace orvexAR {
namespace {

using mctable::Entry;
using mctable::kEdgeCorners;
using mctable::kFaces;

Entry unpack(uint64_t v) {
  Entry e;
  const int n = static_cast<int>(v & 0xf);
  for (int t = 0; t < n; ++t)
    e.push_back({static_cast<int>((v >> (4 + 12 * t)) & 0xf), static_cast<int>((v >> (8 + 12 * t)) & 0xf),
                 static_cast<int>((v >> (12 + 12 * t)) & 0xf)});
  return e;
}

TEST(MarchingCubeTable, KnownEntriesAndTotal) {
  const std::map<int, uint64_t> known = {
      {0, 0x0},           {1, 0x8401},          {3, 0x9845942},       {7, 0x8a99a5a153},   {15, 0xb98ab82},
      {60, 0x976896b54ab44}, {105, 0xb512973a68404}, {254, 0x4801}, {255, 0x0}};
  for (const auto& [k, v] : known) EXPECT_EQ(MarchingCube::caseEntry(k), v) << "case " << k;
  EXPECT_EQ(unpack(MarchingCube::caseEntry(7)), (Entry{{5, 1, 10}, {5, 10, 9}, {9, 10, 8}}));

  int total = 0;
  for (int k = 0; k < 256; ++k) total += static_cast<int>(MarchingCube::caseEntry(k) & 0xf);
  EXPECT_EQ(total, 820);
}

TEST(MarchingCubeTable, MatchesTheGenerator) {
  const auto table = mctable::buildTable();
  for (int k = 0; k < 256; ++k)
    EXPECT_EQ(MarchingCube::caseEntry(k), mctable::pack(table[k])) << "case " << k;
}

bool emptyCorner(int k, int c) { return (k >> c) & 1; }

// Side of corner c against the directed segment between the midpoints of
// edges a and b on face f, seen with the outward normal: negative on the
// right-hand side of n x d.
int sideOf(const mctable::Face& f, int a, int b, int c) { return mctable::segmentSide(f, a, b, c); }

// Every entry is a surface that separates the empty corners from the
// occupied ones: it uses exactly the cut edges, its triangles are glued
// along inner edges with opposite directions, and its rim runs over the
// faces with the empty corners on one side and the occupied ones on the
// other, isolating each empty corner of a face whose empties sit on a
// diagonal.
TEST(MarchingCubeTable, EveryEntrySeparatesEmptyFromOccupied) {
  for (int k = 0; k < 256; ++k) {
    const Entry e = unpack(MarchingCube::caseEntry(k));
    std::set<int> used;
    std::map<std::pair<int, int>, int> directed;
    for (const auto& t : e) {
      for (int j = 0; j < 3; ++j) {
        const int a = t[j], b = t[(j + 1) % 3];
        ASSERT_LT(a, 12);
        ASSERT_NE(a, b) << "case " << k;
        used.insert(a);
        ++directed[{a, b}];
      }
    }
    for (int edge = 0; edge < 12; ++edge) {
      const bool cut = emptyCorner(k, kEdgeCorners[edge][0]) != emptyCorner(k, kEdgeCorners[edge][1]);
      EXPECT_EQ(used.count(edge) == 1, cut) << "case " << k << " edge " << edge;
    }
    std::map<int, int> rimPerFace;
    for (const auto& [ab, count] : directed) {
      EXPECT_EQ(count, 1) << "case " << k << ": a directed edge used twice";
      const int a = ab.first, b = ab.second;
      if (directed.count({b, a})) continue;  // inner edge, glued in reverse
      const int fi = mctable::faceOfSegment(a, b);
      ASSERT_GE(fi, 0) << "case " << k << ": rim edge " << a << "-" << b << " off the faces";
      ++rimPerFace[fi];
      for (int edge : {a, b}) {
        const int c0 = kEdgeCorners[edge][0], c1 = kEdgeCorners[edge][1];
        const int empty = emptyCorner(k, c0) ? c0 : c1, full = emptyCorner(k, c0) ? c1 : c0;
        EXPECT_LT(sideOf(kFaces[fi], a, b, empty), 0) << "case " << k << " rim " << a << "-" << b;
        EXPECT_GT(sideOf(kFaces[fi], a, b, full), 0) << "case " << k << " rim " << a << "-" << b;
      }
      // Every corner on the empty side is empty.
      for (int c : kFaces[fi].corners) {
        if (sideOf(kFaces[fi], a, b, c) < 0) {
          EXPECT_TRUE(emptyCorner(k, c)) << "case " << k;
        }
      }
    }
    for (int fi = 0; fi < 6; ++fi) {
      int cuts = 0;
      for (int i = 0; i < 4; ++i)
        cuts += emptyCorner(k, kFaces[fi].corners[i]) != emptyCorner(k, kFaces[fi].corners[(i + 1) % 4]);
      EXPECT_EQ(rimPerFace[fi], cuts / 2) << "case " << k << " face " << fi;
    }
  }
}

// Centre of grid cell (ix, iy, iz).
Point3f cellCentre(int ix, int iy, int iz) {
  return {(ix - 14.5f) / 10.0f, (iy - 14.5f) / 10.0f, (iz - 14.5f) / 10.0f};
}

struct Mesh {
  std::vector<float> vertices = std::vector<float>(3 * MarchingCube::MAX_VERTICES + 3, -7.0f);
  std::vector<uint16_t> indices = std::vector<uint16_t>(MarchingCube::MAX_INDICES + 1, 0xbeef);
  int vertexCount = -1, indexCount = -1;
};

Mesh meshOf(const std::vector<Point3f>& points) {
  MarchingCube mc;
  mc.clear();
  mc.setVertices(points);
  Mesh m;
  mc.getSurfaceMesh(m.vertices.data(), m.indices.data(), m.vertexCount, m.indexCount);
  return m;
}

TEST(MarchingCube, CellsTruncateTowardZero) {
  struct Case {
    Point3f p;
    int cell;
  };
  const std::vector<Case> cases = {
      {{-1.55f, -1.45f, -1.45f}, 0},   // 10x + 15 = -0.5 truncates to 0
      {{1.5f, 0.0f, 0.0f}, -1},        // 30: past the last cell
      {{1.49f, 1.49f, 1.49f}, 26999},  // last cell
      {{-1.61f, 0.0f, 0.0f}, -1},      // -1.1: outside
      {{0.0f, 0.0f, 0.0f}, (15 * 30 + 15) * 30 + 15},
      {{0.0f, -1.45f, 1.45f}, (29 * 30 + 0) * 30 + 15},
      {{std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f}, -1},
      {{std::numeric_limits<float>::infinity(), 0.0f, 0.0f}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(MarchingCube::cellOf(c.p), c.cell) << c.p.x << " " << c.p.y;
}

TEST(MarchingCube, FourPointsOfCase232) {
  const Mesh m = meshOf({{-1.49f, -1.49f, -1.49f},
                         {-1.39f, -1.49f, -1.49f},
                         {-1.49f, -1.39f, -1.49f},
                         {-1.49f, -1.49f, -1.39f}});
  ASSERT_EQ(m.vertexCount, 3);
  ASSERT_EQ(m.indexCount, 3);
  const float expected[9] = {-1.49f, -1.39f, -1.49f, -1.49f, -1.49f, -1.39f, -1.39f, -1.49f, -1.49f};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m.vertices[i], expected[i]) << i;
  EXPECT_EQ(m.indices[0], 2);
  EXPECT_EQ(m.indices[1], 0);
  EXPECT_EQ(m.indices[2], 1);
  EXPECT_EQ(m.indices[3], 0xbeef);
  EXPECT_EQ(m.vertices[3 * MarchingCube::MAX_VERTICES], -7.0f);  // exactly 1000 slots copied
}

TEST(MarchingCube, LaterPointInACellReplacesTheEarlier) {
  const Mesh m = meshOf({{-1.49f, -1.49f, -1.49f},
                         {-1.35f, -1.42f, -1.47f},  // cell of the next point, replaced by it
                         {-1.39f, -1.49f, -1.49f},
                         {-1.49f, -1.39f, -1.49f},
                         {-1.49f, -1.49f, -1.39f}});
  ASSERT_EQ(m.vertexCount, 3);
  EXPECT_EQ(m.vertices[6], -1.39f);
  EXPECT_EQ(m.vertices[7], -1.49f);
  EXPECT_EQ(m.vertices[8], -1.49f);
}

TEST(MarchingCube, TooFewCornersGiveNothing) {
  const std::vector<std::vector<Point3f>> inputs = {
      {},
      {cellCentre(5, 5, 5)},
      {cellCentre(5, 5, 5), cellCentre(6, 5, 5)},
      {cellCentre(5, 5, 5), cellCentre(6, 6, 6)},
      {cellCentre(5, 5, 5), cellCentre(7, 5, 5), cellCentre(5, 7, 5)},  // never three in one block
      {{1.5f, 0, 0}, {1.6f, 0, 0}, {1.5f, 0.1f, 0}},                    // all outside
  };
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Mesh m = meshOf(inputs[i]);
    EXPECT_EQ(m.vertexCount, 0) << i;
    EXPECT_EQ(m.indexCount, 0) << i;
  }
}

// A full 2 x 2 x 2 block: the block itself adds nothing, each face
// neighbour adds two triangles, edge and corner neighbours none.
TEST(MarchingCube, FullBlockGivesItsSixFaces) {
  std::vector<Point3f> pts;
  for (int k = 0; k < 8; ++k) pts.push_back(cellCentre(10 + (k & 1), 10 + ((k >> 1) & 1), 10 + (k >> 2)));
  const Mesh m = meshOf(pts);
  EXPECT_EQ(m.vertexCount, 8);
  ASSERT_EQ(m.indexCount, 36);
  std::set<std::set<int>> triangles;
  for (int t = 0; t < 12; ++t) {
    std::set<int> tri{m.indices[3 * t], m.indices[3 * t + 1], m.indices[3 * t + 2]};
    EXPECT_EQ(tri.size(), 3u);
    for (int v : tri) EXPECT_LT(v, 8);
    triangles.insert(tri);
  }
  EXPECT_EQ(triangles.size(), 12u);
}

TEST(MarchingCube, IndicesPastTheMapAreIgnored) {
  std::vector<Point3f> pts(MarchingCube::MAP_SIZE + 1, Point3f{5.0f, 5.0f, 5.0f});
  pts[0] = cellCentre(0, 0, 0);
  pts[1] = cellCentre(1, 0, 0);
  pts[MarchingCube::MAP_SIZE] = cellCentre(0, 1, 0);
  Mesh m = meshOf(pts);
  EXPECT_EQ(m.vertexCount, 0);
  EXPECT_EQ(m.indexCount, 0);

  pts[2] = cellCentre(0, 1, 0);  // the same corner through a valid index
  m = meshOf(pts);
  EXPECT_EQ(m.vertexCount, 3);
  EXPECT_EQ(m.indexCount, 3);
}

// Random clouds that overflow the buffers: the walk stops before a vertex
// or a triangle that does not fit and still reports both counts.
TEST(MarchingCube, LimitsHoldOnDenseClouds) {
  std::mt19937 rng(7);
  for (int density : {10, 30, 50, 70}) {
    std::vector<Point3f> pts;
    std::uniform_int_distribution<int> pct(0, 99);
    for (int iz = 0; iz < 30 && pts.size() < MarchingCube::MAP_SIZE; ++iz)
      for (int iy = 0; iy < 30; ++iy)
        for (int ix = 0; ix < 30; ++ix)
          if (pct(rng) < density && pts.size() < MarchingCube::MAP_SIZE) pts.push_back(cellCentre(ix, iy, iz));
    const Mesh m = meshOf(pts);
    EXPECT_GT(m.vertexCount, 0);
    EXPECT_LE(m.vertexCount, MarchingCube::MAX_VERTICES);
    EXPECT_GE(m.indexCount, 0);
    EXPECT_LE(m.indexCount, MarchingCube::MAX_INDICES);
    EXPECT_EQ(m.indexCount % 3, 0);
    for (int i = 0; i < m.indexCount; ++i) EXPECT_LT(m.indices[i], m.vertexCount);
    EXPECT_EQ(m.indices[MarchingCube::MAX_INDICES], 0xbeef);
    EXPECT_EQ(m.vertices[3 * MarchingCube::MAX_VERTICES], -7.0f);
  }
}

// One cloud cannot fill the index buffer before the vertex list, but a
// repeated walk can: its counts restart at 0 while the points keep their
// vertices, so the triangles of the first walk come again and the later
// blocks add more. The walk stops before the triangle that does not fit.
TEST(MarchingCube, RepeatedWalkStopsAtTheIndexLimit) {
  std::vector<Point3f> pts;
  for (int iz = 0; iz < 30; ++iz)
    for (int iy = 0; iy < 15; ++iy)
      for (int ix = 0; ix < 15; ++ix)
        if ((ix + iy + iz) % 2 == 0) pts.push_back(cellCentre(ix, iy, iz));
  MarchingCube mc;
  mc.clear();
  mc.setVertices(pts);
  Mesh first, second;
  mc.getSurfaceMesh(first.vertices.data(), first.indices.data(), first.vertexCount, first.indexCount);
  EXPECT_EQ(first.vertexCount, MarchingCube::MAX_VERTICES);
  mc.getSurfaceMesh(second.vertices.data(), second.indices.data(), second.vertexCount, second.indexCount);
  EXPECT_GT(second.indexCount, MarchingCube::MAX_INDICES - 3);
  EXPECT_LE(second.indexCount, MarchingCube::MAX_INDICES);
  EXPECT_EQ(second.indices[MarchingCube::MAX_INDICES], 0xbeef);
  for (int i = 0; i < second.indexCount; ++i) ASSERT_LT(second.indices[i], MarchingCube::MAX_VERTICES);
}

}  // namespace
}  // namespace orvexAR
