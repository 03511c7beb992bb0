#pragma once
// PatchTracker: finds known map points in a new frame by template search.
// The template is the point's 8 x 8 neighbourhood in its source keyframe,
// warped into the current view by the point's 2 x 2 warp; the search scores
// the windows around the predicted pixel by normalised cross-correlation
// (NCC) in spiral order (OrderGenerator) and refines the best integer
// position to sub-pixel accuracy: corner points in two dimensions, edge
// points along the edge normal.
//
// Map-point fields: `searchable` is read (a point that cannot be seen is not
// searched), `searched` is set when a template could be built and cleared
// when not, `found` follows the search, `refined` is set by a converged
// refinement (never cleared here). `projection` is the predicted pixel and
// `foundPosition` the result, both in pixels of the search level;
// `searchWeight` is (1 / scale of the search level)^2, quartered after a
// converged refinement. A point whose prediction or warp is not finite, whose
// warp is singular, or whose prediction lies farther than the search radius
// outside the level is not searched.
//
// Radii are given in pixels of the standard level: a search on a coarser
// level uses radius >> (search level - standard index), finer levels the
// radius unchanged.
//
// Threading: no state; every operation touches only the point (and patch)
// it is given. The tracking thread and the mapping threads search different
// points at the same time; one point must not be searched from two threads
// at once.

#include <Eigen/Core>
#include <vector>

#include "features/detect/CornerRecords.h"

namespace orvexAR {

class Frame;
class GrayImage;
class Mappoint;
class Patch;

class PatchTracker {
 public:
  /// Immediate acceptance: a window scoring above this ends the search.
  static constexpr float ACCEPT_SCORE = 0.95f;
  /// A search succeeds when its best score is at least this.
  static constexpr float FOUND_SCORE = 0.55f;
  /// Start of the best score; a window must beat it to move the position.
  static constexpr float START_SCORE = 0.54999f;
  /// Refinement: a squared step above this fails, below CONVERGED_STEP
  /// succeeds, and the last step must be below FINAL_STEP when the
  /// iterations run out.
  static constexpr float DIVERGED_STEP = 1.0f;
  static constexpr float CONVERGED_STEP = 0.0025f;
  static constexpr float FINAL_STEP = 0.01f;

  virtual ~PatchTracker() = default;

  /// Template of p from `source` (its source level, whose scale is `scale`),
  /// centred at scale * p->sourcePixel and warped by p->warp. Creates the
  /// point's patch when it has none. False when a warped corner falls outside
  /// [1, W - 1) x [1, H - 1) or the centre or warp is not finite or singular.
  static bool makeTemplatePatch(float scale, const GrayImage* source, Mappoint* p);
  /// The same, centred at scale * centre.
  static bool makeTemplatePatch(float scale, const GrayImage* source, Mappoint* p,
                                const Eigen::Vector2f& centre);
  /// Unwarped copy centred at scale * p->sourcePixel (nearest pixel).
  static bool makeTemplatePatchWithoutWarping(float scale, const GrayImage* source, Mappoint* p);

  /// NCC of the template (sum, sumSq) with the 8 x 8 window at top-left
  /// (x, y); the value of neon_NCC.
  static float NCC(const uint8_t* templ, int sum, int sumSq, const uint8_t* image, int stride,
                   int x, int y);

  /// Integer search of p's template on `level` around p->projection, over the
  /// offsets of `order`. True when a window scored above ACCEPT_SCORE (the
  /// first in order; matchScore = its score) or the best reached FOUND_SCORE
  /// (matchScore unchanged); false with matchScore 0 otherwise. Windows not
  /// wholly inside the level and windows without a finite score are skipped.
  /// Searches with other thresholds pass their own found and start scores.
  static bool findPatch(const GrayImage* level, Mappoint* p, const std::vector<xy>& order,
                        float foundScore = FOUND_SCORE, float startScore = START_SCORE);
  /// The same scoring over the windows centred on (x0 + o.x, y0 + o.y) for
  /// the offsets o of `offsets`, with its own thresholds: a window must beat
  /// `startScore` to move the found position, and the search succeeds when
  /// the best reached `foundScore` (above ACCEPT_SCORE it stops at once).
  static bool findPatchAt(const GrayImage* level, Mappoint* p, int x0, int y0, const std::vector<xy>& offsets,
                          float foundScore, float startScore);

  /// Point refinement set-up: gradients of the 36 inner template pixels and
  /// the inverse 3 x 3 normal matrix of (dx, dy, bias). False when singular.
  static bool makeSubPixelTemplatePatch(Patch* patch);
  /// One Gauss-Newton step of (posX, posY, bias); step = squared move. False
  /// when the position is not finite or within 5 pixels of the border.
  static bool updateSubPixel(float& step, const GrayImage* level, Patch* patch);
  /// Up to `iterations` steps; true on convergence (none asked: true).
  static bool findSubPixelPatch(const GrayImage* level, Patch* patch, int iterations);

  /// Edge refinement set-up along the unit normal: always true.
  static bool makeSubPixelEdgeTemplatePatch(Patch* patch, const Eigen::Vector2f& normal);
  static bool updateEdgeSubPixel(float& step, const GrayImage* level, Patch* patch,
                                 const Eigen::Vector2f& normal);
  static bool findSubPixelEdgePatch(const GrayImage* level, Patch* patch, int iterations,
                                    const Eigen::Vector2f& normal);

  /// Searches every searchable point of the list in `frame` (templates from
  /// the source keyframes); with iterations != 0 refines each found point in
  /// two dimensions. Returns the number of points found. `flag` has no effect.
  static int searchMappoints(Frame* frame, std::vector<Mappoint*>& points, int radius,
                             int iterations, bool flag);
  /// One point with its template from `source` at the point's source level,
  /// centred on scale * centre; refines an edge point along its normal,
  /// others in two dimensions, and records the sub-pixel shift. True once
  /// found.
  static bool searchMappoint(Frame* frame, Frame* source, Mappoint* p,
                             const Eigen::Vector2f& centre, int radius, int iterations);
  /// One point as searchMappoints does it; true when found.
  static bool searchMappoint(Frame* frame, Mappoint* p, int radius, int iterations, bool flag);
  /// Refines an already found point from its existing template on the
  /// frame's search level (or on `image`); true on convergence, the found
  /// position unchanged otherwise. False for iterations 0 or no template.
  static bool adjustMappoint(Frame* frame, Mappoint* p, int iterations);
  static bool adjustMappoint(const GrayImage* image, Mappoint* p, int iterations);

  /// Edge normal of p in template coordinates: its edge direction taken
  /// through the warp's transpose (a gradient direction of the source level
  /// seen in the search level), unit length.
  static Eigen::Vector2f edgeNormal(const Mappoint* p);
  /// Search radius on `searchLevel` for a radius in standard-level pixels.
  static int levelRadius(int radius, int searchLevel, int standardIndex);
};

}  // namespace orvexAR
