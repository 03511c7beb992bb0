#pragma once
// Builds the 256-entry marching-cubes case table of MarchingCube from the
// case analysis, so the constant table in foundation/mesh/MarchingCube.cpp
// can be regenerated and checked.
//
// Numbering. Corner k of a block sits at the binary offset (x, y, z) with
// k = x + 2y + 4z; bit k of a case index is set when corner k is empty.
// Edges 0-3 run along x, 4-7 along y, 8-11 along z (kEdgeCorners).
//
// Construction.
// 1. Surface topology per case from the block's six faces: a face with one
//    corner unlike the other three gets one segment around that corner, a
//    face split into two halves one segment across it, and a face with its
//    empty corners on one diagonal (the ambiguous face) two segments, one
//    around each empty corner, so the occupied corners stay joined. Every
//    cut edge then ends exactly two segments; the segments close into
//    polygons, oriented so that each triangle's normal (right-hand rule)
//    points towards the occupied corners.
// 2. The cases fall into 22 classes under the 48 symmetries of the cube
//    (complement is not a symmetry here: it changes the ambiguous faces).
//    Each class has one reference case with a reference triangle list:
//    - the reference triangle lists that the engine has always used, for
//      the classes of cases 0, 1, 3, 7, 15, 60, 105, 254 and 255;
//    - for the classes of 252 and 248, whose faces are never ambiguous, the
//      complements of 3 and 7: the same triangles with the last two corners
//      swapped (as 254 is to 1);
//    - for every other class the case with the largest index, triangulated
//      per polygon (polygons in the order of their smallest edge) as a fan
//      around the polygon's smallest edge a, walking the oriented polygon
//      backwards w1, w2, ... from a and writing each triangle (w_i, a, w_i+1).
// 3. Every other case takes its reference list through the first symmetry
//    (axis permutations in lexicographic order, each with the axis flips
//    0..7; the identity first) that maps the reference case onto it; a
//    mirroring symmetry swaps the last two corners to keep the orientation.
//
// Used by the table tool (tools/mctable) and the marching-cubes tests.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

namespace orvexAR {
namespace mctable {

using Tri = std::array<int, 3>;
using Entry = std::vector<Tri>;

/// Corners joined by each edge, lower corner first.
constexpr int kEdgeCorners[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                     {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

/// The six faces: corners in cyclic order and the outward normal axis/sign.
struct Face {
  int corners[4];
  int axis;
  int sign;
};
constexpr Face kFaces[6] = {
    {{0, 2, 6, 4}, 0, -1}, {{1, 3, 7, 5}, 0, +1}, {{0, 1, 5, 4}, 1, -1},
    {{2, 3, 7, 6}, 1, +1}, {{0, 1, 3, 2}, 2, -1}, {{4, 5, 7, 6}, 2, +1}};

inline bool isEmpty(int caseIndex, int corner) { return (caseIndex >> corner) & 1; }

inline int edgeOf(int a, int b) {
  if (a > b) std::swap(a, b);
  for (int e = 0; e < 12; ++e)
    if (kEdgeCorners[e][0] == a && kEdgeCorners[e][1] == b) return e;
  return -1;
}

inline bool isCut(int caseIndex, int edge) {
  return isEmpty(caseIndex, kEdgeCorners[edge][0]) != isEmpty(caseIndex, kEdgeCorners[edge][1]);
}

/// Twice the midpoint of an edge (integer coordinates 0..2).
inline std::array<int, 3> edgeMid2(int edge) {
  const int a = kEdgeCorners[edge][0], b = kEdgeCorners[edge][1];
  return {(a & 1) + (b & 1), ((a >> 1) & 1) + ((b >> 1) & 1), ((a >> 2) & 1) + ((b >> 2) & 1)};
}

/// Side of corner k against the directed segment ea -> eb on face f:
/// negative on the side that must be empty.
inline int segmentSide(const Face& f, int ea, int eb, int corner) {
  const auto A = edgeMid2(ea), B = edgeMid2(eb);
  const int d[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
  int n[3] = {0, 0, 0};
  n[f.axis] = f.sign;
  const int c[3] = {n[1] * d[2] - n[2] * d[1], n[2] * d[0] - n[0] * d[2], n[0] * d[1] - n[1] * d[0]};
  const int k[3] = {2 * (corner & 1) - A[0], 2 * ((corner >> 1) & 1) - A[1], 2 * ((corner >> 2) & 1) - A[2]};
  return c[0] * k[0] + c[1] * k[1] + c[2] * k[2];
}

/// True when a face has its empty corners on one diagonal.
inline bool hasAmbiguousFace(int caseIndex) {
  for (const Face& f : kFaces) {
    int cuts = 0;
    for (int i = 0; i < 4; ++i)
      cuts += isEmpty(caseIndex, f.corners[i]) != isEmpty(caseIndex, f.corners[(i + 1) % 4]);
    if (cuts == 4) return true;
  }
  return false;
}

/// Undirected face segments (pairs of cut edges) of a case, by the face rule.
inline std::vector<std::array<int, 2>> faceSegments(int caseIndex) {
  std::vector<std::array<int, 2>> segs;
  for (const Face& f : kFaces) {
    int cut[4];
    int cuts = 0;
    for (int i = 0; i < 4; ++i) {
      const int a = f.corners[i], b = f.corners[(i + 1) % 4];
      cut[i] = isEmpty(caseIndex, a) != isEmpty(caseIndex, b) ? edgeOf(a, b) : -1;
      cuts += cut[i] >= 0;
    }
    if (cuts == 2) {
      int found[2], n = 0;
      for (int i = 0; i < 4; ++i)
        if (cut[i] >= 0) found[n++] = cut[i];
      segs.push_back({found[0], found[1]});
    } else if (cuts == 4) {
      // Around each empty corner: the edges before and after it in the cycle.
      for (int i = 0; i < 4; ++i)
        if (isEmpty(caseIndex, f.corners[i])) segs.push_back({cut[(i + 3) % 4], cut[i]});
    }
  }
  return segs;
}

/// The face a segment between two cut edges lies on (-1 if none).
inline int faceOfSegment(int ea, int eb) {
  for (int fi = 0; fi < 6; ++fi) {
    int hits = 0;
    for (int i = 0; i < 4; ++i) {
      const int e = edgeOf(kFaces[fi].corners[i], kFaces[fi].corners[(i + 1) % 4]);
      hits += (e == ea) + (e == eb);
    }
    if (hits == 2) return fi;
  }
  return -1;
}

/// Oriented polygons of a case, each starting at its smallest edge, in
/// ascending order of that edge.
inline std::vector<std::vector<int>> polygons(int caseIndex) {
  const auto segs = faceSegments(caseIndex);
  std::vector<std::vector<int>> next(12);
  for (const auto& s : segs) {
    next[s[0]].push_back(s[1]);
    next[s[1]].push_back(s[0]);
  }
  std::vector<std::vector<int>> result;
  bool used[12] = {};
  for (int start = 0; start < 12; ++start) {
    if (used[start] || next[start].empty()) continue;
    if (next[start].size() != 2) throw std::logic_error("cut edge without two segments");
    std::vector<int> poly{start};
    used[start] = true;
    int prev = start, cur = next[start][0];
    while (cur != start) {
      poly.push_back(cur);
      used[cur] = true;
      const int n = next[cur][0] == prev ? next[cur][1] : next[cur][0];
      prev = cur;
      cur = n;
    }
    // Orient by the first segment: its empty side must lie on the left of
    // the outward face normal crossed with the direction.
    const int fi = faceOfSegment(poly[0], poly[1]);
    const int emptyCorner = isEmpty(caseIndex, kEdgeCorners[poly[0]][0]) ? kEdgeCorners[poly[0]][0]
                                                                         : kEdgeCorners[poly[0]][1];
    if (segmentSide(kFaces[fi], poly[0], poly[1], emptyCorner) > 0)
      std::reverse(poly.begin() + 1, poly.end());
    result.push_back(poly);
  }
  return result;
}

/// Fan triangulation of the reference rule (see the file comment).
inline Entry fanEntry(int caseIndex) {
  Entry out;
  for (const auto& p : polygons(caseIndex)) {
    const int n = static_cast<int>(p.size());
    for (int i = 1; i + 1 < n; ++i) out.push_back({p[n - i], p[0], p[n - i - 1]});
  }
  return out;
}

/// One symmetry of the cube: new axis i takes old axis perm[i], flipped
/// when bit i of flip is set.
struct Symmetry {
  int perm[3];
  int flip;
  int mapCorner(int c) const {
    const int bits[3] = {c & 1, (c >> 1) & 1, (c >> 2) & 1};
    int out = 0;
    for (int i = 0; i < 3; ++i) out |= (bits[perm[i]] ^ ((flip >> i) & 1)) << i;
    return out;
  }
  int mapEdge(int e) const { return edgeOf(mapCorner(kEdgeCorners[e][0]), mapCorner(kEdgeCorners[e][1])); }
  int mapCase(int k) const {
    int out = 0;
    for (int c = 0; c < 8; ++c)
      if (isEmpty(k, c)) out |= 1 << mapCorner(c);
    return out;
  }
  bool mirrors() const {
    const int inversions = (perm[0] > perm[1]) + (perm[0] > perm[2]) + (perm[1] > perm[2]);
    const int flips = (flip & 1) + ((flip >> 1) & 1) + ((flip >> 2) & 1);
    return (inversions + flips) % 2 == 1;
  }
};

inline std::vector<Symmetry> symmetries() {
  std::vector<Symmetry> out;
  int p[3] = {0, 1, 2};
  do {
    for (int flip = 0; flip < 8; ++flip) out.push_back({{p[0], p[1], p[2]}, flip});
  } while (std::next_permutation(p, p + 3));
  return out;
}

/// The reference triangle lists the engine has always used.
inline std::map<int, Entry> fixedEntries() {
  return {
      {0, {}},
      {1, {{0, 4, 8}}},
      {3, {{4, 9, 5}, {4, 8, 9}}},
      {7, {{5, 1, 10}, {5, 10, 9}, {9, 10, 8}}},
      {15, {{8, 11, 10}, {8, 9, 11}}},
      {60, {{4, 11, 10}, {4, 5, 11}, {6, 9, 8}, {6, 7, 9}}},
      {105, {{0, 4, 8}, {6, 10, 3}, {7, 9, 2}, {1, 5, 11}}},
      {254, {{0, 8, 4}}},
      {255, {}},
  };
}

inline Entry swapLastTwo(Entry e) {
  for (auto& t : e) std::swap(t[1], t[2]);
  return e;
}

/// The whole table as triangle lists.
inline std::array<Entry, 256> buildTable() {
  const auto syms = symmetries();
  const auto fixed = fixedEntries();
  std::array<int, 256> orbit;
  orbit.fill(-1);
  std::vector<std::vector<int>> orbits;
  for (int k = 0; k < 256; ++k) {
    if (orbit[k] >= 0) continue;
    std::vector<int> members;
    for (const auto& s : syms) {
      const int m = s.mapCase(k);
      if (orbit[m] < 0) {
        orbit[m] = static_cast<int>(orbits.size());
        members.push_back(m);
      }
    }
    orbits.push_back(members);
  }
  // Reference case and list of every class.
  std::vector<int> refCase(orbits.size(), -1);
  std::vector<Entry> refEntry(orbits.size());
  for (const auto& [k, e] : fixed) {
    refCase[orbit[k]] = k;
    refEntry[orbit[k]] = e;
  }
  for (const auto& [k, e] : fixed) {
    const int c = 255 - k;
    if (refCase[orbit[c]] >= 0 || hasAmbiguousFace(c)) continue;
    refCase[orbit[c]] = c;
    refEntry[orbit[c]] = swapLastTwo(e);
  }
  for (size_t o = 0; o < orbits.size(); ++o) {
    if (refCase[o] >= 0) continue;
    refCase[o] = *std::max_element(orbits[o].begin(), orbits[o].end());
    refEntry[o] = fanEntry(refCase[o]);
  }
  std::array<Entry, 256> table;
  for (int k = 0; k < 256; ++k) {
    const int o = orbit[k];
    for (const auto& s : syms) {
      if (s.mapCase(refCase[o]) != k) continue;
      Entry e;
      for (const auto& t : refEntry[o]) {
        Tri m{s.mapEdge(t[0]), s.mapEdge(t[1]), s.mapEdge(t[2])};
        if (s.mirrors()) std::swap(m[1], m[2]);
        e.push_back(m);
      }
      table[k] = e;
      break;
    }
  }
  return table;
}

/// Packs a triangle list: count in bits 0-3, triangle t's edges at bits
/// 4 + 12t, 8 + 12t and 12 + 12t.
inline uint64_t pack(const Entry& e) {
  if (e.size() > 5) throw std::logic_error("more than five triangles");
  uint64_t v = e.size();
  for (size_t t = 0; t < e.size(); ++t)
    for (int j = 0; j < 3; ++j) v |= static_cast<uint64_t>(e[t][j]) << (4 + 12 * t + 4 * j);
  return v;
}

}  // namespace mctable
}  // namespace orvexAR
