/*
 * Extends a built vocabulary tree so that branches which stop early continue down to the full
 * depth. nodeMembers first finds which training descriptors reach each node; completeTree then
 * walks the tree breadth first, copying existing children and making k new ones where a node above
 * the last level has none. The resulting parent and centre lists go to Vocabulary::assign.
 */
#include "tools/bowvocab/CompleteTree.h"

#include <deque>

namespace orvexAR::tools {

using reloctoolkit::Descriptor;
using reloctoolkit::DescriptorList;
using reloctoolkit::Vocabulary;

namespace {

// A node waiting in the queue; it gets its index in the complete tree only when it is taken out.
struct Pending {
  int source;                    ///< node of the built tree, -1 for a filled-in node
  Descriptor centre;
  std::vector<int32_t> members;  ///< training descriptors that reach the node
  int level;
  int32_t parent;                ///< index in the complete tree
};

/// Training descriptors reaching each node of the built tree by descent.
std::vector<std::vector<int32_t>> nodeMembers(const Vocabulary& v) {
  const auto& nodes = v.nodes();
  std::vector<std::vector<int32_t>> members(nodes.size());
  const DescriptorList& training = v.trainingDescriptors();
  reloctoolkit::BoW bag;
  for (size_t i = 0; i < training.size(); ++i) {
    int node = 0;
    members[0].push_back(static_cast<int32_t>(i));
    while (!nodes[node].children.empty()) {
      int best = nodes[node].children[0], bestDistance = INT32_MAX;
      for (int32_t c : nodes[node].children) {
        const int d = Vocabulary::calculateHammingDistance(training[i], nodes[c].centre);
        // The strict comparison keeps the first child on a tie.
        if (d < bestDistance) {
          bestDistance = d;
          best = c;
        }
      }
      node = best;
      // A descriptor is listed at each node on its path, not only at the leaf.
      members[node].push_back(static_cast<int32_t>(i));
    }
  }
  return members;
}

}  // namespace

bool completeTree(const Vocabulary& built, Vocabulary& complete) {
  if (!built.isLoaded()) return false;
  const int k = built.branchingFactor(), L = built.depth();
  const auto& nodes = built.nodes();
  const DescriptorList& training = built.trainingDescriptors();
  const std::vector<std::vector<int32_t>> members = nodeMembers(built);

  std::vector<int32_t> parents;
  DescriptorList centres;
  std::deque<Pending> open;
  open.push_back({0, nodes[0].centre, members[0], 0, -1});
  while (!open.empty()) {
    Pending item = std::move(open.front());
    open.pop_front();
    // Nodes are numbered as they leave the queue, so a parent precedes its children.
    const int32_t index = static_cast<int32_t>(parents.size());
    parents.push_back(item.parent);
    centres.push_back(item.centre);
    if (item.level >= L) continue;
    if (item.source >= 0 && !nodes[item.source].children.empty()) {
      for (int32_t c : nodes[item.source].children) open.push_back({c, nodes[c].centre, members[c], item.level + 1, index});
      continue;
    }
    // Distinct descriptors first (in training order), then copies of the centre.
    std::vector<std::pair<Descriptor, std::vector<int32_t>>> distinct;
    // With k = 3 and members A, A, B, the children are A with two members, B with one, and a copy
    // of the centre with none.
    for (int32_t m : item.members) {
      bool found = false;
      for (auto& d : distinct) {
        if (d.first == training[m]) {
          d.second.push_back(m);
          found = true;
          break;
        }
      }
      // Once k different descriptors are held, further new ones are dropped, while repeats of the
      // held ones are still collected.
      if (!found && static_cast<int>(distinct.size()) < k) distinct.push_back({training[m], {m}});
    }
    for (int c = 0; c < k; ++c) {
      if (c < static_cast<int>(distinct.size())) open.push_back({-1, distinct[c].first, distinct[c].second, item.level + 1, index});
      else open.push_back({-1, item.centre, {}, item.level + 1, index});
    }
  }
  // Both lists are indexed by node number; entry 0 is the root, with parent -1.
  return complete.assign(k, L, built.isBinaryFeature(), parents, centres);
}

}  // namespace orvexAR::tools
