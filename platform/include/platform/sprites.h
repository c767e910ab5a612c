// The sprite engine: sprites live in a tree under the engine's root sprite, which owns them. The move
// pass runs every sprite's DoMove once, in creation order (a parent before its children); the removal
// sweep frees sprites marked dead; the draw pass draws visible sprites whose bounds overlap the surface,
// lower z first (equal z: the newest first). Image sprites draw their pattern at their position truncated
// toward zero. Sprites are created with `new TSomeSprite(parent)` and never deleted by hand while a pass
// runs: mark them with Dead() instead.
#pragma once

#include "platform/controls.h"
#include "platform/display.h"
#include "platform/imagelist.h"
#include "platform/surface.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vcl {

class TSpriteEngine;

class TSprite {
  public:
    // Creates a sprite under `parent`, which owns it from then on (and frees it with itself). The sprite
    // belongs to the parent's engine; a sprite with no parent has none unless it is an engine.
    explicit TSprite(TSprite* parent);
    // Frees the children and leaves the parent's lists.
    virtual ~TSprite();
    TSprite(const TSprite&) = delete;
    TSprite& operator=(const TSprite&) = delete;

    double X = 0, Y = 0; // relative to the parent
    int Width = 0, Height = 0;
    bool Visible = true; // an invisible sprite draws neither itself nor its children

    int Z() const { return z_; }
    // Sets the depth; the sprite goes before the older sprites of its new z in the draw order.
    void SetZ(int z);
    // Marks the sprite for removal; the engine's next removal sweep frees it. Marking twice is
    // harmless; the root cannot be marked. A marked sprite is not drawn.
    void Dead();
    bool IsDead() const { return dead_; }
    TSprite* Parent() const { return parent_; }
    TSpriteEngine* Engine() const { return engine_; }
    int Count() const { return static_cast<int>(children_.size()); }
    // Child i in creation order.
    TSprite* Items(int i) const { return children_.at(static_cast<std::size_t>(i)); }
    // The position on the surface: the parents' positions added up.
    double WorldX() const;
    double WorldY() const;
    // Frees every child (not during a pass).
    void Clear();

    // One move of this sprite alone; the base does nothing. Move() calls it, then moves the children.
    virtual void DoMove(int moveCount);
    // Draws itself onto the engine's surface.
    virtual void DoDraw() {}
    // The rectangle that decides whether the draw pass draws the sprite: by default
    // (WorldX, WorldY, + Width, + Height), truncated toward zero.
    virtual TRect GetBoundsRect() const;

    // The passes, run on the root by the engine. Sprites created during a pass take part from the next.
    void Move(int moveCount);
    void Draw();

  protected:
    TSpriteEngine* engine_ = nullptr;

  private:
    friend class TSpriteEngine;
    void AddChild(TSprite* child);
    void RemoveChild(TSprite* child);
    void InsertInDrawOrder(TSprite* child);
    TSprite* parent_ = nullptr;
    std::vector<TSprite*> children_;  // creation order
    std::vector<TSprite*> drawOrder_; // by z, equal z newest first
    int z_ = 0;
    bool dead_ = false;
};

class TImageSprite : public TSprite {
  public:
    explicit TImageSprite(TSprite* parent) : TSprite(parent) {}

    TPictureCollectionItem* Image = nullptr;
    double AnimPos = 0;
    int AnimCount = 0;
    double AnimSpeed = 0;
    int AnimStart = 0;
    bool AnimLooped = false;

    // Runs the pattern animation: AnimPos += AnimSpeed * moveCount, then wrapped into [0, AnimCount)
    // when AnimLooped, else clamped to [0, AnimCount - 1] (clamping stops the animation: AnimSpeed := 0).
    // With AnimCount 0 AnimPos becomes 0, which sprites that set AnimPos themselves rely on.
    void DoMove(int moveCount) override;
    // Draws pattern AnimStart + trunc(AnimPos) at (trunc(WorldX), trunc(WorldY)), when Image is set and
    // Width and Height are positive.
    void DoDraw() override;
    TRect GetBoundsRect() const override;

  protected:
    // The pattern number drawn: AnimStart + AnimPos truncated toward zero.
    int DrawPattern() const;
};

class TImageSpriteEx : public TImageSprite {
  public:
    explicit TImageSpriteEx(TSprite* parent) : TImageSprite(parent) {}
    int Alpha = 255; // >= 255 opaque, 1..254 blended with the surface, <= 0 not drawn
    int Angle = 0;   // not supported: the pattern is always drawn unrotated
    void DoDraw() override;
    // The whole surface, so the draw pass always draws it; the drawing itself is clipped.
    TRect GetBoundsRect() const override;
};

// A tile map: cells hold signed chips (pattern numbers, negative draws nothing); the cell size is the
// image's pattern size; with Tile set the map repeats without end at the truncated x and y.
class TBackgroundSprite : public TSprite {
  public:
    explicit TBackgroundSprite(TSprite* parent) : TSprite(parent) {}

    TPictureCollectionItem* Image = nullptr;
    bool Tile = false;

    // Sets the map size (negative counts as 0); every cell gets chip 0.
    void SetMapSize(int width, int height);
    int MapWidth() const { return mapWidth_; }
    int MapHeight() const { return mapHeight_; }
    // The chip of a cell; -1 outside the map.
    int Chips(int x, int y) const;
    // Ignores a cell outside the map.
    void SetChip(int x, int y, int chip);

    // Draws every cell (every copy of it with Tile) that overlaps the surface, and only those.
    void DoDraw() override;
    // With Tile the whole surface; else the map's rectangle at the truncated position.
    TRect GetBoundsRect() const override;

    // The visible part of one cell in a band of cells: target column, width, and its pattern's first
    // row. Only the drawing uses it.
    struct Piece {
        int X = 0;
        int Length = 0;
        const std::uint16_t* Source = nullptr;
        std::ptrdiff_t Pitch = 0;
    };

  private:
    void DrawOpaqueRows(const SurfaceView& surface, long long x, long long y, long long firstColumn,
                        long long endColumn, long long firstRow, long long endRow, int startColumn, int row);

    int mapWidth_ = 0, mapHeight_ = 0;
    std::vector<int> chips_;    // row by row
    std::vector<Piece> pieces_; // kept between draws, so a frame allocates nothing
};

class TSpriteEngine : public TSprite {
  public:
    TSpriteEngine();
    ~TSpriteEngine() override;

    // The surface sprites draw on; its rectangle is the visible area. An empty view draws nothing.
    void SetSurface(const SurfaceView& surface) { surface_ = surface; }
    const SurfaceView& Surface() const { return surface_; }
    TRect SurfaceRect() const { return {0, 0, surface_.Width, surface_.Height}; }
    // The removal sweep: frees every sprite marked dead (hides TSprite::Dead, which marks).
    void Dead();
    // Number of sprites in the engine, the root not counted.
    int AllCount() const { return allCount_; }

  private:
    friend class TSprite;
    SurfaceView surface_;
    std::vector<TSprite*> deadList_;
    int allCount_ = 0;
};

// The component: an engine that takes the display's back surface when it initialises.
class TDXSpriteEngine : public TComponent, public TDXDrawClient {
  public:
    explicit TDXSpriteEngine(TComponent* owner) : TComponent(owner) {}
    ~TDXSpriteEngine() override;

    // Registers with the display as a client (and leaves the previous one); takes its back surface at
    // once when the display is initialised already.
    void SetDXDraw(TDXDraw* dxdraw);
    TDXDraw* DXDraw() const { return dxdraw_; }
    TSpriteEngine* Engine() { return &engine_; }
    void Move(int moveCount) { engine_.Move(moveCount); }
    void Dead() { engine_.Dead(); }
    // The draw pass, when the engine has a surface; the view is taken anew from an initialised display.
    void Draw();

    // Takes the display's back surface as the engine's surface.
    void DXDrawInitialized(TDXDraw& dxdraw) override;
    // Drops the surface (the draw pass then draws nothing) and the display: a display finalizes its
    // clients as it is destroyed, so the engine leaves its clients here. SetDXDraw joins again.
    void DXDrawFinalized(TDXDraw& dxdraw) override;

  private:
    TDXDraw* dxdraw_ = nullptr;
    TSpriteEngine engine_;
};

} // namespace vcl
