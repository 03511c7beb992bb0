#pragma once
// The border check of a followed marker map: whether the black square's
// edge shows in a camera image where a pose puts it. The planar tracker
// follows a marker's map by the points of its inner pattern, whose discs
// and mouths repeat from cell to cell; a pose one cell off matches them
// nearly as well as the true one and keeps enough inliers to be taken. The
// square's border does not repeat: under a pose that is off by more than
// its band, some side's quiet zone and black band no longer fall where the
// pose puts them.
//
// Marker-map units (the map of a marker drawing): origin at the marker
// centre, x right, y down, the black square spanning -0.45 .. 0.45 and the
// canvas with its quiet zone -0.5 .. 0.5.
//
// Threading: a pure function of its arguments.

namespace orvexAR {

class Camera;
class GrayImage;

/// Fewest gray levels by which the quiet zone outside a side must be
/// brighter, on average, than the black band inside it.
constexpr float MARKER_BORDER_MIN_CONTRAST = 20.0f;

/// Whether the square's border shows in `image` (the camera's image, its
/// size and intrinsics) under `camera`'s pose in marker-map units: every
/// side with at least three of its samples in the image is brighter just
/// outside the square than just inside by MARKER_BORDER_MIN_CONTRAST, and
/// at least two sides are measured. False for a square behind the camera.
bool markerBorderShows(const Camera& camera, const GrayImage& image);

}  // namespace orvexAR
