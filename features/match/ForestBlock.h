#pragma once
// Reader of the forest data block that may follow a double-forest matcher's
// name in a map file: the two polarity forests of four spill trees each
// (forest 1 for polarity 1 first), as little-endian int32 values:
//
//   tree count (4)
//   forest 1: 4 roots, node count N1, N1 x (split byte, threshold, margin, left, right)
//   forest 0: 4 roots, node count N0, N0 nodes
//   forest 1: leaf count L1, L1 member counts, member total T1, T1 members
//   forest 0: leaf count L0, L0 member counts, member total T0, T0 members
//
// The block comes from outside, so it is checked before it is used: counts
// are non-negative and within the bytes left, roots name nodes, children
// name nodes or leaves of their forest, split bytes lie in 0..35, member
// counts add up to the total, members are non-negative and no node is
// reached twice from the roots (a cycle would hang a query). Whether the
// members fit the feature lists can only be told once those are known.

#include <cstdio>

namespace orvexAR {

class SpillForest;

/// Reads one block from the file's position into forest1 and forest0.
/// `allowDeadNodes` accepts the indexer's nodes without children (split
/// byte -1). On failure returns false and leaves both forests unchanged; a
/// malformed block is reported with one diagnostic line, a file that ends
/// before the tree count (no block, as in the map files this engine writes)
/// silently.
bool readForestBlock(std::FILE* file, bool allowDeadNodes, SpillForest& forest1, SpillForest& forest0);

}  // namespace orvexAR
