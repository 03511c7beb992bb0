/*
 * Copies a feature's values into its file record, which keeps no link to the feature.
 */
#include "features/records/SavableFeature.h"

#include "features/records/Feature.h"

namespace orvexAR {

void SavableFeature::set(const Feature& feature) {
  x = feature.x;
  y = feature.y;
  polarity = feature.polarity;
  level = feature.level;
  orientation = feature.orientation;
  spare = feature.spare;
}

}  // namespace orvexAR
