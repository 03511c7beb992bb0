/*
 * Builds each radius's spiral list once and serves it by reference: getOrder and generate take the
 * lock, then share one find-or-insert step that calls makeOrder on a miss.
 */
#include "features/patch/OrderGenerator.h"

namespace orvexAR {

std::mutex& OrderGenerator::cacheLock() {
  static std::mutex lock;
  return lock;
}

std::map<int, std::unique_ptr<const std::vector<xy>>>& OrderGenerator::orderMap() {
  static std::map<int, std::unique_ptr<const std::vector<xy>>> orders;
  return orders;
}

std::vector<xy> OrderGenerator::makeOrder(int radius) {
  std::vector<xy> order;
  order.push_back(xy{0, 0, 0});
  const int limit = (radius - 1) * (radius - 1);
  const auto keep = [&](int x, int y) {
    if (x * x + y * y <= limit) order.push_back(xy{x, y, 0});
  };
  // Each side stops one short of its last corner, which the next side starts with, so no offset
  // appears twice. For radius 2 the limit is 1: ring 1 loses its four corners and five entries
  // remain, (0, 0) included.
  for (int i = 1; i < radius; ++i) {
    for (int x = -i; x <= i - 1; ++x) keep(x, -i);      // top side
    for (int y = -i; y <= i - 1; ++y) keep(i, y);       // right side
    for (int x = i; x >= -i + 1; --x) keep(x, i);       // bottom side
    for (int y = i; y >= -i + 1; --y) keep(-i, y);      // left side
  }
  return order;
}

const std::vector<xy>& OrderGenerator::findOrGenerateLocked(int radius) {
  auto& orders = orderMap();
  auto it = orders.find(radius);
  if (it == orders.end())
    it = orders.emplace(radius, std::make_unique<const std::vector<xy>>(makeOrder(radius))).first;
  return *it->second;
}

void OrderGenerator::generate(int radius) {
  std::lock_guard<std::mutex> guard(cacheLock());
  findOrGenerateLocked(radius);
}

const std::vector<xy>& OrderGenerator::getOrder(int radius) {
  std::lock_guard<std::mutex> guard(cacheLock());
  return findOrGenerateLocked(radius);
}

}  // namespace orvexAR
