// Trains the built-in vocabulary: a complete k 8, L 5 tree of 32-byte ORB
// centres, built with Vocabulary::build from the descriptors of fetched
// photos (none of them a texture of the test scenes) and seeded views of
// them, then completed to all 37,449 nodes. The same seed and photos give
// the same file.
//
//   orvex_bowvocab [--data DIR] [--views N] [--seed S] OUTPUT
//
// DIR defaults to $ORVEX_TESTDATA_DIR, else ~/.cache/orvex-testdata.

#include "Tracker/BoW/Vocabulary.h"
#include "foundation/Configuration.h"
#include "tools/bowvocab/CompleteTree.h"
#include "tools/bowvocab/TrainingViews.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int usage() {
  std::fprintf(stderr, "usage: orvex_bowvocab [--data DIR] [--views N] [--seed S] OUTPUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data;
  if (const char* env = std::getenv("ORVEX_TESTDATA_DIR")) data = env;
  else if (const char* home = std::getenv("HOME")) data = std::string(home) + "/.cache/orvex-testdata";
  int views = 60;
  uint32_t seed = orvexAR::Configuration::Global::RANDOM_SEED;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc) data = argv[++i];
    else if (arg == "--views" && i + 1 < argc) views = std::atoi(argv[++i]);
    else if (arg == "--seed" && i + 1 < argc) seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    else if (!arg.empty() && arg[0] != '-' && output.empty()) output = arg;
    else return usage();
  }
  if (output.empty() || views < 0) return usage();

  reloctoolkit::DescriptorList descriptors;
  uint32_t photoSeed = seed;
  for (const std::string& photo : orvexAR::tools::trainingPhotos()) {
    if (!orvexAR::tools::appendTrainingDescriptors(data + "/" + photo, views, photoSeed++, descriptors)) {
      std::fprintf(stderr, "orvex_bowvocab: cannot read %s/%s (run scripts/fetch-testdata.sh)\n", data.c_str(),
                   photo.c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "orvex_bowvocab: %zu descriptors\n", descriptors.size());

  reloctoolkit::Vocabulary built(8, 5);
  built.setSeed(seed);
  if (!built.build(descriptors)) {
    std::fprintf(stderr, "orvex_bowvocab: the build refused the descriptors\n");
    return 1;
  }
  reloctoolkit::Vocabulary complete;
  if (!orvexAR::tools::completeTree(built, complete) || !complete.save(output)) {
    std::fprintf(stderr, "orvex_bowvocab: cannot write %s\n", output.c_str());
    return 1;
  }
  std::fprintf(stderr, "orvex_bowvocab: %zu built nodes, %zu nodes written to %s\n", built.nodes().size(),
               complete.nodes().size(), output.c_str());
  return 0;
}
