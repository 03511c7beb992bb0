// Fuzz target: arbitrary bytes as a vocabulary file. Whatever loads must
// answer bag-of-words, neighbour and path queries without crashing, reading
// out of bounds or handing out a word id outside the vocabulary.

#include "Tracker/BoW/Vocabulary.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>
#include <cstdio>
#include <random>

namespace {

using orvexAR::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refused files print one diagnostic line each; keep them off the log.
  check(std::freopen("/dev/null", "w", stdout) != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reloctoolkit::Vocabulary vocabulary;
  if (!vocabulary.loadFromMemory(data, size)) {
    check(!vocabulary.isLoaded() && vocabulary.getWordSize() == 0);
    return 0;
  }
  const int words = vocabulary.getWordSize();
  check(words >= 1);
  std::mt19937 rng(static_cast<uint32_t>(size));
  reloctoolkit::DescriptorList descriptors(8);
  for (auto& d : descriptors) {
    d.resize(static_cast<size_t>(vocabulary.descriptorLength()));
    for (auto& b : d) b = static_cast<unsigned char>(rng());
  }
  descriptors.push_back(reloctoolkit::Descriptor(3, 0));  // another length
  reloctoolkit::BoW bag;
  check(vocabulary.generateBoW(bag, descriptors));
  for (const auto& [id, word] : bag.words) check(id >= 0 && id < words && word.count >= 1);
  std::vector<int> near;
  vocabulary.getNearestWords(near, words - 1, 1);
  vocabulary.getNearestWords(near, 0, 0);
  for (int w : near) check(w >= 0 && w < words);
  vocabulary.printPath(words - 1);
  return 0;
}
