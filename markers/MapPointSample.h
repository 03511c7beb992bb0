#pragma once
// The gray value an image shows at a point of a map plane under a camera
// pose: the shared step of the mode checks that a followed map's pose
// still puts the target's fixed structure (a marker's border, a QR code's
// finder patterns) where the image shows it.
//
// Threading: a pure function of its arguments.

namespace orvexAR {

class Camera;
class GrayImage;

/// Bilinear gray value of `image` at the pixel of map point (x, y, 0)
/// under `camera`'s pose and intrinsics, the pixel scaled by `scale` (the
/// image's width over the camera image's). False behind the camera or
/// outside the image (a one-pixel margin on the right and lower sides).
bool sampleMapPoint(const Camera& camera, const GrayImage& image, float scale, float x, float y, float* value);

/// Whether map point (x, y, 0) lies in front of `camera`.
bool mapPointInFront(const Camera& camera, float x, float y);

}  // namespace orvexAR
