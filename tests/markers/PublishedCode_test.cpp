/*
 * Feeds short sequences of scan outcomes to a fresh PublishedCode and compares what it publishes
 * after each single scan, so a wrong intermediate state fails even when the last one is right.
 * Each table row pins one rule of confirming, holding or withdrawing a code. A separate test
 * checks that clearing also drops a read still waiting for its confirmation.
 */
#include "markers/code/PublishedCode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvexAR {
namespace {

// Scan outcomes in order: "Q:x" a 2-D code x, "L:x" a linear code x, "-"
// nothing; after each, the published id ("" for none).
struct Case {
  const char* name;
  std::vector<std::string> scans;
  std::vector<std::string> published;
};

TEST(PublishedCode, SequencesOfScans) {
  const std::vector<Case> cases = {
      {"a 2-D code shows at once", {"Q:a"}, {"a"}},
      {"one miss keeps it, two withdraw it", {"Q:a", "-", "-"}, {"a", "a", ""}},
      {"a read between misses starts over", {"Q:a", "-", "Q:a", "-", "Q:a"}, {"a", "a", "a", "a", "a"}},
      {"a linear code waits for a second read", {"L:1", "L:1"}, {"", "1"}},
      {"the second read may follow one miss", {"L:1", "-", "L:1"}, {"", "", "1"}},
      {"two misses forget the first read", {"L:1", "-", "-", "L:1"}, {"", "", "", ""}},
      {"disagreeing linear reads publish nothing", {"L:1", "L:2", "L:1", "L:2"}, {"", "", "", ""}},
      {"a published linear code holds over the other orientation",
       {"L:1", "-", "L:1", "-", "L:1", "-", "-"},
       {"", "", "1", "1", "1", "1", ""}},
      {"an unconfirmed read counts as a miss of the published code",
       {"Q:a", "L:2", "L:3"},
       {"a", "a", ""}},
      {"another 2-D code replaces it", {"Q:a", "Q:b"}, {"a", "b"}},
      {"a confirmed linear code replaces a 2-D code", {"Q:a", "L:1", "L:1"}, {"a", "a", "1"}},
  };
  for (const Case& c : cases) {
    PublishedCode code;
    // Both lists are indexed by the same i below, so a row of unequal lengths must stop here.
    ASSERT_EQ(c.scans.size(), c.published.size()) << c.name;
    for (size_t i = 0; i < c.scans.size(); ++i) {
      const std::string& scan = c.scans[i];
      if (scan == "-") {
        code.missed();
      } else {
        // The scan "L:1" becomes found("1", true) and "Q:a" becomes found("a", false).
        code.found(scan.substr(2), scan[0] == 'L');
      }
      EXPECT_EQ(code.isPublished(), !c.published[i].empty()) << c.name << ", scan " << i;
      EXPECT_EQ(code.id(), c.published[i]) << c.name << ", scan " << i;
    }
    code.clear();
    EXPECT_FALSE(code.isPublished()) << c.name;
  }
}

TEST(PublishedCode, ClearForgetsTheCandidateToo) {
  PublishedCode code;
  code.found("1", true);
  code.clear();
  // Had clear() kept the first read, this one would confirm it and publish "1".
  code.found("1", true);
  EXPECT_FALSE(code.isPublished());
}

}  // namespace
}  // namespace orvexAR
