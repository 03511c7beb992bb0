#pragma once
// Frames of a room scene rendered on the fly along a camera path
// (--scene NAME:PATH), with the path's attitude samples and ground truth.

#include <memory>
#include <string>
#include <vector>

#include "foundation/Configuration.h"
#include "tests/support/SceneSequence.h"
#include "tools/replay/Sources.h"

namespace orvexAR::replay {

class SceneSource final : public FrameSource {
 public:
  /// Opens "NAME:PATH" (a scene of RoomScene, a path of CameraPath) at
  /// width x height with photos from `photoDir`; null with a message in
  /// `error` for a bad name or a missing photo. Frames are rendered with the
  /// focal length `focalFactor` x width and the principal point at the
  /// image centre (by default the camera device's default calibration for
  /// their size); `attitude` false leaves the samples out. A path of many
  /// laps ("long") renders its first lap and replays those images.
  static std::unique_ptr<SceneSource> open(const std::string& sceneAndPath, const std::string& photoDir,
                                           int width, int height, bool attitude, std::string* error,
                                           double focalFactor = Configuration::Global::DEFAULT_FOCAL_LENGTH_FACTOR);

  bool next(SourceFrame* frame) override;
  int count() const override { return m_sequence->frameCount(); }

  /// Ground truth of frame `index` (0 for the first).
  test::TruthRow truth(int index) const { return m_sequence->truth(index); }

 private:
  SceneSource() = default;
  test::RoomScene m_scene;
  std::unique_ptr<test::SceneSequence> m_sequence;  ///< renders from m_scene
  std::vector<cv::Mat> m_lap;  ///< a path of laps: the first lap's images, replayed after it
  int m_next = 0;
};

}  // namespace orvexAR::replay
