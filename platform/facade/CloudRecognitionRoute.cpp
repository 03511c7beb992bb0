/*
 * Forwards each operation of the abstract route unchanged to the cloud recognition controller, so
 * that callers need not know the controller class. The adapter keeps no recognition state; status
 * is asked from the controller on each call.
 */
#include "platform/facade/CloudRecognitionRoute.h"

#include "cloud/OvxCloudRecognitionController.h"

namespace orvexAR {
namespace {

class ControllerRoute final : public CloudRecognitionRoute {
 public:
  explicit ControllerRoute(OvxCloudRecognitionController& controller) : m_controller(controller) {}
  void setCloudRecognitionSecretId(const std::string& secretId, const std::string& secretKey) override {
    m_controller.setCloudRecognitionSecretId(secretId, secretKey);
  }
  void startTracker() override { m_controller.startTracker(); }
  void stopTracker() override { m_controller.stopTracker(); }
  void findImageOfCloudRecognition() override { m_controller.findImageOfCloudRecognition(); }
  void setAutoEnable(bool automatic) override { m_controller.setAutoEnable(automatic); }
  int getCloudStatus() const override { return m_controller.getCloudStatus(); }

 private:
  // Borrowed, not owned: the controller has to outlive this route.
  OvxCloudRecognitionController& m_controller;
};

}  // namespace

CloudRecognitionRoute& defaultCloudRecognitionRoute() {
  // Initialised once even if several threads make the first call.
  static ControllerRoute* const route = new ControllerRoute(OvxCloudRecognitionController::getInstance());
  return *route;
}

}  // namespace orvexAR
