#pragma once
// One entry of the recognised-target cache: a target's image name and its
// cloud command.
//
// A plain value.

#include <string>

namespace orvexAR {

struct KeyValuePair {
  /// The target's image name (the local file name of its image).
  std::string key;
  /// The target's cloud command (CloudCommand.h).
  std::string value;
};

}  // namespace orvexAR
