#pragma once
// HomographyESMTracker: the ESM aligner with a HomographyModel. The result H
// maps a reference pixel p to the current pixel H p (dehomogenised).
//
// Threading: see ESMTracker.

#include "foundation/motion/ESMTracker.h"
#include "foundation/motion/HomographyModel.h"

namespace orvexAR {

class HomographyESMTracker : public ESMTracker {
 public:
  HomographyESMTracker();
  ~HomographyESMTracker() override = default;

  void setHomography(const Eigen::Matrix3f& H) { homography_.setHomography(H); }
  Eigen::Matrix3f& getHomography() { return homography_.getHomography(); }
  const Eigen::Matrix3f& getHomography() const { return homography_.getHomography(); }

 private:
  HomographyModel homography_;
};

}  // namespace orvexAR
