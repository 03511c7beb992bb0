#pragma once
// The finder check of a followed QR-code map: whether the code's three
// finder patterns show in a camera image where a pose puts them. The
// planar tracker follows a code's map by points among its modules, which
// are small black and white squares alike from place to place; a pose
// that slid by some modules (a fast re-entry verified from a stale
// detection pose, say) can keep enough inliers to be taken and then stays
// off. A finder's dark centre, light ring, dark ring and light separator
// are where the true pose puts them, and stronger there than a few modules
// beside, where the rings fall on each other.
//
// QR map units: origin at the code's centre, x right, y down, the code's
// outer corners at -0.5 and 0.5 (one unit is the code's side of W
// modules).
//
// Threading: a pure function of its arguments.

namespace orvexAR {

class Camera;
class GrayImage;

/// Fewest gray levels by which a finder's light rings must be brighter,
/// on average, than its dark centre and dark ring.
constexpr float QR_FINDER_MIN_CONTRAST = 20.0f;
/// The shift in whole modules (the ring of shifts this far in x or y) at
/// which the pattern is compared, and the share of the strongest of them
/// the pose's own contrast must reach.
constexpr int QR_FINDER_SHIFT_MODULES = 2;
constexpr float QR_FINDER_PEAK_SHARE = 0.5f;

/// Whether the finder patterns of a code `modules` wide show in `image`
/// (the camera's image scaled by `scale`: its width over the camera's)
/// under `camera`'s pose in QR map units: every finder wholly in the image
/// has the contrast above and at least QR_FINDER_PEAK_SHARE of its contrast
/// at each shift QR_FINDER_SHIFT_MODULES modules away, and at least two
/// finders are measured. False for fewer than 21 modules or a finder
/// behind the camera.
bool qrFindersShow(const Camera& camera, const GrayImage& image, float scale, int modules);

}  // namespace orvexAR
