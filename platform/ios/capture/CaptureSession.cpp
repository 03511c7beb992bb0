#include "platform/ios/capture/CaptureSession.h"

#include <utility>

namespace orvexAR::capture {

float activeMaxZoom(const CaptureDevice& device) {
  const std::vector<CaptureFormat> all = device.formats();
  const int index = device.activeFormatIndex();
  if (index < 0 || index >= static_cast<int>(all.size())) return 1.0f;
  return all[static_cast<size_t>(index)].videoMaxZoomFactor;
}

CaptureDeviceInput::CaptureDeviceInput(std::shared_ptr<CaptureDevice> device)
    : m_device(std::move(device)) {}

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::deviceInputWithDevice(
    std::shared_ptr<CaptureDevice> device, std::string* error) {
  if (!device || !device->hasVideo()) {
    if (error != nullptr) *error = "no video device";
    return nullptr;
  }
  return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(std::move(device)));
}

CaptureVideoDataOutput::CaptureVideoDataOutput() = default;
CaptureVideoDataOutput::~CaptureVideoDataOutput() = default;

bool CaptureVideoDataOutput::setVideoPixelFormat(uint32_t format) {
  if (format != PIXEL_FORMAT_420V) return false;
  m_pixelFormat = format;
  return true;
}

void CaptureVideoDataOutput::setSampleBufferDelegate(CaptureVideoDataOutputDelegate* delegate,
                                                     SerialQueue* queue) {
  m_delegate = delegate;
  m_queue = queue;
}

void CaptureVideoDataOutput::setOpen(bool open) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_open = open;
  }
  m_idle.notify_all();
}

bool CaptureVideoDataOutput::offerFrame(const SampleBuffer& sample) {
  if (m_delegate == nullptr || m_queue == nullptr || !sample.imageBuffer) return false;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_open || (m_busy && m_discardsLate)) return false;
    m_busy = true;
  }
  std::shared_ptr<CaptureVideoDataOutput> self = shared_from_this();
  m_queue->async([self, sample] {
    self->m_delegate->captureOutputDidOutputSampleBuffer(*self, sample);
    {
      std::lock_guard<std::mutex> hold(self->m_lock);
      self->m_busy = false;
    }
    self->m_idle.notify_all();
  });
  return true;
}

void CaptureVideoDataOutput::waitUntilReady() {
  std::unique_lock<std::mutex> hold(m_lock);
  m_idle.wait(hold, [this] { return !m_open || !m_busy; });
}

CaptureSession::CaptureSession() : m_preset(SESSION_PRESET_640x480) {}

CaptureSession::~CaptureSession() { stopRunning(); }

void CaptureSession::beginConfiguration() { m_configuring = true; }
void CaptureSession::commitConfiguration() { m_configuring = false; }

bool CaptureSession::canSetSessionPreset(SessionPreset preset) const {
  if (preset == nullptr) return false;
  return !m_input || m_input->device().supportsPreset(preset);
}

void CaptureSession::setSessionPreset(SessionPreset preset) {
  if (canSetSessionPreset(preset)) m_preset = preset;
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
  return input != nullptr && m_input == nullptr;
}
void CaptureSession::addInput(std::shared_ptr<CaptureDeviceInput> input) {
  if (canAddInput(input)) m_input = std::move(input);
}
bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) const {
  return output != nullptr && m_output == nullptr;
}
void CaptureSession::addOutput(std::shared_ptr<CaptureVideoDataOutput> output) {
  if (canAddOutput(output)) m_output = std::move(output);
}

bool CaptureSession::startRunning() {
  if (m_running.load()) return true;
  if (!m_input || !m_output) return false;
  m_output->setOpen(true);
  if (!m_input->device().startStreaming(m_preset, *m_output)) {
    m_output->setOpen(false);
    return false;
  }
  m_running.store(true);
  return true;
}

void CaptureSession::stopRunning() {
  if (!m_running.exchange(false)) return;
  // Closing first releases a device thread waiting for the output.
  m_output->setOpen(false);
  m_input->device().stopStreaming();
}

bool CaptureSession::isRunning() const {
  return m_running.load() && m_input && m_input->device().isStreaming();
}

}  // namespace orvexAR::capture
