#pragma once
// Tuning constants of the engine, one table in named groups. Code reads them
// by name, never as bare literals. Each group is a struct of constexpr
// members; add a constant to the group whose code reads it.

#include <cstdint>

namespace orvexAR {

struct Configuration {
  /// Planar image targets.
  struct Image {};
  /// SLAM mapping and tracking.
  struct Slam {
    /// Frame pyramids each tracking mode preallocates and reuses in turn.
    static constexpr int global_frame_queue_size = 10;
  };
  /// Object and scene scanning.
  struct Object {};
  /// Visual odometry.
  struct VisualOdometry {};
  /// The anchor mode.
  struct AnchorMode {};
  /// Process-wide settings.
  struct Global {
    /// Default seed of every random engine a component owns.
    static constexpr uint32_t RANDOM_SEED = 20170101u;
    /// Most frames one recorded-frames file holds.
    static constexpr int MAX_RECORDED_FRAMES = 2000;
    /// Folder below the system's temporary directory that receives the
    /// recorded-frames files when the caller names no directory.
    static constexpr const char* RECORDED_FRAMES_DIRECTORY = "OrvexRecordedFrames";
    /// Pose jitter filter: process noise of its random walk (times I).
    static constexpr double KALMAN_PROCESS_NOISE = 1e-4;
    /// Pose jitter filter: measurement noise (times I).
    static constexpr double KALMAN_MEASUREMENT_NOISE = 0.002;
    /// Pose jitter filter: covariance when (re)started at a pose (times I).
    static constexpr double KALMAN_INITIAL_COVARIANCE = 0.001;
    /// Focal length, as a fraction of the image width, of a camera that has
    /// no calibration row for its frame size.
    static constexpr double DEFAULT_FOCAL_LENGTH_FACTOR = 0.8125;
    /// Longest wait, in milliseconds, for the user's answer to the
    /// camera-access request when the camera starts.
    static constexpr int CAMERA_ACCESS_WAIT_MS = 30000;
  };
};

}  // namespace orvexAR
