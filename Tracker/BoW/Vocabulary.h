#pragma once
// The visual vocabulary: a tree of descriptor centres built by hierarchical
// k-means, whose leaves are the words. It turns descriptor lists into bags
// of words, lists the words near a word and is stored in its own file.
//
// Descriptors are byte strings: binary ones (32-byte ORB) are compared by
// Hamming distance over whole 64-bit words, others by the sum of squared
// byte differences.
//
// Vocabulary file, little-endian, no header word of its own:
//   int32 k, int32 L, int32 node count N, uint32 descriptor word (the
//   length, with bit 31 set for a non-binary vocabulary), N x int32 parent
//   index (the root's is not used), N x length bytes of centres.
// A file is refused (false, one diagnostic line naming the check, the
// vocabulary left unloaded) when N < 1, it holds fewer than
// 16 + 4N + N x length bytes, the length is 0, k < 1, a parent is not below
// its node's index, or an inner node has other than k children.
//
// The built-in default vocabulary (k 8, L 5, 37,449 nodes of 32-byte binary
// centres) is a vocabulary file embedded in the library; see
// Tracker/BoW/data/README.md for how it was trained.
//
// Threading: no lock. The const operations may run from several threads at
// once; build, load, save's callers and the setters need the vocabulary to
// themselves (the keyframe database serialises all access under its lock).

#include "Tracker/BoW/BoWRecords.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace reloctoolkit {

class Vocabulary {
 public:
  /// k 11, L 6, binary.
  Vocabulary();
  /// Binary.
  Vocabulary(int k, int L);
  Vocabulary(int k, int L, bool binary);
  virtual ~Vocabulary();

  /// Branching factor and depth of the next build.
  void setSize(int k, int L);
  /// Per-leaf messages during build.
  void setVerbose(bool verbose);
  /// Seeds the vocabulary's own random engine (k-means++ seeding of build).
  void setSeed(uint32_t seed);
  bool isLoaded() const { return m_loaded; }
  bool isBinaryFeature() const { return m_binary; }
  int branchingFactor() const { return m_k; }
  int depth() const { return m_L; }
  /// Centre length in bytes; 0 without a tree.
  int descriptorLength() const;

  /// 1 + k + k^2 + ... + k^L (1 when L <= 0), saturated at INT32_MAX.
  int estimateNodeCount() const;

  /// Hierarchical k-means over the descriptors (all of one non-zero length),
  /// seeded from the vocabulary's engine. False (no tree) when k or L is
  /// below 1, or there are not more descriptors than k. Progress goes to
  /// standard output.
  bool build(const DescriptorList& descriptors);

  /// Writes the vocabulary file; false without a tree or when the file
  /// cannot be written (then the path is left as it was).
  bool save(const std::string& path) const;
  /// Reads a vocabulary file (see above); assetFlag is not used.
  bool load(const std::string& path, bool assetFlag = false);
  /// Installs the built-in default vocabulary.
  bool loadDefaultVocabulary();
  /// Reads a vocabulary file's bytes from memory, with the checks of load.
  bool loadFromMemory(const unsigned char* data, size_t size);
  /// Installs a tree from its parent indices (the root's is kept, unused) and
  /// centres, with the checks of load; false leaves the vocabulary unloaded.
  bool assign(int k, int L, bool binary, const std::vector<int32_t>& parents, const DescriptorList& centres);

  /// Empties bag, then files every descriptor under the leaf its descent
  /// reaches (a descriptor of another length than the centres under none).
  /// False only without a tree.
  bool generateBoW(BoW& bag, const DescriptorList& descriptors) const;

  /// Number of words (leaves).
  int getWordSize() const { return static_cast<int>(m_words.size()); }
  /// Appends to out the word ids of the leaves under word's leaf or, when
  /// levelsUp > 0, under its parent (one level; a root leaf stays itself),
  /// breadth-first. An unknown word appends nothing.
  void getNearestWords(std::vector<int>& out, int word, int levelsUp) const;
  /// Appends the leaf node indices under node start, breadth-first.
  void traverse(std::vector<int>& out, int start) const;
  void traverse() const {}

  /// Same node count, parents, children (in order) and centres.
  bool compare(const Vocabulary& other) const;
  /// Writes the word's path to standard output: "4681 -> 585 -> ... -> 0".
  void printPath(int word) const;

  /// Hamming distance over the first floor(length / 8) 64-bit words.
  static int calculateHammingDistance(const Descriptor& a, const Descriptor& b);
  /// Sum over a's length of squared byte differences (b at least as long).
  static int calculateNormL2(const Descriptor& a, const Descriptor& b);

  const std::vector<Node>& nodes() const { return m_nodes; }
  /// Node index of every word.
  const std::vector<int32_t>& words() const { return m_words; }
  /// The descriptors of the last build.
  const DescriptorList& trainingDescriptors() const { return m_trainingDescriptors; }

 private:
  int distance(const Descriptor& a, const Descriptor& b) const;
  /// Index of the first strictly nearest of the given nodes' centres.
  int nearestChild(const Descriptor& d, const std::vector<int32_t>& children) const;
  void unload();
  void generateWordList();
  /// k-means++ seeding over ids; false when fewer than k distinct values.
  bool initializeClusters(const std::vector<int32_t>& ids, DescriptorList& centres);
  void calculateClusterCenters(const std::vector<int32_t>& ids, const std::vector<int>& assignment,
                               DescriptorList& centres) const;
  void computeNode(const ComputableNode& item, std::vector<ComputableNode>& queue);

  int m_k = 11;                            ///< branching factor
  int m_L = 6;                             ///< depth below the root
  bool m_verbose = false;                  ///< per-leaf build messages
  bool m_loaded = false;                   ///< a tree is present
  bool m_binary = true;                    ///< Hamming (true) or squared L2
  std::vector<Node> m_nodes;               ///< node 0 is the root
  std::vector<int32_t> m_words;            ///< node index of each word
  DescriptorList m_trainingDescriptors;    ///< kept after a build
  std::mt19937 m_rng;                      ///< seeding of build
};

}  // namespace reloctoolkit
