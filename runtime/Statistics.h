#pragma once
// Process-wide timing statistics: named stopwatch timers whose samples are
// averaged in windows of 50, value accumulators that share the timers'
// table, one free-running stopwatch, and frame-rate counters over the 10
// newest ticks.
//
// Threading contract: every operation may be called from any thread. The
// timer table, the stopwatch and the frame-rate table are one table behind
// one lock, so what the tracking thread times is what `GetAveTime` on the
// application's thread reads. A timer is expected to be started and stopped
// by one thread; two threads timing the same id share its start tick.

#include <cstdint>
#include <string>

namespace orvexAR {

class Statistics {
 public:
  /// Timer ids; their names are `timerPeriodName(id)`.
  enum TIME_PERIOD : int {
    TOTAL = 0,
    PYRAMID,
    PROCESSING,
    FINALIZING,
    MAP_LOADING_TOTAL,
    INITIALIZING_TOTAL,
    INITIALIZING_KEYPOINT,
    INITIALIZING_OPTICAL_FLOW,
    INITIALIZING_5POINT,
    TRACKING_TOTAL,
    TRACKING_PREDICTION,
    TRACKING_PREPARING,
    TRACKING_COARSE_MATCHING,
    TRACKING_COARSE_POSING,
    TRACKING_AFTER,
    TRACKING_FINE_MATCHING,
    TRACKING_FINE_POSING,
    TRACKING_F2F,
    TRACKING_KEYFRAME_BASED,
    TRACKING_STRUCTING,
    TRACKING_BA,
    TRACKING_GATHER_INFO,
    TRACKING_EXTENDING,
    RECOGNITION_TOTAL,
    RECOGNITION_DETECTION,
    RECOGNITION_DESCRIPTION,
    RECOGNITION_DESCRIPTION_BLUR,
    RECOGNITION_DESCRIPTION_ORI,
    RECOGNITION_DESCRIPTION_DESC,
    RECOGNITION_MATCHING,
    RECOGNITION_MATCHING_SSD,
    RECOGNITION_VERIFYING,
    RECOGNITION_EXTRACT_SQUARE_FORM_BINARY,
    RECOGNITION_EXTRACT_RECOGNIZE_PARTTERN,
    RECOGNITION_EXTRACT_UPDATE_FOUND_MARKER_SET,
    RECOGNITION_ESTIMATE_POSE,
    FINDCONTOURS,
    APPROX_POLY,
    INITPOSE_TOTAL,
    INITPOSE_RANSAC,
    INITPOSE_CALCPOSE,
    RELOCALIZING_TOTAL,
    RENDERING_TOTAL,
    MAPPING_DETECTION,
    MAPPING_SECOND,
    MAPPING_SECOND_DECOMPOSITION,
    MAPPING_SECOND_MATCHING,
    MAPPING_SECOND_RECON,
    MAPPING_SECOND_JACOBIAN,
    MAPPING_SECOND_BA,
    MAPPING_SECOND_DESCRIPTION,
    INLIER,
    RANSAC_INTER,
    F2F_ITER,
    TIME_PERIOD_COUNT
  };
  /// Frame-rate counter id (the trackers read type 0).
  using FPS_TYPE = int;

  /// Samples per averaging window.
  static constexpr int WINDOW_SIZE = 50;
  /// Ticks kept per frame-rate counter.
  static constexpr int FPS_TICKS = 10;

  /// Name of a timer id ("TOTAL", ...); "" outside 0 to 53.
  static const char* timerPeriodName(int id);

  /// Creates the timer on first use and stores the current tick as its start.
  static void StartTimer(TIME_PERIOD id);
  /// Adds the milliseconds since the timer's start as one sample; nothing
  /// for a timer that does not exist.
  static void StopTimer(TIME_PERIOD id);
  /// Creates the element on first use and adds `value` as one sample.
  static void Add(TIME_PERIOD id, double value);
  /// Starts the free-running stopwatch.
  static void StartTimer();
  /// Milliseconds since the last `StartTimer()`.
  static double StopTimer();

  /// Mean of the current window's samples; -1 without element or samples.
  static double GetAveTime(TIME_PERIOD id);
  /// Newest completed window mean; 0 without element or completed window.
  static double GetCurTime(TIME_PERIOD id);
  /// Diagnostic hook of the timed stages; writes nothing.
  static void Print(TIME_PERIOD id, bool verbose = false);
  /// Removes every timer element; the frame-rate counters stay.
  static void Reset();

  /// Records the current tick for the counter, keeping the 10 newest.
  static void fps(FPS_TYPE type);
  /// Frames per second over the kept ticks: -1 for an unknown counter, 0
  /// while fewer than 10 ticks are held.
  static double getFps(FPS_TYPE type);

  /// Writes one line per existing timer, in id order: its name, " : ",
  /// then each completed window mean followed by ", ". Returns false (and
  /// writes nothing) when the file cannot be opened.
  static bool ExportToFile(const std::string& path);

  /// Replaces the tick source (ticks and ticks per second) for tests; a null
  /// source restores the monotonic clock.
  static void setTickSource(int64_t (*ticks)(), double ticksPerSecond);

  Statistics() = default;
  ~Statistics() = default;
};

}  // namespace orvexAR
