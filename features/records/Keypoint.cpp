/*
 * Sets up keypoints from plain values or from a detector's corner record.
 */
#include "features/records/Keypoint.h"

namespace orvexAR {

Keypoint::Keypoint(int x_, int y_, int polarity_) : x(x_), y(y_), polarity(polarity_) {}

Keypoint::Keypoint(int x_, int y_, int polarity_, int score_)
    : x(x_), y(y_), polarity(polarity_), score(score_) {}

Keypoint& Keypoint::operator=(const xys& corner) {
  x = corner.x;
  y = corner.y;
  polarity = corner.polarity;
  score = corner.score;
  // Reset so that a reused keypoint does not keep an earlier level.
  level = 0;
  return *this;
}

}  // namespace orvexAR
