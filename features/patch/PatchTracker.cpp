/*
 * Searches map points in a frame in three stages that pass their state through the Mappoint and
 * its Patch. A template is sampled from the source level together with its pixel sums, an integer
 * search scores windows along the spiral order and stores foundPosition, and an optional
 * refinement starts from there. The refinement set-up writes the gradients and the inverse matrix
 * that the update steps read, so it must run first and be of the same kind. A failed refinement
 * leaves the integer result standing.
 */
#include "features/patch/PatchTracker.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "features/patch/OrderGenerator.h"
#include "features/records/Patch.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "foundation/image/ImageKernels.h"

namespace orvexAR {

namespace {

constexpr int kWidth = Patch::width;
constexpr int kHalf = Patch::width / 2;
/// Pixels of the refinement: the inner 6 x 6 of the template.
constexpr int kInner = (kWidth - 2) * (kWidth - 2);

bool finite2(const Eigen::Vector2f& v) { return std::isfinite(v.x()) && std::isfinite(v.y()); }

/// Corner test of a template: truncated coordinates inside [1, W - 1) x
/// [1, H - 1). Written on the floats (v >= 1 and v < W - 1 hold exactly when
/// int(v) does), so that no out-of-range value is converted.
bool cornerInside(float x, float y, int w, int h) {
  return x >= 1.0f && x < float(w - 1) && y >= 1.0f && y < float(h - 1);
}

/// The largest |x| or |y| of an order: how far a search can reach.
int orderReach(const std::vector<xy>& order) {
  int reach = 0;
  for (const xy& o : order) reach = std::max(reach, std::max(std::abs(o.x), std::abs(o.y)));
  return reach;
}

/// Bilinear sample of the 36 inner pixels at the template position
/// (posX - 4, posY - 4), row stride = level width; false when the position
/// is not finite or too close to the border.
bool sampleInner(const GrayImage* level, const Patch* patch, float* values) {
  const float px = patch->posX, py = patch->posY;
  const int w = level->getWidth(), h = level->getHeight();
  if (!std::isfinite(px) || !std::isfinite(py)) return false;
  // A position of at least 5 puts the window start at 1 or more, and the upper bound leaves room
  // for the extra column and row that the interpolation reads.
  const float margin = float(kHalf + 1);
  if (px < margin || py < margin || px >= float(w) - margin || py >= float(h) - margin) return false;
  // Position 10.25 gives tx = 6.25, ix = 6 and fx = 0.25, so template column 4 blends pixels 10
  // and 11 with weights 0.75 and 0.25.
  const float tx = px - float(kHalf), ty = py - float(kHalf);
  const int ix = int(tx), iy = int(ty);
  const float fx = tx - float(ix), fy = ty - float(iy);
  const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
  const uint8_t* P = level->getData();
  int k = 0;
  for (int j = 1; j < kWidth - 1; ++j) {
    const uint8_t* row = P + size_t(iy + j) * size_t(w) + size_t(ix);
    const uint8_t* next = row + w;
    for (int i = 1; i < kWidth - 1; ++i)
      values[k++] = w00 * float(row[i]) + w10 * float(row[i + 1]) + w01 * float(next[i]) + w11 * float(next[i + 1]);
  }
  return true;
}

/// The refinement loop shared by points and edges: `step` runs one update.
template <class Step>
bool refineLoop(int iterations, Step&& update) {
  if (iterations <= 0) return true;
  float step = 0.0f;
  // The thresholds apply to the squared step: in the two-dimensional case 0.0025 is a move of 0.05
  // pixel. A NaN step passes neither comparison, so it ends in the next update, which refuses a
  // non-finite position, or in the false result of the last test.
  for (int k = 0; k < iterations; ++k) {
    if (!update(step)) return false;
    if (step > PatchTracker::DIVERGED_STEP) return false;
    if (step < PatchTracker::CONVERGED_STEP) return true;
  }
  return step < PatchTracker::FINAL_STEP;
}

/// Search level image of p in frame, or null when the level does not exist.
const GrayImage* searchImage(Frame* frame, const Mappoint* p) {
  if (p->searchLevel < 0 || p->searchLevel >= frame->getLayerCount()) return nullptr;
  return frame->getLayer(p->searchLevel);
}

/// Steps 3 to 5 of a search after the template was built: integer search on
/// the search level, the found flag and the weight. True when found.
bool searchBuilt(Frame* frame, Mappoint* p, int radius, int standardIndex) {
  const GrayImage* level = searchImage(frame, p);
  // The flag searched stays true here, since the template was built; only found reports the
  // failure.
  if (level == nullptr) {
    p->found = false;
    return false;
  }
  const std::vector<xy>& order =
      OrderGenerator::getOrder(PatchTracker::levelRadius(radius, p->searchLevel, standardIndex));
  if (!PatchTracker::findPatch(level, p, order)) {
    p->found = false;
    return false;
  }
  p->found = true;
  const float scale = frame->getScale(p->searchLevel);
  // Scale 0.5 gives weight 4, which a converged refinement later brings to 1.
  p->searchWeight = 1.0f / (scale * scale);
  return true;
}

/// Builds the template of p from its source keyframe's source level; false
/// (searched and found cleared) when there is none.
bool templateFromSource(Frame* source, Mappoint* p, const Eigen::Vector2f& centre) {
  if (source == nullptr || p->sourceLevel < 0 || p->sourceLevel >= source->getLayerCount() ||
      source->getLayer(p->sourceLevel) == nullptr ||
      !PatchTracker::makeTemplatePatch(source->getScale(p->sourceLevel), source->getLayer(p->sourceLevel), p,
                                       centre)) {
    p->searched = false;
    p->found = false;
    return false;
  }
  p->searched = true;
  return true;
}

/// Refines a found point from its template, starting at the found position:
/// along the edge normal for edge points when `edges`, else in two
/// dimensions. True on convergence (position stored, weight quartered,
/// refined set).
bool refineFound(const GrayImage* level, Mappoint* p, int iterations, bool edges) {
  Patch* patch = p->patch.get();
  if (patch == nullptr || level == nullptr) return false;
  bool converged;
  if (edges && p->isEdge) {
    const Eigen::Vector2f n = PatchTracker::edgeNormal(p);
    // An edge direction that the warp maps to zero length becomes NaN in edgeNormal's division,
    // and such points stop here.
    if (!finite2(n)) return false;
    PatchTracker::makeSubPixelEdgeTemplatePatch(patch, n);
    // The patch position is a working copy: p->foundPosition changes only after convergence, so a
    // failed run cannot spoil the integer result. The bias restarts at 0 so that nothing carries
    // over from an earlier refinement.
    patch->posX = p->foundPosition.x();
    patch->posY = p->foundPosition.y();
    patch->bias = 0.0f;
    converged = PatchTracker::findSubPixelEdgePatch(level, patch, iterations, n);
  } else {
    if (!PatchTracker::makeSubPixelTemplatePatch(patch)) return false;
    patch->posX = p->foundPosition.x();
    patch->posY = p->foundPosition.y();
    patch->bias = 0.0f;
    converged = PatchTracker::findSubPixelPatch(level, patch, iterations);
  }
  if (!converged) return false;
  // The weight is scaled in place, so each converged call quarters it again until the next
  // successful search sets it anew.
  p->searchWeight *= 0.25f;
  p->refined = true;
  p->foundPosition = Eigen::Vector2f(patch->posX, patch->posY);
  return true;
}

}  // namespace

int PatchTracker::levelRadius(int radius, int searchLevel, int standardIndex) {
  // With radius 10 and standard index 1, level 3 gives 10 >> 2 = 2, while level 0 keeps 10. The
  // early 0 below avoids shifting an int by its full width or more, which is undefined.
  const int shift = std::max(0, searchLevel - standardIndex);
  return shift >= 31 ? 0 : radius >> shift;
}

Eigen::Vector2f PatchTracker::edgeNormal(const Mappoint* p) {
  const Eigen::Vector2f n = p->warp.transpose() * p->edgeDirection;
  return n / n.norm();
}

bool PatchTracker::makeTemplatePatch(float scale, const GrayImage* source, Mappoint* p) {
  return makeTemplatePatch(scale, source, p, p->sourcePixel);
}

bool PatchTracker::makeTemplatePatch(float scale, const GrayImage* source, Mappoint* p,
                                     const Eigen::Vector2f& centre) {
  Patch* patch = p->ensurePatch();
  if (source == nullptr || source->getData() == nullptr) return false;
  const Eigen::Vector2f c = scale * centre;
  const Eigen::Matrix2f A = p->warp;
  // A non-finite or singular warp would sample the whole template from one
  // spot or from nowhere.
  if (!finite2(c) || !A.allFinite() || A.determinant() == 0.0f) return false;
  const int w = source->getWidth(), h = source->getHeight();
  static const float corners[4][2] = {{-4, 3}, {3, 3}, {3, -4}, {-4, -4}};
  // The warp is affine and the allowed region is a rectangle, so four corners inside prove all 64
  // samples inside, and the sampling loop needs no test of its own. These offsets must match the
  // -4 to 3 range sampled there.
  for (const auto& k : corners) {
    const Eigen::Vector2f q = c + A * Eigen::Vector2f(k[0], k[1]);
    if (!cornerInside(q.x(), q.y(), w, h)) return false;
  }
  int32_t sum = 0, sumSq = 0;
  for (int j = 0; j < kWidth; ++j) {
    for (int i = 0; i < kWidth; ++i) {
      const Eigen::Vector2f q = c + A * Eigen::Vector2f(float(i - kHalf), float(j - kHalf));
      const int32_t v = source->samplePixel(q.x(), q.y());
      patch->pixels[size_t(j * kWidth + i)] = uint8_t(v);
      sum += v;
      sumSq += v * v;
    }
  }
  patch->sum = sum;
  patch->sumSq = sumSq;
  return true;
}

bool PatchTracker::makeTemplatePatchWithoutWarping(float scale, const GrayImage* source, Mappoint* p) {
  Patch* patch = p->ensurePatch();
  if (source == nullptr || source->getData() == nullptr) return false;
  const Eigen::Vector2f c = scale * p->sourcePixel;
  if (!finite2(c)) return false;
  const int w = source->getWidth(), h = source->getHeight();
  static const float corners[4][2] = {{-4, 3}, {3, 3}, {3, -4}, {-4, -4}};
  for (const auto& k : corners) {
    // Nearest pixel, int(v + 0.5); the float test is the same for v >= 0.5.
    const float x = c.x() + k[0] + 0.5f, y = c.y() + k[1] + 0.5f;
    if (!cornerInside(x, y, w, h)) return false;
  }
  // The corner test has kept these values at 1 or more, so truncation after adding 0.5 rounds to
  // the nearest pixel. A centre of 20.6 gives int(17.1) = 17: columns 17 to 24 are copied and
  // template column 4 holds pixel 21.
  const int x0 = int(c.x() - float(kHalf) + 0.5f), y0 = int(c.y() - float(kHalf) + 0.5f);
  const uint8_t* P = source->getData();
  int32_t sum = 0, sumSq = 0;
  for (int j = 0; j < kWidth; ++j) {
    for (int i = 0; i < kWidth; ++i) {
      const int32_t v = P[size_t(y0 + j) * size_t(w) + size_t(x0 + i)];
      patch->pixels[size_t(j * kWidth + i)] = uint8_t(v);
      sum += v;
      sumSq += v * v;
    }
  }
  patch->sum = sum;
  patch->sumSq = sumSq;
  return true;
}

float PatchTracker::NCC(const uint8_t* templ, int sum, int sumSq, const uint8_t* image, int stride, int x,
                        int y) {
  return neon_NCC(templ, sum, sumSq, image, stride, x, y);
}

bool PatchTracker::findPatch(const GrayImage* level, Mappoint* p, const std::vector<xy>& order, float foundScore,
                             float startScore) {
  Patch* patch = p->ensurePatch();
  if (order.empty() || level == nullptr || level->getData() == nullptr) {
    patch->matchScore = 0.0f;
    return false;
  }
  const int w = level->getWidth(), h = level->getHeight();
  const float px = p->projection.x(), py = p->projection.y();
  // No window can lie inside the level when the prediction is farther than
  // the order reaches outside it; the rounding below needs a finite value
  // in range.
  const float reach = float(orderReach(order));
  // The negated form makes a NaN projection fail too. With width 640 and reach 5, px from -5 to
  // 644 passes.
  if (!(px >= -reach && px <= float(w - 1) + reach && py >= -reach && py <= float(h - 1) + reach)) {
    patch->matchScore = 0.0f;
    return false;
  }
  return findPatchAt(level, p, MathUtil::round(px), MathUtil::round(py), order, foundScore, startScore);
}

bool PatchTracker::findPatchAt(const GrayImage* level, Mappoint* p, int x0, int y0, const std::vector<xy>& offsets,
                               float foundScore, float startScore) {
  Patch* patch = p->ensurePatch();
  if (offsets.empty() || level == nullptr || level->getData() == nullptr) {
    patch->matchScore = 0.0f;
    return false;
  }
  const int w = level->getWidth(), h = level->getHeight();
  const uint8_t* pixels = level->getData();
  // startScore must stay below foundScore: were they equal, the final test would succeed without
  // any window having been accepted. The default gap also lets a window scoring exactly 0.55 pass
  // the strict comparison and take the position.
  float best = startScore;
  for (const xy& o : offsets) {
    // Offsets name the window's centre, but the score takes its top-left corner: centre 20 covers
    // columns 16 to 23.
    const int x = x0 + o.x - kHalf, y = y0 + o.y - kHalf;
    if (x < 0 || y < 0 || x + kWidth > w || y + kWidth > h) continue;
    const float score = neon_NCC(patch->pixels.data(), patch->sum, patch->sumSq, pixels, w, x, y);
    // Flat windows give NaN or an infinity: no evidence of a match.
    if (!std::isfinite(score) || !(score > best)) continue;
    // The position is stored as soon as a window improves on the best, so a search that returns
    // false may still have moved it; callers must go by the result. On equal scores the earlier
    // offset stays.
    p->foundPosition = Eigen::Vector2f(float(x0 + o.x), float(y0 + o.y));
    best = score;
    if (score > ACCEPT_SCORE) {
      patch->matchScore = score;
      return true;
    }
  }
  if (best >= foundScore) return true;
  patch->matchScore = 0.0f;
  return false;
}

bool PatchTracker::makeSubPixelTemplatePatch(Patch* patch) {
  const uint8_t* t = patch->pixels.data();
  float sxx = 0, sxy = 0, syy = 0, sx = 0, sy = 0;
  for (int j = 1; j < kWidth - 1; ++j) {
    for (int i = 1; i < kWidth - 1; ++i) {
      const int k = j * kWidth + i;
      const float gx = float(t[k + 1]) - float(t[k - 1]);
      const float gy = float(t[k + kWidth]) - float(t[k - kWidth]);
      patch->gradX[size_t(k)] = gx;
      patch->gradY[size_t(k)] = gy;
      sxx += gx * gx;
      sxy += gx * gy;
      syy += gy * gy;
      sx += gx;
      sy += gy;
    }
  }
  Eigen::Matrix3f H;
  // Normal matrix of the columns (gx, gy, 1), its last entry being the count of 36 pixels. A flat
  // template, or a straight vertical edge with gy = 0 throughout, leaves a zero row, so the
  // determinant is 0 and the set-up fails.
  H << sxx, sxy, sx, sxy, syy, sy, sx, sy, float(kInner);
  const float det = H.determinant();
  if (!(std::abs(det) > 1e-5f)) return false;
  patch->invHessian = H.inverse();
  return patch->invHessian.allFinite();
}

bool PatchTracker::updateSubPixel(float& step, const GrayImage* level, Patch* patch) {
  float values[kInner];
  if (!sampleInner(level, patch, values)) return false;
  Eigen::Vector3f b = Eigen::Vector3f::Zero();
  int k = 0;
  for (int j = 1; j < kWidth - 1; ++j) {
    for (int i = 1; i < kWidth - 1; ++i, ++k) {
      const size_t t = size_t(j * kWidth + i);
      // The bias absorbs an even brightness change: an image 10 brighter everywhere gives e = 10,
      // so b equals the normal matrix times (0, 0, 10). The solution then moves nothing and sets
      // the bias to -10, which brings the residuals to 0.
      const float e = values[k] - float(patch->pixels[t]) + patch->bias;
      b += Eigen::Vector3f(patch->gradX[t] * e, patch->gradY[t] * e, e);
    }
  }
  const Eigen::Vector3f d = patch->invHessian * b;
  patch->posX -= d(0);
  patch->posY -= d(1);
  patch->bias -= d(2);
  step = d(0) * d(0) + d(1) * d(1);
  return true;
}

bool PatchTracker::findSubPixelPatch(const GrayImage* level, Patch* patch, int iterations) {
  return refineLoop(iterations, [&](float& step) { return updateSubPixel(step, level, patch); });
}

bool PatchTracker::makeSubPixelEdgeTemplatePatch(Patch* patch, const Eigen::Vector2f& normal) {
  const uint8_t* t = patch->pixels.data();
  float sgg = 0, sg = 0;
  for (int j = 1; j < kWidth - 1; ++j) {
    for (int i = 1; i < kWidth - 1; ++i) {
      const int k = j * kWidth + i;
      const float gx = float(t[k + 1]) - float(t[k - 1]);
      const float gy = float(t[k + kWidth]) - float(t[k - kWidth]);
      const float g = 0.5f * (normal.x() * gx + normal.y() * gy);
      // gradX holds the gradient along the normal here and gradY is left as it was, so
      // updateSubPixel must not follow without makeSubPixelTemplatePatch in between.
      patch->gradX[size_t(k)] = g;
      sgg += g * g;
      sg += g;
    }
  }
  Eigen::Matrix2f H;
  H << sgg, sg, sg, float(kInner);
  // The two unknowns, shift along the normal and bias, use only the upper-left 2 x 2 block. A
  // template without any gradient along the normal makes H singular; the set-up still returns
  // true, and the non-finite step that follows makes the refinement fail.
  patch->invHessian.setZero();
  patch->invHessian.topLeftCorner<2, 2>() = H.inverse();
  return true;
}

bool PatchTracker::updateEdgeSubPixel(float& step, const GrayImage* level, Patch* patch,
                                      const Eigen::Vector2f& normal) {
  float values[kInner];
  if (!sampleInner(level, patch, values)) return false;
  Eigen::Vector2f b = Eigen::Vector2f::Zero();
  int k = 0;
  for (int j = 1; j < kWidth - 1; ++j) {
    for (int i = 1; i < kWidth - 1; ++i, ++k) {
      const size_t t = size_t(j * kWidth + i);
      const float e = values[k] - float(patch->pixels[t]) + patch->bias;
      b += Eigen::Vector2f(patch->gradX[t] * e, e);
    }
  }
  const Eigen::Vector2f d = patch->invHessian.topLeftCorner<2, 2>() * b;
  // The normal spreads the one-dimensional shift over x and y, so the point cannot slide along the
  // edge. A shift of 0.5 with normal (0.6, 0.8) subtracts 0.3 and 0.4.
  patch->posX -= d(0) * normal.x();
  patch->posY -= d(0) * normal.y();
  patch->bias -= d(1);
  step = d(0) * d(0) + d(1) * d(1);
  return true;
}

bool PatchTracker::findSubPixelEdgePatch(const GrayImage* level, Patch* patch, int iterations,
                                         const Eigen::Vector2f& normal) {
  return refineLoop(iterations, [&](float& step) { return updateEdgeSubPixel(step, level, patch, normal); });
}

int PatchTracker::searchMappoints(Frame* frame, std::vector<Mappoint*>& points, int radius, int iterations,
                                  bool flag) {
  (void)flag;
  if (frame == nullptr) return 0;
  const int standardIndex = frame->getStandardLayerCount();
  int count = 0;
  for (Mappoint* p : points) {
    // Points passed over here keep their flags from earlier calls and are not counted.
    if (!p->searchable) continue;
    if (!templateFromSource(p->sourceFrame, p, p->sourcePixel)) continue;
    if (!searchBuilt(frame, p, radius, standardIndex)) continue;
    ++count;
    // The point is already counted: a refinement that does not converge leaves it found at its
    // integer position.
    if (iterations != 0) refineFound(searchImage(frame, p), p, iterations, false);
  }
  return count;
}

bool PatchTracker::searchMappoint(Frame* frame, Frame* source, Mappoint* p, const Eigen::Vector2f& centre,
                                  int radius, int iterations) {
  if (frame == nullptr || !p->searchable) return false;
  if (!templateFromSource(source, p, centre)) return false;
  if (!searchBuilt(frame, p, radius, frame->getStandardLayerCount())) return false;
  if (iterations != 0) {
    // Reset first, so that a failed refinement records a shift of 0; with iterations 0 the field
    // keeps its earlier value. A move from (50, 40) to (50.3, 39.6) records 0.09 + 0.16 = 0.25.
    p->subpixelShift2 = 0.0f;
    const Eigen::Vector2f integer = p->foundPosition;
    if (refineFound(searchImage(frame, p), p, iterations, true))
      p->subpixelShift2 = (p->foundPosition - integer).squaredNorm();
  }
  return true;
}

bool PatchTracker::searchMappoint(Frame* frame, Mappoint* p, int radius, int iterations, bool flag) {
  std::vector<Mappoint*> one{p};
  // Through the list version the template comes from the point's own source keyframe, and edge
  // points too are refined in two dimensions, unlike in the overload above.
  return searchMappoints(frame, one, radius, iterations, flag) == 1;
}

bool PatchTracker::adjustMappoint(Frame* frame, Mappoint* p, int iterations) {
  if (frame == nullptr) return false;
  return adjustMappoint(searchImage(frame, p), p, iterations);
}

bool PatchTracker::adjustMappoint(const GrayImage* image, Mappoint* p, int iterations) {
  if (iterations == 0 || image == nullptr) return false;
  // The start is p->foundPosition, taken without a look at p->found, so the call needs an earlier
  // successful search whose position is in pixels of this image.
  return refineFound(image, p, iterations, true);
}

}  // namespace orvexAR
