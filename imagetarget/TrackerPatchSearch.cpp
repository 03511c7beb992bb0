// The planar tracker's own patch search, used by its reconstruction path and
// by the keyframe mapper: PatchTracker's warped 8 x 8 template search with a
// lower found score and a sub-pixel loop without a divergence test.

#include <cmath>

#include "features/patch/OrderGenerator.h"
#include "features/patch/PatchTracker.h"
#include "features/records/Patch.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "imagetarget/Tracker.h"

namespace orvexAR {

// The template is warped by the shared PatchTracker code, so a change there also changes the
// search below.
bool Tracker::makeTemplatePatch(float scale, const GrayImage* source, Mappoint* p) {
  return PatchTracker::makeTemplatePatch(scale, source, p);
}

bool Tracker::makeTemplatePatchWithoutWarping(float scale, const GrayImage* source, Mappoint* p) {
  return PatchTracker::makeTemplatePatchWithoutWarping(scale, source, p);
}

float Tracker::NCC(const uint8_t* templ, int sum, int sumSq, const uint8_t* image, int stride, int x, int y) {
  return PatchTracker::NCC(templ, sum, sumSq, image, stride, x, y);
}

bool Tracker::makeSubPixelTemplatePatch(Patch* patch) { return PatchTracker::makeSubPixelTemplatePatch(patch); }

bool Tracker::updateSubPixel(float& step, const GrayImage* level, Patch* patch) {
  return PatchTracker::updateSubPixel(step, level, patch);
}

bool Tracker::findSubPixelPatch(const GrayImage* level, Patch* patch, int iterations) {
  // Zero or fewer iterations count as success and leave the patch where the caller put it.
  if (iterations <= 0) return true;
  float step = 0.0f;
  for (int k = 0; k < iterations; ++k) {
    if (!updateSubPixel(step, level, patch)) return false;
    // updateSubPixel writes step on each pass, and the loop ends early once it falls below
    // CONVERGED_STEP.
    if (step < PatchTracker::CONVERGED_STEP) return true;
  }
  // Reached only when no pass got below CONVERGED_STEP: the last step is then judged by
  // FINAL_STEP.
  return step < PatchTracker::FINAL_STEP;
}

bool Tracker::findPatch(const GrayImage* level, Mappoint* p, const std::vector<xy>& order) {
  return PatchTracker::findPatch(level, p, order, OWN_FOUND_SCORE, OWN_START_SCORE);
}

bool Tracker::findPatchAt(const GrayImage* level, Mappoint* p, const std::vector<xy>& positions) {
  return PatchTracker::findPatchAt(level, p, 0, 0, positions, OWN_FOUND_SCORE, OWN_START_SCORE);
}

// For each point the template is built from its source frame, searched for in whole pixels and, if
// iterations is not zero, refined. The result is then the number of refined points, otherwise the
// number found.
int Tracker::searchMappoints(Frame* frame, std::vector<Mappoint*>& points, int radius, int iterations, bool flag) {
  (void)flag;
  if (frame == nullptr) return 0;
  const int standard = frame->getStandardLayerCount();
  int found = 0, refined = 0;
  for (Mappoint* p : points) {
    // Points skipped here keep the searched and found values they had.
    if (p == nullptr || !p->searchable) continue;
    Frame* source = p->sourceFrame;
    // The level is checked before getScale and getLayer use it as an index, so the order of these
    // conditions matters.
    if (source == nullptr || p->sourceLevel < 0 || p->sourceLevel >= source->getLayerCount() ||
        !makeTemplatePatch(source->getScale(p->sourceLevel), source->getLayer(p->sourceLevel), p)) {
      p->searched = false;
      p->found = false;
      continue;
    }
    // Set before the search, so a point that is then missed reads as searched but not found.
    p->searched = true;
    const GrayImage* level =
        p->searchLevel >= 0 && p->searchLevel < frame->getLayerCount() ? frame->getLayer(p->searchLevel) : nullptr;
    const std::vector<xy>& order = OrderGenerator::getOrder(PatchTracker::levelRadius(radius, p->searchLevel, standard));
    if (level == nullptr || !findPatch(level, p, order)) {
      p->found = false;
      continue;
    }
    p->found = true;
    const float scale = frame->getScale(p->searchLevel);
    // With scale 2 the weight is 1 / 4, and a successful refinement below cuts it to 1 / 16.
    p->searchWeight = 1.0f / (scale * scale);
    ++found;
    if (iterations == 0) continue;
    Patch* patch = p->patch.get();
    // From here on a failure only skips the refinement: the point stays found and counted, with
    // its whole-pixel position and weight.
    if (!makeSubPixelTemplatePatch(patch)) continue;
    patch->posX = p->foundPosition.x();
    patch->posY = p->foundPosition.y();
    patch->bias = 0.0f;
    if (!findSubPixelPatch(level, patch, iterations)) continue;
    p->searchWeight *= 0.25f;
    p->refined = true;
    p->foundPosition = Eigen::Vector2f(patch->posX, patch->posY);
    ++refined;
  }
  return iterations != 0 ? refined : found;
}

}  // namespace orvexAR
