// The JSON anchor and box commands of the scanning modes.

#include "Tracker/UnifiedTracker/NewObjectTrackingLogic.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "tests/unifiedtracker/ScanModeFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace orvexAR {
namespace {

void expectVector(const Eigen::Vector3f& got, const Eigen::Vector3f& want, const char* what) {
  // EXPECT_FLOAT_EQ allows 4 units in the last place, so decimal text parsed through double or
  // float still matches. It does not stop at the first mismatch, so all three components are
  // reported.
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << what << " component " << i;
}

void expectTriple(const float* got, const Eigen::Vector3f& want, const char* what) {
  expectVector(Eigen::Vector3f(got[0], got[1], got[2]), want, what);
}

std::string addAnchor(const std::string& name, const std::string& position, const std::string& extra = "") {
  // The arguments are pasted in without JSON escaping, so they must hold no quotes or backslashes.
  // A non-empty extra has to start with a comma, as it follows the last value directly.
  return R"({"medium_scanner":"add_anchor","anchor_name":")" + name + R"(","position":")" + position +
         R"(","rotation":"0,0,0","scale":"1,1,1")" + extra + "}";
}

/// A command cut by a zero byte in its middle.
std::string withZeroByte() {
  static const char text[] = "{\"medium_scanner\":\"set_pos\",\0\"x_pos\":1}";
  // The explicit length keeps the bytes after the embedded zero; building the string from the
  // pointer alone would stop there. The subtracted 1 drops the literal's own terminator.
  return std::string(text, sizeof(text) - 1);
}

// One row of the table: the commands run in order on a newly initialised mode put into the given
// state, then check looks at the mode and its map.
struct CommandCase {
  const char* what;
  IOStatus state;
  std::vector<std::string> commands;
  std::function<void(TableScanningLogic&, kvMap&)> check;
};

TEST(TableScanCommands, Table) {
  const std::string longName(300, 'n');
  const std::string name255(255, 'a');
  const std::string twoByteAcross = std::string(254, 'b') + "\xC3\xA9";    // 256 bytes, the last char at 254..255
  const std::string threeByteAcross = std::string(253, 'c') + "\xE2\x82\xAC";  // 256 bytes
  const std::vector<CommandCase> cases = {
      {"set_pos sets only the first present key", 6, {R"({"medium_scanner":"set_pos","x_pos":0.5,"z_pos":1})"},
       [](TableScanningLogic& m, kvMap&) { expectVector(m.getBoxPosition(), {0.5f, 0, 0}, "position"); }},
      {"set_pos with only z", 6, {R"({"medium_scanner":"set_pos","z_pos":-0.25})"},
       [](TableScanningLogic& m, kvMap&) { expectVector(m.getBoxPosition(), {0, 0, -0.25f}, "position"); }},
      {"two move_pos add up", 6,
       {R"({"medium_scanner":"move_pos","x_pos":0.1})", R"({"medium_scanner":"move_pos","x_pos":0.1})"},
       [](TableScanningLogic& m, kvMap&) {
         // move_pos accumulates in an offset kept apart from the position that set_pos writes.
         // With the position still at 0, the centre equals the offset.
         expectVector(m.getBoxOffset(), {0.1f + 0.1f, 0, 0}, "offset");
         expectVector(m.getBoxCentre(), {0.2f, 0, 0}, "centre");
       }},
      {"set_scale with only y", 6, {R"({"medium_scanner":"set_scale","y_scale":2})"},
       [](TableScanningLogic& m, kvMap&) {
         // Absent keys leave their axis at 1. Unlike set_pos, set_scale applies all the keys that
         // are present.
         expectVector(m.getBoxScale(), {1, 2, 1}, "scale");
         expectVector(m.getBoxSize(), {1, 2, 1}, "size");
       }},
      {"item key in capitals", 6, {R"({"MEDIUM_SCANNER":"set_pos","x_pos":0.5})"},
       [](TableScanningLogic& m, kvMap&) { expectVector(m.getBoxPosition(), {0.5f, 0, 0}, "position"); }},
      {"command in capitals", 6,
       {R"({"medium_scanner":"SET_POS","x_pos":0.5})",
        R"({"medium_scanner":"ADD_ANCHOR","anchor_name":"a","position":"1,2,3"})"},
       [](TableScanningLogic& m, kvMap& map) {
         // Letter case is ignored in the item key but counts in the command value, so neither text
         // has an effect.
         expectVector(m.getBoxPosition(), {0, 0, 0}, "position");
         EXPECT_TRUE(map.getAnchors().empty());
       }},
      {"anchor fields, text that is no number", 6,
       {R"({"medium_scanner":"add_anchor","anchor_name":"cup","position":"1,abc,3","rotation":"0.5,-2,90","scale":"2,2,2"})"},
       [](TableScanningLogic&, kvMap& map) {
         const auto anchors = map.getAnchors();
         ASSERT_EQ(anchors.size(), 1u);
         EXPECT_EQ(anchors[0].getName(), "cup");
         EXPECT_EQ(anchors[0].nameLength, 3);
         // A piece that is no number still takes up its slot: "abc" gives y = 0 and the 3 stays in
         // z.
         expectTriple(anchors[0].position, {1, 0, 3}, "position");
         expectTriple(anchors[0].rotation, {0.5f, -2, 90}, "rotation");
         expectTriple(anchors[0].scale, {2, 2, 2}, "scale");
       }},
      {"atof reads the longest numeric prefix", 6, {addAnchor("p", " 1.5x, +2e1 ,-.25e-1q")},
       [](TableScanningLogic&, kvMap& map) {
         ASSERT_EQ(map.getAnchors().size(), 1u);
         // Leading blanks are skipped and parsing stops at the first character that does not fit:
         // "+2e1 " gives 20 and "-.25e-1q" gives -0.025.
         expectTriple(map.getAnchors()[0].position, {1.5f, 20.0f, -0.025f}, "position");
       }},
      {"fewer than three pieces are 0", 6,
       {addAnchor("two", "1,2"), addAnchor("one", "5"), addAnchor("none", ""), addAnchor("gap", "1,,3,")},
       [](TableScanningLogic&, kvMap& map) {
         const auto anchors = map.getAnchors();
         ASSERT_EQ(anchors.size(), 4u);
         expectTriple(anchors[0].position, {1, 2, 0}, "two");
         expectTriple(anchors[1].position, {5, 0, 0}, "one");
         expectTriple(anchors[2].position, {0, 0, 0}, "none");
         // The empty middle piece counts as 0 instead of being skipped, and the trailing comma
         // adds nothing.
         expectTriple(anchors[3].position, {1, 0, 3}, "gap");
       }},
      {"missing keys and numbers where strings belong", 6,
       {R"({"medium_scanner":"add_anchor","position":7,"rotation":null})"},
       [](TableScanningLogic&, kvMap& map) {
         const auto anchors = map.getAnchors();
         ASSERT_EQ(anchors.size(), 1u);
         // A command without usable fields still adds an anchor. Its scale is then 0, not 1, and
         // the number 7 given as position is not read as a coordinate.
         EXPECT_EQ(anchors[0].nameLength, 0);
         EXPECT_EQ(anchors[0].name[0], '\0');
         expectTriple(anchors[0].position, {0, 0, 0}, "position");
         expectTriple(anchors[0].scale, {0, 0, 0}, "scale");
       }},
      {"non-finite pieces are 0", 6,
       {addAnchor("nf", "nan,inf,1e999"), addAnchor("nf2", "1e39,-INFINITY,2", R"(,"rotation":"-nan,3,1e-50")")},
       [](TableScanningLogic&, kvMap& map) {
         const auto anchors = map.getAnchors();
         ASSERT_EQ(anchors.size(), 2u);
         // 1e999 overflows even a double, while 1e39 in the next anchor fits a double but exceeds
         // the largest float, about 3.4e38. Both have to end as 0.
         expectTriple(anchors[0].position, {0, 0, 0}, "nan,inf,1e999");
         expectTriple(anchors[1].position, {0, 0, 2}, "1e39,-inf,2");
         // The second anchor's text carries the rotation key twice, so only finiteness is asserted
         // here; the test does not depend on which of the two values is used.
         for (const auto& a : anchors) {
           for (int i = 0; i < 3; ++i) {
             EXPECT_TRUE(std::isfinite(a.position[i]) && std::isfinite(a.rotation[i]) && std::isfinite(a.scale[i]));
           }
         }
       }},
      {"non-finite box numbers are 0; an overflowing move keeps the offset", 6,
       {R"({"medium_scanner":"set_scale","x_scale":1e999,"y_scale":1e39,"z_scale":-1e999})",
        R"({"medium_scanner":"set_pos","y_pos":1e39})", R"({"medium_scanner":"move_pos","z_pos":3e38})",
        R"({"medium_scanner":"move_pos","z_pos":3e38})", R"({"medium_scanner":"move_pos","x_pos":1e999})"},
       [](TableScanningLogic& m, kvMap&) {
         expectVector(m.getBoxScale(), {0, 0, 0}, "scale");
         expectVector(m.getBoxPosition(), {0, 0, 0}, "position");
         // The first move gives 3e38. The second would give 6e38, beyond the float range, so the
         // offset stays as it was. The last move leaves x at 0.
         expectVector(m.getBoxOffset(), {0, 0, 3e38f}, "offset");
       }},
      {"a present box key that is no number counts as 0", 6,
       {R"({"medium_scanner":"set_scale","x_scale":"3","z_scale":4})",
        R"({"medium_scanner":"set_pos","x_pos":"0.7","y_pos":0.3})"},
       [](TableScanningLogic& m, kvMap&) {
         // The string "3" is not converted: x is present and becomes 0, y is absent and keeps 1, z
         // takes 4.
         expectVector(m.getBoxScale(), {0, 1, 4}, "scale");
         // x_pos holds a string but is still the first present key, so it is taken as 0 and y_pos
         // is ignored.
         expectVector(m.getBoxPosition(), {0, 0, 0}, "position");
       }},
      {"long names are cut at a character boundary", 6,
       {addAnchor(longName, "0,0,0"), addAnchor(name255, "0,0,0"), addAnchor(twoByteAcross, "0,0,0"),
        addAnchor(threeByteAcross, "0,0,0")},
       [&](TableScanningLogic&, kvMap& map) {
         const auto anchors = map.getAnchors();
         ASSERT_EQ(anchors.size(), 4u);
         // At most 255 bytes are kept. Cutting there would split the two-byte character at
         // 254..255 and the three-byte one at 253..255, so those names end before it, at 254 and
         // 253 bytes.
         const size_t kept[4] = {255, 255, 254, 253};
         for (size_t i = 0; i < 4; ++i) {
           EXPECT_EQ(anchors[i].nameLength, static_cast<int32_t>(kept[i])) << i;
           EXPECT_EQ(std::strlen(anchors[i].name), kept[i]) << i;
           // The rest of the buffer has to be zero, not just the byte after the name, so no
           // leftover bytes follow it.
           for (size_t b = kept[i]; b < TagAnchor::NAME_BYTES; ++b) ASSERT_EQ(anchors[i].name[b], '\0') << i;
         }
         EXPECT_EQ(anchors[1].getName(), name255);
       }},
      {"remove_anchor within 1e-4 only", 6,
       {addAnchor("far", "0,0,0"), addAnchor("kept", "1,2,3"), R"({"medium_scanner":"remove_anchor","position":"1.001,2,3"})",
        R"({"medium_scanner":"remove_anchor","position":"0.0001,0,0"})",
        R"({"medium_scanner":"remove_anchor","position":"5,5,5"})"},
       [](TableScanningLogic&, kvMap& map) {
         // 1.001 misses "kept" by 1e-3, which is too far. 0.0001 is close enough to remove "far",
         // and 5,5,5 matches nothing.
         const auto anchors = map.getAnchors();
         ASSERT_EQ(anchors.size(), 1u);
         EXPECT_EQ(anchors[0].getName(), "kept");
       }},
      {"state 5 ignores every command", 5,
       {R"({"medium_scanner":"set_pos","x_pos":0.5})", addAnchor("a", "1,2,3"),
        R"({"medium_scanner":"set_scale","x_scale":3})"},
       [](TableScanningLogic& m, kvMap& map) {
         expectVector(m.getBoxPosition(), {0, 0, 0}, "position");
         expectVector(m.getBoxScale(), {1, 1, 1}, "scale");
         EXPECT_TRUE(map.getAnchors().empty());
       }},
      {"text that is no command", 6,
       {"", "not json", "{\"medium_scanner\":", R"({"medium_scanner":5,"x_pos":1})", R"({"object":"set_pos","x_pos":1})",
        R"(["medium_scanner","set_pos"])", R"({"medium_scanner":"teleport","x_pos":1})", R"("medium_scanner")",
        withZeroByte()},
       [](TableScanningLogic& m, kvMap& map) {
         // State 6 accepts commands, so it is the text itself that is turned down here: broken
         // JSON, a wrong item key, a value of the wrong type, an array, a bare string or an
         // unknown command.
         expectVector(m.getBoxPosition(), {0, 0, 0}, "position");
         expectVector(m.getBoxOffset(), {0, 0, 0}, "offset");
         EXPECT_TRUE(map.getAnchors().empty());
       }},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new mode for every row keeps box values and anchors of one case out of the next.
    auto mode = test::initialisedTableMode();
    mode->setMode(c.state);
    testing::internal::CaptureStdout();
    for (const std::string& command : c.commands) mode->analysisJsonCommand(command);
    // Capturing has to end before check runs; otherwise the failure messages that GoogleTest
    // prints to stdout would be swallowed too.
    testing::internal::GetCapturedStdout();
    c.check(*mode, *mode->getSlamMap());
  }
}

TEST(TableScanCommands, BadTextPrintsOneLineEach) {
  auto mode = test::initialisedTableMode();
  mode->setMode(6);
  // The last text is a well-formed command whose 400-byte name is too long, which also has to give
  // exactly one line.
  const std::string texts[] = {"not json", R"({"medium_scanner":5})", R"({"x":"set_pos"})",
                               addAnchor(std::string(400, 'x'), "0,0,0")};
  for (const std::string& text : texts) {
    testing::internal::CaptureStdout();
    mode->analysisJsonCommand(text);
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    EXPECT_EQ(out.rfind("OrvexAR-Native: ", 0), 0u) << text;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << text;
  }
  testing::internal::CaptureStdout();
  mode->analysisJsonCommand(R"({"medium_scanner":"set_pos","x_pos":1})");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(TableScanCommands, BootAndUnbootResetTheBox) {
  auto mode = test::initialisedTableMode();
  // Both passes use the same mode, so the second also shows that commands work again after boot.
  for (const bool viaBoot : {true, false}) {
    mode->setMode(6);
    mode->analysisJsonCommand(R"({"medium_scanner":"set_scale","x_scale":3})");
    mode->analysisJsonCommand(R"({"medium_scanner":"set_pos","y_pos":2})");
    mode->analysisJsonCommand(R"({"medium_scanner":"move_pos","z_pos":1})");
    mode->analysisJsonCommand(addAnchor("a", "1,1,1"));
    // Makes sure there is an anchor to clear; otherwise the empty map expected below would prove
    // nothing. In the second pass it also confirms that none was left over.
    ASSERT_EQ(mode->getSlamMap()->getAnchors().size(), 1u);
    viaBoot ? mode->boot() : mode->unboot();
    EXPECT_EQ(mode->getState(), viaBoot ? 1u : 0u);
    expectVector(mode->getBoxScale(), {1, 1, 1}, "scale");
    expectVector(mode->getBoxPosition(), {0, 0, 0}, "position");
    expectVector(mode->getBoxOffset(), {0, 0, 0}, "offset");
    EXPECT_TRUE(mode->getSlamMap()->getAnchors().empty());
  }
}

TEST(ObjectScanCommands, WithoutACurrentMapNothingHappens) {
  NewObjectTrackingLogic mode;
  ASSERT_TRUE(mode.initialize(test::kScanWidth, test::kScanHeight, colorTypeOf(COLOR_FORMAT_GRAY8), nullptr, nullptr));
  // State 5 ignores all five texts silently. In state 6 the three "object" commands, one with its
  // key in capitals, are recognised but stay without effect or output.
  for (const IOStatus state : {5u, 6u}) {
    mode.setMode(state);
    testing::internal::CaptureStdout();
    mode.analysisJsonCommand(R"({"object":"add_anchor","anchor_name":"a","position":"1,2,3"})");
    mode.analysisJsonCommand(R"({"OBJECT":"remove_anchor","position":"1,2,3"})");
    mode.analysisJsonCommand(R"({"object":"set_scale","x_scale":2})");
    mode.analysisJsonCommand(R"({"medium_scanner":"add_anchor"})");
    mode.analysisJsonCommand("{");
    const std::string out = testing::internal::GetCapturedStdout();
    // add_anchor must not create a map on its own.
    EXPECT_EQ(mode.getSlamMap(), nullptr);
    // In state 6 the two texts that are no "object" command print a line each.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), state == 6 ? 2 : 0);
  }
}

}  // namespace
}  // namespace orvexAR
