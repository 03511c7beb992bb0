#pragma once
// Anchor: one named anchor of the anchor mode, placed in its working map by
// the application's JSON commands. A value record: the mode copies it into
// and out of its two anchor lists.

#include <string>

#include <Eigen/Core>

#include "foundation/geometry/SE3.h"

namespace orvexAR {

/// The command that made an anchor.
enum AddType : int {
  AddAnchor = 0,
  SetAnchor = 1,
  SetNormalizedAnchor = 2,
  AddLiveAnchor = 3,
  AddLiveNormalizedAnchor = 4,
  AddPrevNormalizedAnchor = 5,
};

struct Anchor {
  /// The anchor has a position and is published.
  bool positioned = false;
  /// The command that made it (an AddType).
  int addType = AddAnchor;
  /// The command's "name".
  std::string name;
  /// World-to-camera pose of the reference view of xPos, yPos.
  SE3 searchPose;
  /// The anchor in the reference camera's frame: identity rotation,
  /// translation (-xPos d, -yPos d, -d); (0, 0, -1) before placement.
  SE3 localPose;
  /// Image position in the reference view, from the image centre, divided
  /// by the image width (the long side).
  float xPos = 0.0f;
  float yPos = 0.0f;
  /// |local z| whenever the local translation is set; 1 while fresh.
  float depth = 1.0f;
  /// inverse(localPose x searchPose), renewed by every publication.
  SE3 worldPose;

  Anchor() { localPose.setTranslation(Eigen::Vector3f(0.0f, 0.0f, -1.0f)); }
  Anchor(std::string anchorName, const SE3& search, const SE3& local)
      : name(std::move(anchorName)), searchPose(search), localPose(local) {}
};

}  // namespace orvexAR
