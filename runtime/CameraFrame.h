#pragma once
// One camera image as the camera-frame cache stores it: an owned copy of the
// pixels, the caller's size, format and timestamp, the cache's frame index and
// a copy of the latest device-motion sample.
//
// Threading: a frame has no lock of its own. The camera-frame cache writes a
// frame only while no one else holds it (see CameraFrameCache.h); everyone
// else receives it as std::shared_ptr<const CameraFrame> and only reads it.

#include <orvexAR/ColorFormat.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace orvexAR {
class CameraFrameCache;
}

class CameraFrame {
 public:
  /// Floats in a motion sample: the 3x3 attitude rotation, column by column.
  static constexpr int SENSOR_DATA_SIZE = 9;
  /// First float of a motion sample when no sample has arrived yet.
  static constexpr float NO_SENSOR_DATA = 100.0f;

  /// Copies `length` bytes of `pixels` and SENSOR_DATA_SIZE floats of
  /// `motionSample`. A null `pixels` or a negative length gives an empty
  /// buffer; a null `motionSample` stores the no-sample marker.
  CameraFrame(const unsigned char* pixels, int length, int width, int height,
              orvexAR::ColorFormat format, int frameIndex, const float* motionSample,
              uint64_t timestamp);
  ~CameraFrame();

  CameraFrame(const CameraFrame&) = delete;
  CameraFrame& operator=(const CameraFrame&) = delete;

  /// Refills the frame with the same arguments as the constructor. The pixel
  /// buffer is reused when `length` equals the stored length, otherwise it is
  /// replaced by one of the new length.
  void setNewData(const unsigned char* pixels, int length, int width, int height,
                  orvexAR::ColorFormat format, int frameIndex, const float* motionSample,
                  uint64_t timestamp);

  /// Overwrites the motion sample with SENSOR_DATA_SIZE floats.
  void setNewSensorData(const float* motionSample);

  /// The pixel copy (getLength() bytes; null when empty).
  const unsigned char* getData() const { return m_pixels.get(); }
  /// Byte count of the pixel copy.
  int getLength() const { return m_length; }
  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }
  /// The caller's capture time, uninterpreted (0 when none was given).
  uint64_t getTimestamp() const { return m_timestamp; }
  orvexAR::ColorFormat getFormat() const { return m_format; }
  /// The cache's frame counter when the image was stored (1 after a clear).
  int getFrameIndex() const { return m_frameIndex; }
  /// The motion sample (SENSOR_DATA_SIZE floats; first float NO_SENSOR_DATA
  /// when no sample had arrived).
  const float* getSensorData() const { return m_sensorData.data(); }

 private:
  friend class orvexAR::CameraFrameCache;

  void copyPixels(const unsigned char* pixels, int length);

  /// The cache's frame counter when the image was stored.
  int m_frameIndex = 0;
  /// Owned copy of the caller's pixels, m_length bytes.
  std::unique_ptr<unsigned char[]> m_pixels;
  /// Byte count of m_pixels.
  int m_length = 0;
  int m_width = 0;
  int m_height = 0;
  uint64_t m_timestamp = 0;
  orvexAR::ColorFormat m_format = orvexAR::COLOR_FORMAT_BGR888;
  /// Copy of the latest motion sample when the image was stored.
  std::array<float, SENSOR_DATA_SIZE> m_sensorData{};
  /// Handles the cache has given out and that are still alive. Changed by
  /// the cache only: incremented under its frame lock, decremented (release)
  /// when a handle dies; the cache refills the frame only when it reads 0
  /// (acquire) under its frame lock.
  mutable std::atomic<int> m_holds{0};
};

namespace orvexAR {
using ::CameraFrame;
}  // namespace orvexAR
