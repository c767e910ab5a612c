// Card 1's firework spark on its own: one move at a time on a bare sprite engine.
#include "card1/Unit1.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vcl;
using florrin::TPart;

namespace {

TEST(Card1Spark, FlightGravityAndFadeMoveByMove) {
    TSpriteEngine engine;
    auto* spark = new TPart(&engine);
    spark->Y = 300;
    spark->X = 100;
    spark->VY = -6.0;
    spark->VX = 1.5;
    spark->PatternNo = 6;
    spark->AnimPos = 6;
    // Gravity acts after the position update of every third move.
    const std::vector<double> heights = {294, 288, 282, 277, 272, 267, 263};
    for (int move = 1; move <= int(heights.size()); ++move) {
        // The move count is the engine's lag; a spark moves once per tick whatever it is.
        engine.Move(move == 2 ? 3 : 1);
        engine.Dead();
        ASSERT_EQ(engine.AllCount(), 1);
        EXPECT_EQ(spark->Y, heights[move - 1]) << move;
        EXPECT_EQ(spark->X, 100 + 1.5 * move) << move;
        EXPECT_EQ(spark->Steps, move);
        EXPECT_EQ(spark->Alpha, 255 - 2 * move);
        EXPECT_EQ(spark->AnimPos, 6) << "the base move resets it; the spark keeps its pattern";
    }
}

TEST(Card1Spark, DiesOnlyOnceBelowAThousand) {
    struct Case {
        double y, vy;
        bool dies;
    };
    const Case cases[] = {{999, 1.0, false}, {999.5, 0.5, false}, {999.5, 0.75, true}, {1200, -300, false}};
    for (const Case& c : cases) {
        TSpriteEngine engine;
        auto* spark = new TPart(&engine);
        spark->Y = c.y;
        spark->VY = c.vy;
        engine.Move(1);
        EXPECT_EQ(spark->IsDead(), c.dies) << c.y << " + " << c.vy;
        engine.Dead();
        EXPECT_EQ(engine.AllCount(), c.dies ? 0 : 1);
    }
}

} // namespace
