#pragma once
// Tracker-type bits: each names one tracker of the tracker manager. A set of
// trackers is the bitwise or of their bits.

namespace orvexAR {

/// Reads bar codes and QR codes as text.
constexpr int TRACKER_TYPE_CODE_SCANNER = 1;
/// Planar image targets (trained images, stored maps, cloud targets).
constexpr int TRACKER_TYPE_IMAGE = 2;
/// Square markers.
constexpr int TRACKER_TYPE_MARKER = 4;
/// Scanned objects with anchors.
constexpr int TRACKER_TYPE_OBJECT = 8;
/// Visual SLAM of unprepared surroundings.
constexpr int TRACKER_TYPE_SLAM = 16;
/// Instant tracking of a surface.
constexpr int TRACKER_TYPE_INSTANT = 32;
/// Tracked QR codes.
constexpr int TRACKER_TYPE_QR_TRACKER = 64;
/// Scanned tables.
constexpr int TRACKER_TYPE_TABLE_SCANNER = 512;
/// The anchor mode.
constexpr int TRACKER_TYPE_ZAVOR = 4096;
/// A second table scanner, its bounding box switched off at the start.
constexpr int TRACKER_TYPE_TABLE_SCANNER_2 = 8192;

}  // namespace orvexAR
