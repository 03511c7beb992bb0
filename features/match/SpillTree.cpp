#include "features/match/SpillTree.h"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

namespace orvexAR {
namespace {

using Shape = SpillTreeShape;
constexpr int DESC = Shape::DESCRIPTOR_LENGTH;

/// Outcome of splitting one member list.
struct Split {
  enum Kind { DIVIDED, LEAF, DEAD } kind = LEAF;
  int32_t splitByte = 0;
  int32_t threshold = 0;
  int32_t margin = 0;
  std::vector<int32_t> left;
  std::vector<int32_t> right;
};

Split makeSplit(Split::Kind kind) {
  Split s;
  s.kind = kind;
  return s;
}

/// Breadth-first builder of the trees of one forest.
class Builder {
 public:
  Builder(SpillForest& forest, const std::vector<const uint8_t*>& descriptors, const SpillTreeRules& rules,
          std::mt19937& engine)
      : m_forest(forest),
        m_desc(descriptors),
        m_rules(rules),
        m_engine(engine),
        m_limit(std::min(std::max(rules.indexLimit, Shape::TREE_COUNT), Shape::INDEX_LIMIT)) {}

  /// Builds one tree over `members`; `laterTrees` trees still follow and
  /// keep a node and a leaf reserved each. Returns the root index.
  int32_t buildTree(std::vector<int32_t> members, int laterTrees) {
    const int32_t root = addNode();
    std::deque<std::pair<int32_t, std::vector<int32_t>>> queue;
    queue.emplace_back(root, std::move(members));
    while (!queue.empty()) {
      const int32_t p = queue.front().first;
      std::vector<int32_t> list = std::move(queue.front().second);
      queue.pop_front();
      // Every queued node may still need one leaf; splitting p needs room
      // for two children.
      const bool stopped = m_rules.stopNodeIndex >= 0 && p >= m_rules.stopNodeIndex;
      const bool full = int64_t(m_forest.leafCount()) + int64_t(queue.size()) + 2 + laterTrees > m_limit;
      Split split;
      if (!stopped && !full) split = divide(list);
      if (split.kind == Split::DEAD) {
        m_forest.nodes[size_t(p)] = RSNode{};
        continue;
      }
      if (split.kind == Split::LEAF) {
        const int32_t l = addLeaf(list) | Shape::LEAF_FLAG;
        m_forest.nodes[size_t(p)] = RSNode{0, 0, 0, l, l};
        continue;
      }
      RSNode node{split.splitByte, split.threshold, split.margin, -1, -1};
      node.left = child(split.left, queue, laterTrees);
      node.right = child(split.right, queue, laterTrees);
      m_forest.nodes[size_t(p)] = node;
    }
    return root;
  }

 private:
  int32_t addNode() {
    m_forest.nodes.emplace_back();
    return m_forest.nodeCount() - 1;
  }

  int32_t addLeaf(const std::vector<int32_t>& list) {
    m_forest.members.insert(m_forest.members.end(), list.begin(), list.end());
    m_forest.leafStart.push_back(int32_t(m_forest.members.size()));
    return m_forest.leafCount() - 1;
  }

  /// A child value for one side: a queued node when the list is large and a
  /// node index is still free, else a leaf.
  int32_t child(std::vector<int32_t>& list, std::deque<std::pair<int32_t, std::vector<int32_t>>>& queue,
                int laterTrees) {
    if (int(list.size()) >= Shape::MAX_LEAF_SIZE &&
        int64_t(m_forest.nodeCount()) + 1 + laterTrees <= m_limit) {
      const int32_t c = addNode();
      queue.emplace_back(c, std::move(list));
      return c;
    }
    return addLeaf(list) | Shape::LEAF_FLAG;
  }

  uint8_t byteOf(int32_t member, int b) const { return m_desc[size_t(member)][b]; }

  /// Chooses the split byte, threshold and margin of a member list.
  Split divide(const std::vector<int32_t>& list) {
    const int n = int(list.size());
    std::array<int32_t, DESC> sum{};
    for (int32_t m : list) {
      const uint8_t* d = m_desc[size_t(m)];
      for (int j = 0; j < DESC; ++j) sum[j] += d[j];
    }
    std::array<int32_t, DESC> mean{};
    for (int j = 0; j < DESC; ++j) mean[j] = int32_t(float(sum[j]) / float(n) + 0.5f);
    // Spreads in 64 bits: 255^2 per member overflows 32 bits past 33,000 members.
    std::array<int64_t, DESC> spread{};
    for (int32_t m : list) {
      const uint8_t* d = m_desc[size_t(m)];
      for (int j = 0; j < DESC; ++j) {
        const int64_t e = int64_t(d[j]) - mean[j];
        spread[j] += e * e;
      }
    }
    // Top five by decreasing spread; among equal spreads the lower byte first.
    int top[Shape::SPLIT_CHOICES];
    int filled = 0;
    for (int j = 0; j < DESC; ++j) {
      int p;
      if (filled < Shape::SPLIT_CHOICES) {
        p = filled++;
      } else if (spread[j] > spread[top[Shape::SPLIT_CHOICES - 1]]) {
        p = Shape::SPLIT_CHOICES - 1;
      } else {
        continue;
      }
      while (p > 0 && spread[top[p - 1]] < spread[j]) {
        top[p] = top[p - 1];
        --p;
      }
      top[p] = j;
    }
    const int drawn = int(m_engine() % uint32_t(Shape::SPLIT_CHOICES));

    Split split;
    for (int attempt = 0; attempt < Shape::SPLIT_CHOICES; ++attempt) {
      const int b = top[(drawn + attempt) % Shape::SPLIT_CHOICES];
      if (spread[b] == 0) {
        if (m_rules.dropUnsplittable) return makeSplit(Split::DEAD);
        continue;
      }
      trySplit(list, b, mean[b], split);
      const bool leftEmpty = split.left.empty();
      const bool rightEmpty = split.right.empty();
      if (m_rules.dropUnsplittable) {
        if (leftEmpty || rightEmpty) return makeSplit(Split::DEAD);
        split.kind = Split::DIVIDED;
        return split;
      }
      if (int(split.left.size()) < n && int(split.right.size()) < n) {
        split.kind = Split::DIVIDED;
        return split;
      }
    }
    return makeSplit(Split::LEAF);
  }

  /// Threshold, margin and the two lists for byte b (lists in ascending
  /// order of the byte, equal values in input order).
  void trySplit(const std::vector<int32_t>& list, int b, int32_t byteMean, Split& split) const {
    const int n = int(list.size());
    // Counting sort by the byte value: stable and linear.
    std::array<int32_t, 257> start{};
    for (int32_t m : list) ++start[size_t(byteOf(m, b)) + 1];
    for (int v = 0; v < 256; ++v) start[size_t(v) + 1] += start[size_t(v)];
    std::vector<int32_t> sorted(static_cast<size_t>(n));
    for (int32_t m : list) sorted[size_t(start[byteOf(m, b)]++)] = m;

    int32_t threshold = byteOf(sorted[size_t(n / 2)], b);
    if (m_rules.meanAtExtremes && (threshold == 0 || threshold == 255)) threshold = byteMean;
    const int k = int(float(n) * Shape::SPILL_RATIO * 0.5f + 0.5f);
    const int32_t low = byteOf(sorted[size_t(n / 2 - k)], b);
    const int32_t high = byteOf(sorted[size_t(n / 2 + k)], b);
    const int32_t margin = std::min(threshold - low, high - threshold);

    split.splitByte = b;
    split.threshold = threshold;
    split.margin = margin;
    split.left.clear();
    split.right.clear();
    for (int32_t m : sorted) {
      const int32_t v = byteOf(m, b);
      if (v < threshold + margin) split.left.push_back(m);
      if (v >= threshold - margin) split.right.push_back(m);
    }
  }

  SpillForest& m_forest;
  const std::vector<const uint8_t*>& m_desc;
  const SpillTreeRules& m_rules;
  std::mt19937& m_engine;
  /// Bound of node and leaf indices (room for each tree's root and a leaf).
  const int64_t m_limit;
};

}  // namespace

void SpillForest::clear() {
  for (int32_t& r : roots) r = -1;
  nodes.clear();
  leafStart.assign(1, 0);
  members.clear();
}

void SpillForest::build(const std::vector<const uint8_t*>& descriptors, const SpillTreeRules& rules,
                        std::mt19937& engine) {
  clear();
  std::vector<int32_t> all;
  all.reserve(descriptors.size());
  for (size_t i = 0; i < descriptors.size(); ++i) {
    if (descriptors[i] != nullptr) all.push_back(int32_t(i));
  }
  if (all.empty()) return;
  Builder builder(*this, descriptors, rules, engine);
  for (int t = 0; t < Shape::TREE_COUNT; ++t) {
    std::vector<int32_t> list = all;
    std::shuffle(list.begin(), list.end(), engine);
    roots[t] = builder.buildTree(std::move(list), Shape::TREE_COUNT - 1 - t);
  }
}

int32_t SpillForest::findLeaf(int tree, const uint8_t* query, int& visits) const {
  int32_t p = roots[tree];
  for (;;) {
    const RSNode& node = nodes[size_t(p)];
    ++visits;
    if (node.splitByte < 0) return -1;
    const int32_t c = node.threshold > int32_t(query[node.splitByte]) ? node.left : node.right;
    if (c & Shape::LEAF_FLAG) return c & Shape::LEAF_INDEX_MASK;
    p = c;
  }
}

int32_t SpillForest::memberBound() const {
  int32_t bound = 0;
  for (int32_t m : members) bound = std::max(bound, m + 1);
  return bound;
}

}  // namespace orvexAR
