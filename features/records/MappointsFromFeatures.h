#pragma once
// Map points from features: turns the features of the current frame into
// temporary map points, one per feature, carrying the feature's position on
// the camera's unit plane, so that pose estimators can read every feature as
// a 2-D observation. Used by the bootstrapper, the localisers and every
// mapper's static generateMappointsFromFeatures.
//
// Ownership: the caller owns the new points (heap allocated) and deletes them
// when done; each feature keeps a non-owning reference in `mappoint`, whose
// previous value is overwritten without being freed.
// Threading: none of its own; the caller must own the frame, camera and
// features for the duration of the call.

#include <vector>

namespace orvexAR {

class Camera;
class Feature;
class Frame;
class Mappoint;

/// Appends one new point per feature to `points`, in feature order, and links
/// each feature to its point. The pixel is scaled from the feature's pyramid
/// level to the frame's standard layer, (x / W_level) * W_std, in single
/// precision, then unprojected with `camera`. An empty feature list, a null
/// camera or frame, or a frame without layers changes nothing. A feature
/// whose level has no layer in the frame gets no point and its `mappoint` is
/// set to null.
void generateMappointsFromFeatures(std::vector<Mappoint*>& points, Camera* camera, Frame* frame,
                                   std::vector<Feature*>& features);

}  // namespace orvexAR
