// Sprite engine: ownership, the move pass, the removal sweep, the draw order, image sprites (opaque,
// blended, truncated positions, the pattern animation), the tile map's endless cover, and the component's
// display hooks, against small hand-computed expectations.
#include "platform/display.h"
#include "platform/sprites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using vcl::Rgb565;
using vcl::Surface565;
using vcl::TBackgroundSprite;
using vcl::TImageSprite;
using vcl::TImageSpriteEx;
using vcl::TPictureCollectionItem;
using vcl::TRect;
using vcl::TSprite;
using vcl::TSpriteEngine;

// The record that the probes of one test share. Moves and Draws keep the order of the calls, and
// Destroyed counts destructor runs, so a double delete or a leak shows as a wrong number.
struct Log {
    std::vector<std::string> Moves;
    std::vector<std::string> Draws;
    int Destroyed = 0;
};

// A sprite that writes down what happens to it.
class Probe : public TSprite {
  public:
    // Handing the parent to TSprite links the probe into the tree, which then owns it, so the
    // tests create probes with a bare new. The 1 x 1 size matters: a sprite with an empty
    // rectangle is skipped by the draw pass and would never reach DoDraw.
    Probe(TSprite* parent, std::string name, Log* log) : TSprite(parent), Name(std::move(name)), log_(log) {
        Width = Height = 1;
    }
    ~Probe() override { ++log_->Destroyed; }
    // Logs first, then marks or spawns. Dead() just marks the sprite, so Name and log_ are still
    // valid on the next line. The spawned probe hangs from the engine, not from this probe's
    // parent, and its own SpawnOnMove is false, so one spawner adds one sprite per pass.
    void DoMove(int moveCount) override {
        log_->Moves.push_back(Name + ":" + std::to_string(moveCount));
        if (DieOnMove) Dead();
        if (SpawnOnMove) new Probe(Engine(), Name + "+", log_);
    }
    void DoDraw() override { log_->Draws.push_back(Name); }

    std::string Name;
    bool DieOnMove = false;
    bool SpawnOnMove = false;

  private:
    Log* log_;
};

// An engine drawing on its own 8 x 8 surface.
struct Scene {
    Surface565 Pixels{8, 8};
    TSpriteEngine Engine;
    Log Record;
    // Without a surface the engine draws nothing, and DrawOrder would come back empty whatever
    // sprites were added.
    Scene() { Engine.SetSurface(Pixels.View()); }
    // The returned pointer belongs to the engine and dangles once a sweep has freed the sprite.
    // SetZ runs straight after construction, so among equal z the last one added is also the
    // newest.
    Probe* Add(const std::string& name, int z = 0) {
        auto* probe = new Probe(&Engine, name, &Record);
        probe->SetZ(z);
        return probe;
    }
    // Clears the log before drawing, so the result holds one pass even when a test calls this
    // repeatedly. Names come in the order DoDraw ran: the first is furthest back, the last is on
    // top.
    std::vector<std::string> DrawOrder() {
        Record.Draws.clear();
        Engine.Draw();
        return Record.Draws;
    }
};

using Names = std::vector<std::string>;

// ------------------------------------------------------------------------------------------ ownership

TEST(Sprites, TheEngineOwnsItsSpritesAndFreesThemAll) {
    // Lives outside the block so that the destructor count can still be read after the engine has
    // gone.
    Log log;
    {
        TSpriteEngine engine;
        EXPECT_EQ(engine.Engine(), &engine);
        auto* a = new Probe(&engine, "a", &log);
        auto* b = new Probe(&engine, "b", &log);
        auto* child = new Probe(a, "a1", &log);
        // AllCount takes in the whole tree below the engine, while Count sees direct children: a,
        // b and a1 make 3 against 2.
        EXPECT_EQ(engine.AllCount(), 3);
        EXPECT_EQ(engine.Count(), 2);
        EXPECT_EQ(a->Count(), 1);
        EXPECT_EQ(a->Parent(), &engine);
        EXPECT_EQ(child->Parent(), a);
        EXPECT_EQ(child->Engine(), &engine);
        EXPECT_EQ(b->Engine(), &engine);
        EXPECT_EQ(engine.Items(1), b);
    }
    // Three probes, three destructor runs: a1 is freed through its parent a, and the engine does
    // not delete it a second time.
    EXPECT_EQ(log.Destroyed, 3);
}

TEST(Sprites, ThePositionIsRelativeToTheParent) {
    Log log;
    TSpriteEngine engine;
    auto* parent = new Probe(&engine, "p", &log);
    auto* child = new Probe(parent, "c", &log);
    parent->X = 10.5;
    parent->Y = -3;
    child->X = 1.25;
    child->Y = 2;
    // The offsets add up without rounding: 10.5 + 1.25 = 11.75 and -3 + 2 = -1. Truncation comes
    // in with the bounds, where 11.75 becomes a left edge of 11 and the 1 x 1 size gives 12 and 0
    // for the right and bottom.
    EXPECT_DOUBLE_EQ(child->WorldX(), 11.75);
    EXPECT_DOUBLE_EQ(child->WorldY(), -1);
    EXPECT_EQ(child->GetBoundsRect(), (TRect{11, -1, 12, 0}));
}

// ------------------------------------------------------------------------------------------ move pass

TEST(SpritesMove, RunsEverySpriteOnceInCreationOrderWithTheMoveCount) {
    Scene scene;
    // The z values oppose the creation order: sorted by z the pass would run b, c, a. The expected
    // a, a1, b, c therefore shows that moving ignores z. It also goes depth first, since a1 is
    // created after b yet moves before it.
    auto* a = scene.Add("a", 5);
    scene.Add("b", -5);
    new Probe(a, "a1", &scene.Record); // a child moves right after its parent
    scene.Add("c", 0);
    scene.Engine.Move(3);
    EXPECT_EQ(scene.Record.Moves, (Names{"a:3", "a1:3", "b:3", "c:3"}));
    scene.Record.Moves.clear();
    scene.Engine.Move(1);
    EXPECT_EQ(scene.Record.Moves, (Names{"a:1", "a1:1", "b:1", "c:1"}));
}

TEST(SpritesMove, SpritesCreatedDuringThePassMoveFromTheNextPass) {
    Scene scene;
    // The new sprite joins the engine's list while the pass is walking it. The pass must neither
    // trip over the longer list nor reach the newcomer, so "a+" is counted after this pass but has
    // no entry in Moves.
    scene.Add("a")->SpawnOnMove = true;
    scene.Add("b");
    scene.Engine.Move(1);
    EXPECT_EQ(scene.Record.Moves, (Names{"a:1", "b:1"}));
    EXPECT_EQ(scene.Engine.AllCount(), 3);
    scene.Engine.Items(0)->Dead(); // no more spawning
    // On the engine, Dead() is the sweep that frees marked sprites; on an ordinary sprite it sets
    // the mark. With a gone the list is b, a+, which is the order the next pass reports.
    scene.Engine.Dead();
    scene.Record.Moves.clear();
    scene.Engine.Move(2);
    EXPECT_EQ(scene.Record.Moves, (Names{"b:2", "a+:2"}));
}

// --------------------------------------------------------------------------------------------- removal

TEST(SpritesRemoval, ASpriteMarkedDuringItsMoveIsGoneAfterTheSweepAndNotDrawn) {
    Scene scene;
    scene.Add("a");
    scene.Add("b")->DieOnMove = true;
    scene.Add("c");
    ASSERT_EQ(scene.Engine.AllCount(), 3);
    scene.Engine.Move(1);
    EXPECT_EQ(scene.Engine.AllCount(), 3); // marked, not yet freed
    // Items still finds b at index 1, so a mark leaves the indices alone until the sweep. Freeing
    // b inside its own DoMove would pull the object away from under the running pass.
    EXPECT_TRUE(scene.Engine.Items(1)->IsDead());
    scene.Engine.Dead();
    EXPECT_EQ(scene.Engine.AllCount(), 2);
    EXPECT_EQ(scene.Engine.Count(), 2);
    EXPECT_EQ(scene.Record.Destroyed, 1);
    EXPECT_EQ(scene.DrawOrder(), (Names{"c", "a"}));
    scene.Record.Moves.clear();
    scene.Engine.Move(1);
    EXPECT_EQ(scene.Record.Moves, (Names{"a:1", "c:1"}));
}

// A sprite marked twice must be freed once. If the second call queued it again, the sweep would
// delete the same pointer twice, which the count of 1 rules out.
TEST(SpritesRemoval, MarkingTwiceIsHarmlessAndTheRootCannotBeMarked) {
    Scene scene;
    auto* a = scene.Add("a");
    a->Dead();
    a->Dead();
    // The cast looks up Dead in TSprite, where it marks a sprite, while a plain call on the engine
    // runs the sweep. The root has no parent to be removed from, so the mark must not stick.
    static_cast<TSprite&>(scene.Engine).Dead();
    EXPECT_FALSE(scene.Engine.IsDead());
    scene.Engine.Dead();
    EXPECT_EQ(scene.Record.Destroyed, 1);
    EXPECT_EQ(scene.Engine.AllCount(), 0);
    scene.Engine.Dead(); // an empty sweep
    EXPECT_EQ(scene.Record.Destroyed, 1);
}

TEST(SpritesRemoval, AMarkedSpriteIsNotDrawnEvenBeforeTheSweep) {
    Scene scene;
    scene.Add("a");
    scene.Add("b")->Dead();
    EXPECT_EQ(scene.DrawOrder(), (Names{"a"}));
}

TEST(SpritesRemoval, AMarkedParentTakesItsMarkedChildrenAlong) {
    Scene scene;
    auto* parent = scene.Add("p");
    auto* child = new Probe(parent, "c", &scene.Record);
    auto* other = new Probe(parent, "d", &scene.Record);
    // One child is marked before the parent and one after it, so the sweep has to cope with both
    // orders. Deleting the parent deletes its children too, and a child freed that way must no
    // longer be waiting in the list of marked sprites, or it would be deleted again. Three
    // destructor runs for three sprites prove it.
    child->Dead();
    parent->Dead();
    other->Dead();
    scene.Engine.Dead();
    EXPECT_EQ(scene.Record.Destroyed, 3);
    EXPECT_EQ(scene.Engine.AllCount(), 0);
    EXPECT_EQ(scene.Engine.Count(), 0);
}

TEST(SpritesRemoval, DeletingASpriteByHandLeavesItsParent) {
    Scene scene;
    scene.Add("a");
    auto* b = scene.Add("b");
    b->Dead();
    delete b; // also leaves the list of marked sprites
    EXPECT_EQ(scene.Engine.AllCount(), 1);
    // The sweep would follow a dangling pointer here if b's destructor had left it among the
    // marked sprites.
    scene.Engine.Dead();
    EXPECT_EQ(scene.DrawOrder(), (Names{"a"}));
}

// ------------------------------------------------------------------------------------------ draw order

struct OrderCase {
    const char* Name;
    std::vector<int> Zs; // sprites "0", "1", ... created in this order with these z
    Names Want;
};

// Each parameter set is one scene. Its sprites are named after their creation index, so the wanted
// list can be read against Zs directly.
class DrawOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(DrawOrder, LowerZFirstAndTheNewestFirstAmongEqualZ) {
    Scene scene;
    for (std::size_t i = 0; i < GetParam().Zs.size(); ++i)
        scene.Add(std::to_string(i), GetParam().Zs[i]);
    EXPECT_EQ(scene.DrawOrder(), GetParam().Want);
}

// "Mixed" traced: sprites 1 and 3 share z -2 and draw newest first as 3, 1; then 0 and 2 at z 0 as
// 2, 0; then 4 at z 3. The lambda turns Name into the test's suffix, so names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Sprites, DrawOrder,
                         ::testing::Values(OrderCase{"AllEqual", {0, 0, 0}, {"2", "1", "0"}},
                                           OrderCase{"Rising", {-2, 0, 1}, {"0", "1", "2"}},
                                           OrderCase{"Falling", {1, 0, -1}, {"2", "1", "0"}},
                                           OrderCase{
                                               "BackdropBelowParticles", {-2, 0, 0, 0}, {"0", "3", "2", "1"}},
                                           OrderCase{"Mixed", {0, -2, 0, -2, 3}, {"3", "1", "2", "0", "4"}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(SpritesDrawOrder, SetZResorts) {
    Scene scene;
    auto* a = scene.Add("a");
    scene.Add("b");
    scene.Add("c");
    ASSERT_EQ(scene.DrawOrder(), (Names{"c", "b", "a"}));
    // Moves a from 0 to 5. It was already drawn last as the oldest at its z, so the order stays c,
    // b, a, now for a different reason.
    a->SetZ(5);
    EXPECT_EQ(scene.DrawOrder(), (Names{"c", "b", "a"}));
    // Items counts in creation order whatever the z, so index 2 is c even though c is drawn first
    // at this point. With z 7 it passes a at 5 and is drawn last.
    scene.Engine.Items(2)->SetZ(7);
    EXPECT_EQ(scene.DrawOrder(), (Names{"b", "a", "c"}));
    a->SetZ(7); // joins c's z in front of it, as the newest there
    EXPECT_EQ(scene.DrawOrder(), (Names{"b", "a", "c"}));
    a->SetZ(-1);
    EXPECT_EQ(a->Z(), -1);
    EXPECT_EQ(scene.DrawOrder(), (Names{"a", "b", "c"}));
}

// A set of edge cases for the test that decides whether DoDraw is called. Each sprite except
// "hiddenChild" fails or passes for one reason of its own.
TEST(SpritesDrawPass, DrawsOnlyVisibleSpritesWhoseBoundsOverlapTheSurface) {
    Scene scene; // 8 x 8
    scene.Add("inside")->X = 3;
    scene.Add("hidden")->Visible = false;
    new Probe(scene.Engine.Items(1), "hiddenChild", &scene.Record); // hidden with its parent
    auto* left = scene.Add("partlyLeft");
    left->X = -0.5; // truncated to 0: inside
    left->Width = 2;
    // Rectangles are half open: the surface covers columns 0 to 7, so a left edge of 8 touches it
    // without overlapping. The same holds for "below", whose 8.9 is truncated to 8.
    auto* edge = scene.Add("touchingRight");
    edge->X = 8;
    auto* below = scene.Add("below");
    below->Y = 8.9;
    auto* empty = scene.Add("noSize");
    empty->Width = 0;
    auto* big = scene.Add("coversAll");
    big->X = -100;
    big->Y = -100;
    big->Width = big->Height = 300;
    std::vector<std::string> drawn = scene.DrawOrder();
    // Sorted because the subject here is which sprites are drawn; their order is checked by the
    // tests above.
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, (Names{"coversAll", "inside", "partlyLeft"}));
}

TEST(SpritesDrawPass, AnEmptySurfaceDrawsNothing) {
    Scene scene;
    scene.Add("a");
    scene.Engine.SetSurface({});
    EXPECT_TRUE(scene.DrawOrder().empty());
}

// ------------------------------------------------------------------------------------- image sprites

// `count` patterns of w x h side by side, pattern k filled with colour Colours[k].
const std::uint16_t kColours[] = {Rgb565(255, 0, 0), Rgb565(0, 255, 0), Rgb565(0, 0, 255),
                                  Rgb565(255, 255, 0)};

// Builds one wide picture, three bytes per pixel, row by row. Column x belongs to pattern x / w:
// with w = 2, columns 4 and 5 are pattern 2, blue. count may be at most 4, the number of rows in
// rgb, and those rows must keep the order of kColours because the tests compare against it.
// Restore comes last, once the picture and the pattern size are both set.
void MakeSolidPatterns(TPictureCollectionItem& item, int count, int w, int h) {
    item.Picture.Width = w * count;
    item.Picture.Height = h;
    item.Picture.Rgb.clear();
    const std::uint8_t rgb[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * count; ++x)
            item.Picture.Rgb.insert(item.Picture.Rgb.end(), rgb[x / w], rgb[x / w] + 3);
    item.PatternWidth = w;
    item.PatternHeight = h;
    item.Restore();
}

// One animation step: the state before it, the move count, and the position and speed expected
// afterwards. WantSpeed is there because reaching an end without looping also sets the speed to 0.
struct AnimCase {
    int Count;
    double Speed;
    bool Looped;
    double Start;
    int MoveCount;
    double WantPos;
    double WantSpeed;
};

class Animation : public ::testing::TestWithParam<AnimCase> {};

TEST_P(Animation, StepsWrapsOrClamps) {
    const AnimCase c = GetParam();
    TSpriteEngine engine;
    auto* sprite = new TImageSprite(&engine);
    sprite->AnimCount = c.Count;
    sprite->AnimSpeed = c.Speed;
    sprite->AnimLooped = c.Looped;
    sprite->AnimPos = c.Start;
    // A single pass with a count, not MoveCount passes: the position advances by speed times count
    // in one go and is wrapped or clamped once.
    engine.Move(c.MoveCount);
    EXPECT_DOUBLE_EQ(sprite->AnimPos, c.WantPos);
    EXPECT_DOUBLE_EQ(sprite->AnimSpeed, c.WantSpeed);
}

// Looped: 0 + 1.5 * 3 = 4.5 wraps to 0.5, and 0.5 - 1 = -0.5 wraps to 3.5. Not looped: 2 + 1 * 5 =
// 7 stops at 3, the last pattern, and 1 - 3 = -2 stops at 0, both with speed 0. With a count of 0
// the position becomes 0 whatever Looped says, and the speed is kept.
INSTANTIATE_TEST_SUITE_P(Sprites, Animation,
                         ::testing::Values(
                             // No animation set up: the position goes to 0 (a particle relies on it).
                             AnimCase{0, 0, false, 5, 1, 0, 0}, AnimCase{0, 0, true, 3, 1, 0, 0},
                             AnimCase{0, 0.5, true, 2, 4, 0, 0.5},
                             // Looped: wraps into [0, count).
                             AnimCase{4, 1.5, true, 0, 3, 0.5, 1.5}, AnimCase{4, -1, true, 0.5, 1, 3.5, -1},
                             AnimCase{4, 0.25, true, 1, 2, 1.5, 0.25},
                             // Not looped: clamps to [0, count - 1] and stops there.
                             AnimCase{4, 0.25, false, 1, 2, 1.5, 0.25}, AnimCase{4, 1, false, 2, 5, 3, 0},
                             AnimCase{4, -1, false, 1, 3, 0, 0}));

struct PlaceCase {
    double X, Y;
    int WantLeft, WantTop; // the truncated position
};

class ImageSpritePlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ImageSpritePlace, DrawsThePatternAtThePositionTruncatedTowardZero) {
    const PlaceCase c = GetParam();
    TPictureCollectionItem image;
    MakeSolidPatterns(image, 4, 2, 2);
    // Both classes must place a pattern alike. Each gets a fresh surface, so pixels left by the
    // first cannot hide a failure of the second.
    for (const bool ex : {false, true}) {
        Surface565 surface(6, 6);
        TSpriteEngine engine;
        engine.SetSurface(surface.View());
        TImageSprite* sprite = ex ? new TImageSpriteEx(&engine) : new TImageSprite(&engine);
        sprite->Image = &image;
        sprite->Width = sprite->Height = 2;
        sprite->X = c.X;
        sprite->Y = c.Y;
        sprite->AnimStart = 1;
        sprite->AnimPos = 1.9; // pattern 1 + 1 = 2
        engine.Draw();
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) {
                // The covered square may hang over the edge, and the loops visit just the part on
                // the surface. At (-1.5, 0) the left edge is -1, so column 0 alone is covered.
                const bool covered =
                    x >= c.WantLeft && x < c.WantLeft + 2 && y >= c.WantTop && y < c.WantTop + 2;
                ASSERT_EQ(surface.Pixel(x, y), covered ? kColours[2] : 0)
                    << (ex ? "Ex " : "") << "at " << x << "," << y;
            }
    }
}

// The negative fractions tell truncation from rounding down: -0.5 and -0.9 must give 0 where floor
// would give -1, and -1.99 must give -1, not -2.
INSTANTIATE_TEST_SUITE_P(Sprites, ImageSpritePlace,
                         ::testing::Values(PlaceCase{2, 3, 2, 3}, PlaceCase{2.9, 1.2, 2, 1},
                                           PlaceCase{-0.5, -0.9, 0, 0}, PlaceCase{-1.5, 0, -1, 0},
                                           PlaceCase{4.99, 5.5, 4, 5}, PlaceCase{-1.99, -1.01, -1, -1}));

TEST(ImageSprite, DrawsNothingWithoutImageOrSize) {
    TPictureCollectionItem image;
    MakeSolidPatterns(image, 1, 2, 2);
    Surface565 surface(4, 4);
    TSpriteEngine engine;
    engine.SetSurface(surface.View());
    auto* noImage = new TImageSprite(&engine);
    noImage->Width = noImage->Height = 2;
    // The Ex class reports the whole surface as its bounds, so the engine's overlap test does not
    // filter this one out. Its own drawing has to notice that there is no width.
    auto* noWidth = new TImageSpriteEx(&engine);
    noWidth->Image = &image;
    noWidth->Height = 2;
    auto* noHeight = new TImageSprite(&engine);
    noHeight->Image = &image;
    noHeight->Width = 2;
    auto* pastTheList = new TImageSprite(&engine);
    pastTheList->Image = &image;
    pastTheList->Width = pastTheList->Height = 2;
    // With one pattern the valid index is 0, so position 1 selects a pattern the image does not
    // have.
    pastTheList->AnimPos = 1;
    engine.Draw();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(surface.Pixel(x, y), 0);
}

TEST(ImageSprite, BoundsAreThePositionAndSizeTruncated) {
    TSpriteEngine engine;
    auto* sprite = new TImageSprite(&engine);
    sprite->X = -3.7;
    sprite->Y = 10.2;
    sprite->Width = 5;
    sprite->Height = 2;
    // The position is truncated first and the size added afterwards: -3 + 5 = 2. Truncating the
    // sum -3.7 + 5 = 1.3 would give 1 and make the sprite a pixel narrower.
    EXPECT_EQ(sprite->GetBoundsRect(), (TRect{-3, 10, 2, 12}));
}

struct AlphaDrawCase {
    int Alpha;
    std::uint16_t Want;
};

class ImageSpriteExAlpha : public ::testing::TestWithParam<AlphaDrawCase> {};

TEST_P(ImageSpriteExAlpha, OpaqueBlendedOrNothing) {
    TPictureCollectionItem image;
    MakeSolidPatterns(image, 4, 2, 2); // pattern 0 red
    Surface565 surface(4, 4);
    // A blue ground separates the outcomes: opaque shows red, a blend shows both channels and
    // nothing leaves blue. On black, a half-transparent red could not show that the ground
    // contributes.
    surface.Fill(Rgb565(0, 0, 255));
    TSpriteEngine engine;
    engine.SetSurface(surface.View());
    auto* sprite = new TImageSpriteEx(&engine);
    sprite->Image = &image;
    sprite->Width = sprite->Height = 2;
    sprite->X = sprite->Y = 1;
    // Values beyond the 0 to 255 range act like the nearer end: 1000 draws opaque and -3 draws
    // nothing.
    sprite->Alpha = GetParam().Alpha;
    engine.Draw();
    EXPECT_EQ(surface.Pixel(1, 1), GetParam().Want);
    EXPECT_EQ(surface.Pixel(2, 2), GetParam().Want);
    EXPECT_EQ(surface.Pixel(0, 0), Rgb565(0, 0, 255));
    EXPECT_EQ(surface.Pixel(3, 3), Rgb565(0, 0, 255));
}

// Red 31 over blue 31 at 128: red (31 * 128) / 255 -> 16, blue (31 * 127) / 255 -> 15, rounded to nearest.
INSTANTIATE_TEST_SUITE_P(Sprites, ImageSpriteExAlpha,
                         ::testing::Values(AlphaDrawCase{255, Rgb565(255, 0, 0)},
                                           AlphaDrawCase{1000, Rgb565(255, 0, 0)},
                                           AlphaDrawCase{128, static_cast<std::uint16_t>((16 << 11) | 15)},
                                           AlphaDrawCase{0, Rgb565(0, 0, 255)},
                                           AlphaDrawCase{-3, Rgb565(0, 0, 255)}));

TEST(ImageSpriteEx, BoundsAreTheWholeSurfaceAndDrawingIsClipped) {
    TPictureCollectionItem image;
    MakeSolidPatterns(image, 1, 2, 2);
    Surface565 surface(4, 3);
    TSpriteEngine engine;
    engine.SetSurface(surface.View());
    auto* sprite = new TImageSpriteEx(&engine);
    EXPECT_EQ(sprite->GetBoundsRect(), (TRect{0, 0, 4, 3}));
    sprite->Image = &image;
    sprite->Width = sprite->Height = 2;
    // Covers columns 3 and 4 and rows -1 and 0, of which the 4 x 3 surface holds just pixel (3,
    // 0). Its left and lower neighbours must stay black.
    sprite->X = 3;
    sprite->Y = -1;
    engine.Draw();
    EXPECT_EQ(surface.Pixel(3, 0), kColours[0]);
    EXPECT_EQ(surface.Pixel(2, 0), 0);
    EXPECT_EQ(surface.Pixel(3, 1), 0);
    // A double this large has no int value, and converting it directly would be undefined
    // behaviour. What is checked is that the draw returns.
    sprite->X = 1e300; // far away: nothing, and no overflow
    sprite->Y = -1e300;
    engine.Draw();
    SUCCEED();
}

// ------------------------------------------------------------------------------------------- tile map

TEST(BackgroundSprite, MapSizeAndChips) {
    TSpriteEngine engine;
    auto* map = new TBackgroundSprite(&engine);
    map->SetMapSize(16, 12);
    EXPECT_EQ(map->MapWidth(), 16);
    EXPECT_EQ(map->MapHeight(), 12);
    EXPECT_EQ(map->Chips(0, 0), 0);
    EXPECT_EQ(map->Chips(15, 11), 0);
    map->SetChip(15, 11, 2);
    map->SetChip(3, 4, -1);
    EXPECT_EQ(map->Chips(15, 11), 2);
    EXPECT_EQ(map->Chips(3, 4), -1);
    struct Cell {
        int X, Y;
    };
    // Reading outside the map gives -1, the same value as an empty cell, so callers need no range
    // check of their own.
    for (const Cell outside : {Cell{-1, 0}, Cell{0, -1}, Cell{16, 0}, Cell{0, 12}, Cell{100, 100}}) {
        map->SetChip(outside.X, outside.Y, 1); // ignored
        EXPECT_EQ(map->Chips(outside.X, outside.Y), -1);
    }
    // Scans the whole map to show that the ignored writes did not land in some other cell. In a
    // row-by-row array of width 16, an unchecked (16, 0) would be cell (0, 1).
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(map->Chips(x, y), (x == 15 && y == 11) ? 2 : (x == 3 && y == 4) ? -1 : 0);
    map->SetMapSize(2, 1); // a new map: every cell 0
    EXPECT_EQ(map->Chips(0, 0), 0);
    EXPECT_EQ(map->Chips(2, 0), -1);
    map->SetMapSize(-1, 5);
    EXPECT_EQ(map->MapWidth(), 0);
}

// The card's backdrop: 16 x 12 cells of 50 x 50 on 800 x 600, three solid tiles, one cell gone.
struct Backdrop {
    static constexpr int kGoneColumn = 5, kGoneRow = 7;
    Surface565 Pixels{800, 600};
    TPictureCollectionItem Image;
    TSpriteEngine Engine;
    // Owned by Engine; kept here so the tests can move it and change its cells.
    TBackgroundSprite* Map;
    Backdrop() {
        MakeSolidPatterns(Image, 3, 50, 50);
        Engine.SetSurface(Pixels.View());
        Map = new TBackgroundSprite(&Engine);
        Map->SetMapSize(16, 12);
        Map->Image = &Image;
        Map->SetZ(-2);
        Map->Tile = true;
        // Chips run from 0 to 2, one for each of the three patterns: cell (1, 0) gets 5 % 3 = 2
        // and cell (2, 0) gets 10 % 3 = 1. None of those colours is black, so a black pixel means
        // an empty cell. The empty cell is set after the loop, which would otherwise overwrite it.
        for (int c = 0; c < 16; ++c)
            for (int r = 0; r < 12; ++r)
                Map->SetChip(c, r, (5 * c + 3 * r) % 3);
        Map->SetChip(kGoneColumn, kGoneRow, -1);
    }
    // What pixel (x, y) shows with the map's top-left cell at (left, top).
    std::uint16_t Want(int x, int y, int left, int top) const {
        // floor gives pixels left of the map a negative cell number, and since % keeps the sign in
        // C++, 16 is added before the second %. With left = 25, pixel 0 gives -0.5, floor -1,
        // column 15. Casting without floor would give column 0 and repeat it on both sides of the
        // seam.
        const int column = ((static_cast<int>(std::floor((x - left) / 50.0)) % 16) + 16) % 16;
        const int row = ((static_cast<int>(std::floor((y - top) / 50.0)) % 12) + 12) % 12;
        const int chip = Map->Chips(column, row);
        return chip < 0 ? 0 : kColours[chip];
    }
};

struct TileCase {
    double X, Y;
    int Left, Top; // truncated toward zero
};

class TileCover : public ::testing::TestWithParam<TileCase> {};

TEST_P(TileCover, EveryPixelShowsItsCellAndTheGoneCellIsBlackInEveryCopy) {
    const TileCase c = GetParam();
    Backdrop backdrop;
    backdrop.Map->X = c.X;
    backdrop.Map->Y = c.Y;
    // A tiled map covers the screen wherever it stands, so its bounds do not follow X and Y. If
    // they did, the engine would skip the map at X = 1234.5.
    EXPECT_EQ(backdrop.Map->GetBoundsRect(), (TRect{0, 0, 800, 600}));
    backdrop.Engine.Draw();
    int black = 0, expectedBlack = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
            const std::uint16_t want = backdrop.Want(x, y, c.Left, c.Top);
            ASSERT_EQ(backdrop.Pixels.Pixel(x, y), want) << "at " << x << "," << y;
            black += backdrop.Pixels.Pixel(x, y) == 0;
            expectedBlack += want == 0;
        }
    // The gone cell is one 50 x 50 cell of a map that is exactly one screen: every placement shows it
    // whole, possibly cut into pieces by the screen's edges.
    EXPECT_EQ(black, 2500);
    EXPECT_EQ(expectedBlack, 2500);
}

// The map measures 16 * 50 = 800 by 12 * 50 = 600, so 800 must look like 0, 801 like 1, and (-800,
// -600) like the origin. The fractions check truncation before wrapping: -37.9 acts as -37 and
// -0.7 as 0.
INSTANTIATE_TEST_SUITE_P(Sprites, TileCover,
                         ::testing::Values(TileCase{0, 0, 0, 0}, TileCase{1, 6.13, 1, 6},
                                           TileCase{0, 250, 0, 250}, TileCase{0, -250, 0, -250},
                                           TileCase{-1, 250, -1, 250}, TileCase{-37.9, -250, -37, -250},
                                           TileCase{-0.7, -0.7, 0, 0}, TileCase{543, 249.99, 543, 249},
                                           TileCase{799, -250, 799, -250}, TileCase{800, 250, 800, 250},
                                           TileCase{801, 1, 801, 1}, TileCase{1234.5, -601, 1234, -601},
                                           TileCase{-1234, 1799, -1234, 1799},
                                           TileCase{-800, -600, -800, -600}, TileCase{25, 25, 25, 25}));

TEST(BackgroundSprite, UnknownChipsDrawNothingAndNoImageDrawsNothing) {
    Backdrop backdrop;
    for (int c = 0; c < 16; ++c)
        for (int r = 0; r < 12; ++r)
            backdrop.Map->SetChip(c, r, c % 2 ? -5 : 3); // 3: past the patterns
    backdrop.Engine.Draw();
    // Cell (0, 0) now holds a valid chip, so it is the absent image alone that keeps it from being
    // drawn. The surface is not refilled between the two draws, so the one scan below covers both.
    backdrop.Map->Image = nullptr;
    backdrop.Map->SetChip(0, 0, 0);
    backdrop.Engine.Draw();
    for (int y = 0; y < 600; y += 7)
        for (int x = 0; x < 800; x += 7)
            ASSERT_EQ(backdrop.Pixels.Pixel(x, y), 0);
}

TEST(BackgroundSprite, WithoutTileTheMapIsDrawnOnceAtItsPosition) {
    Backdrop backdrop;
    backdrop.Map->Tile = false;
    // A new size resets the cells to 0, so after the three SetChip calls the remaining cells show
    // pattern 0. Three by two cells of 50 give 150 x 100, hence the bounds 120 to 270 and -20 to
    // 80.
    backdrop.Map->SetMapSize(3, 2);
    backdrop.Map->SetChip(0, 0, 1);
    backdrop.Map->SetChip(2, 1, 2);
    backdrop.Map->SetChip(1, 1, -1);
    backdrop.Map->X = 120.9;
    backdrop.Map->Y = -20.5;
    EXPECT_EQ(backdrop.Map->GetBoundsRect(), (TRect{120, -20, 270, 80}));
    backdrop.Engine.Draw();
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
            std::uint16_t want = 0;
            if (x >= 120 && x < 270 && y >= -20 && y < 80) {
                // Plain division is enough because the condition above keeps both numerators from
                // going negative. Pixel (230, 40) gives 110 / 50 = 2 and 60 / 50 = 1, which is
                // cell (2, 1) with chip 2.
                const int chip = backdrop.Map->Chips((x - 120) / 50, (y + 20) / 50);
                want = chip < 0 ? 0 : kColours[chip];
            }
            ASSERT_EQ(backdrop.Pixels.Pixel(x, y), want) << "at " << x << "," << y;
        }
    backdrop.Map->X = 800; // bounds outside the surface: not drawn at all
    EXPECT_EQ(backdrop.Map->GetBoundsRect(), (TRect{800, -20, 950, 80}));
}

TEST(BackgroundSprite, TheCellSizeIsThePatternSize) {
    Surface565 surface(10, 10);
    TPictureCollectionItem image;
    MakeSolidPatterns(image, 2, 3, 2);
    TSpriteEngine engine;
    engine.SetSurface(surface.View());
    auto* map = new TBackgroundSprite(&engine);
    map->Image = &image;
    map->Tile = true;
    map->SetMapSize(2, 1);
    map->SetChip(1, 0, 1); // columns alternate 0, 1 every 3 pixels; every row the same
    map->X = -1;
    engine.Draw();
    // The map is 2 * 3 = 6 pixels wide and starts at -1: pixels 0 and 1 are the rest of column 0,
    // pixels 2 to 4 are column 1, and pixel 5 starts the next copy with column 0 again.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(surface.Pixel(x, y), kColours[((x + 1) / 3) % 2]) << x << "," << y;
}

// Cells whose every pixel differs (x in red, y in green, the pattern in blue), so that a copy from the
// wrong place in a pattern shows. Widths below, at and across the 16-pixel moves of the row copy.
struct RowCopyCase {
    int CellWidth, CellHeight;
    int X, Y;
    bool Tile;
};

class BackdropRowCopy : public ::testing::TestWithParam<RowCopyCase> {};

TEST_P(BackdropRowCopy, EveryPixelComesFromItsPlaceInItsPattern) {
    const RowCopyCase c = GetParam();
    constexpr int kPatterns = 3, kColumns = 5, kRows = 3;
    TPictureCollectionItem image;
    image.Picture.Width = c.CellWidth * kPatterns;
    image.Picture.Height = c.CellHeight;
    for (int y = 0; y < c.CellHeight; ++y)
        for (int x = 0; x < image.Picture.Width; ++x) {
            // The steps of 8, 4 and 64 survive the narrowing to 5, 6 and 5 bits, so neighbouring
            // pixels stay distinct in 565. The widest case, 31, reaches 30 * 8 = 240 and still
            // fits a byte; a cell wider than 32 would wrap and repeat its reds.
            const std::uint8_t rgb[3] = {static_cast<std::uint8_t>((x % c.CellWidth) * 8),
                                         static_cast<std::uint8_t>(y * 4),
                                         static_cast<std::uint8_t>((x / c.CellWidth) * 64)};
            image.Picture.Rgb.insert(image.Picture.Rgb.end(), rgb, rgb + 3);
        }
    image.PatternWidth = c.CellWidth;
    image.PatternHeight = c.CellHeight;
    image.Restore();

    // Neither side is a multiple of a cell size used below, so copies are cut at the edges and row
    // copies of partial width occur.
    Surface565 surface(97, 61);
    TSpriteEngine engine;
    engine.SetSurface(surface.View());
    auto* map = new TBackgroundSprite(&engine);
    map->Image = &image;
    map->Tile = c.Tile;
    map->SetMapSize(kColumns, kRows);
    // The sum taken modulo 4 spreads the three patterns and the empty cell over the map: cell (1,
    // 1) gives 3 and becomes -1, cell (4, 0) gives 0.
    for (int col = 0; col < kColumns; ++col)
        for (int row = 0; row < kRows; ++row)
            map->SetChip(col, row, (col + 2 * row) % 4 == 3 ? -1 : (col + 2 * row) % 4);
    map->X = c.X;
    map->Y = c.Y;
    engine.Draw();

    // Division rounding down, for positive b. Integer division rounds toward zero, so negatives
    // are negated, rounded up and negated back: -1 by 3 gives -1, -3 gives -1, -4 gives -2.
    auto floorDiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    for (int y = 0; y < surface.Height(); ++y)
        for (int x = 0; x < surface.Width(); ++x) {
            const int cellX = floorDiv(x - c.X, c.CellWidth), cellY = floorDiv(y - c.Y, c.CellHeight);
            std::uint16_t want = 0;
            if (c.Tile || (cellX >= 0 && cellX < kColumns && cellY >= 0 && cellY < kRows)) {
                const int chip =
                    map->Chips(((cellX % kColumns) + kColumns) % kColumns, ((cellY % kRows) + kRows) % kRows);
                // The offset inside the cell, which stays within 0 to the cell size minus 1 for
                // negative cells too. With X = 5 and width 7, pixel 0 lies in cell -1 at offset 0
                // - 5 + 7 = 2, and that cell wraps to column 4.
                const int px = x - c.X - cellX * c.CellWidth, py = y - c.Y - cellY * c.CellHeight;
                if (chip >= 0) want = Rgb565(px * 8, py * 4, chip * 64);
            }
            ASSERT_EQ(surface.Pixel(x, y), want) << "at " << x << "," << y;
        }
}

// The last two cases are untiled. The first spans columns -30 to 84, starting off the surface and
// ending inside it; the second starts at 60 and runs past the right edge at 97.
INSTANTIATE_TEST_SUITE_P(Sprites, BackdropRowCopy,
                         ::testing::Values(RowCopyCase{3, 4, -2, -1, true}, RowCopyCase{7, 5, 5, 3, true},
                                           RowCopyCase{16, 6, -9, 2, true}, RowCopyCase{17, 7, 11, -6, true},
                                           RowCopyCase{23, 9, -30, -10, true},
                                           RowCopyCase{31, 15, 40, 20, true},
                                           RowCopyCase{23, 9, -30, -10, false},
                                           RowCopyCase{17, 7, 60, 40, false}));

// ---------------------------------------------------------------------------------- the component

TEST(DXSpriteEngine, DrawsOnTheSurfaceItWasGivenAndNothingWithoutOne) {
    vcl::TDXSpriteEngine component(nullptr);
    TPictureCollectionItem image;
    MakeSolidPatterns(image, 1, 2, 2);
    auto* sprite = new TImageSpriteEx(component.Engine());
    sprite->Image = &image;
    sprite->Width = sprite->Height = 2;
    component.Draw(); // no surface: nothing, no crash
    Surface565 surface(4, 4);
    component.Engine()->SetSurface(surface.View());
    // Move, sweep and draw through the component reach the engine's sprites. The sprite was never
    // marked, so it survives the sweep and is still counted at the end.
    component.Move(1);
    component.Dead();
    component.Draw();
    EXPECT_EQ(surface.Pixel(0, 0), kColours[0]);
    EXPECT_EQ(component.Engine()->AllCount(), 1);
}

TEST(DXSpriteEngine, TakesTheBackSurfaceOnInitializeAndDropsItOnFinalize) {
    vcl::TDXDraw display(nullptr);
    vcl::TDXSpriteEngine component(nullptr);
    component.SetDXDraw(&display);
    EXPECT_EQ(component.DXDraw(), &display);
    EXPECT_TRUE(component.Engine()->Surface().Empty()); // not initialised yet
    // The size is set before the component is told, because the view it takes then carries the
    // dimensions that SurfaceRect reports.
    display.Surface()->SetSize(800, 600);
    component.DXDrawInitialized(display);
    // Equal pointers show that the engine draws straight into the display's pixels and not into a
    // copy. Such a view must be given up when the display finalizes, and the link to the display
    // goes with it.
    EXPECT_EQ(component.Engine()->Surface().Pixels, display.Surface()->View().Pixels);
    EXPECT_EQ(component.Engine()->SurfaceRect(), (TRect{0, 0, 800, 600}));
    component.DXDrawFinalized(display);
    EXPECT_TRUE(component.Engine()->Surface().Empty());
    EXPECT_EQ(component.DXDraw(), nullptr);
}

// The link is known to both sides, so whichever goes first has to clear it at the other. First the
// display dies and the component must forget it; then the component dies and the display,
// destroyed at the end of the test, must not call back into it.
TEST(DXSpriteEngine, MayOutliveItsDisplayAndGoBeforeIt) {
    auto component = std::make_unique<vcl::TDXSpriteEngine>(nullptr);
    {
        vcl::TDXDraw display(nullptr);
        component->SetDXDraw(&display);
    }
    EXPECT_EQ(component->DXDraw(), nullptr);
    component.reset();
    vcl::TDXDraw display(nullptr);
    {
        vcl::TDXSpriteEngine early(nullptr);
        early.SetDXDraw(&display);
    }
    SUCCEED();
}

} // namespace
