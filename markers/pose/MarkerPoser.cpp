#include "markers/pose/MarkerPoser.h"

#include "imagetarget/ImageTrainer.h"

namespace orvexAR {

MarkerPoser::MarkerPoser() : m_trainer(std::make_unique<ImageTrainer>()) {}

MarkerPoser::~MarkerPoser() = default;

}  // namespace orvexAR
