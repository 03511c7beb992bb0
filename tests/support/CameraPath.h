#pragma once
// Ground-truth camera paths through the room of tests/support/RoomScene.h:
// smooth functions of time giving world-to-camera poses, sampled at 30
// frames a second (frame i at i / 30 s, its timestamp i x 10^6 / 30 us,
// truncated).
//
// The named paths:
//  - "orbit":   one 15 s lap around the table, 1.2 to 1.6 m from the table
//               top's centre, looking at it (450 frames);
//  - "top":     1 s looking down at the table top from 0.8 m, 2 s down to
//               the orbit's start, then "orbit";
//  - "walk":    along the room (x) beside the table and back, looking across;
//  - "pan":     rotation only, standing at the orbit's start;
//  - "shake":   a short sideways move, then hand shake turning the camera
//               by up to 0.07 rad per frame;
//  - "cover":   "orbit" with the lens covered after 2 s (see PathOptions);
//  - "away":    8 s with a fixed orientation: from 0.57 m in front of the
//               photo backs off along the line of sight to 1.02 m (past
//               three photo widths) in 2 s, then slides sideways (+x) by
//               1.4 m over 4 s, the photo leaving the view about 4 s in;
//  - "revisit": another route, from the table's far side round its +x side
//               back to the orbit's start, lower and farther out;
//  - "long":    10 minutes of orbit laps (lapFrames() = 450: one rendered
//               lap may be replayed).
//
// Threading: immutable after construction; any thread may read it.

#include "tests/support/ScenePose.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvexAR::test {

struct PathOptions {
  /// Covers the lens at this time (seconds; negative: never, except for
  /// "cover", which covers at 2 s): for `coverSeconds` the frames are black
  /// while the camera moves back to the path's first view, then the path runs
  /// again from its start.
  double coverAt = -1.0;
  double coverSeconds = 1.0;
};

struct PathFrame {
  int index = 0;
  uint64_t timestampUs = 0;
  ScenePose pose;        ///< world-to-camera
  bool covered = false;  ///< the lens is covered: the frame is black
};

class CameraPath {
 public:
  static constexpr int FPS = 30;

  /// The named path, nullopt for an unknown name.
  static std::optional<CameraPath> named(const std::string& name, const PathOptions& options = {});
  /// Names `named` accepts.
  static const std::vector<std::string>& pathNames();

  /// A path of `seconds` from a pose function of time (seconds); it repeats
  /// every `lapFrames` frames when that is positive.
  CameraPath(std::string name, double seconds, std::function<ScenePose(double)> pose,
             int lapFrames = 0);

  const std::string& name() const { return m_name; }
  double duration() const { return m_duration; }
  /// Frames from time 0 to the end: floor(duration x 30).
  int frameCount() const;
  /// Pose at `seconds` (clamped to the path).
  ScenePose pose(double seconds) const;
  bool covered(double seconds) const;
  /// Frames after which poses repeat exactly, 0 when they never do.
  int lapFrames() const { return m_lapFrames; }

  static double frameSeconds(int index) { return index / static_cast<double>(FPS); }
  static uint64_t timestampUs(int index) {
    return static_cast<uint64_t>(index) * 1000000u / static_cast<uint64_t>(FPS);
  }
  PathFrame frame(int index) const;

  /// This path with the lens covered from `at` for `seconds` (see PathOptions).
  CameraPath withCover(double at, double seconds) const;

 private:
  std::string m_name;
  double m_duration = 0;
  std::function<ScenePose(double)> m_pose;  ///< world-to-camera pose of time
  int m_lapFrames = 0;
  double m_coverStart = -1;  ///< covered on [m_coverStart, m_coverEnd)
  double m_coverEnd = -1;
};

/// Pose between two poses: rotations by spherical interpolation, camera
/// centres linearly, s in [0, 1].
ScenePose interpolatePose(const ScenePose& a, const ScenePose& b, double s);

/// 6 s^5 - 15 s^4 + 10 s^3 of s clamped to [0, 1]: an ease with zero first and
/// second derivatives at both ends.
double smootherstep(double s);

}  // namespace orvexAR::test
