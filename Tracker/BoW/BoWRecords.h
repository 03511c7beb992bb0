#pragma once
// Records of the relocalisation toolkit's bag-of-words model: a node of the
// vocabulary tree, a word entry of a bag, the bag itself and the database's
// inverted-index entry of one word. They hold values only; the vocabulary
// (Vocabulary.h) and the keyframe database (DB.h) fill and read them.

#include <cstdint>
#include <map>
#include <vector>

namespace reloctoolkit {

/// One descriptor of the toolkit: a byte string (32 bytes for ORB).
using Descriptor = std::vector<unsigned char>;
/// A descriptor list, e.g. all descriptors of one image.
using DescriptorList = std::vector<Descriptor>;

/// One node of the vocabulary tree. Nodes live in one array (node 0 is the
/// root) and refer to each other by index.
class Node {
 public:
  virtual ~Node() = default;

  int32_t parent = -1;            ///< parent node index; the root's value is unused
  std::vector<int32_t> children;  ///< child node indices, ascending; empty for a leaf
  Descriptor centre;              ///< cluster centre, one descriptor long
  int32_t wordId = -1;            ///< word id of a leaf, -1 for an inner node
};

/// The entry of one word in a bag of words.
class Word {
 public:
  Word() = default;
  Word(int wordId, int count) : id(wordId), count(count) {}
  virtual ~Word() = default;

  int32_t id = -1;               ///< word id
  int32_t count = 0;             ///< descriptors of the list that fell on the word
  double weight = 0.0;           ///< set by the database's normalisation
  std::vector<int32_t> indices;  ///< positions of those descriptors in the list
};

/// The bag of words of one descriptor list, by ascending word id.
class BoW {
 public:
  virtual ~BoW() = default;

  std::map<int32_t, Word> words;
};

/// The keyframe database's inverted-index entry of one word.
class DBWord {
 public:
  virtual ~DBWord() = default;

  int32_t count = 0;                                 ///< sum of the word's counts over all entries
  std::map<int32_t, double> weights;                 ///< entry id -> weight of the word in its bag
  std::map<int32_t, std::vector<int32_t>> features;  ///< entry id -> its descriptor indices on the word
};

/// A work item of the vocabulary build: a node and the training
/// descriptors that reached it.
class ComputableNode {
 public:
  virtual ~ComputableNode() = default;

  int32_t level = 0;                   ///< depth of the node (root 0)
  int32_t nodeIndex = 0;               ///< index into the node array
  std::vector<int32_t> descriptorIds;  ///< indices into the training descriptors
};

}  // namespace reloctoolkit
