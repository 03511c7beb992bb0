/*
 * Keeps copies of features in one preallocated array, with their descriptors in a parallel one,
 * and lists pointers to them. Entries are filled through a running slot number, while adopted
 * features are only appended to the list. The arrays are not resized between resets, which is what
 * keeps the listed pointers valid.
 */
#include "features/records/FeatureBlock.h"

#include <cstring>

namespace orvexAR {

void FeatureBlock::reset(int n) {
  // The list goes first because it points into the arrays freed next.
  clearList();
  m_entries.reset();
  m_descriptors.reset();
  m_capacity = n > 0 ? n : 0;
  if (m_capacity > 0) {
    m_entries.reset(new Feature[static_cast<size_t>(m_capacity)]);
    m_descriptors.reset(new uint8_t[static_cast<size_t>(m_capacity) * DESCRIPTOR_LENGTH]());
  }
}

void FeatureBlock::set(const std::vector<Feature*>& features) {
  reset(static_cast<int>(features.size()));
  add(features);
}

bool FeatureBlock::add(const std::vector<Feature*>& features) {
  const size_t k = features.size();
  // Adopted features count too: capacity 10 with 6 copied and 2 adopted takes at most 2 more.
  if (k == 0 || m_list.size() + k > static_cast<size_t>(m_capacity)) return false;
  // Checked before the first copy, so a null entry refuses the whole list instead of leaving it
  // half added.
  for (const Feature* feature : features) {
    if (feature == nullptr) return false;
  }
  for (const Feature* feature : features) copyInto(*feature, m_used++);
  return true;
}

void FeatureBlock::copyInto(const Feature& feature, int slot) {
  const size_t j = static_cast<size_t>(slot);
  uint8_t* descriptor = m_descriptors.get() + j * DESCRIPTOR_LENGTH;
  if (feature.descriptor != nullptr) {
    std::memcpy(descriptor, feature.descriptor, DESCRIPTOR_LENGTH);
  } else {
    std::memset(descriptor, 0, DESCRIPTOR_LENGTH);
  }
  m_entries[j] = feature;
  // Must follow the record copy, which has just brought in the caller's descriptor pointer.
  m_entries[j].descriptor = descriptor;
  m_list.push_back(&m_entries[j]);
}

void FeatureBlock::adopt(std::unique_ptr<Feature> feature, std::unique_ptr<uint8_t[]> descriptor) {
  if (!feature) return;
  feature->descriptor = descriptor.get();
  m_list.push_back(feature.get());
  m_adopted.push_back(std::move(feature));
  m_adoptedDescriptors.push_back(std::move(descriptor));
}

void FeatureBlock::clearList() {
  m_list.clear();
  m_adopted.clear();
  m_adoptedDescriptors.clear();
  m_used = 0;
}

}  // namespace orvexAR
