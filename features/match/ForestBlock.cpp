/*
 * Turns an untrusted byte stream into two forests in two stages. The raw integers of both forests
 * are read first, with count and sum checks, and only then does makeForest check the links and
 * build the searchable layout. Each helper returns null on success or the text of the first
 * problem, which readForestBlock logs.
 */
#include "features/match/ForestBlock.h"

#include "features/match/SpillTree.h"
#include "foundation/util/Log.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvexAR {
namespace {

using Shape = SpillTreeShape;

/// Little-endian int32 values from a file, read in bounded chunks so that a
/// count larger than the data left fails at the end of the file instead of
/// allocating for it.
class IntReader {
 public:
  explicit IntReader(std::FILE* file) : m_file(file) {}

  bool read(int32_t& value) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, m_file) != 4) return false;
    // The bytes are widened to unsigned before shifting, so a top byte of 128 or more does not
    // shift into a sign bit. Bytes 44, 1, 0, 0 give 44 + 256 = 300.
    value = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return true;
  }

  bool read(int64_t count, std::vector<int32_t>& out) {
    constexpr int64_t CHUNK = 16384;
    out.clear();
    std::vector<unsigned char> bytes;
    while (int64_t(out.size()) < count) {
      // Memory grows only as data arrives: a count of 40000 is read as 16384, 16384 and 7232
      // values, and a count of 0 reads nothing and succeeds.
      const int64_t n = std::min(CHUNK, count - int64_t(out.size()));
      bytes.resize(size_t(n) * 4);
      if (std::fread(bytes.data(), 4, size_t(n), m_file) != size_t(n)) return false;
      for (int64_t i = 0; i < n; ++i) {
        const unsigned char* b = bytes.data() + 4 * i;
        out.push_back(int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24));
      }
    }
    return true;
  }

 private:
  std::FILE* m_file;
};

/// One forest as read, before it is checked.
struct RawForest {
  int32_t roots[Shape::TREE_COUNT] = {};
  std::vector<int32_t> nodes;  ///< 5 values per node
  std::vector<int32_t> leafSizes;
  std::vector<int32_t> members;
};

const char* readTrees(IntReader& in, RawForest& f) {
  for (int32_t& r : f.roots) {
    if (!in.read(r)) return "the roots are cut short";
  }
  int32_t count = 0;
  if (!in.read(count)) return "the node count is missing";
  if (count < 0) return "negative node count";
  // The product is taken in 64 bits because five times a large int32 count would overflow.
  if (!in.read(int64_t(count) * 5, f.nodes)) return "the node count exceeds the data left";
  return nullptr;
}

const char* readLeaves(IntReader& in, RawForest& f) {
  int32_t count = 0;
  if (!in.read(count)) return "the leaf count is missing";
  if (count < 0) return "negative leaf count";
  if (!in.read(count, f.leafSizes)) return "the leaf count exceeds the data left";
  int32_t total = 0;
  if (!in.read(total)) return "the member total is missing";
  if (total < 0) return "negative member total";
  // Summed in 64 bits so that many large sizes cannot wrap around to match the total.
  int64_t sum = 0;
  for (int32_t s : f.leafSizes) {
    if (s < 0) return "negative leaf size";
    sum += s;
  }
  // This equality also keeps the running offsets built in makeForest within int32 and inside the
  // member array.
  if (sum != total) return "the leaf sizes do not add up to the member total";
  if (!in.read(total, f.members)) return "the member total exceeds the data left";
  for (int32_t m : f.members) {
    if (m < 0) return "negative member index";
  }
  return nullptr;
}

/// Checks the tree structure and turns the raw values into a forest.
const char* makeForest(const RawForest& raw, bool allowDeadNodes, SpillForest& out) {
  const int64_t nodeCount = int64_t(raw.nodes.size() / 5);
  const int64_t leafCount = int64_t(raw.leafSizes.size());
  // A child is either a plain node index or the leaf flag combined with a leaf index. A node index
  // must stay below the flag, or it would be taken for a leaf; a leaf value may carry no bits
  // beyond flag and index.
  auto validChild = [&](int32_t v) {
    if (v >= 0 && v < nodeCount && v < Shape::LEAF_FLAG) return true;
    return (v & ~(Shape::LEAF_FLAG | Shape::LEAF_INDEX_MASK)) == 0 && (v & Shape::LEAF_FLAG) != 0 &&
           (v & Shape::LEAF_INDEX_MASK) < leafCount;
  };
  SpillForest f;
  f.nodes.resize(size_t(nodeCount));
  for (int64_t i = 0; i < nodeCount; ++i) {
    const int32_t* v = raw.nodes.data() + 5 * i;
    RSNode& node = f.nodes[size_t(i)];
    node = RSNode{v[0], v[1], v[2], v[3], v[4]};
    // A dead node's child values are never followed, so they are not checked.
    if (node.splitByte == -1 && allowDeadNodes) continue;
    if (node.splitByte < 0 || node.splitByte >= Shape::DESCRIPTOR_LENGTH) return "split byte outside 0 to 35";
    if (!validChild(node.left) || !validChild(node.right)) return "a child names no node or leaf of its forest";
  }
  // One walk from the roots: every node at most once.
  std::vector<uint8_t> seen(size_t(nodeCount), 0);
  std::vector<int32_t> stack;
  for (int32_t root : raw.roots) {
    if (root < 0 || root >= nodeCount) return "a root names no node";
    stack.push_back(root);
    while (!stack.empty()) {
      const int32_t p = stack.back();
      stack.pop_back();
      if (seen[size_t(p)]) return "a node is reached twice from the roots";
      seen[size_t(p)] = 1;
      const RSNode& node = f.nodes[size_t(p)];
      if (node.splitByte < 0) continue;
      for (int32_t c : {node.left, node.right}) {
        if (!(c & Shape::LEAF_FLAG)) stack.push_back(c);
      }
    }
  }
  for (int t = 0; t < Shape::TREE_COUNT; ++t) f.roots[t] = raw.roots[t];
  // Leaf l owns members from leafStart[l] up to leafStart[l + 1], hence the extra entry. Sizes 3,
  // 0, 2 give starts 0, 3, 3, 5, the empty leaf having equal ends.
  f.leafStart.resize(size_t(leafCount) + 1);
  f.leafStart[0] = 0;
  for (int64_t l = 0; l < leafCount; ++l) f.leafStart[size_t(l) + 1] = f.leafStart[size_t(l)] + raw.leafSizes[size_t(l)];
  f.members = raw.members;
  out = std::move(f);
  return nullptr;
}

}  // namespace

bool readForestBlock(std::FILE* file, bool allowDeadNodes, SpillForest& forest1, SpillForest& forest0) {
  if (file == nullptr) return false;
  IntReader in(file);
  int32_t treeCount = 0;
  if (!in.read(treeCount)) return false;  // no block
  const char* error = nullptr;
  RawForest raw1, raw0;
  SpillForest f1, f0;
  // Once an error is set the later steps are skipped, so the first problem is the one reported.
  // The read order is fixed by the format: both node tables come before both leaf tables.
  if (treeCount != Shape::TREE_COUNT) error = "the tree count is not 4";
  if (!error) error = readTrees(in, raw1);
  if (!error) error = readTrees(in, raw0);
  if (!error) error = readLeaves(in, raw1);
  if (!error) error = readLeaves(in, raw0);
  if (!error) error = makeForest(raw1, allowDeadNodes, f1);
  if (!error) error = makeForest(raw0, allowDeadNodes, f0);
  if (error) {
    logLine("Forest data block rejected: %s", error);
    return false;
  }
  // Nothing is handed to the caller until both forests have passed.
  forest1 = std::move(f1);
  forest0 = std::move(f0);
  return true;
}

}  // namespace orvexAR
