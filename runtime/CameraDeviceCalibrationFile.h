#pragma once
// The text camera-calibration file that an application hands to the camera
// device: white-space separated numbers, in this order: width and height
// (integers), fx, fy, px, py (pixels of that size) and the distortion
// coefficients k1 to k4. The fifth coefficient is always 0.

#include <string>

#include "runtime/DeviceCalibrationTable.h"

namespace orvexAR {

/// Reads the calibration file at `path` (opened as given, text mode).
/// Succeeds when width, height, fx and fy are positive numbers and px and py
/// are numbers; k1 to k4 may be left out (they read as 0) but must be numbers
/// when present. On failure returns false, leaves `out` untouched and puts a
/// one-line reason into `reason`. Thread-safe (no shared state).
bool readCalibrationFile(const char* path, OrvexCalibrationData& out, std::string& reason);

}  // namespace orvexAR
