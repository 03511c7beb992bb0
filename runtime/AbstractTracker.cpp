/*
 * Holds the state that tracker wrappers share, namely image size, result slots, guide info and
 * surface mesh, and gives the data calls defaults that do nothing. createTrackables fills the
 * result with disabled slots, copyPublished copies each published list into them, and worldByPlane
 * uses the pose of slot 0 to place a screen point on the target plane. m_dataLock covers the slots
 * and m_infoLock the guide info and mesh; no method here holds both at once.
 */
#include "runtime/AbstractTracker.h"

#include <algorithm>
#include <cmath>

#include "runtime/ProjectionMatrix.h"

namespace orvexAR {

AbstractTracker::~AbstractTracker() {
  // The result lists raw pointers to objects that m_trackables owns, so it is emptied before they
  // are freed.
  m_result.clear();
  m_trackables.clear();
  m_guideInfo.reset();
  m_surfaceMesh.reset();
}

bool AbstractTracker::init(int width, int height, ColorFormat format) {
  m_width = width;
  m_height = height;
  m_colorType = colorTypeOf(format);
  return true;
}

void AbstractTracker::deinit() { disableAllTrackables(); }

void AbstractTracker::addTrackerData(const char* data, bool isAssetFile) {
  (void)data;
  (void)isAssetFile;
}

void AbstractTracker::removeTrackerData(const char* data) { (void)data; }

void AbstractTracker::reloadTrackerData() {}

bool AbstractTracker::isTrackerDataLoadCompleted() { return true; }

void AbstractTracker::setVocabulary(const char* path, bool isAssetFile) {
  (void)path;
  (void)isAssetFile;
}

GuideInfo* AbstractTracker::updatedGuideInfo() {
  std::lock_guard<std::mutex> guard(m_infoLock);
  if (!m_guideInfo) m_guideInfo = std::make_unique<GuideInfoImpl>();
  m_guideInfo->update();
  // The lock ends with the return, so the caller's pointer is good only until
  // releaseGuideInfoAndMesh or the destructor frees the object.
  return m_guideInfo.get();
}

void AbstractTracker::clearGuideInfo() {
  std::lock_guard<std::mutex> guard(m_infoLock);
  if (m_guideInfo) m_guideInfo->clear();
}

SurfaceMesh* AbstractTracker::emptySurfaceMesh() { return surfaceMeshOf(nullptr); }

SurfaceMesh* AbstractTracker::surfaceMeshOf(vxMap* map) {
  std::lock_guard<std::mutex> guard(m_infoLock);
  if (!m_surfaceMesh) m_surfaceMesh = std::make_unique<SurfaceMeshImpl>();
  // With a null map the mesh stays as the last update left it.
  if (map != nullptr) m_surfaceMesh->update(*map);
  return m_surfaceMesh.get();
}

void AbstractTracker::releaseGuideInfoAndMesh() {
  std::lock_guard<std::mutex> guard(m_infoLock);
  m_guideInfo.reset();
  m_surfaceMesh.reset();
}

void AbstractTracker::createTrackables() {
  std::lock_guard<std::mutex> guard(m_dataLock);
  m_result.clear();
  m_trackables.clear();
  const int count = std::max(m_maxTrackables, 0);
  m_trackables.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    m_trackables.push_back(std::make_unique<Trackable>());
    m_trackables.back()->setEnable(false);
    m_result.addTrackable(m_trackables.back().get());
  }
}

void AbstractTracker::disableAllTrackables() {
  std::lock_guard<std::mutex> guard(m_dataLock);
  for (auto& trackable : m_trackables) trackable->setEnable(false);
}

bool AbstractTracker::copyPublished(const std::vector<Trackable*>& published) {
  std::lock_guard<std::mutex> guard(m_dataLock);
  const size_t count = published.size();
  for (size_t i = 0; i < m_trackables.size(); ++i) {
    Trackable* slot = m_trackables[i].get();
    // With 3 slots and the published list {A, null}, slot 0 becomes an enabled copy of A, and
    // slots 1 and 2 are disabled. Entries beyond the last slot are ignored.
    if (i < count && published[i] != nullptr) {
      slot->clone(published[i]);
      slot->setType(published[i]->getType());
      slot->setEnable(true);
    } else {
      slot->setEnable(false);
    }
  }
  return count > 0;
}

void AbstractTracker::worldByPlane(const float* screen, float* world, bool aspectFill,
                                   int cameraWidth, int cameraHeight) {
  world[0] = 0.0f;
  world[1] = 0.0f;
  world[2] = 0.0f;

  ProjectionMatrix& projection = ProjectionMatrix::getInstance();
  const float screenWidth = static_cast<float>(projection.getScreenWidth());
  const float screenHeight = static_cast<float>(projection.getScreenHeight());
  const float longSide = std::max(screenWidth, screenHeight);
  const float shortSide = std::min(screenWidth, screenHeight);
  // Without a screen size there is no viewing ray.
  if (!(longSide > 0.0f) || !(shortSide > 0.0f)) return;

  float u = screen[0];
  float v = screen[1];
  // Portrait and square screens are turned to landscape axes: on a 1080 x 1920 screen the point
  // (100, 500) becomes u = 500 and v = 1080 - 100 = 980.
  if (!(screenWidth > screenHeight)) {
    u = screen[1];
    v = shortSide - screen[0];
  }

  float longExtent = longSide;
  float shortExtent = shortSide;
  if (aspectFill) {
    if (cameraWidth <= 0 || cameraHeight <= 0) return;
    const float ratioLong = longSide / static_cast<float>(cameraWidth);
    const float ratioShort = shortSide / static_cast<float>(cameraHeight);
    // The larger ratio scales the camera image, and its other side overflows the screen. For a
    // 1920 x 1080 screen and a 640 x 480 camera the ratios are 3 and 2.25, so shortExtent = 1080 *
    // 3 / 2.25 = 1440 and v moves by (1440 - 1080) / 2 = 180.
    if (ratioLong <= ratioShort) {
      longExtent = longSide * ratioShort / ratioLong;
      u += (longExtent - longSide) / 2.0f;
    } else {
      shortExtent = shortSide * ratioLong / ratioShort;
      v += (shortExtent - shortSide) / 2.0f;
    }
  }
  // Both axes are divided by the long extent so that the ray keeps the image's proportions; the
  // image centre gives (0, 0, 1).
  const float ray[3] = {(u - longExtent / 2.0f) / longExtent,
                        (v - shortExtent / 2.0f) / longExtent, 1.0f};

  float pose[16];
  {
    std::lock_guard<std::mutex> guard(m_dataLock);
    if (m_result.getCount() == 0) return;
    const float* p = m_result.getTrackableInternal(0)->getPose();
    std::copy(p, p + 16, pose);
  }
  // Column-major pose: element (row, column) at 4 * column + row, so row i of
  // R^T is column i of R, at pose[4 * i + j].
  const float t[3] = {pose[12], pose[13], pose[14]};
  float centre[3];
  float direction[3];
  for (int i = 0; i < 3; ++i) {
    centre[i] = -(pose[4 * i] * t[0] + pose[4 * i + 1] * t[1] + pose[4 * i + 2] * t[2]);
    direction[i] = pose[4 * i] * ray[0] + pose[4 * i + 1] * ray[1] + pose[4 * i + 2] * ray[2];
  }
  // A ray parallel to the target plane never meets it.
  if (direction[2] == 0.0f) return;
  // For centre z = 5 and direction z = -0.5, k is 10 and the ray reaches z = 5 - 10 * 0.5 = 0.
  const float k = std::fabs(centre[2] / direction[2]);
  world[0] = centre[0] + k * direction[0];
  world[1] = centre[1] + k * direction[1];
  world[2] = 0.0f;
}

}  // namespace orvexAR
