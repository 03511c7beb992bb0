#pragma once
// Process-wide guide data that the tracking modes publish once per frame
// from the tracking thread and the application reads through GuideInfo.
//
// Threading: every operation takes `lock_`, so a reader sees one frame's
// count, pose and vertices together. The writer fills the back buffers;
// getFeatureVertexCount moves them to the front buffers the readers use.

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/IOStatus.h"

namespace orvexAR {

class TrackedInfo {
 public:
  static constexpr int MAX_FEATURES = 1000;
  static constexpr int BOX_FLOATS = 27;

  /// The one instance, created on first use (thread-safe) and never
  /// destroyed, so it outlives every mode and wrapper at process exit.
  static TrackedInfo& getInstance();

  void setTrackingStatus(IOStatus status);
  IOStatus getTrackedStatus();
  void setFeatureType(FeatureType type);
  FeatureType getFeatureType();

  /// count <= 0 clears; otherwise stores min(count, 1000) points (3 floats
  /// each) and the 16-float column-major pose in the back buffers.
  void setFeatureInfo(const float* pose, const float* vertices, int count);
  /// Moves the back buffers to the front, consumes the update, returns the count.
  int getFeatureVertexCount();
  /// Copy of the front vertices (3 floats per point, as many as the front count).
  std::vector<float> getFeatureVertices();
  /// Copy of the front pose (16 floats, column-major, world-to-camera).
  std::array<float, 16> getTrackingPose();
  bool isFeatureUpdated();

  void setKeyframeCount(int count);
  int getKeyframeCount();
  void setInitializingProgress(float progress);
  /// -1 while the status is 0, else the stored progress.
  float getInitializingProgress();
  void setBoundingBox(const float* box);
  std::array<float, BOX_FLOATS> getBoundingBox();

  /// Stores a copy of the anchors text unless it equals the stored one.
  void setTagAnchors(const char* text, int length);
  /// Copy of the anchors text (empty when none).
  std::string getTagAnchors();

  /// One reader's consistent copy of a published frame.
  struct Snapshot {
    IOStatus status = 0;
    int keyframeCount = 0;
    std::array<float, 16> pose{};
    std::vector<float> vertices;  ///< 3 floats per point.
    std::array<float, BOX_FLOATS> box{};
    std::string anchors;
  };
  /// When an update is pending: does what getFeatureVertexCount does and
  /// copies everything a reader needs into `out` under one lock; returns
  /// false (and leaves `out` alone) when nothing new was published.
  bool takeUpdate(Snapshot& out);

  /// Empty state: counts 0 (keyframe count kept), identity poses, progress 0,
  /// status 0, zero box, no anchors; marked updated so readers take it.
  void clear();

 private:
  TrackedInfo();
  void clearLocked();

  std::mutex lock_;  ///< Guards every member below.
  std::vector<float> backVertices_;
  int backCount_ = 0;
  std::array<float, 16> backPose_;
  std::vector<float> frontVertices_;
  int frontCount_ = 0;
  std::array<float, 16> frontPose_;
  int keyframeCount_ = 0;
  float progress_ = 0;
  std::array<float, BOX_FLOATS> box_{};
  IOStatus status_ = 0;
  FeatureType featureType_ = 0;
  bool featureUpdated_ = false;
  std::string anchors_;
};

}  // namespace orvexAR
