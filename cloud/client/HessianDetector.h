#pragma once
// Determinant-of-Hessian detector of the cloud client: pixels of one cell of
// a gray level whose response (HessianKernels.h) exceeds a threshold, at most
// a given number per cell (more on ties at the limit). No local-maximum test:
// neighbouring pixels of one blob are separate features. Stateless; any thread.

#include <cstdint>
#include <memory>

#include "cloud/client/Containers.h"
#include "cloud/client/Feature.h"
#include "cloud/client/Img.h"

namespace orvexAR::cloudclient {

/// Responses are computed this far from the level's borders...
constexpr int32_t HESSIAN_RESPONSE_MARGIN = 14;
/// ...and candidates taken this far (the descriptor reads 16 pixels around).
constexpr int32_t HESSIAN_CANDIDATE_MARGIN = 16;

/// Appends the features of `cell` on a gray `level` to `features`: candidates
/// are the pixels of the cell at least HESSIAN_CANDIDATE_MARGIN from the
/// borders whose response exceeds `threshold`, in row-major order; when there
/// are more than maxCount, those whose response reaches the maxCount-th
/// largest are kept, in the same order. Each feature has x, y, the sign flag
/// (1 where Sxx + Syy >= 0), `scale` and no descriptor. Nothing happens for a
/// level that is not gray, a null cell or list, or maxCount below 1.
void HessianDetector4_FindFeatures_neon(const std::shared_ptr<Img>& level, float scale,
                                        const std::shared_ptr<DoRect>& cell, int32_t threshold,
                                        int32_t maxCount,
                                        const std::shared_ptr<FeatureList>& features);

}  // namespace orvexAR::cloudclient
