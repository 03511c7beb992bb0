/*
 * Fills one cached camera image with an owned pixel copy, its metadata and a motion sample. The
 * constructor and later refills share setNewData, so a new frame and a reused one end up in the
 * same state.
 */
#include "runtime/CameraFrame.h"

#include <algorithm>
#include <cstring>

CameraFrame::CameraFrame(const unsigned char* pixels, int length, int width, int height,
                         orvexAR::ColorFormat format, int frameIndex,
                         const float* motionSample, uint64_t timestamp) {
  setNewData(pixels, length, width, height, format, frameIndex, motionSample, timestamp);
}

CameraFrame::~CameraFrame() = default;

void CameraFrame::setNewData(const unsigned char* pixels, int length, int width, int height,
                             orvexAR::ColorFormat format, int frameIndex,
                             const float* motionSample, uint64_t timestamp) {
  // Copied first because its allocation is the one step that can throw: on failure the old size,
  // format and index still match the old pixels.
  copyPixels(pixels, length);
  m_width = width;
  m_height = height;
  m_format = format;
  m_timestamp = timestamp;
  m_frameIndex = frameIndex;
  setNewSensorData(motionSample);
}

void CameraFrame::setNewSensorData(const float* motionSample) {
  if (motionSample == nullptr) {
    m_sensorData.fill(0.0f);
    // Entries of a rotation matrix lie between -1 and 1, so 100 cannot be mistaken for a real
    // sample.
    m_sensorData[0] = NO_SENSOR_DATA;
    return;
  }
  std::copy(motionSample, motionSample + SENSOR_DATA_SIZE, m_sensorData.begin());
}

void CameraFrame::copyPixels(const unsigned char* pixels, int length) {
  if (pixels == nullptr || length < 0) length = 0;
  if (length != m_length) {
    // Allocate before releasing, so a failed allocation leaves the frame whole.
    std::unique_ptr<unsigned char[]> buffer(length > 0 ? new unsigned char[length] : nullptr);
    m_pixels = std::move(buffer);
    m_length = length;
  }
  if (length > 0) std::memcpy(m_pixels.get(), pixels, static_cast<size_t>(length));
}
