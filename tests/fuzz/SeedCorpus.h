#pragma once
// The seed files of a fuzz target's corpus folder, for the tests that check
// every seed reads as its name says ("ok_" seeds load, the others are
// refused).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace orvexAR::fuzz {

/// Calls `visit` with the file name and bytes of every seed in `dir`;
/// returns the number of seeds.
inline int forEachSeed(const std::filesystem::path& dir,
                       const std::function<void(const std::string& name, const std::string& bytes)>& visit) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    visit(entry.path().filename().string(), bytes);
    ++seeds;
  }
  return seeds;
}

/// Writes one seed file into `dir`.
inline void writeSeed(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

/// True for the name of a seed that must load.
inline bool seedLoads(const std::string& name) { return name.rfind("ok_", 0) == 0; }

/// Expects `load(bytes)` to succeed exactly for the "ok_" seeds of `dir`,
/// which holds more than ten seeds; the loader's diagnostic lines are
/// swallowed.
template <typename Load>
void expectEverySeedReadsAsNamed(const std::filesystem::path& dir, Load load) {
  testing::internal::CaptureStdout();
  const int seeds = forEachSeed(dir, [&](const std::string& name, const std::string& bytes) {
    EXPECT_EQ(load(bytes), seedLoads(name)) << name;
  });
  testing::internal::GetCapturedStdout();
  EXPECT_GT(seeds, 10);
}

}  // namespace orvexAR::fuzz
