#pragma once
// FeatureBlock: the localisation features of a map, stored in place. A block
// of preallocated Feature records with one 36-byte descriptor slot each is
// filled in order from the features a describer hands in; the block's
// entries point at their own slots, so the list the map's matcher is
// trained on stays valid until the block is reset. Features that do not
// belong in the block (a map reader's extra records) may be adopted behind
// the block entries; they are owned one by one.
//
// Ownership: the block owns its entries, their descriptor bytes and the
// adopted features with their descriptors. The features handed in stay the
// caller's: only their record and descriptor bytes are copied (the map-point
// reference is copied as it is).
//
// Threading: no lock; guarded by the lock of the map that holds it.

#include <cstdint>
#include <memory>
#include <vector>

#include "features/records/Feature.h"

namespace orvexAR {

class FeatureBlock {
 public:
  /// Bytes of one descriptor slot.
  static constexpr int DESCRIPTOR_LENGTH = 36;

  FeatureBlock() = default;
  FeatureBlock(const FeatureBlock&) = delete;
  FeatureBlock& operator=(const FeatureBlock&) = delete;

  /// Frees everything and allocates n default entries with zeroed slots
  /// (none for n <= 0, so that add() takes nothing); the list is empty.
  void reset(int n);
  /// reset(list size), then copies the whole list in.
  void set(const std::vector<Feature*>& features);
  /// Copies the list into the next free entries when it is not empty and
  /// fits the capacity together with what is listed; otherwise nothing.
  /// A null descriptor leaves its slot zeroed.
  bool add(const std::vector<Feature*>& features);
  /// Lists a separately owned feature and its descriptor (DESCRIPTOR_LENGTH
  /// bytes, or null) after the current entries; the block owns both.
  void adopt(std::unique_ptr<Feature> feature, std::unique_ptr<uint8_t[]> descriptor);
  /// Deletes the adopted features and empties the list; the entries, their
  /// slots and the capacity stay for the next fill.
  void clearList();

  /// The listed features: block entries first, in fill order, then adopted ones.
  std::vector<Feature*>& list() { return m_list; }
  const std::vector<Feature*>& list() const { return m_list; }
  /// Entries of the block.
  int capacity() const { return m_capacity; }

 private:
  void copyInto(const Feature& feature, int slot);

  std::vector<Feature*> m_list;                    ///< block entries, then adopted features
  std::unique_ptr<Feature[]> m_entries;            ///< m_capacity records
  std::unique_ptr<uint8_t[]> m_descriptors;        ///< m_capacity x 36 bytes
  int m_capacity = 0;
  int m_used = 0;                                  ///< entries filled since the last reset/clearList
  std::vector<std::unique_ptr<Feature>> m_adopted;          ///< owned one by one
  std::vector<std::unique_ptr<uint8_t[]>> m_adoptedDescriptors;  ///< their descriptors
};

}  // namespace orvexAR
