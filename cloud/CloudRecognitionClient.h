#pragma once
// Entry of the cloud query: a camera's gray (luma) plane becomes a query
// packet. Frames 1280 pixels wide or more are analysed as their centre block
// of half the width and half the height.
//
// Stateless; any thread (each call allocates its own copies).

#include <cstdint>

namespace orvexAR {

class CloudRecognitionClient {
 public:
  /// Frames at least this wide are analysed as their centre block.
  static constexpr int CROP_MIN_WIDTH = 1280;
  /// Bytes the packet buffer must hold (the longest packet).
  static constexpr int PACKET_CAPACITY = 1 << 20;

  /// Writes the query packet of the width x height gray pixels (packed rows;
  /// `stride` is not used) into `packet`, which holds PACKET_CAPACITY bytes,
  /// and its length into `length`: 1. Returns 0, writing nothing and leaving
  /// `length` as it was, when no feature is found, a pointer is null, the
  /// analysed image has a side below 1 or above 4095, or the packet would be
  /// longer than PACKET_CAPACITY.
  static int ExtractSerializedFeatureClient(const unsigned char* gray, int width, int height,
                                            int stride, unsigned char* packet, int& length);
};

}  // namespace orvexAR
