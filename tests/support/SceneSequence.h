#pragma once
// A rendered camera sequence: a room scene along a camera path, each frame
// with its motion sample and its ground truth; and the files it is written
// to: a recorded-frames file (runtime/FrameRecorder.h) with the gray frames
// and samples, and a ground-truth CSV.
//
// Ground-truth CSV: a header line, then one line per frame:
//   frame,timestamp_us,r00,r01,r02,r10,r11,r12,r20,r21,r22,t0,t1,t2
// the world-to-camera pose (X_cam = R X_world + t, R row by row, metres) of
// the frame at its timestamp (microseconds).
//
// Threading: a sequence is immutable; frame() may run on several threads.

#include "tests/support/AttitudeStream.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace orvexAR::test {

struct SequenceOptions {
  /// How frames are rendered; frame i's noise seed is render.seed + i.
  RoomRenderOptions render;
  /// Per-frame exposure: gain 1 + gainJitter x N(0, 1) and offset
  /// offsetJitter x N(0, 1) (gray levels) on top of render.gain and offset.
  double gainJitter = 0.0;
  double offsetJitter = 0.0;
  /// Frames carry attitude samples; without, every frame carries "no sample".
  bool attitude = true;
  AttitudeOptions attitudeOptions;
  /// Frames of the sequence at most (0: the whole path).
  int maxFrames = 0;
};

struct SequenceFrame {
  int index = 0;
  uint64_t timestampUs = 0;
  ScenePose pose;          ///< world-to-camera
  bool covered = false;    ///< black frame
  cv::Mat gray;            ///< CV_8UC1
  MotionSample sample{};   ///< what the frame carries
};

struct TruthRow {
  int frame = 0;
  uint64_t timestampUs = 0;
  ScenePose pose;
};

class SceneSequence {
 public:
  /// `scene` must outlive the sequence.
  SceneSequence(const RoomScene& scene, CameraPath path, const SequenceOptions& options = {});

  int frameCount() const { return m_frames; }
  const CameraPath& path() const { return m_path; }
  const AttitudeStream& attitude() const { return m_attitude; }
  const SequenceOptions& options() const { return m_options; }
  /// Renders frame `index` (0 <= index < frameCount()).
  SequenceFrame frame(int index) const;
  /// Ground truth of frame `index`, without rendering.
  TruthRow truth(int index) const;

 private:
  const RoomScene* m_scene;
  CameraPath m_path;
  SequenceOptions m_options;
  AttitudeStream m_attitude;
  int m_frames = 0;
};

/// Writes every frame of `sequence` to a recorded-frames file at
/// `framesPath` and, unless `truthPath` is empty, its ground truth; false
/// with a message in `error` when a file cannot be written (no partial
/// recorded-frames file is left).
bool writeSequence(const SceneSequence& sequence, const std::string& framesPath,
                   const std::string& truthPath, std::string* error);

/// Writes ground-truth rows as CSV; false when the file cannot be written.
bool writeTruthCsv(const std::vector<TruthRow>& rows, const std::string& path);

/// Reads a ground-truth CSV; false with a message for a missing file or a
/// malformed line.
bool readTruthCsv(const std::string& path, std::vector<TruthRow>* rows, std::string* error);

}  // namespace orvexAR::test
