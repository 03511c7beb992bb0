/*
 * Builds seeded random descriptors, derives noisy copies of them, and reads or writes whole files
 * as byte strings. The generator belongs to the caller and is advanced by the draws, so equal data
 * needs the same seed and the same order of calls.
 */
#pragma once
// Small generated inputs of the bag-of-words tests.

#include "Tracker/BoW/BoWRecords.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace reloctoolkit::test {

inline Descriptor randomDescriptor(std::mt19937& rng, size_t length = 32) {
  Descriptor d(length);
  for (auto& b : d) b = static_cast<unsigned char>(rng() & 0xFF);
  return d;
}

inline DescriptorList randomDescriptors(std::mt19937& rng, size_t count, size_t length = 32) {
  DescriptorList out;
  for (size_t i = 0; i < count; ++i) out.push_back(randomDescriptor(rng, length));
  return out;
}

/// Flips each bit with the given probability.
inline Descriptor flipBits(const Descriptor& d, double probability, std::mt19937& rng) {
  // One draw is made per bit, so a 32-byte descriptor advances the generator 256 times whatever
  // the probability.
  std::bernoulli_distribution flip(probability);
  Descriptor out = d;
  for (auto& b : out)
    for (int bit = 0; bit < 8; ++bit)
      if (flip(rng)) b ^= static_cast<unsigned char>(1 << bit);
  return out;
}

/// A file's bytes.
inline std::string readFile(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
  }
  // A file that cannot be opened gives the same empty string as an empty one.
  return out;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

/// A unique path in the temporary directory.
inline std::string temporaryPath(const std::string& name) {
  // The process id keeps parallel test processes apart; within one process, equal names share a
  // path.
  return ::testing::TempDir() + "/bow_" + std::to_string(::getpid()) + "_" + name;
}

}  // namespace reloctoolkit::test
