#pragma once
// Keyframe: a Frame kept in a map, with an id, three flags and five corner
// points that summarise the area it covers. Plain record without locking:
// keyframes shared between threads are guarded by the locks of their map.
// Ids come from one process-wide counter that the map object pool advances
// under its lock (map readers set ids directly).

#include <Eigen/Core>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/frame/Frame.h"

namespace orvexAR {

class Keyframe : public Frame {
 public:
  /// One summary point: whether it was found, and its world position.
  using Corner = std::pair<bool, Eigen::Vector3f>;
  /// Corners per keyframe.
  static constexpr int CORNER_COUNT = 5;

  /// A Frame with the keyframe flag set, id 0, flags false, five corners not
  /// found.
  Keyframe();
  /// Clears the measurements and corners, then destroys the Frame part.
  ~Keyframe() override;

  void setFixed(bool fixed) { fixed_ = fixed; }
  bool isFixed() const { return fixed_; }
  void setEmergency(bool emergency) { emergency_ = emergency; }
  bool isEmergency() const { return emergency_; }
  void setForwardSearch(bool forward) { forwardSearch_ = forward; }
  bool useForwardSearch() const { return forwardSearch_; }

  /// Advances the process-wide counter and takes its new value as id (the
  /// first keyframe gets 1).
  void assignKeyframeId();
  int getKeyframeId() const { return keyframeId_; }
  /// Sets the id without touching the counter (map readers).
  void setKeyframeid(int id) { keyframeId_ = id; }
  /// The last id handed out.
  static int getGeneratedKeyframeCount();
  /// Sets the counter to 0.
  static void resetGeneratedKeyframeCount();

  /// Recomputes the five corners from the measurements on the standard
  /// layer: slot 0 the point nearest the centre (max-norm), slots 1 to 4 the
  /// points farthest into each quadrant (largest |dx| x |dy|).
  void setCorners();
  /// Replaces the corners with a copy (five entries expected).
  void setCorners(const std::vector<Corner>& corners);
  std::vector<Corner>& getCorners() { return corners_; }
  const std::vector<Corner>& getCorners() const { return corners_; }

  /// Marks every corner not found and clears the measurements.
  void clear();

  /// x = (u - width/2) / width; y = (v - height/2) / width, or
  /// (height/2 - v) / width with flipY.
  static void normalizePoint(float& x, float& y, float u, float v, float width, float height,
                             bool flipY);

 private:
  static int32_t generatedKeyframeCount;

  int32_t keyframeId_ = 0;
  bool fixed_ = false;
  bool emergency_ = false;
  bool forwardSearch_ = false;
  std::vector<Corner> corners_;
};

}  // namespace orvexAR
