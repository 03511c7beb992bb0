/*
 * Checks the plain data around markers: the starting values and bookkeeping of a Marker, the fixed
 * board of CalibrationData, and the scales that MarkerScale reads from JSON text. A Marker owns
 * its map, while the calibration board is one shared object, even when two threads ask for it at
 * once. A scale that does not fit a float must leave the default of 1 in force.
 */
#include "markers/Marker.h"

#include <gtest/gtest.h>

#include <thread>

#include "markers/CalibrationData.h"
#include "markers/MarkerScale.h"
#include "imagetarget/Map.h"

namespace orvexAR {
namespace {

TEST(Marker, NewRecordDefaults) {
  for (int id : {0, 4096, 42}) {
    const auto marker = std::make_shared<Marker>(id);
    EXPECT_EQ(marker->id, id);
    EXPECT_EQ(marker->name, std::to_string(id));
    EXPECT_FALSE(marker->visible);
    EXPECT_TRUE(marker->needsInitialPose);
    EXPECT_FALSE(marker->poseRenewed);
    EXPECT_EQ(marker->lostCountdown, 10);
    EXPECT_FLOAT_EQ(marker->trackingScore, 999.0f);
    EXPECT_FLOAT_EQ(marker->getDefaultWidth(), 40.0f);
    EXPECT_FLOAT_EQ(marker->getDefaultHeight(), 40.0f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(marker->getVertexAt(i), (Point2f{0, 0}));
    for (bool found : marker->cellFound) EXPECT_FALSE(found);
    EXPECT_EQ(marker->map, nullptr);
  }
  EXPECT_EQ(std::make_shared<Marker>(0)->defaultVertices,
            (std::array<Point2f, 4>{Point2f{-20, 20}, Point2f{20, 20}, Point2f{20, -20}, Point2f{-20, -20}}));
}

TEST(Marker, VisibilityAreaAndVertices) {
  Marker marker(7);
  marker.trackingScore = 3.0f;
  // Showing the marker keeps its score, while hiding it below puts back the starting value of 999.
  marker.setVisible(true);
  EXPECT_FLOAT_EQ(marker.trackingScore, 3.0f);
  marker.setVisible(false);
  EXPECT_FLOAT_EQ(marker.trackingScore, 999.0f);
  // Upright order on the screen (y down): TL, TR, BR, BL of a 10 x 20 box.
  const Point2f box[4] = {{0, 0}, {10, 0}, {10, 20}, {0, 20}};
  for (int i = 0; i < 4; ++i) marker.setVertex(box[i], i);
  // The result is twice the area, with a sign for the vertex order: the 10 x 20 box gives 400, and
  // exchanging vertices 1 and 3 reverses the order and gives -400.
  marker.calcArea();
  EXPECT_FLOAT_EQ(marker.area, 400.0f);
  EXPECT_EQ(marker.getVertexAt(2), (Point2f{10, 20}));
  std::swap(marker.vertices[1], marker.vertices[3]);
  marker.calcArea();
  EXPECT_FLOAT_EQ(marker.area, -400.0f);
}

TEST(Marker, OwnsItsMap) {
  // The leak checker reports the map unless the marker releases it.
  auto marker = std::make_shared<Marker>(3);
  marker->map = std::make_unique<Map>();
  EXPECT_NE(marker->map, nullptr);
  marker.reset();
}

TEST(CalibrationData, BoardLayout) {
  const CalibrationData& board = CalibrationData::getInstance();
  EXPECT_EQ(&board, &CalibrationData::getInstance());
  EXPECT_EQ(board.markerCount, 12);
  EXPECT_EQ(board.rows, 3);
  EXPECT_EQ(board.columns, 4);
  const float xs[4] = {-0.09f, -0.04f, 0.04f, 0.09f}, ys[3] = {-0.06f, 0.0f, 0.06f};
  // Identifiers run row by row: 6 lies in column 2 and row 1, at (0.04, 0). The columns are
  // unevenly spaced, 0.08 apart in the middle and 0.05 at the sides.
  for (int i = 0; i < 12; ++i) {
    EXPECT_FLOAT_EQ(board.positions[static_cast<size_t>(i)][0], xs[i % 4]) << i;
    EXPECT_FLOAT_EQ(board.positions[static_cast<size_t>(i)][1], ys[i / 4]) << i;
    EXPECT_EQ(board.identifiers[static_cast<size_t>(i)], i);
  }
  EXPECT_FLOAT_EQ(board.markerSize, 0.05f);
}

TEST(CalibrationDataThreaded, FirstUseFromTwoThreadsGivesOneBoard) {
  const CalibrationData* seen[2] = {nullptr, nullptr};
  // Each thread writes its own element, and the joins put both writes before the comparison. The
  // first use is contested only in a process where nothing has called getInstance yet.
  std::thread a([&] { seen[0] = &CalibrationData::getInstance(); });
  std::thread b([&] { seen[1] = &CalibrationData::getInstance(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_FLOAT_EQ(seen[0]->positions[11][0], 0.09f);
}

TEST(MarkerScale, NumbersBeyondFloatRangeSetNoScale) {
  // 1e39 fits a double but not a float, whose largest value is about 3.4e38; 1e999 fits neither.
  // Both the single and the "all" form are covered.
  for (const char* text : {R"({"marker":"scale","id3":1e39})", R"({"marker":"scale","id3":1e999})",
                           R"({"marker":"scale","all":-1e39})", R"({"marker":"scale","all":1e999})"}) {
    MarkerScale table;
    table.setScale(std::string(text));
    EXPECT_FLOAT_EQ(table.getScale(3), 1.0f) << text;
  }
  // Later members still apply.
  MarkerScale table;
  table.setScale(std::string(R"({"marker":"scale","id3":1e39,"id4":2.5})"));
  EXPECT_FLOAT_EQ(table.getScale(4), 2.5f);
  table.setScale(std::string(R"({"marker":"scale","id5":3.4e38})"));
  EXPECT_FLOAT_EQ(table.getScale(5), 3.4e38f);
}

}  // namespace
}  // namespace orvexAR
