#pragma once
// A projection sink that records every call of a camera device, in order,
// and optionally forwards it to the process-wide projection matrix.
// Header-only: the runtime and the platform tests both use it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/CameraDeviceProjectionSink.h"

namespace orvexAR::test {

struct SinkCall {
  enum Kind { CAMERA_SIZE, CALIBRATION, FLIP_HORIZONTAL, FLIP_VERTICAL };
  Kind kind = CAMERA_SIZE;
  int width = 0, height = 0;
  float fx = 0, fy = 0, px = 0, py = 0;
  float distortion[5] = {};
  bool on = false;

  /// True for a calibration call with all values 0 (the calibration cleared).
  bool isClearedCalibration() const {
    if (kind != CALIBRATION || width != 0 || height != 0 || fx != 0 || fy != 0 || px != 0 ||
        py != 0) {
      return false;
    }
    for (float k : distortion) {
      if (k != 0) return false;
    }
    return true;
  }
};

/// Short text of a call, for comparing call sequences: "size 640x480",
/// "calibration 640x480", "calibration cleared", "flipH on", "flipV off".
std::string describe(const SinkCall& call);

class RecordingSink : public CameraProjectionSink {
 public:
  explicit RecordingSink(bool forward) : m_forward(forward) {}

  void setCameraSize(int width, int height) override;
  void setCalibrationParameter(int width, int height, float fx, float fy, float px, float py,
                               const float* distortion) override;
  void flipHorizontal(bool on) override;
  void flipVertical(bool on) override;

  /// A copy of the calls so far; take() also forgets them.
  std::vector<SinkCall> calls() const;
  std::vector<SinkCall> take();
  /// describe() of each call taken.
  std::vector<std::string> takeDescribed();

 private:
  void add(const SinkCall& call);

  /// Forward each call to the projection matrix.
  const bool m_forward;
  /// Guards m_calls.
  mutable std::mutex m_lock;
  std::vector<SinkCall> m_calls;
};

/// Writes `text` to a new file below the test temp folder; returns its path.
std::string writeTempTextFile(const std::string& text);

// ---- implementation


inline std::string describe(const SinkCall& call) {
  const std::string size = std::to_string(call.width) + "x" + std::to_string(call.height);
  switch (call.kind) {
    case SinkCall::CAMERA_SIZE: return "size " + size;
    case SinkCall::CALIBRATION:
      return call.isClearedCalibration() ? "calibration cleared" : "calibration " + size;
    case SinkCall::FLIP_HORIZONTAL: return call.on ? "flipH on" : "flipH off";
    case SinkCall::FLIP_VERTICAL: return call.on ? "flipV on" : "flipV off";
  }
  return "?";
}

inline void RecordingSink::setCameraSize(int width, int height) {
  SinkCall call;
  call.kind = SinkCall::CAMERA_SIZE;
  call.width = width;
  call.height = height;
  add(call);
  if (m_forward) projectionMatrix().setCameraSize(width, height);
}

inline void RecordingSink::setCalibrationParameter(int width, int height, float fx, float fy, float px,
                                            float py, const float* distortion) {
  SinkCall call;
  call.kind = SinkCall::CALIBRATION;
  call.width = width;
  call.height = height;
  call.fx = fx;
  call.fy = fy;
  call.px = px;
  call.py = py;
  for (int i = 0; i < 5; ++i) call.distortion[i] = distortion[i];
  add(call);
  if (m_forward) projectionMatrix().setCalibrationParameter(width, height, fx, fy, px, py, distortion);
}

inline void RecordingSink::flipHorizontal(bool on) {
  SinkCall call;
  call.kind = SinkCall::FLIP_HORIZONTAL;
  call.on = on;
  add(call);
  if (m_forward) projectionMatrix().flipHorizontal(on);
}

inline void RecordingSink::flipVertical(bool on) {
  SinkCall call;
  call.kind = SinkCall::FLIP_VERTICAL;
  call.on = on;
  add(call);
  if (m_forward) projectionMatrix().flipVertical(on);
}

inline void RecordingSink::add(const SinkCall& call) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_calls.push_back(call);
}

inline std::vector<SinkCall> RecordingSink::calls() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_calls;
}

inline std::vector<SinkCall> RecordingSink::take() {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<SinkCall> calls;
  calls.swap(m_calls);
  return calls;
}

inline std::vector<std::string> RecordingSink::takeDescribed() {
  std::vector<std::string> out;
  for (const SinkCall& call : take()) out.push_back(describe(call));
  return out;
}

inline std::string writeTempTextFile(const std::string& text) {
  static std::atomic<int> counter{0};
  const std::string path = testing::TempDir() + "camera_calibration_" + std::to_string(getpid()) +
                           "_" + std::to_string(++counter) + ".txt";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace orvexAR::test
