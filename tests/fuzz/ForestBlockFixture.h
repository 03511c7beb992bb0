#pragma once
// The features the forest-block fuzz target hands a matcher after a block
// has loaded, and on which its seed corpus was trained: 96 features in four
// clusters, polarity 0 and 1 alternating, bytes from a fixed seed.

#include "features/records/Feature.h"

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace orvexAR::fuzz {

class ForestBlockFixture {
 public:
  static constexpr int COUNT = 96;

  ForestBlockFixture() : m_bytes(COUNT), m_features(COUNT) {
    std::mt19937 engine(20u);
    std::uniform_int_distribution<int> centre(0, 200);
    std::uniform_int_distribution<int> noise(-20, 20);
    std::array<std::array<int, 36>, 4> centres{};
    for (auto& c : centres) {
      for (int& b : c) b = centre(engine);
    }
    for (int i = 0; i < COUNT; ++i) {
      for (int j = 0; j < 36; ++j) {
        const int v = centres[size_t(i % 4)][size_t(j)] + noise(engine);
        m_bytes[size_t(i)][size_t(j)] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      m_features[size_t(i)].polarity = uint8_t(i % 2);
      m_features[size_t(i)].descriptor = m_bytes[size_t(i)].data();
      m_list.push_back(&m_features[size_t(i)]);
    }
  }
  ForestBlockFixture(const ForestBlockFixture&) = delete;
  ForestBlockFixture& operator=(const ForestBlockFixture&) = delete;

  /// The features, in map order.
  std::vector<Feature*>& list() { return m_list; }

 private:
  std::vector<std::array<uint8_t, 36>> m_bytes;
  std::vector<Feature> m_features;
  std::vector<Feature*> m_list;
};

}  // namespace orvexAR::fuzz
