/*
 * Constructs and destroys the poser where ImageTrainer is a complete type, as unique_ptr's deleter
 * requires.
 */
#include "markers/pose/MarkerPoser.h"

#include "imagetarget/ImageTrainer.h"

namespace orvexAR {

MarkerPoser::MarkerPoser() : m_trainer(std::make_unique<ImageTrainer>()) {
  setIntrinsic(DEFAULT_FOCAL, DEFAULT_CX, DEFAULT_CY);
}

MarkerPoser::~MarkerPoser() = default;

}  // namespace orvexAR
