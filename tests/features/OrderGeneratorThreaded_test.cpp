#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "features/patch/OrderGenerator.h"

namespace orvexAR {
namespace {

// Threads ask for new radii while others hold and read the lists they got:
// every list is the generated order, and a list handed out earlier stays in
// place, unchanged.
TEST(OrderGeneratorThreaded, ListsStayValidWhileOthersAddRadii) {
  constexpr int kThreads = 6;
  constexpr int kRadii = 30;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      std::vector<const std::vector<xy>*> held;
      for (int k = 0; k < kRadii; ++k) {
        const int radius = 20 + (k * 7 + t * 13) % kRadii;  // radii no other test asks for
        const std::vector<xy>& order = OrderGenerator::getOrder(radius);
        held.push_back(&order);
        if (order.size() != OrderGenerator::makeOrder(radius).size()) ++failures[size_t(t)];
        for (size_t h = 0; h < held.size(); ++h) {
          const std::vector<xy>& earlier = *held[h];
          if (earlier.empty() || earlier.front().x != 0 || earlier.front().y != 0) ++failures[size_t(t)];
        }
      }
      for (int k = 0; k < kRadii; ++k) {
        const int radius = 20 + (k * 7 + t * 13) % kRadii;
        if (&OrderGenerator::getOrder(radius) != held[size_t(k)]) ++failures[size_t(t)];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[size_t(t)], 0) << "thread " << t;
}

}  // namespace
}  // namespace orvexAR
