/*
 * Drives a tracking mode: initialize builds the camera, the tracked object and the frame queue,
 * then trackFrame runs per image, filling a frame, recording it if asked, and handing it to
 * _process and _finalize. m_lock guards the queue and the recorder, so recording can be started
 * from another thread between two images. initialize has to come first, since trackFrame returns
 * an empty list for images that differ from the size and layout stored there.
 */
#include "runtime/IOLogic.h"

#include <algorithm>

#include "foundation/Configuration.h"
#include "foundation/image/GrayImage.h"
#include "foundation/util/Log.h"
#include "runtime/Statistics.h"
#include "runtime/TrackedInfo.h"

namespace orvexAR {

IOLogic::IOLogic() : m_random(Configuration::Global::RANDOM_SEED) {}

IOLogic::~IOLogic() {
  m_threadControl.reset();
  m_trackedObject.reset();
  m_camera.reset();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_frames.clear();
    m_recorder.stop();
  }
  m_jitterFilters.clear();
}

void IOLogic::setJitterFiltering(bool on) {
  // Switching off, or on from off, drops the filters so that no old pose history is carried on;
  // switching on twice keeps them. initialize turns filtering off, so call this after it.
  if (!m_jitterFiltering || !on) m_jitterFilters.clear();
  m_jitterFiltering = on;
}

bool IOLogic::initialize(int width, int height, ColorType type, unsigned char* data,
                         const char* path) {
  (void)path;
  if (width <= 0 || height <= 0 || colorTypeByteSize(type, width, height) == 0) {
    logLine("tracking mode refuses frames of %dx%d, layout %d", width, height, static_cast<int>(type));
    return false;
  }
  // While the tracked object reports itself empty, it is held to the size and layout of the last
  // initialisation; otherwise a new size is accepted and create runs again.
  if (m_trackedObject && m_trackedObject->isEmpty() &&
      (width != m_initWidth || height != m_initHeight || type != m_initType)) {
    logLine("tracking mode made for %dx%d cannot be initialised for %dx%d", m_initWidth,
            m_initHeight, width, height);
    return false;
  }
  // Reseeding with the fixed seed restarts the same random sequence at each initialisation.
  m_random.seed(Configuration::Global::RANDOM_SEED);
  if (!m_threadControl) m_threadControl = std::make_unique<ThreadControl>();
  if (!m_trackedObject) m_trackedObject = std::make_unique<TrackedObject>();
  if (!m_camera) m_camera = std::make_unique<Camera>();
  m_trackedObject->create(width, height, type, data, false);
  m_initWidth = width;
  m_initHeight = height;
  m_initType = type;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_frames.clear();
    for (int i = 0; i < Configuration::Slam::global_frame_queue_size; ++i) {
      auto frame = std::make_unique<Frame>();
      frame->allocate(width, height);
      m_frames.push_back(std::move(frame));
    }
    const GrayImage* base = m_frames.back()->getBaseLayer();
    // The camera takes the size of the base layer, not the arguments. back() needs an element, so
    // the configured queue size must be at least 1.
    if (base != nullptr) m_camera->setParameter(base->getWidth(), base->getHeight());
  }
  if (!_initialize()) return false;
  // Set after _initialize, so these values replace whatever it stored. When it fails they are not
  // reset, though the frames are already new.
  m_jitterFiltering = false;
  m_jitterFilters.clear();
  m_filterDimension = 3;
  m_state = 0;
  return true;
}

void IOLogic::addMap(const FileInfo& info) { m_maps.push_back(info); }

void IOLogic::filterJitter(const std::string& name, int successive, SE3& pose) {
  // 1 restarts the filter, 2 and up filter the pose, and 0 or less does neither: such a call just
  // seeds a filter that has no initial pose yet.
  filterJitter(name, successive == 1, successive > 1, pose);
}

void IOLogic::filterJitter(const std::string& name, bool restart, bool update, SE3& pose) {
  if (!m_jitterFiltering) return;
  std::unique_ptr<KalmanFilter>& filter = m_jitterFilters[name];
  if (!filter) {
    filter = std::make_unique<KalmanFilter>();
    filter->initialize(m_filterDimension, m_filterDimension);
  }
  if (!filter->isSetInitialPose() || restart) {
    filter->setInitialPose(pose);
  } else if (update) {
    filter->filterPose(pose);
  }
}

void IOLogic::publishFeatureGuide() {
  // A named matrix keeps data() valid during the call; Eigen stores it column by column by
  // default.
  const Eigen::Matrix4f pose = m_camera->getPose().getMatrix();
  TrackedInfo::getInstance().setFeatureInfo(pose.data(), &m_trackedObject->featurePoints[0][0],
                                            m_trackedObject->featureCount);
}

void IOLogic::publishGuide() {
  publishFeatureGuide();
  TrackedInfo::getInstance().setTrackingStatus(m_state);
}

bool IOLogic::matchesInitialisation(int width, int height, ColorFormat format) {
  if (m_trackedObject && m_trackedObject->getFrame() != nullptr && !m_frames.empty() &&
      width == m_initWidth && height == m_initHeight && colorTypeOf(format) == m_initType) {
    // A matching image re-arms the report: the next mismatch is new again.
    m_skippedWidth = -1;
    m_skippedHeight = -1;
    return true;
  }
  // Logged when it differs from the last mismatch reported, so a steady stream of wrong images
  // gives one line.
  if (width != m_skippedWidth || height != m_skippedHeight || format != m_skippedFormat) {
    logLine("frame of %dx%d, format %d skipped: the tracker expects %dx%d, layout %d", width,
            height, static_cast<int>(format), m_initWidth, m_initHeight,
            static_cast<int>(m_initType));
    m_skippedWidth = width;
    m_skippedHeight = height;
    m_skippedFormat = format;
  }
  return false;
}

std::vector<Trackable*> IOLogic::trackFrame(unsigned char* pixels, int width, int height,
                                            ColorFormat format, const float* sample) {
  if (pixels == nullptr || !matchesInitialisation(width, height, format)) return {};
  ColorImage* image = m_trackedObject->setFrame(pixels);
  Statistics::StartTimer(Statistics::TOTAL);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Brings the oldest frame to the front for reuse and puts the previous image's frame at the
    // back: with three frames, A B C becomes B C A and B is refilled.
    std::rotate(m_frames.begin(), m_frames.begin() + 1, m_frames.end());
    Frame* frame = m_frames.front().get();
    frame->reset();
    Statistics::StartTimer(Statistics::PYRAMID);
    frame->setPyramid(image);
    if (sample != nullptr) {
      frame->setSensorData(sample);
    } else {
      // The marker fills the first float; the other eight are 0.
      float none[RECORDED_FRAMES_SAMPLE_FLOATS] = {Frame::NO_SENSOR_DATA};
      frame->setSensorData(none);
    }
    frame->setFrameId(++m_frameCounter);
    Statistics::StopTimer(Statistics::PYRAMID);

    // Tested before _process, so the state is the one left by the previous image. In another state
    // the frame is not recorded, but recording itself stays on.
    if (m_state == 0 && m_recorder.isRecording()) {
      const GrayImage* base = frame->getBaseLayer();
      if (base != nullptr) {
        m_recorder.record(base->getData(), base->getWidth(), base->getHeight(), base->getStride(),
                          frame->getSensorData());
      }
    }

    Statistics::StartTimer(Statistics::PROCESSING);
    _process(frame);
    Statistics::StopTimer(Statistics::PROCESSING);
    Statistics::StartTimer(Statistics::FINALIZING);
    _finalize();
    Statistics::StopTimer(Statistics::FINALIZING);
  }
  Statistics::StopTimer(Statistics::TOTAL);
  Statistics::Print(Statistics::TOTAL);
  Statistics::Print(Statistics::PYRAMID);
  Statistics::Print(Statistics::PROCESSING);
  Statistics::Print(Statistics::FINALIZING);
  Statistics::Print(Statistics::TRACKING_TOTAL);
  return m_trackedObject->getTrackables();
}

void IOLogic::startRecording(const std::string& directory) {
  std::lock_guard<std::mutex> lock(m_lock);
  // A request outside state 0 or during a recording is ignored without a log line.
  if (m_state != 0 || m_recorder.isRecording()) return;
  m_recorder.start(directory, Configuration::Global::MAX_RECORDED_FRAMES);
}

bool IOLogic::isRecording() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_recorder.isRecording();
}

}  // namespace orvexAR
