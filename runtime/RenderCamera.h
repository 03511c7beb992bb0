#pragma once
// RenderCamera: one keyframe camera as a mode publishes it for display: the
// aspect (0.5 x height / width of the keyframe's base layer) and the
// keyframe's camera-to-world matrix (16 floats, column-major). 68 bytes.

namespace orvexAR {

struct RenderCamera {
  float aspect = 0.0f;
  float cameraToWorld[16] = {};
};

static_assert(sizeof(RenderCamera) == 68, "RenderCamera is 68 bytes");

}  // namespace orvexAR
