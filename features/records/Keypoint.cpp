#include "features/records/Keypoint.h"

namespace orvexAR {

Keypoint::Keypoint(int x_, int y_, int polarity_) : x(x_), y(y_), polarity(polarity_) {}

Keypoint::Keypoint(int x_, int y_, int polarity_, int score_)
    : x(x_), y(y_), polarity(polarity_), score(score_) {}

}  // namespace orvexAR
