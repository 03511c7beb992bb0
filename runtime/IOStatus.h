#pragma once
// State of a tracking mode, as the mode publishes it.

#include <cstdint>

namespace orvexAR {

/// Mode state, 0 to 8: 0 initial, 1 bootstrapping, 2 recognising,
/// 3 localising, 4 relocalising, 5 to 7 tracking states defined per mode,
/// 8 verifying. The base sets only 0; the modes give the others meaning.
using IOStatus = uint32_t;

/// Kind of the guide feature points a mode publishes: 0 normally, 1 while
/// the SLAM mode's tracker has lost the map.
using FeatureType = int32_t;

}  // namespace orvexAR
