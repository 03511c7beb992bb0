#pragma once
// What the overlay draws of the scanning modes' guide: the bounding box
// shell with its covered cells and the current cell, and the anchors, all in
// the scanned object's frame and drawn through the pose of the trackable
// that carries that frame.
//
// Threading: plain values and free functions.

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tools/replay/Overlay.h"

namespace orvexAR::replay {

struct ScanGuideOverlay {
  struct Anchor {
    std::string name;
    cv::Vec3f position;  ///< object frame
  };
  std::array<float, 16> objectPose{};  ///< object-to-camera, column-major
  cv::Vec3f boxCentre;                 ///< object frame
  cv::Vec3f boxSize;
  int currentCell = -1;  ///< -1: the camera looks at no cell
  std::vector<int> coveredCells;
  std::vector<Anchor> anchors;
};

/// The guide from the 27-float box array (centre, size, covered count + 1,
/// current cell, the covered cells; the object mode's ends after the size) and the anchor list text ({"Anchors":[
/// {"name", "positionX", ...}]}, `anchorsLength` bytes, may be null), placed
/// through the pose of the entry of `drawn` named `objectName` (empty: the
/// first entry). None without that entry; a box of size zero (not set yet) leaves the box out, an
/// unreadable anchor list the anchors.
std::optional<ScanGuideOverlay> scanGuideOverlay(const float* box, const char* anchors, int anchorsLength,
                                                 const std::vector<OverlayTrackable>& drawn,
                                                 const std::string& objectName);

/// Draws the guide on `canvas` with the column-major 4x4 `projection`
/// (camera frame, z ahead): every shell edge in front of the camera as a thin
/// line, the faces of covered cells that face the camera tinted green, those
/// of the current cell orange, each anchor as a dot with small axes and its
/// name.
void drawScanGuide(cv::Mat& canvas, const ScanGuideOverlay& guide, const float* projection);

}  // namespace orvexAR::replay
