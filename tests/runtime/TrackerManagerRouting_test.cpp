#include "runtime/TrackerManagerRouting.h"

#include <gtest/gtest.h>

#include <string>

namespace orvexAR {
namespace {

struct RouteCase {
  const char* text;
  TrackerDataRoute route;
};

TEST(TrackerManagerRouting, TrackerDataTexts) {
  using R = TrackerDataRoute;
  const RouteCase cases[] = {
      // Each key as a key of an object.
      {R"({"image":{"image_path":"a.png","image_width":0.2}})", R::IMAGE_COMMAND},
      {R"({"cloud":{"add_image":"x"}})", R::CLOUD_COMMAND},
      {R"({"zavor":{"cmd":"add"}})", R::ANCHOR_COMMAND},
      {R"({"medium_scanner":{"scale":2}})", R::MEDIUM_SCANNER_COMMAND},
      {R"({"marker":[{"id":3,"scale":0.5}]})", R::MARKER_COMMAND},
      {R"({"object":{"anchor":"a"}})", R::OBJECT_COMMAND},
      // Keys found as values, and the order of the search deciding.
      {R"({"kind":"image"})", R::IMAGE_COMMAND},
      {R"({"object":1,"marker":2})", R::MARKER_COMMAND},
      {R"({"object":"zavor"})", R::ANCHOR_COMMAND},
      {R"({"cloud":1,"image":2})", R::IMAGE_COMMAND},
      // Arrays are commands too.
      {R"(["marker"])", R::MARKER_COMMAND},
      {R"([{"medium_scanner":1}])", R::MEDIUM_SCANNER_COMMAND},
      // A key without its own quotes is not the key.
      {R"({"image_path":"a.png"})", R::IGNORED},
      {R"({"images":1})", R::IGNORED},
      // A command without a known key is ignored, even with a map extension.
      {R"({"path":"a.2dmap"})", R::IGNORED},
      {R"(["a.3dmap"])", R::IGNORED},
      // Trailing text after the value is ignored by the parser: a command.
      {R"({"image":1} junk)", R::IMAGE_COMMAND},
      // Empty object and array are not commands: paths without extension.
      {"{}", R::IGNORED},
      {"[]", R::IGNORED},
      // Malformed JSON is a path.
      {R"({"image":)", R::IGNORED},
      {R"({"image": 1, } x.2dmap)", R::IMAGE_MAP},
      {R"("marker")", R::IGNORED},
      {"42", R::IGNORED},
      // Paths.
      {"/maps/poster.2dmap", R::IMAGE_MAP},
      {"/maps/room.3dmap", R::SCENE_MAP},
      {"/maps/room.3dmap.bak", R::SCENE_MAP},
      {"a.2dmap.3dmap", R::IMAGE_MAP},
      {"/maps/poster.2DMAP", R::IGNORED},
      {"/maps/poster.png", R::IGNORED},
      {"", R::IGNORED},
      {nullptr, R::IGNORED},
  };
  for (const RouteCase& c : cases) {
    EXPECT_EQ(routeTrackerData(c.text), c.route) << (c.text != nullptr ? c.text : "(null)");
  }
}

TEST(TrackerManagerRouting, RemovalTexts) {
  using R = TrackerDataRemoval;
  const struct {
    const char* text;
    R removal;
  } cases[] = {
      {"", R::ALL},
      {"/maps/poster.2dmap", R::IMAGE_MAP},
      {"/maps/room.3dmap", R::SCENE_MAP},
      {"room.3dmap.bak", R::SCENE_MAP},
      {R"({"image":1})", R::NONE},
      {"/maps/poster.png", R::NONE},
      {nullptr, R::NONE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(routeTrackerDataRemoval(c.text), c.removal) << (c.text != nullptr ? c.text : "(null)");
  }
}

TEST(TrackerManagerRouting, OptionBits) {
  const struct {
    int option;
    int bit;
  } cases[] = {
      {0, 0},    {1, 1},    {2, 2},     {4, 4},     {128, 128}, {8, 8},  {16, 16},
      {3, 1},    {6, 2},    {24, 8},    {136, 128}, {132, 4},   {32, 0}, {64, 0},
      {96, 0},   {255, 1},  {48, 16},   {-1, 1},    {1 << 30, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selectTrackingOption(c.option), c.bit) << c.option;
  }
}

}  // namespace
}  // namespace orvexAR
