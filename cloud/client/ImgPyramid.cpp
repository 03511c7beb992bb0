/*
 * Builds the level list in two stages: first the chain of halved octaves, then each octave
 * followed by its fractional reductions. Each reduction is resampled from its octave, not from the
 * level before, so rounding does not build up. Level 0 shares the caller's image instead of
 * copying it.
 */
#include "cloud/client/ImgPyramid.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "cloud/client/ImgResizer.h"

namespace orvexAR::cloudclient {

std::shared_ptr<ImgPyramid_Y8> ImgPyramid_Y8_Create(const std::shared_ptr<Img>& image, int32_t width,
                                                    int32_t levelsPerOctave, int32_t minWidth,
                                                    int32_t minHeight) {
  auto levels = std::make_shared<JList<std::shared_ptr<Img>>>();
  auto pyramid = std::make_shared<ImgPyramid_Y8>(levels, width);
  if (!image) return pyramid;
  // A minimum of 0 would halve a 0 x 0 octave forever.
  const int32_t minW = std::max(minWidth, 1);
  const int32_t minH = std::max(minHeight, 1);

  std::vector<std::shared_ptr<Img>> octaves{image};
  while (octaves.back()->width / 2 >= minW && octaves.back()->height / 2 >= minH) {
    std::shared_ptr<Img> half = ImgResizer_HalfImgBy2x2Avg_Y8(octaves.back());
    if (!half) break;  // not a gray image
    octaves.push_back(std::move(half));
  }

  for (const auto& octave : octaves) {
    levels->Add(octave);
    for (int32_t j = 1; j < levelsPerOctave; ++j) {
      // With 2 levels per octave, a 640-wide octave gets f = 1.414 and a 453-wide level before the
      // 320-wide octave.
      const double f = std::pow(2.0, static_cast<double>(j) / levelsPerOctave);
      // f grows with j, so later reductions would be too small as well.
      if (std::round(octave->width / f) < minW || std::round(octave->height / f) < minH) break;
      std::shared_ptr<Img> level = ImgResizer_ResizeImg_Y8(octave, 1.0 / f);
      if (!level) break;
      levels->Add(std::move(level));
    }
  }
  return pyramid;
}

}  // namespace orvexAR::cloudclient
