#pragma once
// Writer of the forest data block, for round trips and fuzz seeds only: the
// engine reads the block but never writes it.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvexAR {
class SpillForest;
}

namespace orvexAR::test {

/// The block's int32 values for forest 1 (polarity 1) and forest 0, with
/// the given tree count.
std::vector<int32_t> forestBlockValues(const SpillForest& forest1, const SpillForest& forest0, int32_t treeCount = 4);

/// Positions of the fields of a block made by forestBlockValues.
struct ForestBlockLayout {
  size_t roots1, nodeCount1, nodes1, roots0, nodeCount0, nodes0;
  size_t leafCount1, leafSizes1, total1, members1, leafCount0, leafSizes0, total0, members0;
};
ForestBlockLayout forestBlockLayout(const std::vector<int32_t>& values);

/// The values as little-endian bytes.
std::string forestBlockBytes(const std::vector<int32_t>& values);

/// A temporary file holding `bytes`, positioned at its start (the caller
/// closes it); null when no temporary file could be made.
std::FILE* fileWithBytes(const std::string& bytes);

}  // namespace orvexAR::test
