#pragma once
// Per-device camera intrinsics: the calibration record and the built-in
// table of devices, a JSON text compiled into the library.
//
// Table format: an array of entries {"name": marketing name, "device": [...]};
// each device is {"model": text, "calibration_data": [...]}; each row is
// {"width", "height" (integers), "fx", "fy", "px", "py" (numbers, pixels of
// that size), optional "distortion" (up to five numbers)}.

#include <string>
#include <vector>

namespace orvexAR {

/// Camera intrinsics for one image size.
struct OrvexCalibrationData {
  int width = 0;               ///< image width in pixels
  int height = 0;              ///< image height in pixels
  double fx = 0.0;             ///< focal length along x, pixels
  double fy = 0.0;             ///< focal length along y, pixels
  double px = 0.0;             ///< principal point x, pixels
  double py = 0.0;             ///< principal point y, pixels
  float distortion[5] = {};    ///< distortion coefficients, 0 where unknown
};

/// The built-in device table (JSON text, NUL-terminated).
extern const char orvex_calibration_data[];

/// Parses a device table and returns the calibration rows of one device: the
/// first entry whose "name" equals `name`, within it the first device whose
/// "model" equals `name` or `model`, and all of that device's rows in table
/// order. Empty when the text does not parse, has no entries or knows no
/// such device. Thread-safe (no shared state).
std::vector<OrvexCalibrationData> findDeviceCalibrationRows(const char* tableJson,
                                                            const std::string& name,
                                                            const std::string& model);

}  // namespace orvexAR
