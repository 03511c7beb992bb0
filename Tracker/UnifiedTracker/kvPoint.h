#pragma once
// Map point of the scanning family: a world position in double precision,
// the measurements (kvMea) that observe it, a state, the counters and frame
// stamps that the matchers, the tracker and the mapper keep on it, and the
// range of viewing distances within which it is projected into a frame.
// Points are made through the scene map (createMappoint) by the initialiser,
// the depth-filter mapper and the map reader; the map owns them.
//
// Viewing direction: for a camera centre c, (c - position) normalised; an
// observation's is that of its frame's centre (kvFrame::pos). The
// agreement of two directions is their dot product. Observations whose
// frame has a broken pose have no direction and are passed over by the
// view queries and the refinement.
//
// Threading: no lock. The point is read and changed by the tracking and
// mapper threads under the locks of its map; ids come from one atomic
// counter, so points may be made on several threads at once.

#include <Eigen/Core>

#include <atomic>
#include <cstdint>
#include <list>

namespace orvexAR {

class kvFrame;
struct kvMea;

class kvPoint {
 public:
  /// Values of `state`.
  static constexpr int32_t DELETED = 0;
  static constexpr int32_t CANDIDATE = 1;
  static constexpr int32_t NEW = 2;
  static constexpr int32_t GOOD = 3;
  /// Agreement at or above which a view counts as close (60 degrees).
  static constexpr double VIEW_AGREEMENT = 0.5;

  /// Ids handed out so far: the next point takes this value, so the first
  /// point of a process has id 0.
  static std::atomic<int32_t> point_counter_;

  /// A new point (next id, state NEW) at the origin, for the caller to place.
  kvPoint();
  /// A new point at a world position.
  explicit kvPoint(const Eigen::Vector3d& position);
  /// A new point at a world position with its first observation (count 1).
  kvPoint(const Eigen::Vector3d& position, kvMea* first);
  /// Releases the observation list; the measurements are not deleted.
  ~kvPoint() = default;
  kvPoint(const kvPoint&) = delete;
  kvPoint& operator=(const kvPoint&) = delete;

  /// Puts m at the front of the observations and raises the count; no check
  /// for duplicates.
  void addFrameRef(kvMea* m);
  /// The first observation, from the front, made in frame; null if none.
  kvMea* findFrameRef(const kvFrame* frame) const;
  /// Removes the first observation, from the front, made in frame; false if
  /// none. The count stays; the measurement is not deleted.
  bool deleteFrameRef(const kvFrame* frame);

  /// The observation seen from the direction closest to the one from the
  /// point to cameraCentre (largest agreement; the earlier one on ties).
  /// Sets obs to it (null without usable observations) and returns false
  /// when there is none or its agreement is below VIEW_AGREEMENT.
  bool getCloseViewObs(const Eigen::Vector3d& cameraCentre, kvMea*& obs) const;
  /// Among the observations whose agreement with cameraCentre's direction is
  /// strictly above VIEW_AGREEMENT, the one whose frame has the smallest
  /// frame id (the earlier one on ties). False, obs untouched, when none
  /// qualifies.
  bool getOldestViewObs(const Eigen::Vector3d& cameraCentre, kvMea*& obs) const;

  /// Refines the position by up to n Gauss-Newton iterations on the
  /// unit-plane errors project2d(bearing) - project2d(R position + t) of the
  /// observations (LDLT solve of the 3 x 3 normal equations). Stops, undoing
  /// the last applied step, when the error sum rises from one iteration to
  /// the next (not in the first) or the step is not a number; stops, keeping
  /// it, when its largest component is at most 1e-10. Changes nothing but
  /// the position; allocates nothing.
  void optimize(unsigned long n);

  /// Bootstrap display position: the unit-plane point (x / z, y / z, 1) of
  /// the corner the initialiser tracks for this entry while it bootstraps.
  float bootstrapPosition[3] = {0.0f, 0.0f, 0.0f};
  /// Bootstrap display pixel and pyramid level of that corner.
  float bootstrapPixel[2] = {0.0f, 0.0f};
  int32_t bootstrapLevel = 0;
  /// Unique per process.
  const int32_t id;
  /// World position.
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  /// Observing measurements, the most recently added first; not owned.
  std::list<kvMea*> observations;
  /// Observations ever added (deleteFrameRef does not lower it).
  int32_t observationCount = 0;
  /// Index of the point's vertex while a bundle adjustment holds it; -1
  /// otherwise.
  int32_t baVertex = -1;
  /// Frame id of the last frame the point was projected into.
  int32_t lastProjectedFrameId = -1;
  /// DELETED, CANDIDATE, NEW or GOOD; NEW and GOOD points are drawn, counted
  /// and saved.
  int32_t state = NEW;
  /// Failed and successful reprojections (keyframe-to-frame matcher).
  int32_t failedReprojectionCount = 0;
  int32_t successfulReprojectionCount = 0;
  /// Frame id at which the tracker last ran optimize on the point.
  int32_t lastOptimizedFrameId = 0;
  /// Frame id at which the keyframe-to-frame matcher last gathered the point.
  int32_t lastCollectedFrameId = 0;
  /// Viewing distance range, set by the creator of the point.
  double minDistance = 0.0;
  double maxDistance = 0.0;
  /// Number of the last map save that listed the point.
  int32_t saveMark = 0;
};

}  // namespace orvexAR
