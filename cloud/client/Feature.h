#pragma once
// The cloud feature client's feature record: a detected point of one pyramid
// level with its descriptor. Apart from the engine's orvexAR::Feature.

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/client/Containers.h"

namespace orvexAR::cloudclient {

struct Feature {
  int32_t x = 0;     ///< pixel column in the feature's pyramid level
  int32_t y = 0;     ///< pixel row in the feature's pyramid level
  uint8_t flag = 0;  ///< 1 when the Hessian trace is zero or positive, else 0
  float scale = 0;   ///< width of level 0 / width of the feature's level
  std::shared_ptr<Array<float>> descriptor;     ///< 64 float values; null until made
  std::shared_ptr<Array<unsigned char>> bytes;  ///< 64 normalised bytes; null until made
  /// Descriptor indexes of 3 bytes each; null in the query path.
  std::shared_ptr<JList<std::shared_ptr<Array<unsigned char>>>> indexes;
  std::string label;            ///< never set by the client; kept by Clone
  std::shared_ptr<void> extra;  ///< never set or read by the client; not cloned

  /// New feature with the same x, y, flag, scale and label and deep copies of
  /// descriptor, bytes and indexes. Every index is copied with the length of
  /// the first index (bytes a shorter index lacks are zero); extra stays empty.
  std::shared_ptr<Feature> Clone() const;
};

using FeatureList = JList<std::shared_ptr<Feature>>;

}  // namespace orvexAR::cloudclient
