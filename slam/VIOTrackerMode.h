#pragma once
// VIOTrackerMode: the state of the visual-inertial map tracker, which its
// per-frame step answers. The modes read 2 and 3 as tracked and 5 as lost.

#include <cstdint>

namespace orvexAR {

enum VIOTrackerMode : int32_t {
  VIO_MODE_IDLE = 0,            ///< construction, clear, the mode's boot
  VIO_MODE_RECONSTRUCTING = 1,  ///< homography reconstruction; never entered
  VIO_MODE_TRACKING = 2,        ///< tracked against the map
  VIO_MODE_SENSOR = 3,          ///< tracked on the motion sensor or in an emergency
  VIO_MODE_RESERVED = 4,        ///< treated like 3; never entered
  VIO_MODE_LOST = 5,            ///< no camera, or both attempts of a frame failed
};

}  // namespace orvexAR
