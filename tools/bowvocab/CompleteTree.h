#pragma once
// Completes a built vocabulary to the full tree of its k and L: a node that
// the build left a leaf above depth L gets k children, its distinct training
// descriptors first, then copies of its centre, down to depth L. Nodes stay
// numbered breadth-first, so node i > 0 has parent (i - 1) / k.

#include "Tracker/BoW/Vocabulary.h"

namespace orvexAR::tools {

/// False when built holds no tree.
bool completeTree(const reloctoolkit::Vocabulary& built, reloctoolkit::Vocabulary& complete);

}  // namespace orvexAR::tools
