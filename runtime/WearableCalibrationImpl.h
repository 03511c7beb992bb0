#pragma once
// The smart-glasses calibration behind WearableCalibration.
//
// Threading: no lock; driven by one application thread (see the interface).

#include <orvexAR/WearableCalibration.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "foundation/geometry/SE3.h"

namespace orvexAR {

class WearableCalibrationImpl final : public WearableCalibration {
 public:
  /// Bytes of a profile: 32-byte name, then eye 0's and eye 1's matrices.
  static constexpr int PROFILE_BYTES = 160;
  static constexpr int NAME_BYTES = 32;
  static constexpr float TARGET_WIDTH = 0.25f;
  static constexpr float TARGET_HEIGHT = 0.175f;

  WearableCalibrationImpl();

  bool isActivated() override { return activated_; }
  bool init(const char* modelName) override;
  void deinit() override;
  void setSurfaceSize(int width, int height) override;
  bool setCameraToEyePose(EyeType eye, int step, const float* pose) override;
  float* getRt4x4(EyeType eye) override;
  float* getK3x3(EyeType eye) override;
  float* getViewport(EyeType eye) override;
  float* getProjectionMatrix(EyeType eye) override;
  bool getDistancePos(int index, float& x, float& y, float& z) override;
  float* getScreenCoordinate() override { return screen_.data(); }
  bool getTargetGLScale(int index, float* scale3) override;
  bool getTargetGLPosition(int index, float* position3) override;
  void loadDefaultProfile(const char* modelName) override;
  bool setProfile(const unsigned char* profile) override;
  bool writeProfile(const char* path) override;
  bool readProfile(const char* path) override;

  /// Solves one eye from its three stored tracked poses.
  void calibrate(EyeType eye);

  const std::string& getDeviceName() const { return deviceName_; }
  int getSurfaceWidth() const { return surfaceWidth_; }
  int getSurfaceHeight() const { return surfaceHeight_; }

 private:
  using Mat16 = std::array<float, 16>;
  static bool validEye(EyeType eye) { return eye == 0 || eye == 1; }
  void clearState();
  void copyProfileToProjection();
  void takeProfileBlock(const unsigned char* block);
  /// Gauss-Newton refinement of the eye pose over the weighted
  /// correspondences (intrinsics fixed).
  static void refinePose(SE3& eyeFromCamera, float fx, float fy, float cx, float cy,
                         const std::vector<Eigen::Vector3d>& X,
                         const std::vector<Eigen::Vector2d>& uv,
                         const std::vector<double>& weights);

  std::array<std::array<float, 4>, 2> viewports_{};
  std::array<Mat16, 2> profile_{};
  std::array<Mat16, 2> projection_{};
  Mat16 screen_{};
  std::array<std::array<float, 9>, 2> intrinsics_{};
  std::array<Mat16, 2> extrinsics_{};
  std::array<std::array<SE3, 3>, 2> trackedPoses_;  ///< Per eye, per step.
  int surfaceWidth_ = 0, surfaceHeight_ = 0;
  float targetWidth_ = 0, targetHeight_ = 0;
  std::string deviceName_;
  bool activated_ = false;
};

}  // namespace orvexAR
