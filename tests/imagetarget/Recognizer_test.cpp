/*
 * Exercises the recogniser that narrows a set of trained targets down to a few candidates for a
 * frame. Features are added target by target, build closes the index, and process then lets query
 * features vote for the target owning their nearest indexed feature. Extraction keeps a phase
 * between calls that selects pyramid level and border, so the tests depend on how many calls came
 * before. Rendered views of real targets cover the whole path; random descriptors with known
 * copies pin down the voting rules.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <opencv2/imgproc.hpp>

#include "features/records/Feature.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "imagetarget/Recognizer.h"
#include "tests/imagetarget/TargetScenes.h"
#include "tests/support/FeatureSets.h"

namespace orvexAR {
namespace {

class RecognizerTest : public ::testing::Test {
 protected:
  void SetUp() override { Frame::setStandardSize(test::kStandardWidth, test::kStandardHeight); }
};

/// A recogniser over the first `count` trained targets, index built.
std::unique_ptr<Recognizer> recognizerOver(size_t count) {
  // Targets are added in list order, so candidate number k later means targets[k]. Failures are
  // reported with EXPECT because the fatal ASSERT macros cannot be used in a function that returns
  // a value.
  const auto& targets = test::trainedTargets(count);
  std::unique_ptr<Recognizer> recognizer(new Recognizer());
  EXPECT_TRUE(recognizer->initialize());
  for (size_t i = 0; i < count; ++i) {
    EXPECT_NE(targets[i].map, nullptr) << targets[i].label;
    if (targets[i].map) {
      EXPECT_TRUE(recognizer->addFeatures(targets[i].map->getFeatures()));
    }
  }
  EXPECT_TRUE(recognizer->build());
  return recognizer;
}

using test::texture;

TEST_F(RecognizerTest, TheShownTargetIsACandidateAmongManyTargets) {
  const std::vector<test::View> views = {{20, 30, 1.1, 0}, {35, 200, 1.3, 15}, {10, 120, 0.9, -20}};
  for (size_t count : {size_t(3), size_t(10), size_t(20)}) {
    auto recognizer = recognizerOver(count);
    const auto& targets = test::trainedTargets(count);
    ASSERT_EQ(recognizer->getTargetCount(), static_cast<int>(count));
    // Takes the first, middle and last target, for example 0, 5 and 9 out of ten, so that the
    // position in the index is covered at both ends.
    for (size_t k : {size_t(0), count / 2, count - 1}) {
      for (const test::View& view : views) {
        const test::ViewPose pose = test::viewPose(targets[k].photo, view);
        auto frame = test::frameOf(test::renderView(targets[k].photo, pose));
        // Two passes of the standard level (borders 1 and 2), as the mode
        // recognises in successive frames.
        bool found = false;
        for (int phase = 0; phase < 2; ++phase) {
          std::vector<Feature*> features;
          std::vector<int> candidates;
          ASSERT_TRUE(recognizer->extractFeatures2(features, frame.get()));
          EXPECT_EQ(recognizer->getLevel(), frame->getStandardLayerCount());
          // No candidate in one pass is not yet a failure: the other pass, with its different
          // border, may still find the target.
          if (!recognizer->process(features, candidates)) continue;
          EXPECT_LE(candidates.size(), 3u);
          found = found || std::find(candidates.begin(), candidates.end(), static_cast<int>(k)) != candidates.end();
        }
        EXPECT_TRUE(found) << count << " targets, " << targets[k].label << ", tilt " << view.tilt;
        // Leave the phase at 0 for the next frame.
        std::vector<Feature*> rest;
        // The two passes above and these two make up the full cycle of four. Without them the next
        // view would start one level below the standard one and the getLevel check would fail.
        recognizer->extractFeatures2(rest, frame.get());
        recognizer->extractFeatures2(rest, frame.get());
      }
    }
  }
}

TEST_F(RecognizerTest, FewerThanThreeTargetsAreAllCandidatesWithoutMatching) {
  test::FeatureSet a, b;
  std::mt19937 random(3);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 40; ++i) {
    test::FeatureSet::Descriptor d;
    for (uint8_t& v : d) v = static_cast<uint8_t>(byte(random));
    // Both sets receive the same descriptor, so matching could not tell the two targets apart; the
    // expected list can only come from taking every target.
    a.add(d, 1);
    b.add(d, 1);
  }
  std::vector<Feature*> none;  // votes would be 0 for every target
  for (int count = 0; count < 3; ++count) {
    Recognizer recognizer;
    ASSERT_TRUE(recognizer.initialize());
    std::vector<int> candidates;
    // An unbuilt index is refused even here, where so few targets would need no matching.
    EXPECT_FALSE(recognizer.process(none, candidates)) << "unbuilt index";
    for (int t = 0; t < count; ++t) ASSERT_TRUE(recognizer.addFeatures(t == 0 ? a.list() : b.list()));
    ASSERT_TRUE(recognizer.build());
    // With count 0 process succeeds and returns an empty list. From three targets on, an empty
    // list goes with a false result instead.
    EXPECT_TRUE(recognizer.process(none, candidates)) << count;
    std::vector<int> expected;
    for (int t = 0; t < count; ++t) expected.push_back(t);
    EXPECT_EQ(candidates, expected);
  }
}

/// Synthetic targets with random descriptors, and query features that copy
/// given numbers of each target's features (their nearest indexed feature
/// is then their own original).
struct VotingScene {
  std::vector<test::FeatureSet> targets;
  test::FeatureSet queries;

  explicit VotingScene(int targetCount) {
    // The fixed seed gives the same descriptors on every run, so the vote counts are repeatable.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    targets.resize(static_cast<size_t>(targetCount));
    for (test::FeatureSet& target : targets) {
      for (int i = 0; i < 60; ++i) {
        test::FeatureSet::Descriptor d;
        for (uint8_t& v : d) v = static_cast<uint8_t>(byte(random));
        target.add(d, 1);
      }
    }
  }
  // Queries take the first count features of the target, each meant to give it one vote. The count
  // must not exceed the 60 features made per target, since the list is indexed without a check.
  void copy(int target, int count) {
    for (int i = 0; i < count; ++i) {
      const Feature* f = targets[static_cast<size_t>(target)].list()[static_cast<size_t>(i)];
      test::FeatureSet::Descriptor d;
      // A descriptor is 36 bytes long.
      std::copy(f->descriptor, f->descriptor + 36, d.begin());
      queries.add(d, 1);
    }
  }
};

TEST_F(RecognizerTest, VotesAboveTenMakeAtMostThreeCandidatesMostVotedFirst) {
  struct Case {
    std::vector<int> votes;  ///< copied features per target
    std::vector<int> candidates;
  };
  // In the second case targets 0, 2, 3 and 4 pass the threshold with 11, 12, 15 and 20 votes. Only
  // three places exist, so target 0 drops out although it qualifies, while target 1 with 10 votes
  // never does.
  const std::vector<Case> cases = {
      {{10, 11, 0, 0, 0}, {1}},                 // exactly 10 is not enough
      {{11, 10, 12, 15, 20}, {4, 3, 2}},        // at most three, by votes
      {{0, 0, 0, 0, 0}, {}},                    // nothing voted
      {{0, 0, 30, 0, 0}, {2}},
  };
  for (const Case& c : cases) {
    VotingScene scene(static_cast<int>(c.votes.size()));
    for (size_t t = 0; t < c.votes.size(); ++t) scene.copy(static_cast<int>(t), c.votes[t]);
    // Features without a descriptor find no target and give no vote.
    for (int i = 0; i < 15; ++i) scene.queries.list().push_back(new Feature());
    Recognizer recognizer;
    ASSERT_TRUE(recognizer.initialize());
    for (test::FeatureSet& target : scene.targets) ASSERT_TRUE(recognizer.addFeatures(target.list()));
    ASSERT_TRUE(recognizer.build());
    // build closes the index to further targets, and the refused call must leave the target count
    // unchanged.
    EXPECT_FALSE(recognizer.addFeatures(scene.targets[0].list())) << "added after build";
    EXPECT_EQ(recognizer.getTargetCount(), static_cast<int>(c.votes.size()));
    std::vector<int> candidates;
    // The return value says whether there is any candidate, so the case without votes expects
    // false.
    EXPECT_EQ(recognizer.process(scene.queries.list(), candidates), !c.candidates.empty());
    EXPECT_EQ(candidates, c.candidates);
    // These 15 were pushed straight into the list after the copies, so they are its last entries
    // and are deleted here by position.
    for (size_t i = scene.queries.list().size() - 15; i < scene.queries.list().size(); ++i) {
      delete scene.queries.list()[i];
    }
  }
}

TEST_F(RecognizerTest, ClearEmptiesABuiltIndexOnly) {
  VotingScene scene(3);
  Recognizer recognizer;
  ASSERT_TRUE(recognizer.initialize());
  ASSERT_TRUE(recognizer.addFeatures(scene.targets[0].list()));
  recognizer.clear();  // not built: the target stays
  EXPECT_EQ(recognizer.getTargetCount(), 1);
  ASSERT_TRUE(recognizer.build());
  // A second build is refused while the index is already built.
  EXPECT_FALSE(recognizer.build());
  recognizer.clear();
  EXPECT_EQ(recognizer.getTargetCount(), 0);
  // Clearing a built index also reopens it, so targets can be added again as at the start.
  EXPECT_TRUE(recognizer.addFeatures(scene.targets[1].list()));
}

TEST_F(RecognizerTest, PhasesCycleLevelAndBorder) {
  // 640 x 480: the standard level is 1.
  {
    Recognizer recognizer;
    ASSERT_TRUE(recognizer.initialize());
    auto frame = test::frameOf(texture(640, 480, 5));
    ASSERT_EQ(frame->getStandardLayerCount(), 1);
    // Each row is the level and border of one call. Four phases make a cycle: the standard level
    // with borders 1 and 2, then the level below it with borders 2 and 3. The fifth row equals the
    // first.
    const int expected[5][2] = {{1, 1}, {1, 2}, {0, 2}, {0, 3}, {1, 1}};
    for (const auto& e : expected) {
      std::vector<Feature*> features;
      EXPECT_TRUE(recognizer.extractFeatures2(features, frame.get()));
      EXPECT_EQ(recognizer.getLevel(), e[0]);
      EXPECT_EQ(recognizer.getBorder(), e[1]);
      EXPECT_GE(features.size(), 20u);
      for (const Feature* f : features) EXPECT_EQ(f->level, e[0]);
    }
  }
  // 352 x 288: the standard level is 0, so phases 2 and 3 have no level to
  // read and fail; the cycle goes on.
  {
    Recognizer recognizer;
    ASSERT_TRUE(recognizer.initialize());
    auto frame = test::frameOf(texture(352, 288, 6));
    ASSERT_EQ(frame->getStandardLayerCount(), 0);
    // Phases 2 and 3 would need level -1 here. The success of the fifth call shows that a failed
    // call still advances the phase; otherwise extraction would stay stuck at phase 2.
    const bool succeeds[5] = {true, true, false, false, true};
    for (bool expected : succeeds) {
      std::vector<Feature*> features;
      EXPECT_EQ(recognizer.extractFeatures2(features, frame.get()), expected);
      EXPECT_EQ(features.empty(), !expected);
    }
    std::vector<int> candidates;
    EXPECT_FALSE(recognizer.process(frame.get(), candidates)) << "unbuilt index";
  }
  // Too few keypoints: a flat frame.
  {
    Recognizer recognizer;
    ASSERT_TRUE(recognizer.initialize());
    auto frame = test::frameOf(cv::Mat(480, 640, CV_8UC1, cv::Scalar(90)));
    std::vector<Feature*> features;
    EXPECT_FALSE(recognizer.extractFeatures2(features, frame.get()));
    EXPECT_FALSE(recognizer.extractFeatures(features, frame.get()));
    EXPECT_FLOAT_EQ(recognizer.getRoi(), 0.6f);
  }
}

TEST_F(RecognizerTest, MaskedExtractionLeavesTrackedCellsOut) {
  Recognizer recognizer;
  ASSERT_TRUE(recognizer.initialize());
  auto frame = test::frameOf(texture(640, 480, 7));
  const int standard = frame->getStandardLayerCount();
  // A tracked point in every cell of the left half of the standard level.
  std::vector<std::unique_ptr<Mappoint>> owned;
  std::vector<Mappoint*> tracked;
  const int width = frame->getStandardLayer()->getWidth(), height = frame->getStandardLayer()->getHeight();
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 4; ++c) {
      owned.emplace_back(new Mappoint());
      owned.back()->searchLevel = standard;
      // Puts each point at the centre of its cell in an 8 x 8 grid. On a 320 x 240 level the cells
      // are 40 x 30, so the first point is at (20, 15) and the last column at x = 140, short of
      // the middle at 160.
      owned.back()->projection = Eigen::Vector2f((c + 0.5f) * width / 8.0f, (r + 0.5f) * height / 8.0f);
      tracked.push_back(owned.back().get());
    }
  }
  // Masked extraction has its own order of levels: the standard one once, then the one below it
  // twice, where extractFeatures2 reads the standard level twice in a row.
  const int levels[3] = {standard, standard - 1, standard - 1};
  for (int level : levels) {
    std::vector<Feature*> features;
    ASSERT_TRUE(recognizer.extractFeatures3(features, frame.get(), tracked));
    // Feature positions are in pixels of their own level, so the middle is taken from that level's
    // width. The points lie on the standard level, yet they must mask the same half of the picture
    // on the finer one.
    const float halfWidth = static_cast<float>(frame->getLayer(level)->getWidth()) / 2.0f;
    for (const Feature* f : features) {
      EXPECT_EQ(f->level, level);
      EXPECT_GE(static_cast<float>(f->x), halfWidth) << "a feature in a tracked cell";
    }
  }
}

}  // namespace
}  // namespace orvexAR
