#pragma once
// The anchor list as JSON, as the scanning modes publish it in the guide
// data: {"Anchors": [one object per anchor, in list order]}, each object
// with "name", "positionX", "positionY", "positionZ", "rotationX",
// "rotationY", "rotationZ", "scaleX", "scaleY", "scaleZ" in that order.
// Numbers print as integers when they are whole and within the int32
// range (1), else with six decimals (0.500000); a value that is not finite
// prints as null. Strings are escaped.
//
// Threading: a free function over a copy of the list.

#include "Tracker/UnifiedTracker/TagAnchor.h"

#include <string>
#include <vector>

namespace orvexAR {

/// The list's JSON: formatted (one member a line, tab indents, a colon and
/// a tab between key and value) or unformatted (no whitespace). Empty on an
/// allocation failure.
std::string anchorListJson(const std::vector<TagAnchor>& anchors, bool formatted);

/// One number as the anchor list prints it.
std::string anchorJsonNumber(double value);

}  // namespace orvexAR
