// CoreMapTracker: the members the visual-odometry and object map trackers
// share, most of them the core's.

#include "slam/CoreMapTracker.h"

#include "foundation/Configuration.h"
#include "foundation/frame/Frame.h"
#include "runtime/Statistics.h"
#include "slam/VIOTracker.h"
#include "slam/VSTracker.h"

namespace orvexAR {

CoreMapTracker::CoreMapTracker() : m_core(std::make_unique<VIOTracker>()) {
  m_core->setMinFrameToFramePoints(Configuration::Global::global_min_f2f_track_point_count);
}

// Defined here because the header only declares VIOTracker, and unique_ptr needs the complete type
// to delete it.
CoreMapTracker::~CoreMapTracker() = default;

// m_map, m_camera and m_prevFrame stay set, so dropping the previous frame is left to the derived
// tracker.
void CoreMapTracker::clearShared() {
  m_successiveCount = 0;
  m_failureCount = 0;
  m_inlierCount = 0;
  m_overlappedKeyframes.clear();
  m_cells.clear();
  m_core->clear();
}

// Tracker and core each hold the pointer; assigning m_map alone would leave the core on the
// earlier map. The same goes for setCamera.
void CoreMapTracker::setMap(vxMap* map) {
  m_map = map;
  m_core->setMap(map);
}

void CoreMapTracker::setCamera(Camera* camera) {
  m_camera = camera;
  m_core->setCamera(camera);
}

// The core's alignment leaves a step with a non-finite element unapplied.
bool CoreMapTracker::trackF2F(Frame* previous, Frame* frame) { return m_core->trackFrameToFrame(previous, frame); }

// The order matters: the alignment moves the camera close to the new view, and the map step
// projects from that pose. The counters are not touched here.
bool CoreMapTracker::trackFrameThenMap(Frame* frame) {
  if (m_prevFrame == nullptr) return false;
  Statistics::StartTimer(Statistics::TRACKING_F2F);
  bool tracked = trackF2F(m_prevFrame, frame);
  // Stopped before the result is tested, so a failed alignment does not leave the timer running.
  Statistics::StopTimer(Statistics::TRACKING_F2F);
  if (!tracked) return false;
  Statistics::StartTimer(Statistics::TRACKING_KEYFRAME_BASED);
  tracked = trackMap(frame);
  Statistics::StopTimer(Statistics::TRACKING_KEYFRAME_BASED);
  return tracked;
}

void CoreMapTracker::collectOverlappedKeyframes(Frame* frame, std::vector<Keyframe*>& out) {
  // Emptied before the checks, so keyframes of an earlier frame do not remain when the layer, map
  // or camera is missing.
  out.clear();
  const GrayImage* standard = frame->getStandardLayer();
  if (standard == nullptr || m_map == nullptr || m_camera == nullptr) return;
  mapstep::collectOverlappedKeyframes(*m_map, *m_camera, *standard, out);
}

Measurement CoreMapTracker::getCloseView(const Eigen::Vector3f& centre, Mappoint* point) {
  return m_core->getCloseView(centre, point);
}

void CoreMapTracker::predictPose(Frame* frame) {
  // The core has a previous frame of its own; without this line it would predict from whichever
  // one it was given last.
  m_core->setPrevFrame(m_prevFrame);
  m_core->predictPose(frame);
}

bool CoreMapTracker::normalizeSensorData(Eigen::Matrix3f& out, const float* sample) {
  return VSTracker::normalizeSensorData(out, sample);
}

float CoreMapTracker::calculateTrackingAreaRatio() const { return m_core->calculateTrackingAreaRatio(); }

}  // namespace orvexAR
