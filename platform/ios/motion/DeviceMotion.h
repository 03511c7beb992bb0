#pragma once
// One device-motion update as the motion service reports it.

namespace orvexAR {

/// The device attitude at one update, in double precision. An update may
/// carry no attitude (`hasAttitude` false); its matrix is then all zeros.
struct DeviceMotion {
  /// Whether the update carries an attitude.
  bool hasAttitude = false;
  /// The attitude rotation matrix, attitude[row][column] (m11 is [0][0]).
  double attitude[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
};

}  // namespace orvexAR
