/*
 * Flattens two spill forests into a list of int32 values, finds where each field landed in such a
 * list, and turns it into bytes and a temporary file. The order is tree count, roots and nodes of
 * both forests, then leaves and members of both, forest 1 first each time. The position walk in
 * forestBlockLayout repeats that order, so the two must change together.
 */
#include "tests/support/ForestBlockWriter.h"

#include "features/match/SpillTree.h"

namespace orvexAR::test {
namespace {

void appendTrees(std::vector<int32_t>& v, const SpillForest& f) {
  for (int32_t r : f.roots) v.push_back(r);
  v.push_back(f.nodeCount());
  for (const RSNode& n : f.nodes) v.insert(v.end(), {n.splitByte, n.threshold, n.margin, n.left, n.right});
}

void appendLeaves(std::vector<int32_t>& v, const SpillForest& f) {
  v.push_back(f.leafCount());
  for (int32_t l = 0; l < f.leafCount(); ++l) v.push_back(f.leaf(l).count);
  v.push_back(int32_t(f.members.size()));
  v.insert(v.end(), f.members.begin(), f.members.end());
}

}  // namespace

std::vector<int32_t> forestBlockValues(const SpillForest& forest1, const SpillForest& forest0, int32_t treeCount) {
  std::vector<int32_t> v{treeCount};
  appendTrees(v, forest1);
  appendTrees(v, forest0);
  appendLeaves(v, forest1);
  appendLeaves(v, forest0);
  return v;
}

// Each position builds on the counts read before it. Four roots per forest and five values per
// node are assumed: nodeCount1 is at 5 and nodes1 at 6, so three nodes put roots0 at 6 + 15 = 21.
ForestBlockLayout forestBlockLayout(const std::vector<int32_t>& v) {
  ForestBlockLayout l{};
  l.roots1 = 1;
  l.nodeCount1 = l.roots1 + 4;
  l.nodes1 = l.nodeCount1 + 1;
  l.roots0 = l.nodes1 + 5 * size_t(v[l.nodeCount1]);
  l.nodeCount0 = l.roots0 + 4;
  l.nodes0 = l.nodeCount0 + 1;
  l.leafCount1 = l.nodes0 + 5 * size_t(v[l.nodeCount0]);
  l.leafSizes1 = l.leafCount1 + 1;
  l.total1 = l.leafSizes1 + size_t(v[l.leafCount1]);
  l.members1 = l.total1 + 1;
  l.leafCount0 = l.members1 + size_t(v[l.total1]);
  l.leafSizes0 = l.leafCount0 + 1;
  l.total0 = l.leafSizes0 + size_t(v[l.leafCount0]);
  l.members0 = l.total0 + 1;
  return l;
}

std::string forestBlockBytes(const std::vector<int32_t>& values) {
  std::string bytes;
  bytes.reserve(values.size() * 4);
  for (int32_t value : values) {
    const uint32_t u = uint32_t(value);
    // Shifting fixes the byte order whatever the host's is: -2 becomes FE FF FF FF.
    for (int k = 0; k < 4; ++k) bytes.push_back(char((u >> (8 * k)) & 0xFF));
  }
  return bytes;
}

std::FILE* fileWithBytes(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fclose(f);
    return nullptr;
  }
  std::rewind(f);
  return f;
}

}  // namespace orvexAR::test
