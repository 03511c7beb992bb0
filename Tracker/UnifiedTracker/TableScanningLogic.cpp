#include "Tracker/UnifiedTracker/TableScanningLogic.h"

#include "Tracker/UnifiedTracker/ScanCommand.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "foundation/util/Log.h"
#include "runtime/TrackedInfo.h"

#include <cmath>

namespace orvexAR {

TableScanningLogic::TableScanningLogic() = default;

TableScanningLogic::~TableScanningLogic() = default;

bool TableScanningLogic::_initialize() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  if (!m_map) m_map = std::make_unique<kvMap>();
  TrackedInfo::getInstance().setFeatureType(0);
  return true;
}

void TableScanningLogic::boot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  if (m_map) m_map->clear();
  resetBoxLocked();
  m_state = 1;
}

void TableScanningLogic::unboot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = 0;
  if (m_map) m_map->clear();
  resetBoxLocked();
  TrackedInfo::getInstance().clear();
}

bool TableScanningLogic::save(const char* path) {
  (void)path;
  std::lock_guard<std::mutex> guard(m_modeLock);
  // The map never reaches 5 keyframes in this build.
  logLine("Fail to save map.");
  return false;
}

void TableScanningLogic::getNearestPoint(float* screen, float* world) {
  (void)screen;
  (void)world;
  std::lock_guard<std::mutex> guard(m_modeLock);
}

void TableScanningLogic::analysisJsonCommand(const std::string& text) {
  std::lock_guard<std::mutex> processing(m_lock);
  std::lock_guard<std::mutex> guard(m_modeLock);
  if (m_state != 6 || !m_map) return;
  std::string name;
  const scancommand::Command command = scancommand::parse(text, "medium_scanner", name);
  if (!command) return;
  if (name == "add_anchor") {
    addAnchor(command.get());
  } else if (name == "remove_anchor") {
    removeAnchor(command.get());
  } else {
    excuteMediumScannerCommand(command.get(), name);
  }
}

void TableScanningLogic::addAnchor(const cJSON* command) { scancommand::addAnchor(command, *m_map); }

void TableScanningLogic::removeAnchor(const cJSON* command) { scancommand::removeAnchor(command, *m_map); }

void TableScanningLogic::excuteMediumScannerCommand(const cJSON* command, const std::string& name) {
  if (name == "set_scale" || name == "set_pos" || name == "move_pos") setBoundingBox(command, name);
}

void TableScanningLogic::setBoundingBox(const cJSON* command, const std::string& name) {
  if (name == "set_scale") {
    static const char* const keys[3] = {"x_scale", "y_scale", "z_scale"};
    for (int i = 0; i < 3; ++i) {
      bool present = false;
      const float value = scancommand::numberOf(command, keys[i], present);
      if (present) m_boxScale[i] = value;
    }
    return;
  }
  static const char* const keys[3] = {"x_pos", "y_pos", "z_pos"};
  for (int i = 0; i < 3; ++i) {
    bool present = false;
    const float value = scancommand::numberOf(command, keys[i], present);
    if (!present) continue;
    if (name == "set_pos") {
      m_boxPosition[i] = value;
    } else {
      const float moved = m_boxOffset[i] + value;
      if (std::isfinite(moved)) m_boxOffset[i] = moved;
    }
    return;  // only the first present key counts
  }
}

void TableScanningLogic::setVocabulary(const char* path, bool isAssetFile) {
  (void)path;
  (void)isAssetFile;
}

bool TableScanningLogic::load(const char* path, bool isAssetFile) {
  (void)path;
  (void)isAssetFile;
  return false;  // no relocaliser in this build
}

void TableScanningLogic::enableBoundingBox(bool on) {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_boundingBox = on;
}

bool TableScanningLogic::isBoundingBoxEnabled() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_boundingBox;
}

kvMap* TableScanningLogic::getSlamMap() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_map.get();
}

void TableScanningLogic::setMode(IOStatus state) {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = state;
}

void TableScanningLogic::calculatingTrackingArea(const kvFrame& frame) {
  std::lock_guard<std::mutex> guard(m_modeLock);
  if (!m_map) return;
  const auto vertices = coverage::placeVertices(boxCentreLocked(), boxSizeLocked());
  const SE3 objectFromWorld = m_map->getConvertPose().inverse();
  m_currentCell = coverage::cellOfFrame(frame, vertices, objectFromWorld);
  m_coveredCells.clear();
  for (const kvFrame* keyframe : m_map->getFrames()) {
    if (keyframe == nullptr) continue;
    const int cell = coverage::cellOfFrame(*keyframe, vertices, objectFromWorld);
    if (cell >= 0) m_coveredCells.insert(cell);
  }
}

std::array<float, coverage::BOX_ARRAY_FLOATS> TableScanningLogic::getBoundingBoxArray() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return coverage::boxArray(boxCentreLocked(), boxSizeLocked(), m_currentCell, m_coveredCells);
}

void TableScanningLogic::resetBoxLocked() {
  m_boxScale = Eigen::Vector3f::Ones();
  m_boxPosition = Eigen::Vector3f::Zero();
  m_boxOffset = Eigen::Vector3f::Zero();
}

Eigen::Vector3f TableScanningLogic::boxCentreLocked() const {
  return m_boxExtent.cwiseProduct(m_boxPosition) + m_boxOffset;
}

Eigen::Vector3f TableScanningLogic::boxSizeLocked() const { return m_boxExtent.cwiseProduct(m_boxScale); }

Eigen::Vector3f TableScanningLogic::getBoxScale() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_boxScale;
}

Eigen::Vector3f TableScanningLogic::getBoxPosition() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_boxPosition;
}

Eigen::Vector3f TableScanningLogic::getBoxOffset() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_boxOffset;
}

Eigen::Vector3f TableScanningLogic::getBoxCentre() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return boxCentreLocked();
}

Eigen::Vector3f TableScanningLogic::getBoxSize() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return boxSizeLocked();
}

int TableScanningLogic::getCurrentCell() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_currentCell;
}

std::set<int> TableScanningLogic::getCoveredCells() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_coveredCells;
}

}  // namespace orvexAR
