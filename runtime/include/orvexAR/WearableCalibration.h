#pragma once
// Per-eye projections for optical see-through smart glasses: built-in
// profiles, 160-byte profile files and a per-eye calibration in which the
// user lines a printed target up with a virtual one at three positions.
//
// Threading: the instance is created thread-safely on first use; all other
// calls belong to the one application thread that drives the glasses.

#include <orvexAR/Export.h>

namespace orvexAR {

/// 0: left half of the surface, 1: right half.
using EyeType = int;

class ORVEX_API WearableCalibration {
 public:
  /// The process-wide instance (never destroyed).
  static WearableCalibration* getInstance();

  virtual bool isActivated() = 0;
  /// Activates for a supported model name; stores the name either way.
  virtual bool init(const char* modelName) = 0;
  virtual void deinit() = 0;
  virtual void setSurfaceSize(int width, int height) = 0;
  /// Stores the tracker's pose (16 column-major floats) of the real target at
  /// calibration step 0 to 2 of an eye; step 2 solves the eye. False for an
  /// eye, step or pointer out of range.
  virtual bool setCameraToEyePose(EyeType eye, int step, const float* pose) = 0;
  /// Extrinsics (16 column-major floats) of an eye; null for a bad eye.
  virtual float* getRt4x4(EyeType eye) = 0;
  /// Intrinsics (9 floats, row-major) of an eye; null for a bad eye.
  virtual float* getK3x3(EyeType eye) = 0;
  /// Viewport (x, y, width, height) of an eye; null for a bad eye.
  virtual float* getViewport(EyeType eye) = 0;
  /// GL projection (16 column-major floats) of an eye; null for a bad eye.
  virtual float* getProjectionMatrix(EyeType eye) = 0;
  /// Calibration target position 0 to 2; false (nothing written) otherwise.
  virtual bool getDistancePos(int index, float& x, float& y, float& z) = 0;
  /// Orthographic matrix from surface pixels (from the centre) to clip space.
  virtual float* getScreenCoordinate() = 0;
  /// On-screen size in pixels of the virtual target at position 0 to 2.
  virtual bool getTargetGLScale(int index, float* scale3) = 0;
  /// Virtual target centre in target units, y up, at position 0 to 2.
  virtual bool getTargetGLPosition(int index, float* position3) = 0;
  virtual void loadDefaultProfile(const char* modelName) = 0;
  /// Takes a 160-byte profile block (32-byte name, two 16-float matrices).
  virtual bool setProfile(const unsigned char* profile) = 0;
  virtual bool writeProfile(const char* path) = 0;
  virtual bool readProfile(const char* path) = 0;

 protected:
  ~WearableCalibration() = default;
};

}  // namespace orvexAR
