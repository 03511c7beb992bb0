#pragma once
// Randomised spill trees over 36-byte descriptors, the index shared by the
// forest matchers and the indexer.
//
// A forest holds four trees that share one node table and one leaf table.
// Each node tests one descriptor byte against a threshold; members within a
// margin of the threshold go down both sides while building (the spill), so
// near neighbours tend to meet the query in at least one leaf. Building is
// breadth first from a shuffled member list; a list of fewer than 80 members
// becomes a leaf.
//
// Threading: a built forest is read-only; queries from several threads are
// safe. Building uses the caller's random engine.

#include <cstdint>
#include <random>
#include <vector>

namespace orvexAR {

/// One node. A child value below LEAF_FLAG is a node index of the same
/// table; a value with LEAF_FLAG set names leaf (value & LEAF_INDEX_MASK).
struct RSNode {
  /// Descriptor byte tested (0 to 35); -1 marks a node the indexer could not
  /// split (no children, the query stops there without a leaf).
  int32_t splitByte = -1;
  /// A query goes left when threshold > query[splitByte], else right.
  int32_t threshold = -1;
  /// Spill half-width used while building; kept for the data block.
  int32_t margin = -1;
  int32_t left = -1;
  int32_t right = -1;
};

/// View of one leaf: its member indices (positions in the forest's list).
struct RSLeaf {
  const int32_t* members = nullptr;
  int32_t count = 0;
};

/// Constants of the tree shape.
struct SpillTreeShape {
  static constexpr int TREE_COUNT = 4;
  /// A member list of this size or more is split again.
  static constexpr int MAX_LEAF_SIZE = 80;
  /// Share of a node's members that spills to both sides.
  static constexpr float SPILL_RATIO = 0.15f;
  /// Child values at or above this name a leaf.
  static constexpr int32_t LEAF_FLAG = 0x10000;
  static constexpr int32_t LEAF_INDEX_MASK = 0xFFFF;
  /// Node and leaf indices stay below this.
  static constexpr int32_t INDEX_LIMIT = 0x10000;
  /// Split bytes are drawn among this many bytes of largest spread.
  static constexpr int SPLIT_CHOICES = 5;
  static constexpr int DESCRIPTOR_LENGTH = 36;
};

/// How a forest is built; the matchers and the indexer differ here.
struct SpillTreeRules {
  /// Threshold is the byte's mean when the median member's value is 0 or
  /// 255 (else always the median).
  bool meanAtExtremes = true;
  /// Nodes taken from the queue at or beyond this index are not split but
  /// become leaves holding their members (no limit when negative).
  int32_t stopNodeIndex = -1;
  /// true: the indexer's rule, a node whose chosen byte has spread 0 or
  /// whose split leaves a side empty gets split byte -1 and drops its
  /// members. false: the matchers' rule, another byte of the top five with
  /// non-zero spread that divides the members is tried in turn, and a node
  /// none divides becomes a leaf holding all its members.
  bool dropUnsplittable = false;
  /// Node and leaf indices stay below this (at most INDEX_LIMIT, which the
  /// child encoding allows): once a new node or leaf could reach it, lists
  /// that would be split become leaves holding their members.
  int32_t indexLimit = SpillTreeShape::INDEX_LIMIT;
};

/// Four spill trees sharing one node table and one leaf table. Empty (no
/// tree) until built or read.
class SpillForest {
 public:
  /// Root node index of each tree; -1 when the forest has no trees.
  int32_t roots[SpillTreeShape::TREE_COUNT] = {-1, -1, -1, -1};
  std::vector<RSNode> nodes;
  /// Leaf l holds members[leafStart[l] .. leafStart[l + 1]).
  std::vector<int32_t> leafStart{0};
  std::vector<int32_t> members;

  /// True when the forest has its four trees.
  bool hasTrees() const { return roots[0] >= 0; }
  int32_t nodeCount() const { return int32_t(nodes.size()); }
  int32_t leafCount() const { return int32_t(leafStart.size()) - 1; }
  RSLeaf leaf(int32_t l) const { return {members.data() + leafStart[l], leafStart[l + 1] - leafStart[l]}; }
  /// Removes every tree.
  void clear();

  /// Replaces the trees with four new ones over descriptors[0..n), each
  /// built from its own uniformly shuffled index list. Null descriptors are
  /// left out of every tree; with no member the forest stays empty.
  void build(const std::vector<const uint8_t*>& descriptors, const SpillTreeRules& rules, std::mt19937& engine);

  /// Leaf that tree t gives the query, or -1 when the descent stops at a
  /// node without children. Adds the nodes visited to `visits`.
  int32_t findLeaf(int tree, const uint8_t* query, int& visits) const;

  /// Largest member index plus one (0 without members).
  int32_t memberBound() const;
};

}  // namespace orvexAR
