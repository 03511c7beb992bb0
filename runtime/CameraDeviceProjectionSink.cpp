/*
 * Passes each size, calibration and flip on unchanged to the process-wide ProjectionMatrix. The
 * adapter looks the matrix up on every call instead of storing it, so making the sink does not
 * touch the matrix.
 */
#include "runtime/CameraDeviceProjectionSink.h"

#include "runtime/ProjectionMatrix.h"

namespace orvexAR {
namespace {

class ProjectionMatrixSink final : public CameraProjectionSink {
 public:
  void setCameraSize(int width, int height) override {
    ProjectionMatrix::getInstance().setCameraSize(width, height);
  }
  void setCalibrationParameter(int width, int height, float fx, float fy, float px, float py,
                               const float* distortion) override {
    ProjectionMatrix::getInstance().setCalibrationParameter(width, height, fx, fy, px, py,
                                                            distortion);
  }
  void flipHorizontal(bool on) override { ProjectionMatrix::getInstance().flipHorizontal(on); }
  void flipVertical(bool on) override { ProjectionMatrix::getInstance().flipVertical(on); }
};

}  // namespace

// The local static is initialised once even when several threads make the first call together;
// later calls only read the pointer.
CameraProjectionSink& CameraProjectionSink::projectionMatrix() {
  // Never destroyed: the camera device outlives every static destructor.
  static ProjectionMatrixSink* const sink = new ProjectionMatrixSink();
  return *sink;
}

}  // namespace orvexAR
