/*
 * Finds where a patch seen in a reference frame appears in another frame, and how far away it
 * lies. Both routes first estimate an affine warp from the relative pose, choose a pyramid level
 * from it, and resample the reference patch as the current camera should see it. match then
 * refines a predicted position, while matchEpipolar first looks for the best score along the
 * epipolar segment and triangulates the refined result. The steps pass the warp, level and patches
 * on through members of PatchMatcher, so their order matters and one matcher cannot serve two
 * searches at once.
 */
#include "Tracker/UnifiedTracker/PatchMatcher.h"

#include "Tracker/UnifiedTracker/BilinearWeights.h"
#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/Configuration.h"
#include "foundation/image/GrayImage.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvexAR {
namespace {

constexpr int kPatchArea = PatchScore::PATCH_AREA;
constexpr int kBorderSize = PatchMatcher::BORDER_PATCH_SIZE;
/// Border (pixels) a search patch's centre keeps from the image edge.
constexpr float kAlignBorder = float(PatchMatcher::HALF_PATCH);
/// The reference patch must lie this far inside its level for match.
constexpr int kReferenceBorder = 6;
/// Epipolar samples must lie this far inside the search level.
constexpr int kWalkBorder = 8;
/// Mean intensity a first search patch must have.
constexpr float kDarkest = 10.0f;
// Upper counterpart of kDarkest. A mean equal to either limit still passes, because
// searchResiduals compares strictly.
constexpr float kBrightest = 245.0f;

// Level 0 pixels covered by one pixel of the level, so level 3 gives 8. Dividing a level 0
// position by it gives the position on that level, and multiplying leads back.
double levelScale(int level) { return std::ldexp(1.0, level); }

/// Truncates a finite value that the caller has range-tested (or clamps
/// one that is not) to int without undefined behaviour.
int toInt(double v) {
  // The negated comparison also catches NaN, which becomes -2000000000. Callers still test the
  // original value for being finite.
  if (!(v > -2.0e9)) return -2000000000;
  if (!(v < 2.0e9)) return 2000000000;
  return int(v);
}

/// The 64 bilinear samples of img around the whole pixel (ur, vr), the
/// patch's top-left sample at (ur - 4, vr - 4).
void sampleSearchPatch(const GrayImage& img, int ur, int vr, const BilinearWeights& w, float* out) {
  const int stride = img.getStride();
  // The patch is not centred exactly: it covers columns ur - 4 to ur + 3, and interpolation reads
  // one more column and row. The border test in searchCorner has to come first.
  const uint8_t* origin = img.getData() + (vr - PatchScore::HALF_PATCH) * stride + (ur - PatchScore::HALF_PATCH);
  for (int y = 0; y < PatchScore::PATCH_SIZE; ++y) {
    const uint8_t* row = origin + y * stride;
    float* o = out + y * PatchScore::PATCH_SIZE;
    for (int x = 0; x < PatchScore::PATCH_SIZE; ++x) o[x] = w.at(row + x, stride);
  }
}

/// Mean of the 64 samples.
float patchMean(const float* samples) {
  float sum = 0.0f;
  for (int k = 0; k < kPatchArea; ++k) sum += samples[k];
  return sum / float(kPatchArea);
}

/// Floors (u, v) and tests the patch border; false for NaN, infinite or
/// outside positions, which never become integers.
bool searchCorner(const GrayImage& img, double u, double v, int& ur, int& vr, BilinearWeights& w) {
  const double fu = std::floor(u);
  const double fv = std::floor(v);
  if (!std::isfinite(fu) || !std::isfinite(fv)) return false;
  if (!img.isPointInsideImage(float(fu), float(fv), kAlignBorder)) return false;
  ur = int(fu);
  vr = int(fv);
  // The fraction is the same for all 64 samples, so one set of weights serves the whole patch.
  w = BilinearWeights::of(float(u - fu), float(v - fv));
  return true;
}

/// One iteration's residuals search - reference + mean at (u, v): false
/// when the patch leaves img (or the position is not a number) and, in the
/// first iteration, when the search patch is too dark or too bright.
bool searchResiduals(const GrayImage& img, double u, double v, bool first, const float* reference, float mean,
                     float* res) {
  int ur = 0, vr = 0;
  BilinearWeights w;
  if (!searchCorner(img, u, v, ur, vr, w)) return false;
  float search[kPatchArea];
  sampleSearchPatch(img, ur, vr, w, search);
  if (first) {
    const float searchMean = patchMean(search);
    if (searchMean < kDarkest || searchMean > kBrightest) return false;
  }
  // mean is the running brightness correction added to the search patch. If that patch is 10
  // brighter than the reference everywhere, the residuals vanish once mean reaches -10.
  for (int k = 0; k < kPatchArea; ++k) res[k] = search[k] - reference[k] + mean;
  return true;
}

/// Horizontal and vertical central differences of the inner 8 x 8 of the
/// 10 x 10 patch with border.
void patchGradients(const uint8_t* patchWithBorder, float* gx, float* gy) {
  for (int y = 0; y < PatchScore::PATCH_SIZE; ++y) {
    for (int x = 0; x < PatchScore::PATCH_SIZE; ++x) {
      const uint8_t* p = patchWithBorder + (y + 1) * kBorderSize + (x + 1);
      // The one-pixel border exists for this: the outermost inner pixels also need a neighbour on
      // both sides.
      gx[y * PatchScore::PATCH_SIZE + x] = 0.5f * (float(p[1]) - float(p[-1]));
      gy[y * PatchScore::PATCH_SIZE + x] = 0.5f * (float(p[kBorderSize]) - float(p[-kBorderSize]));
    }
  }
}

}  // namespace

// Sums the reference patch once so that each candidate costs one pass. The pointer is kept and
// read again by computeScore, so the patch must outlive this object and stay unchanged.
PatchScore::PatchScore(const uint8_t* refPatch) : refPatch_(refPatch) {
  for (int i = 0; i < PATCH_AREA; ++i) {
    sumA_ += refPatch[i];
    sumA2_ += refPatch[i] * refPatch[i];
  }
}

// Sum of squared differences with the mean difference removed; lower is better. The reference is
// read as 64 contiguous bytes, the candidate with the stride of its image.
int PatchScore::computeScore(const uint8_t* curPatch, int stride) const {
  int sumB = 0, sumB2 = 0, sumAB = 0;
  for (int y = 0; y < PATCH_SIZE; ++y) {
    const uint8_t* b = curPatch + y * stride;
    const uint8_t* a = refPatch_ + y * PATCH_SIZE;
    for (int x = 0; x < PATCH_SIZE; ++x) {
      sumB += b[x];
      sumB2 += b[x] * b[x];
      sumAB += a[x] * b[x];
    }
  }
  // Subtracting the squared difference of the sums over 64 cancels a uniform brightness change.
  // With every b = a + 10, the squared differences give 6400 and the sums differ by 640, so 640 *
  // 640 / 64 = 6400 and the score is 0. A sum is at most 64 * 255 = 16320, whose square, even
  // doubled, fits a 32-bit int.
  return sumB2 + sumA2_ - 2 * sumAB - (sumB * sumB - 2 * sumA_ * sumB + sumA_ * sumA_) / PATCH_AREA;
}

// Projects the point and two neighbours, offset along the image axes, into the current camera and
// takes the differences as columns of A. depthRef is a distance along fRef, not a z coordinate.
void PatchMatcher::getWarpMatrixAffine(const DistortedCamera* camRef, const DistortedCamera* camCur,
                                       const Eigen::Vector2d& pxRef, const Eigen::Vector3d& fRef, double depthRef,
                                       const SE3d& T_cur_ref, int levelRef, Eigen::Matrix2d& A) {
  const double h = double(BORDER_HALF_PATCH);
  const double offset = h * levelScale(levelRef);
  const Eigen::Vector3d xyzRef = fRef * depthRef;
  Eigen::Vector3d xyzDu = camRef->cam2world(pxRef + Eigen::Vector2d(offset, 0.0));
  Eigen::Vector3d xyzDv = camRef->cam2world(pxRef + Eigen::Vector2d(0.0, offset));
  // Puts both neighbours at the z of the point, which treats the surface as a plane parallel to
  // the reference image.
  xyzDu *= xyzRef.z() / xyzDu.z();
  xyzDv *= xyzRef.z() / xyzDv.z();
  const Eigen::Vector2d pxCur = camCur->world2cam(Eigen::Vector3d(T_cur_ref * xyzRef));
  const Eigen::Vector2d pxDu = camCur->world2cam(Eigen::Vector3d(T_cur_ref * xyzDu));
  const Eigen::Vector2d pxDv = camCur->world2cam(Eigen::Vector3d(T_cur_ref * xyzDv));
  // Division is by h, not by offset, so A maps pixels of the reference level to level 0 pixels of
  // the current frame. At level 2 with h = 5 the offset is 20 pixels; an unchanged view moves the
  // projection by 20, giving 20 / 5 = 4 on the diagonal.
  A.col(0) = (pxDu - pxCur) / h;
  A.col(1) = (pxDv - pxCur) / h;
}

// The determinant is the area in level 0 pixels that one reference pixel covers, and each level up
// divides it by 4. For 16 the loop goes 16, 4, 1 and returns level 2, where the patch appears at
// about its own scale. A NaN determinant gives level 0.
int PatchMatcher::getBestSearchLevel(const Eigen::Matrix2d& A, int maxLevel) {
  int level = 0;
  double D = A.determinant();
  while (D > 3.0 && level < maxLevel) {
    ++level;
    D *= 0.25;
  }
  return level;
}

float PatchMatcher::interpolateMat_8u(const GrayImage* img, float u, float v) {
  if (img == nullptr || img->getData() == nullptr || img->getWidth() < 2 || img->getHeight() < 2) return 0.0f;
  // One bad coordinate resets both, so the sample then comes from the top-left corner.
  if (!std::isfinite(u) || !std::isfinite(v)) u = v = 0.0f;
  // The cell stops at width - 2 so that its right neighbour exists. In a 640 pixel wide image u =
  // 639 uses cell 638 with fraction 1, which yields the last column itself.
  const float fu = std::min(std::max(std::floor(u), 0.0f), float(img->getWidth() - 2));
  const float fv = std::min(std::max(std::floor(v), 0.0f), float(img->getHeight() - 2));
  const int x = int(fu);
  const int y = int(fv);
  const float su = std::min(std::max(u - fu, 0.0f), 1.0f);
  const float sv = std::min(std::max(v - fv, 0.0f), 1.0f);
  const int stride = img->getStride();
  return BilinearWeights::of(su, sv).at(img->getData() + y * stride + x, stride);
}

// Walks the output patch and looks up each pixel in the reference through the inverse warp, so no
// output pixel is left unset on success.
bool PatchMatcher::warpAffine(const Eigen::Matrix2d& A, const GrayImage* imgRef, const Eigen::Vector2d& pxRef,
                              int levelRef, int searchLevel, int halfPatch, uint8_t* patch) {
  // A singular warp has no finite inverse and is refused here, before any pixel is read.
  const Eigen::Matrix2f Ainv = A.inverse().cast<float>();
  if (!Ainv.allFinite()) {
    std::fputs("Affine warp is NaN, probably camera has no translation\n", stdout);
    std::fflush(stdout);
    return false;
  }
  if (imgRef == nullptr || patch == nullptr) return false;
  const Eigen::Vector2f centre = (pxRef / levelScale(levelRef)).cast<float>();
  // A neighbouring pixel on the search level is this many level 0 pixels away, the unit in which A
  // expresses the current frame.
  const float step = float(levelScale(searchLevel));
  const float maxX = float(imgRef->getWidth() - 1);
  const float maxY = float(imgRef->getHeight() - 1);
  const int size = 2 * halfPatch;
  const uint8_t* data = imgRef->getData();
  const int stride = imgRef->getStride();
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const Eigen::Vector2f offset(float(x - halfPatch) * step, float(y - halfPatch) * step);
      const Eigen::Vector2f q = Ainv * offset + centre;
      uint8_t& out = patch[y * size + x];
      // Written as a negation so that NaN also lands in the zero branch. The upper bounds are
      // strict because interpolation reads the next column and row.
      if (!(q.x() >= 0.0f && q.y() >= 0.0f && q.x() < maxX && q.y() < maxY)) {
        out = 0;
      } else {
        // Inside: the 2 x 2 neighbourhood of floor(q) is in the image.
        const int qx = int(q.x());
        const int qy = int(q.y());
        const BilinearWeights w = BilinearWeights::of(q.x() - float(qx), q.y() - float(qy));
        out = uint8_t(w.at(data + qy * stride + qx, stride));
      }
    }
  }
  return true;
}

// Cuts out the inner 8 x 8 as contiguous bytes, the layout PatchScore and the aligners read. It
// must follow each new warp, or patch and patchWithBorder disagree.
void PatchMatcher::createPatchFromPatchWithBorder() {
  for (int y = 0; y < PATCH_SIZE; ++y) {
    for (int x = 0; x < PATCH_SIZE; ++x) patch[y * PATCH_SIZE + x] = patchWithBorder[(y + 1) * kBorderSize + x + 1];
  }
}

// Gauss-Newton alignment with two unknowns, a shift along dir and a brightness offset. Gradients
// come from the reference patch, so H is built and inverted once. Apart from the null image exit,
// px is overwritten even when the result is false.
bool PatchMatcher::align1D(const GrayImage* img, const Eigen::Vector2f& dir, const uint8_t* patchWithBorder,
                           const uint8_t* patch, int maxIter, Eigen::Vector2d& px, double minUpdate) {
  if (img == nullptr || img->getData() == nullptr) return false;
  float gx[kPatchArea], gy[kPatchArea], J0[kPatchArea], reference[kPatchArea];
  patchGradients(patchWithBorder, gx, gy);
  for (int k = 0; k < kPatchArea; ++k) reference[k] = float(patch[k]);
  Eigen::Matrix2f H = Eigen::Matrix2f::Zero();
  for (int k = 0; k < kPatchArea; ++k) {
    J0[k] = dir.x() * gx[k] + dir.y() * gy[k];
    const Eigen::Vector2f J(J0[k], 1.0f);
    H += J * J.transpose();
  }
  // A flat patch makes H singular. The step then becomes NaN, cannot pass the convergence test,
  // and searchCorner rejects the next position, so the result is false.
  const Eigen::Matrix2f Hinv = H.inverse();
  double u = px.x(), v = px.y();
  float mean = 0.0f;
  float chi2Previous = 0.0f;
  float stepPrevious = 0.0f;
  bool converged = false;
  float res[kPatchArea];
  for (int iter = 0; iter < maxIter; ++iter) {
    if (!searchResiduals(*img, u, v, iter == 0, reference, mean, res)) break;
    float chi2 = 0.0f;
    Eigen::Vector2f Jres = Eigen::Vector2f::Zero();
    for (int k = 0; k < kPatchArea; ++k) {
      chi2 += res[k] * res[k];
      Jres.x() -= J0[k] * res[k];
      Jres.y() -= res[k];
    }
    // A growing error means the last step overshot. That step is taken back and the search ends as
    // not converged.
    if (iter > 0 && chi2 > chi2Previous) {
      u -= double(stepPrevious * dir.x());
      v -= double(stepPrevious * dir.y());
      break;
    }
    chi2Previous = chi2;
    const Eigen::Vector2f step = Hinv * Jres;
    u += double(step.x() * dir.x());
    v += double(step.x() * dir.y());
    stepPrevious = step.x();
    // The brightness step counts too, so a still position with a changing offset is not yet
    // convergence.
    if (double(step.x()) * step.x() + double(step.y()) * step.y() < minUpdate * minUpdate) {
      converged = true;
      break;
    }
    mean += step.y();
  }
  px = Eigen::Vector2d(u, v);
  return converged;
}

// Like align1D but with free movement in x and y, hence three unknowns. It has no test for growing
// error: it ends on a small step, a rejected patch or the iteration limit.
bool PatchMatcher::align2D(const GrayImage* img, const uint8_t* patchWithBorder, const uint8_t* patch, int maxIter,
                           Eigen::Vector2d& px, double minUpdate) {
  if (img == nullptr || img->getData() == nullptr) return false;
  float gx[kPatchArea], gy[kPatchArea], reference[kPatchArea];
  patchGradients(patchWithBorder, gx, gy);
  for (int k = 0; k < kPatchArea; ++k) reference[k] = float(patch[k]);
  Eigen::Matrix3f H = Eigen::Matrix3f::Zero();
  for (int k = 0; k < kPatchArea; ++k) {
    const Eigen::Vector3f J(gx[k], gy[k], 1.0f);
    H += J * J.transpose();
  }
  const Eigen::Matrix3f Hinv = H.inverse();
  double u = px.x(), v = px.y();
  float mean = 0.0f;
  bool converged = false;
  float res[kPatchArea];
  for (int iter = 0; iter < maxIter; ++iter) {
    if (!searchResiduals(*img, u, v, iter == 0, reference, mean, res)) break;
    Eigen::Vector3f Jres = Eigen::Vector3f::Zero();
    for (int k = 0; k < kPatchArea; ++k) {
      Jres.x() -= gx[k] * res[k];
      Jres.y() -= gy[k] * res[k];
      Jres.z() -= res[k];
    }
    const Eigen::Vector3f step = Hinv * Jres;
    u += double(step.x());
    v += double(step.y());
    mean += step.z();
    if (double(step.x()) * step.x() + double(step.y()) * step.y() < minUpdate * minUpdate) {
      converged = true;
      break;
    }
  }
  // Stored whether or not the loop converged; align1D leaves this member alone.
  meanOffset = mean;
  px = Eigen::Vector2d(u, v);
  return converged;
}

// Finds the distances along both rays that best satisfy d0 * R * fRef + d1 * fCur + t = 0 in the
// least-squares sense. With R = I, t = (-1, 0, 0), fRef = (0, 0, 1) and fCur along (-1, 0, 2), d0
// is 2. depth is left untouched on failure.
bool PatchMatcher::depthFromTriangulation(const SE3d& T_cur_ref, const Eigen::Vector3d& fRef,
                                          const Eigen::Vector3d& fCur, double& depth) {
  Eigen::Matrix<double, 3, 2> M;
  M.col(0) = T_cur_ref.rotationMatrix() * fRef;
  M.col(1) = fCur;
  const Eigen::Matrix2d N = M.transpose() * M;
  // For unit rays the determinant is the squared sine of the angle between them, so nearly
  // parallel rays, whose depth is poorly determined, are refused. NaN fails the test as well.
  if (!(N.determinant() >= MIN_TRIANGULATION_DETERMINANT)) return false;
  const Eigen::Vector2d d = -N.inverse() * (M.transpose() * T_cur_ref.translation());
  if (!std::isfinite(d.x())) return false;
  depth = std::fabs(d.x());
  return true;
}

// Reads affineWarp and searchLevel, which must be set beforehand, and fills both patch buffers.
bool PatchMatcher::warpReferencePatch(const kvFrame* ref, const Eigen::Vector2d& pxRef, int level) {
  const GrayImage* imgRef = ref->getLayer(level);
  if (imgRef == nullptr) return false;
  if (!warpAffine(affineWarp, imgRef, pxRef, level, searchLevel, BORDER_HALF_PATCH, patchWithBorder)) return false;
  createPatchFromPatchWithBorder();
  return true;
}

// Needs the buffers from warpReferencePatch. pxs is in pixels of the search level on entry and on
// return.
bool PatchMatcher::alignAtSearchLevel(const kvFrame* cur, bool edgelet, const Eigen::Vector2d& dir,
                                      Eigen::Vector2d& pxs) {
  const GrayImage* img = cur->getLayer(searchLevel);
  if (img == nullptr) return false;
  if (edgelet) return align1D(img, dir.cast<float>(), patchWithBorder, patch, ALIGN_ITERATIONS, pxs, ALIGN_MIN_UPDATE);
  return align2D(img, patchWithBorder, patch, ALIGN_ITERATIONS, pxs, ALIGN_MIN_UPDATE);
}

// px enters as the predicted level 0 position and is the starting point of the alignment. Once
// alignment is reached px is rewritten whatever the outcome, so its value counts as a match only
// on true.
bool PatchMatcher::match(kvPoint* point, kvFrame* cur, Eigen::Vector2d& px) {
  referenceMeasurement = nullptr;
  if (point == nullptr || cur == nullptr) return false;
  Eigen::Vector3d curCentre;
  if (!cur->pos(curCentre)) return false;
  if (!point->getCloseViewObs(curCentre, referenceMeasurement) || referenceMeasurement == nullptr) return false;
  const kvMea& m = *referenceMeasurement;
  const kvFrame* ref = m.frame;
  if (ref == nullptr || ref->getLayer(m.level) == nullptr) return false;
  const int level = m.level;
  // Measurements are stored in level 0 pixels, while the border test works on the measurement's
  // own level. toInt keeps the conversion defined even for NaN, which the next condition rejects.
  const Eigen::Vector2i pxLevel(toInt(m.u) / (1 << level), toInt(m.v) / (1 << level));
  if (!std::isfinite(m.u) || !std::isfinite(m.v) || !ref->camera.isInImage(pxLevel, kReferenceBorder, level)) {
    return false;
  }
  SE3d refFromWorld, curFromWorld;
  if (!ref->getPose(refFromWorld) || !cur->getPose(curFromWorld)) return false;
  const SE3d T_cur_ref = curFromWorld * refFromWorld.inverse();
  const Eigen::Vector2d pxRef(m.u, m.v);
  // Distance from the reference camera centre to the point, matching the distance along the ray
  // that getWarpMatrixAffine expects.
  const double depth = (refFromWorld.cameraCentre() - point->position).norm();
  getWarpMatrixAffine(&ref->camera, &cur->camera, pxRef, m.f(), depth, T_cur_ref, level, affineWarp);
  searchLevel = getBestSearchLevel(affineWarp, cur->getStandardLayerLevel() + SEARCH_LEVELS_ABOVE_STANDARD);
  if (!warpReferencePatch(ref, pxRef, level)) return false;

  const double scale = levelScale(searchLevel);
  Eigen::Vector2d pxs = px / scale;
  const bool edgelet = m.type == kvMea::EDGELET;
  Eigen::Vector2d dir = Eigen::Vector2d::Zero();
  if (edgelet) {
    // An edge fixes the position only across itself, so the search is limited to the gradient
    // direction, carried into the current image by the warp.
    dir = (affineWarp * m.grad()).normalized();
    edgeletDirection = dir;
  }
  const bool found = alignAtSearchLevel(cur, edgelet, dir, pxs);
  px = pxs * scale;
  return found;
}

// Derives the relative pose, reference to world to current, and hands over to the overload below.
bool PatchMatcher::matchEpipolar(kvFrame* ref, kvFrame* cur, kvMea* mea, double dEstimate, double dMin, double dMax,
                                 double& depth) {
  if (ref == nullptr || cur == nullptr || mea == nullptr) return false;
  SE3d refFromWorld, curFromWorld;
  if (!ref->getPose(refFromWorld) || !cur->getPose(curFromWorld)) return false;
  return matchEpipolar(ref, cur, curFromWorld * refFromWorld.inverse(), mea, dEstimate, dMin, dMax, depth);
}

// Searches the segment on which the point must appear if its distance along the ray lies between
// dMin and dMax. dEstimate serves the warp alone. depth is written only by the final
// triangulation.
bool PatchMatcher::matchEpipolar(kvFrame* ref, kvFrame* cur, const SE3d& T_cur_ref, kvMea* mea, double dEstimate,
                                 double dMin, double dMax, double& depth) {
  if (ref == nullptr || cur == nullptr || mea == nullptr) return false;
  const Eigen::Vector3d f = mea->f();
  const Eigen::Vector3d nearEnd = T_cur_ref * Eigen::Vector3d(f * dMin);
  const Eigen::Vector3d farEnd = T_cur_ref * Eigen::Vector3d(f * dMax);
  // An end behind the camera would project through the mirror.
  if (!(nearEnd.z() > MIN_SEGMENT_DEPTH) || !(farEnd.z() > MIN_SEGMENT_DEPTH)) return false;
  const Eigen::Vector2d a = DistortedCamera::project2d(nearEnd);
  const Eigen::Vector2d b = DistortedCamera::project2d(farEnd);
  // Points from the far end to the near end, on the plane z = 1 and not in pixels.
  const Eigen::Vector2d e = a - b;

  const Eigen::Vector2d pxRef(mea->u, mea->v);
  getWarpMatrixAffine(&ref->camera, &cur->camera, pxRef, f, dEstimate, T_cur_ref, mea->level, affineWarp);
  const bool edgelet = mea->type == kvMea::EDGELET;
  if (edgelet) {
    // If the gradient is nearly perpendicular to the segment, the edge runs along it and every
    // sample looks alike. The sign is irrelevant, hence fabs.
    const double agreement = (affineWarp * mea->grad()).normalized().dot(e.normalized());
    if (!(std::fabs(agreement) >= EDGELET_EPIPOLAR_AGREEMENT)) return false;
  }
  searchLevel = getBestSearchLevel(affineWarp, cur->getStandardLayerLevel() + SEARCH_LEVELS_ABOVE_STANDARD);
  const Eigen::Vector2d pxA = cur->camera.world2cam(a);
  const Eigen::Vector2d pxB = cur->camera.world2cam(b);
  if (!warpReferencePatch(ref, pxRef, mea->level)) return false;

  const double scale = levelScale(searchLevel);
  const double length = (pxA - pxB).norm() / scale;
  if (!std::isfinite(length)) return false;
  const Eigen::Vector2d dir = (pxA - pxB).normalized();
  Eigen::Vector2d pxs;
  // A segment this short needs no walk: its midpoint is close enough to start the alignment.
  if (length < SHORT_SEGMENT) {
    matchedPixel = 0.5 * (pxA + pxB);
    pxs = matchedPixel / scale;
  } else {
    const double steps = std::floor(length / EPIPOLAR_STEP);
    // Overlong segments are given up, not sampled more coarsely. The comparison is made in double,
    // before the conversion to int.
    if (steps > double(Configuration::Slam::global_max_epipolar_test)) return false;
    const GrayImage* img = cur->getLayer(searchLevel);
    if (img == nullptr) return false;
    const int n = int(steps);
    // Steps are equal on the undistorted plane and each sample is projected separately, so the
    // walk follows the curve that lens distortion makes of the line.
    const Eigen::Vector2d step = e / double(n);
    const PatchScore score(patch);
    int best = PatchScore::THRESHOLD;
    Eigen::Vector2d bestUv = b;
    bool found = false;
    Eigen::Vector2i last(0, 0);
    const int stride = img->getStride();
    Eigen::Vector2d uv = b - step;
    for (int i = 0; i <= n; ++i, uv += step) {
      const Eigen::Vector2d p = cur->camera.world2cam(uv) / scale;
      const Eigen::Vector2i pxi(toInt(p.x() + 0.5), toInt(p.y() + 0.5));
      // Consecutive samples often round to the same pixel, which need not be scored twice. The
      // initial (0, 0) hides no candidate, since that pixel lies inside the forbidden border.
      if (pxi == last) continue;
      last = pxi;
      if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !cur->camera.isInImage(pxi, kWalkBorder, searchLevel) ||
          !img->isPointInsideImage(float(pxi.x()), float(pxi.y()), float(kWalkBorder))) {
        continue;
      }
      const int s = score.computeScore(img->getData() + (pxi.y() - HALF_PATCH) * stride + (pxi.x() - HALF_PATCH),
                                       stride);
      // best starts at THRESHOLD, so a candidate must beat it to count at all. On equal scores the
      // sample nearer the far end stays.
      if (s < best) {
        best = s;
        bestUv = uv;
        found = true;
      }
    }
    if (!found) return false;
    // Projects the unrounded sample again, so alignment starts from the subpixel position and not
    // from the whole pixel that was scored.
    matchedPixel = cur->camera.world2cam(bestUv);
    pxs = matchedPixel / scale;
  }
  // Here an edgelet moves along the epipolar direction, unlike in match, where it moves along its
  // warped gradient.
  if (!alignAtSearchLevel(cur, edgelet, dir, pxs)) return false;
  matchedPixel = pxs * scale;
  return depthFromTriangulation(T_cur_ref, f, cur->camera.cam2world(matchedPixel), depth);
}

}  // namespace orvexAR
