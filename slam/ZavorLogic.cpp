#include "slam/ZavorLogic.h"

#include "features/extract/KeypointExtractor.h"

namespace orvexAR {

ZavorLogic::ZavorLogic() : m_map(std::make_unique<vxMap>()) {
  m_initialPose.setTranslation(Eigen::Vector3f(0.0f, 0.0f, 1.0f));
}

ZavorLogic::~ZavorLogic() = default;

void ZavorLogic::boot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_map->clear();
  m_readyAnchors.clear();
  m_state = 1;
}

void ZavorLogic::unboot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = 0;
  m_map->clear();
}

}  // namespace orvexAR
