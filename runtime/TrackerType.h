#pragma once
// Tracker-type bits for use inside the library, and the list of every bit
// in the order the tracker manager builds its table.

#include <orvexAR/TrackerType.h>

#include <array>

namespace orvexAR {

/// Every tracker-type bit, in the order of the tracker manager's table.
constexpr std::array<int, 10> ALL_TRACKER_TYPES = {
    TRACKER_TYPE_CODE_SCANNER, TRACKER_TYPE_IMAGE,   TRACKER_TYPE_MARKER,
    TRACKER_TYPE_OBJECT,       TRACKER_TYPE_SLAM,    TRACKER_TYPE_INSTANT,
    TRACKER_TYPE_QR_TRACKER,   TRACKER_TYPE_TABLE_SCANNER, TRACKER_TYPE_ZAVOR,
    TRACKER_TYPE_TABLE_SCANNER_2};

}  // namespace orvexAR
