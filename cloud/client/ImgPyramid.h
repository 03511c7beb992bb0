#pragma once
// Gray pyramid of the cloud feature client: octaves by 2 x 2 halving and,
// between them, reductions by 2^(-j / n) of each octave.

#include <cstdint>
#include <memory>

#include "cloud/client/Containers.h"
#include "cloud/client/Img.h"

namespace orvexAR::cloudclient {

struct ImgPyramid_Y8 {
  std::shared_ptr<JList<std::shared_ptr<Img>>> levels;  ///< gray levels, largest first
  int32_t width = 0;  ///< the width given at creation

  ImgPyramid_Y8(std::shared_ptr<JList<std::shared_ptr<Img>>> levels, int32_t width)
      : levels(std::move(levels)), width(width) {}
};

/// Octaves: the image, then halvings while the last octave's width / 2 >=
/// minWidth and height / 2 >= minHeight. Levels: each octave, followed by
/// its reductions by 1 / f, f = 2^(j / levelsPerOctave) for j = 1 ..
/// levelsPerOctave - 1, up to the first whose rounded size falls below the
/// minimum. Level 0 is the image itself, whatever its size; a minimum below 1
/// counts as 1. A null image gives no level; an image that is not gray gives
/// itself as the only level.
std::shared_ptr<ImgPyramid_Y8> ImgPyramid_Y8_Create(const std::shared_ptr<Img>& image, int32_t width,
                                                    int32_t levelsPerOctave, int32_t minWidth,
                                                    int32_t minHeight);

}  // namespace orvexAR::cloudclient
