// The sprite engine: sprites live in a tree under the engine's root sprite, which owns them. The move
// pass runs every sprite's Move once, in creation order; the removal sweep frees sprites marked dead;
// the draw pass draws visible sprites whose bounds overlap the surface, lower z first (equal z: the
// newest first). Image sprites draw their pattern at their position truncated toward zero.
#pragma once

#include "platform/controls.h"
#include "platform/display.h"
#include "platform/imagelist.h"
#include "platform/surface.h"

#include <memory>
#include <vector>

namespace vcl {

class TSpriteEngine;

class TSprite {
  public:
    // Creates a sprite under `parent`; the engine owns it from then on.
    explicit TSprite(TSprite* parent);
    virtual ~TSprite();
    TSprite(const TSprite&) = delete;
    TSprite& operator=(const TSprite&) = delete;

    double X = 0, Y = 0;
    int Width = 0, Height = 0;
    bool Visible = true;

    int Z() const { return z_; }
    void SetZ(int z);
    // Marks the sprite for removal; the engine's next removal sweep frees it.
    void Dead();
    bool IsDead() const { return dead_; }
    TSprite* Parent() const { return parent_; }
    TSpriteEngine* Engine() const { return engine_; }
    int Count() const { return static_cast<int>(children_.size()); }

    // One move; the base moves the children.
    virtual void DoMove(int moveCount);
    // Draws itself onto the engine's surface.
    virtual void DoDraw() {}
    // The rectangle that decides whether the draw pass draws the sprite.
    virtual TRect GetBoundsRect() const;

    // The passes, run on the root by the engine.
    void Move(int moveCount);
    void Draw();

  protected:
    TSpriteEngine* engine_ = nullptr;

  private:
    friend class TSpriteEngine;
    void AddChild(TSprite* child);
    void RemoveChild(TSprite* child);
    TSprite* parent_ = nullptr;
    std::vector<TSprite*> children_;    // creation order
    std::vector<TSprite*> drawOrder_;   // by z, equal z newest first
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

    // Runs the pattern animation (nothing when AnimCount is 0, which sets AnimPos to 0... see source).
    void DoMove(int moveCount) override;
    void DoDraw() override;
    TRect GetBoundsRect() const override;
};

class TImageSpriteEx : public TImageSprite {
  public:
    explicit TImageSpriteEx(TSprite* parent) : TImageSprite(parent) {}
    int Alpha = 255;
    int Angle = 0;
    void DoDraw() override;
    TRect GetBoundsRect() const override;
};

// A tile map: cells hold signed chips (pattern numbers, -1 draws nothing); the cell size is the image's
// pattern size; with Tile set the map repeats without end at the truncated x and y.
class TBackgroundSprite : public TSprite {
  public:
    explicit TBackgroundSprite(TSprite* parent) : TSprite(parent) {}

    TPictureCollectionItem* Image = nullptr;
    bool Tile = false;

    // Sets the map size; every cell gets chip 0.
    void SetMapSize(int width, int height);
    int MapWidth() const { return mapWidth_; }
    int MapHeight() const { return mapHeight_; }
    int Chips(int x, int y) const;
    // Ignores a cell outside the map.
    void SetChip(int x, int y, int chip);

    void DoDraw() override;
    TRect GetBoundsRect() const override;

  private:
    int mapWidth_ = 0, mapHeight_ = 0;
    std::vector<int> chips_;
};

class TSpriteEngine : public TSprite {
  public:
    TSpriteEngine();
    ~TSpriteEngine() override;

    // The surface sprites draw on and its visible area.
    void SetSurface(const SurfaceView& surface) { surface_ = surface; }
    const SurfaceView& Surface() const { return surface_; }
    // Frees every sprite marked dead.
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

    void SetDXDraw(TDXDraw* dxdraw);
    TSpriteEngine* Engine() { return &engine_; }
    void Move(int moveCount) { engine_.Move(moveCount); }
    void Dead() { engine_.Dead(); }
    void Draw();

    void DXDrawInitialized(TDXDraw& dxdraw) override;
    void DXDrawFinalized(TDXDraw& dxdraw) override;

  private:
    TDXDraw* dxdraw_ = nullptr;
    TSpriteEngine engine_;
};

} // namespace vcl
