/*
 * Grows, stores and queries a tree of descriptor centres. Building splits the training descriptors
 * breadth-first by k-means and appends the new nodes behind their parents; loading parses bytes
 * and rebuilds the same kind of tree through assign, the one place that checks its shape. Both end
 * by numbering the leaves as words, and only then is the loaded flag set, which the word queries
 * and save test first. Queries descend from node 0 by nearest centre until a node has no children,
 * so they depend on the links between nodes and not on the stored depth.
 */
#include "Tracker/BoW/Vocabulary.h"

#include "Tracker/BoW/DefaultVocabulary.h"
#include "Tracker/BoW/ByteIO.h"
#include "foundation/Configuration.h"
#include "foundation/util/Log.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <limits>

namespace reloctoolkit {

using orvexAR::logLine;

namespace {

// Serves as the start value of nearest searches, as the cap of saturated distances and node
// counts, and as the largest descriptor count whose ids fit int32.
constexpr int kFarthest = std::numeric_limits<int32_t>::max();
constexpr uint32_t kNonBinaryBit = 0x80000000u;
// Descriptor words below this are binary. A 32-byte binary vocabulary has the word 0x00000020, a
// non-binary one 0x80000020; the low 16 bits give the length 32 in both.
constexpr uint32_t kBinaryLimit = 0x01000000u;
constexpr size_t kHeaderBytes = 16;

}  // namespace

// Each constructor seeds from the same constant, so new vocabularies start the same random
// sequence. A second build on one object continues the sequence unless setSeed is called in
// between.
Vocabulary::Vocabulary() : m_rng(orvexAR::Configuration::Global::RANDOM_SEED) {}
Vocabulary::Vocabulary(int k, int L) : Vocabulary(k, L, true) {}
Vocabulary::Vocabulary(int k, int L, bool binary)
    : m_k(k), m_L(L), m_binary(binary), m_rng(orvexAR::Configuration::Global::RANDOM_SEED) {}
Vocabulary::~Vocabulary() = default;

// These values are also what save writes to the header, while a tree already present keeps its
// shape.
void Vocabulary::setSize(int k, int L) {
  m_k = k;
  m_L = L;
}

void Vocabulary::setVerbose(bool verbose) { m_verbose = verbose; }
void Vocabulary::setSeed(uint32_t seed) { m_rng.seed(seed); }

// The root's centre speaks for the whole tree because build and assign both admit one length only.
int Vocabulary::descriptorLength() const {
  return m_nodes.empty() ? 0 : static_cast<int>(m_nodes[0].centre.size());
}

// For k 8 and L 5 the sum is 1 + 8 + 64 + 512 + 4096 + 32768 = 37449. Stopping once a term reaches
// INT32_MAX keeps the next 64-bit product from overflowing.
int Vocabulary::estimateNodeCount() const {
  if (m_L <= 0) return 1;
  int64_t total = 1, level = 1;
  for (int i = 0; i < m_L; ++i) {
    level *= m_k;
    total += level;
    if (total >= kFarthest || level >= kFarthest) return kFarthest;
  }
  return static_cast<int>(total);
}

int Vocabulary::calculateHammingDistance(const Descriptor& a, const Descriptor& b) {
  // Bytes after the last whole word do not count: two 36-byte descriptors are compared over 32
  // bytes.
  const size_t words = std::min(a.size(), b.size()) / 8;
  int d = 0;
  for (size_t i = 0; i < words; ++i) {
    uint64_t x, y;
    // memcpy reads the word without requiring the descriptor's bytes to be 8-byte aligned.
    std::memcpy(&x, a.data() + 8 * i, 8);
    std::memcpy(&y, b.data() + 8 * i, 8);
    d += __builtin_popcountll(x ^ y);
  }
  return d;
}

int Vocabulary::calculateNormL2(const Descriptor& a, const Descriptor& b) {
  const size_t n = std::min(a.size(), b.size());
  int64_t d = 0;
  for (size_t i = 0; i < n; ++i) {
    const int diff = static_cast<int>(a[i]) - static_cast<int>(b[i]);
    d += diff * diff;
  }
  // One byte adds at most 255 * 255 = 65025, so beyond 33,025 bytes the sum can pass the int
  // range; it is held in 64 bits and capped here.
  return d > kFarthest ? kFarthest : static_cast<int>(d);
}

int Vocabulary::distance(const Descriptor& a, const Descriptor& b) const {
  return m_binary ? calculateHammingDistance(a, b) : calculateNormL2(a, b);
}

// Returns a position within children, not a node index. Distances 12, 9, 9 give 1, since a tie
// keeps the earlier child; the order of children therefore affects which word a descriptor
// reaches.
int Vocabulary::nearestChild(const Descriptor& d, const std::vector<int32_t>& children) const {
  int best = 0, bestDistance = kFarthest;
  for (size_t c = 0; c < children.size(); ++c) {
    const int dist = distance(d, m_nodes[children[c]].centre);
    if (dist < bestDistance) {
      bestDistance = dist;
      best = static_cast<int>(c);
    }
  }
  return best;
}

// Size, metric and training descriptors survive; only the tree and its words go.
void Vocabulary::unload() {
  m_nodes.clear();
  m_words.clear();
  m_loaded = false;
}

// Word ids are dense and follow node order. A full tree with k 2 and L 2 has leaves 3 to 6, which
// become words 0 to 3; inner nodes get -1. Any change to the tree's links needs a new run.
void Vocabulary::generateWordList() {
  m_words.clear();
  for (size_t i = 0; i < m_nodes.size(); ++i) {
    if (m_nodes[i].children.empty()) {
      m_nodes[i].wordId = static_cast<int32_t>(m_words.size());
      m_words.push_back(static_cast<int32_t>(i));
    } else {
      m_nodes[i].wordId = -1;
    }
  }
}

// ---- build ----------------------------------------------------------------

bool Vocabulary::initializeClusters(const std::vector<int32_t>& ids, DescriptorList& centres) {
  centres.clear();
  const size_t n = ids.size();
  std::vector<int> nearest(n, kFarthest);
  // The modulo needs a non-empty id list, which holds because build splits only nodes with more
  // than k descriptors.
  centres.push_back(m_trainingDescriptors[ids[m_rng() % n]]);
  while (static_cast<int>(centres.size()) < m_k) {
    int64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
      // nearest holds the distance to the closest centre so far, so only the newest centre has to
      // be compared, and a zero cannot fall further.
      if (nearest[i] > 0) nearest[i] = std::min(nearest[i], distance(m_trainingDescriptors[ids[i]], centres.back()));
      sum += nearest[i];
    }
    // Every descriptor coincides with a chosen centre, so there are fewer distinct values than k
    // and no further centre can be drawn.
    if (sum == 0) return false;
    // A draw in [1, sum] lands on a descriptor at non-zero distance.
    const int64_t t = std::uniform_int_distribution<int64_t>(1, sum)(m_rng);
    int64_t running = 0;
    size_t chosen = n - 1;
    // Descriptors are picked with probability proportional to their distance. With distances 0, 3,
    // 0, 5 the sum is 8: draws 1 to 3 pick index 1, draws 4 to 8 pick index 3.
    for (size_t i = 0; i < n; ++i) {
      running += nearest[i];
      if (running >= t) {
        chosen = i;
        break;
      }
    }
    centres.push_back(m_trainingDescriptors[ids[chosen]]);
  }
  return true;
}

// Binary centres are a majority vote per bit, others a rounded mean per byte: values 2 and 3 give
// (2 * 5 + 2) / 4 = 3. The incoming centres supply only their count and length and are
// overwritten.
void Vocabulary::calculateClusterCenters(const std::vector<int32_t>& ids, const std::vector<int>& assignment,
                                         DescriptorList& centres) const {
  const size_t length = centres[0].size();
  const size_t k = centres.size();
  std::vector<std::vector<int64_t>> tally(k, std::vector<int64_t>(m_binary ? length * 8 : length, 0));
  std::vector<int64_t> members(k, 0);
  for (size_t i = 0; i < ids.size(); ++i) {
    const int c = assignment[i];
    const Descriptor& d = m_trainingDescriptors[ids[i]];
    ++members[c];
    if (m_binary) {
      for (size_t b = 0; b < length; ++b)
        for (int bit = 0; bit < 8; ++bit) tally[c][b * 8 + bit] += (d[b] >> (7 - bit)) & 1;
    } else {
      for (size_t b = 0; b < length; ++b) tally[c][b] += d[b];
    }
  }
  for (size_t c = 0; c < k; ++c) {
    Descriptor& centre = centres[c];
    if (members[c] == 0) {
      // An empty cluster gets a fixed filler centre, so the number of centres stays k; the next
      // assignment may still move descriptors to it.
      centre.assign(length, m_binary ? 0xFF : 0x00);
      continue;
    }
    const int64_t n = members[c];
    for (size_t b = 0; b < length; ++b) {
      if (m_binary) {
        unsigned char byte = 0;
        // A tie sets the bit: 2 of 4 members gives 4 >= 4. Bit 0 of the tally is the byte's
        // highest bit, as in the counting loop.
        for (int bit = 0; bit < 8; ++bit)
          if (2 * tally[c][b * 8 + bit] >= n) byte |= static_cast<unsigned char>(0x80 >> bit);
        centre[b] = byte;
      } else {
        // floor(sum / n + 0.5) in integers; a mean of bytes stays below 256.
        centre[b] = static_cast<unsigned char>((2 * tally[c][b] + n) / (2 * n));
      }
    }
  }
}

// Splits one node into k children, appended to m_nodes and handed back through queue. If seeding
// fails, nothing is appended and the node stays a leaf.
void Vocabulary::computeNode(const ComputableNode& item, std::vector<ComputableNode>& queue) {
  const std::vector<int32_t>& ids = item.descriptorIds;
  const bool talk = item.level <= 1;
  DescriptorList centres;
  if (!initializeClusters(ids, centres)) {
    if (m_verbose) std::printf("%d : %d : %zu due to size.\n", item.nodeIndex, item.level, ids.size());
    return;
  }
  std::vector<int> assignment(ids.size(), -1);
  auto assign = [&]() {
    bool changed = false;
    for (size_t i = 0; i < ids.size(); ++i) {
      int best = 0, bestDistance = kFarthest;
      for (size_t c = 0; c < centres.size(); ++c) {
        const int d = distance(m_trainingDescriptors[ids[i]], centres[c]);
        // The same metric and tie rule as nearestChild, so a training descriptor later descends to
        // the child it was clustered under.
        if (d < bestDistance) {
          bestDistance = d;
          best = static_cast<int>(c);
        }
      }
      if (assignment[i] != best) {
        assignment[i] = best;
        changed = true;
      }
    }
    return changed;
  };
  // The first pass fills the assignment that the centre update reads; its result is ignored
  // because every entry changes from -1.
  assign();
  int iteration = 0;
  for (;;) {
    ++iteration;
    calculateClusterCenters(ids, assignment, centres);
    // The reassignment runs before the limit is tested, so even when the limit ends the loop the
    // clusters match the final centres.
    if (!assign() || iteration >= orvexAR::Configuration::Object::BOW_KMEANS_MAX_ITERATIONS) break;
    if (talk) std::printf("-");
  }
  std::vector<std::vector<int32_t>> clusters(centres.size());
  for (size_t i = 0; i < ids.size(); ++i) clusters[assignment[i]].push_back(ids[i]);
  if (talk) {
    std::printf("(%d)", iteration);
    for (const auto& c : clusters) std::printf("%zu ", c.size());
  }
  // Children are made for empty clusters too, which gives each split node exactly k children, as
  // assign demands when the saved file is read back.
  for (size_t c = 0; c < centres.size(); ++c) {
    Node child;
    child.parent = item.nodeIndex;
    child.centre = std::move(centres[c]);
    const int32_t index = static_cast<int32_t>(m_nodes.size());
    m_nodes.push_back(std::move(child));
    // The parent is looked up again by index because push_back may have moved the nodes.
    m_nodes[item.nodeIndex].children.push_back(index);
    ComputableNode next;
    next.level = item.level + 1;
    next.nodeIndex = index;
    next.descriptorIds = std::move(clusters[c]);
    queue.push_back(std::move(next));
  }
}

bool Vocabulary::build(const DescriptorList& descriptors) {
  // Since k is at least 1, this also ensures that descriptors[0] exists. All refusals come before
  // unload, so a refused build keeps the previous tree.
  if (m_k < 1 || m_L < 1 || static_cast<size_t>(m_k) >= descriptors.size()) return false;
  const size_t length = descriptors[0].size();
  for (const Descriptor& d : descriptors) {
    if (d.empty() || d.size() != length) {
      logLine("vocabulary build refused: descriptors of different or zero length");
      return false;
    }
  }
  if (descriptors.size() > static_cast<size_t>(kFarthest)) return false;
  unload();
  m_trainingDescriptors = descriptors;
  m_nodes.reserve(static_cast<size_t>(estimateNodeCount()));
  Node root;
  root.parent = -1;
  // The root's centre takes no part in any descent; it only carries the length.
  root.centre.assign(length, 0);
  m_nodes.push_back(std::move(root));

  std::deque<ComputableNode> pending;
  ComputableNode first;
  first.descriptorIds.resize(descriptors.size());
  for (size_t i = 0; i < descriptors.size(); ++i) first.descriptorIds[i] = static_cast<int32_t>(i);
  pending.push_back(std::move(first));
  int lastLevel = 0;
  std::vector<ComputableNode> produced;
  // First in, first out order puts each level's nodes after those of the level above, so a
  // parent's index is below its children's, which assign checks on loading.
  while (!pending.empty()) {
    ComputableNode item = std::move(pending.front());
    pending.pop_front();
    if (item.level != lastLevel) {
      std::printf("\n");
      lastLevel = item.level;
    }
    std::printf("%d", item.level);
    // A node with k or fewer descriptors stays a leaf above the full depth: with k 11, 11
    // descriptors are not split and 12 are.
    if (item.level < m_L && item.descriptorIds.size() > static_cast<size_t>(m_k)) {
      // A failed split adds nothing to produced, so without the clear the previous node's
      // moved-from items would be queued again.
      produced.clear();
      computeNode(item, produced);
      for (auto& p : produced) pending.push_back(std::move(p));
    } else if (m_verbose) {
      std::printf("%d : %d : %zu due to %s.\n", item.nodeIndex, item.level, item.descriptorIds.size(),
                  item.level < m_L ? "size" : "level");
    }
  }
  std::printf("\n");
  std::fflush(stdout);
  generateWordList();
  m_loaded = true;
  return true;
}

// ---- file -------------------------------------------------------------------

bool Vocabulary::assign(int k, int L, bool binary, const std::vector<int32_t>& parents,
                        const DescriptorList& centres) {
  unload();
  const size_t n = parents.size();
  if (n < 1 || centres.size() != n) {
    logLine("vocabulary refused: node count below 1");
    return false;
  }
  const size_t length = centres[0].size();
  if (length == 0) {
    logLine("vocabulary refused: descriptor length 0");
    return false;
  }
  if (k < 1) {
    logLine("vocabulary refused: branching factor below 1");
    return false;
  }
  // Parents below their children rule out cycles and connect every node to node 0, so descents and
  // parent walks end. The root's own entry is exempt.
  for (size_t i = 1; i < n; ++i) {
    if (parents[i] < 0 || static_cast<size_t>(parents[i]) >= i) {
      logLine("vocabulary refused: node %zu has parent %d, not below its index", i, parents[i]);
      return false;
    }
  }
  for (const Descriptor& c : centres) {
    if (c.size() != length) {
      logLine("vocabulary refused: centres of different lengths");
      return false;
    }
  }
  // The tree is assembled in a local list, so a refusal further down leaves the vocabulary
  // unloaded and not half filled.
  std::vector<Node> nodes(n);
  for (size_t i = 0; i < n; ++i) {
    nodes[i].parent = parents[i];
    nodes[i].centre = centres[i];
  }
  // Going up by index gives the child order that build produced, which keeps tie-breaking and word
  // ids the same after a save and load.
  for (size_t i = 1; i < n; ++i) nodes[parents[i]].children.push_back(static_cast<int32_t>(i));
  for (size_t i = 0; i < n; ++i) {
    const size_t c = nodes[i].children.size();
    if (c != 0 && c != static_cast<size_t>(k)) {
      logLine("vocabulary refused: inner node %zu has %zu children, not %d", i, c, k);
      return false;
    }
  }
  m_k = k;
  m_L = L;
  m_binary = binary;
  m_nodes = std::move(nodes);
  generateWordList();
  m_loaded = true;
  return true;
}

bool Vocabulary::loadFromMemory(const unsigned char* data, size_t size) {
  unload();
  if (size < kHeaderBytes) {
    logLine("vocabulary refused: shorter than its 16-byte header");
    return false;
  }
  const int32_t k = readLE32(data);
  const int32_t L = readLE32(data + 4);
  const int32_t n = readLE32(data + 8);
  const uint32_t word = static_cast<uint32_t>(readLE32(data + 12));
  const bool binary = word < kBinaryLimit;
  const size_t length = word & 0xFFFFu;
  if (n < 1) {
    logLine("vocabulary refused: node count %d below 1", n);
    return false;
  }
  // Computed in 64 bits, as n times length can exceed 32. For 37449 nodes of 32 bytes it is 16 +
  // 149796 + 1198368 = 1348180. Testing it before the allocations means a large n in a short file
  // is refused first; surplus bytes are accepted.
  const uint64_t needed = kHeaderBytes + 4ull * static_cast<uint64_t>(n) + static_cast<uint64_t>(n) * length;
  if (size < needed) {
    logLine("vocabulary refused: %zu bytes, fewer than the %llu its %d nodes need", size,
            static_cast<unsigned long long>(needed), n);
    return false;
  }
  std::vector<int32_t> parents(static_cast<size_t>(n));
  const unsigned char* p = data + kHeaderBytes;
  for (int32_t i = 0; i < n; ++i, p += 4) parents[i] = readLE32(p);
  DescriptorList centres(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i, p += length) centres[i].assign(p, p + length);
  return assign(k, L, binary, parents, centres);
}

bool Vocabulary::load(const std::string& path, bool /*assetFlag*/) {
  // The old tree is dropped before the file is opened, so a missing file also leaves the
  // vocabulary unloaded.
  unload();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() >= kHeaderBytes)
    std::printf("%s\n", static_cast<uint32_t>(readLE32(bytes.data() + 12)) < kBinaryLimit ? "binary" : "normal");
  return loadFromMemory(bytes.data(), bytes.size());
}

bool Vocabulary::loadDefaultVocabulary() {
  const DefaultVocabularyBytes bytes = defaultVocabularyBytes();
  if (!loadFromMemory(bytes.data, bytes.size)) return false;
  // loadFromMemory has already installed the tree at this point, so a mismatch has to unload it
  // again.
  if (m_k != 8 || m_L != 5 || m_nodes.size() != 37449 || descriptorLength() != 32 || !m_binary) {
    logLine("built-in vocabulary is not the k 8, L 5 tree of 32-byte centres");
    unload();
    return false;
  }
  // A built tree has -1 here. The value is visible through nodes(), written by save and seen by
  // compare.
  m_nodes[0].parent = 0;
  return true;
}

bool Vocabulary::save(const std::string& path) const {
  if (!m_loaded) return false;
  const uint32_t length = static_cast<uint32_t>(descriptorLength());
  std::string bytes;
  bytes.reserve(kHeaderBytes + m_nodes.size() * (4 + length));
  appendLE32(bytes, m_k);
  appendLE32(bytes, m_L);
  appendLE32(bytes, static_cast<int32_t>(m_nodes.size()));
  appendLE32(bytes, static_cast<int32_t>(m_binary ? length : (length | kNonBinaryBit)));
  // All parents come before all centres, the order in which loadFromMemory reads them.
  for (const Node& node : m_nodes) appendLE32(bytes, node.parent);
  for (const Node& node : m_nodes) bytes.append(reinterpret_cast<const char*>(node.centre.data()), node.centre.size());
  return writeFileAtomically(path, bytes);
}

// ---- queries ----------------------------------------------------------------

bool Vocabulary::generateBoW(BoW& bag, const DescriptorList& descriptors) const {
  if (!m_loaded) return false;
  // Cleared only after the loaded check, so a call without a tree leaves the bag as it was.
  bag.words.clear();
  const size_t length = static_cast<size_t>(descriptorLength());
  for (size_t i = 0; i < descriptors.size(); ++i) {
    const Descriptor& d = descriptors[i];
    if (d.size() != length) continue;
    int node = 0;
    while (!m_nodes[node].children.empty()) node = m_nodes[node].children[nearestChild(d, m_nodes[node].children)];
    const int w = m_nodes[node].wordId;
    auto it = bag.words.find(w);
    if (it == bag.words.end()) it = bag.words.emplace(w, Word(w, 1)).first;
    else ++it->second.count;
    // Stores the position in the input list; skipped descriptors still use up a position, so
    // indices stay valid for the caller's list.
    it->second.indices.push_back(static_cast<int32_t>(i));
  }
  return true;
}

void Vocabulary::traverse(std::vector<int>& out, int start) const {
  if (start < 0 || static_cast<size_t>(start) >= m_nodes.size()) return;
  std::deque<int> open{start};
  while (!open.empty()) {
    const int node = open.front();
    open.pop_front();
    if (m_nodes[node].children.empty()) out.push_back(node);
    for (int32_t c : m_nodes[node].children) open.push_back(c);
  }
}

void Vocabulary::getNearestWords(std::vector<int>& out, int word, int levelsUp) const {
  if (!m_loaded || word < 0 || static_cast<size_t>(word) >= m_words.size()) return;
  int node = m_words[word];
  // Any positive levelsUp climbs one level, so 3 acts like 1. The result includes the word itself
  // and, where a sibling is an inner node, all words below that sibling.
  if (levelsUp > 0 && node != 0) node = m_nodes[node].parent;
  std::vector<int> leaves;
  traverse(leaves, node);
  for (int leaf : leaves) out.push_back(m_nodes[leaf].wordId);
}

// The root's parent value counts as well, so the default tree (0) differs from a built one (-1)
// even if the rest is equal. Size settings, metric and word lists are not compared.
bool Vocabulary::compare(const Vocabulary& other) const {
  if (m_nodes.size() != other.m_nodes.size()) return false;
  for (size_t i = 0; i < m_nodes.size(); ++i) {
    const Node& a = m_nodes[i];
    const Node& b = other.m_nodes[i];
    if (a.parent != b.parent || a.children != b.children || a.centre != b.centre) return false;
  }
  return true;
}

void Vocabulary::printPath(int word) const {
  if (word >= 0 && static_cast<size_t>(word) < m_words.size()) {
    // Stops at node 0 without reading the root's parent, which may be -1. An unknown word prints
    // only the final 0.
    for (int node = m_words[word]; node != 0; node = m_nodes[node].parent) std::printf("%d -> ", node);
  }
  std::printf("0\n");
}

}  // namespace reloctoolkit
