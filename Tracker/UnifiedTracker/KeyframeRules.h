#pragma once
// The scanning tracker's keyframe decision on a tracked frame, against the
// newest keyframe of the map and the keyframes whose points the
// keyframe-to-frame matcher projected into the frame:
// - parallax: the mean pixel distance between the frame's measurements and
//   the newest keyframe's measurements of the same points; a frame sharing
//   no point with it passes every parallax test (decided before dividing);
// - emergency: a keyframe now, when the frame is at least
//   slam_min_keyframe_interval frames past the newest keyframe, has the
//   parallax, and has lost points (mode 1: fewer measurements than 0.9 x the
//   keyframe's, truncated; otherwise fewer than
//   slam_min_inlier_count_for_keyframe_addition matcher inliers);
// - need: the parallax, and no overlapping keyframe whose centre lies within
//   (0.12, 0.096, 0.156) x the frame's median depth of the frame's camera
//   along its x, y and z axes.
//
// Threading: the tracking thread; measurement lists are read under their
// frames' measurement locks and poses as the caller's locks allow.

#include <utility>
#include <vector>

namespace orvexAR {

class kvFrame;

/// Mean pixel distance over the frame's measurements whose point has a
/// measurement in keyframe; false (parallax untouched) when none has.
bool meanParallax(const kvFrame& frame, const kvFrame& keyframe, float& parallax);

/// Whether the parallax to keyframe reaches slam_min_keyframe_parallax; true
/// when the frame shares no point with it.
bool hasKeyframeParallax(const kvFrame& frame, const kvFrame& keyframe);

/// The emergency rule for the tracker's mode (1 or 2) and the matcher's
/// inlier count of the frame.
bool needsEmergencyKeyframe(const kvFrame& frame, const kvFrame& newest, int mode, int inlierCount);

/// The need rule; overlaps as the matcher lists them (keyframe, count). The
/// frame's median depth must be current (calcSceneDepth). False for a frame
/// with a broken pose.
bool needsNewKeyframe(const kvFrame& frame, const kvFrame& newest, const std::vector<std::pair<kvFrame*, int>>& overlaps);

}  // namespace orvexAR
