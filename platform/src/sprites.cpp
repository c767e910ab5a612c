// The sprite engine: the sprite tree with its creation and draw orders, the move, removal and draw
// passes, image sprites (opaque and blended) and the tile map. Positions are doubles truncated toward
// zero for drawing, clamped to the int range first so that far-flung sprites stay harmless.
#include "platform/sprites.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vcl {

namespace {

// Truncation toward zero, saturating at the int range (NaN counts as 0).
int TruncToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

int ClampToInt(long long value) {
    return static_cast<int>(
        std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A rectangle of the given size at (left, top), saturating at the int range.
TRect RectAt(int left, int top, int width, int height) {
    return {left, top, ClampToInt(static_cast<long long>(left) + width),
            ClampToInt(static_cast<long long>(top) + height)};
}

// Strict overlap: rectangles that only touch, or are empty, do not overlap.
bool Overlap(const TRect& a, const TRect& b) {
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

long long FloorDiv(long long a, long long b) {
    const long long q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int PositiveMod(long long a, int b) {
    const long long r = a % b;
    return static_cast<int>(r < 0 ? r + b : r);
}

} // namespace

// ---------------------------------------------------------------------------------------------- TSprite

TSprite::TSprite(TSprite* parent) : parent_(parent) {
    if (parent_ == nullptr) return;
    engine_ = parent_->engine_;
    parent_->AddChild(this);
    if (engine_ != nullptr) ++engine_->allCount_;
}

TSprite::~TSprite() {
    Clear();
    if (parent_ != nullptr) parent_->RemoveChild(this);
    if (engine_ != nullptr && engine_ != this) {
        --engine_->allCount_;
        if (dead_) {
            auto& dead = engine_->deadList_;
            dead.erase(std::remove(dead.begin(), dead.end(), this), dead.end());
        }
    }
}

void TSprite::Clear() {
    std::vector<TSprite*> children;
    children.swap(children_);
    drawOrder_.clear();
    for (TSprite* child : children) {
        child->parent_ = nullptr; // so that it does not look for itself in our emptied lists
        delete child;
    }
}

void TSprite::AddChild(TSprite* child) {
    children_.push_back(child);
    InsertInDrawOrder(child);
}

void TSprite::InsertInDrawOrder(TSprite* child) {
    // Before the first sprite of the same or a higher z: the newest of equal z comes first.
    const auto at = std::lower_bound(drawOrder_.begin(), drawOrder_.end(), child->z_,
                                     [](const TSprite* sprite, int z) { return sprite->z_ < z; });
    drawOrder_.insert(at, child);
}

void TSprite::RemoveChild(TSprite* child) {
    children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
    drawOrder_.erase(std::remove(drawOrder_.begin(), drawOrder_.end(), child), drawOrder_.end());
}

void TSprite::SetZ(int z) {
    if (z == z_) return;
    if (parent_ == nullptr) {
        z_ = z;
        return;
    }
    auto& order = parent_->drawOrder_;
    order.erase(std::remove(order.begin(), order.end(), this), order.end());
    z_ = z;
    parent_->InsertInDrawOrder(this);
}

void TSprite::Dead() {
    if (dead_ || engine_ == nullptr || engine_ == this) return;
    dead_ = true;
    engine_->deadList_.push_back(this);
}

double TSprite::WorldX() const {
    return parent_ != nullptr ? parent_->WorldX() + X : X;
}

double TSprite::WorldY() const {
    return parent_ != nullptr ? parent_->WorldY() + Y : Y;
}

void TSprite::DoMove(int) {}

TRect TSprite::GetBoundsRect() const {
    return RectAt(TruncToInt(WorldX()), TruncToInt(WorldY()), Width, Height);
}

void TSprite::Move(int moveCount) {
    DoMove(moveCount);
    // Sprites created during the pass are appended and wait for the next one.
    const std::size_t count = children_.size();
    for (std::size_t i = 0; i < count && i < children_.size(); ++i)
        children_[i]->Move(moveCount);
}

void TSprite::Draw() {
    if (!Visible || dead_ || engine_ == nullptr || engine_->Surface().Empty()) return;
    if (Overlap(engine_->SurfaceRect(), GetBoundsRect())) DoDraw();
    if (drawOrder_.empty()) return;
    // A copy: a sprite created by a DoDraw must not shift the order being walked.
    const std::vector<TSprite*> order = drawOrder_;
    for (TSprite* child : order)
        child->Draw();
}

// ----------------------------------------------------------------------------------------- TImageSprite

void TImageSprite::DoMove(int moveCount) {
    AnimPos += AnimSpeed * moveCount;
    if (AnimLooped) {
        if (AnimCount > 0) {
            AnimPos = std::fmod(AnimPos, static_cast<double>(AnimCount));
            if (AnimPos < 0) AnimPos += AnimCount;
            if (AnimPos >= AnimCount) AnimPos = 0; // a tiny negative remainder rounded up to AnimCount
        } else {
            AnimPos = 0;
        }
        return;
    }
    // Not looped: clamp to [0, AnimCount - 1] and stop there; AnimCount 0 lands on 0.
    if (AnimPos >= AnimCount) {
        AnimPos = AnimCount - 1;
        AnimSpeed = 0;
    }
    if (AnimPos < 0) {
        AnimPos = 0;
        AnimSpeed = 0;
    }
}

int TImageSprite::DrawPattern() const {
    const long long pattern = static_cast<long long>(AnimStart) + TruncToInt(AnimPos);
    return (pattern < 0 || pattern > std::numeric_limits<int>::max()) ? -1 : static_cast<int>(pattern);
}

void TImageSprite::DoDraw() {
    if (Image == nullptr || Width <= 0 || Height <= 0 || engine_ == nullptr) return;
    Image->Draw(engine_->Surface(), TruncToInt(WorldX()), TruncToInt(WorldY()), DrawPattern());
}

TRect TImageSprite::GetBoundsRect() const {
    return TSprite::GetBoundsRect();
}

// --------------------------------------------------------------------------------------- TImageSpriteEx

void TImageSpriteEx::DoDraw() {
    if (Alpha <= 0) return;
    if (Alpha >= 255) {
        TImageSprite::DoDraw();
        return;
    }
    if (Image == nullptr || Width <= 0 || Height <= 0 || engine_ == nullptr) return;
    Image->DrawAlpha(engine_->Surface(), TruncToInt(WorldX()), TruncToInt(WorldY()), DrawPattern(), Alpha);
}

TRect TImageSpriteEx::GetBoundsRect() const {
    return engine_ != nullptr ? engine_->SurfaceRect() : TRect{};
}

// ------------------------------------------------------------------------------------ TBackgroundSprite

void TBackgroundSprite::SetMapSize(int width, int height) {
    mapWidth_ = std::max(0, width);
    mapHeight_ = std::max(0, height);
    chips_.assign(static_cast<std::size_t>(mapWidth_) * static_cast<std::size_t>(mapHeight_), 0);
}

int TBackgroundSprite::Chips(int x, int y) const {
    if (x < 0 || y < 0 || x >= mapWidth_ || y >= mapHeight_) return -1;
    return chips_[static_cast<std::size_t>(y) * mapWidth_ + x];
}

void TBackgroundSprite::SetChip(int x, int y, int chip) {
    if (x < 0 || y < 0 || x >= mapWidth_ || y >= mapHeight_) return;
    chips_[static_cast<std::size_t>(y) * mapWidth_ + x] = chip;
}

TRect TBackgroundSprite::GetBoundsRect() const {
    if (Tile) return engine_ != nullptr ? engine_->SurfaceRect() : TRect{};
    const long long cellWidth = Image != nullptr ? std::max(0, Image->Width()) : 0;
    const long long cellHeight = Image != nullptr ? std::max(0, Image->Height()) : 0;
    const int left = TruncToInt(WorldX()), top = TruncToInt(WorldY());
    return {left, top, ClampToInt(left + cellWidth * mapWidth_), ClampToInt(top + cellHeight * mapHeight_)};
}

void TBackgroundSprite::DoDraw() {
    if (Image == nullptr || engine_ == nullptr || mapWidth_ <= 0 || mapHeight_ <= 0) return;
    const SurfaceView& surface = engine_->Surface();
    const int cellWidth = Image->Width(), cellHeight = Image->Height();
    if (surface.Empty() || cellWidth <= 0 || cellHeight <= 0) return;
    const long long x = TruncToInt(WorldX()), y = TruncToInt(WorldY());

    // Cell indices counted from the map's origin without wrapping: the first one that reaches into the
    // surface, and one past the last.
    long long firstColumn = FloorDiv(-x, cellWidth),
              endColumn = FloorDiv(surface.Width - 1 - x, cellWidth) + 1;
    long long firstRow = FloorDiv(-y, cellHeight), endRow = FloorDiv(surface.Height - 1 - y, cellHeight) + 1;
    if (!Tile) {
        firstColumn = std::max(firstColumn, 0LL);
        firstRow = std::max(firstRow, 0LL);
        endColumn = std::min<long long>(endColumn, mapWidth_);
        endRow = std::min<long long>(endRow, mapHeight_);
    }
    if (firstColumn >= endColumn || firstRow >= endRow) return;

    // With Tile, cell (c, r) of copy (k, l) is cell index (c + mapWidth * k, r + mapHeight * l); the
    // map cell of an index is its positive remainder, stepped with a wrap instead of a division.
    const int startColumn = PositiveMod(firstColumn, mapWidth_);
    int row = PositiveMod(firstRow, mapHeight_);
    if (!Image->Transparent && Image->Loaded() && Image->Pattern(0).Width == cellWidth &&
        Image->Pattern(0).Height == cellHeight) {
        DrawOpaqueRows(surface, x, y, firstColumn, endColumn, firstRow, endRow, startColumn, row);
        return;
    }
    for (long long r = firstRow; r < endRow; ++r) {
        const int top = static_cast<int>(y + r * cellHeight);
        const int* chips = &chips_[static_cast<std::size_t>(row) * mapWidth_];
        int column = startColumn;
        for (long long c = firstColumn; c < endColumn; ++c) {
            const int chip = chips[column];
            if (chip >= 0) Image->Draw(surface, static_cast<int>(x + c * cellWidth), top, chip);
            if (++column == mapWidth_) column = 0;
        }
        if (++row == mapHeight_) row = 0;
    }
}

// Copies surface rows [y0, y1) of a band of cells whose top row is at `top`. The copy is bound by its
// stores, so where the processor has AVX2 a second build of it moves 32 bytes at a time.
namespace {
CARDS_WIDE_VECTOR_CLONES
void CopyBand(const SurfaceView& surface, int y0, int y1, long long top,
              const TBackgroundSprite::Piece* pieces, std::size_t count) {
    for (int sy = y0; sy < y1; ++sy) {
        std::uint16_t* target = surface.Row(sy);
        const std::ptrdiff_t patternRow = sy - top;
        for (std::size_t i = 0; i < count; ++i)
            CopyPixels(target + pieces[i].X, pieces[i].Source + patternRow * pieces[i].Pitch,
                       pieces[i].Length);
    }
}
} // namespace

// Opaque cells are copied a surface row at a time across the whole band of cells, rather than cell by
// cell: the stores then run along each row, and the per-cell work is done once per band.
void TBackgroundSprite::DrawOpaqueRows(const SurfaceView& surface, long long x, long long y,
                                       long long firstColumn, long long endColumn, long long firstRow,
                                       long long endRow, int startColumn, int row) {
    const int cellWidth = Image->Width(), cellHeight = Image->Height();
    for (long long r = firstRow; r < endRow; ++r) {
        const long long top = y + r * cellHeight;
        const int* chips = &chips_[static_cast<std::size_t>(row) * mapWidth_];
        // The visible part of each cell of the band: where it lands and which pixels of its pattern.
        pieces_.clear();
        int column = startColumn;
        for (long long c = firstColumn; c < endColumn; ++c) {
            const TPictureCollectionItem::PatternPixels pattern = Image->Pattern(chips[column]);
            if (++column == mapWidth_) column = 0;
            if (pattern.Pixels == nullptr) continue;
            const long long left = x + c * cellWidth;
            const long long from = std::max(left, 0LL);
            const long long to = std::min(left + cellWidth, static_cast<long long>(surface.Width));
            if (from < to)
                pieces_.push_back({static_cast<int>(from), static_cast<int>(to - from),
                                   pattern.Pixels + (from - left), pattern.Pitch});
        }
        const int y0 = static_cast<int>(std::max(top, 0LL));
        const int y1 = static_cast<int>(std::min(top + cellHeight, static_cast<long long>(surface.Height)));
        CopyBand(surface, y0, y1, top, pieces_.data(), pieces_.size());
        if (++row == mapHeight_) row = 0;
    }
}

// ---------------------------------------------------------------------------------------- TSpriteEngine

TSpriteEngine::TSpriteEngine() : TSprite(nullptr) {
    engine_ = this;
}

TSpriteEngine::~TSpriteEngine() {
    // Here, not in ~TSprite: the children reach back into the engine while they go.
    Clear();
    deadList_.clear();
}

void TSpriteEngine::Dead() {
    // One at a time: freeing a sprite frees its children, which leave the list themselves.
    while (!deadList_.empty()) {
        TSprite* sprite = deadList_.back();
        deadList_.pop_back();
        delete sprite;
    }
}

// -------------------------------------------------------------------------------------- TDXSpriteEngine

TDXSpriteEngine::~TDXSpriteEngine() {
    if (dxdraw_ != nullptr) dxdraw_->RemoveClient(this);
}

void TDXSpriteEngine::SetDXDraw(TDXDraw* dxdraw) {
    if (dxdraw == dxdraw_) return;
    if (dxdraw_ != nullptr) dxdraw_->RemoveClient(this);
    engine_.SetSurface({});
    dxdraw_ = dxdraw;
    if (dxdraw_ == nullptr) return;
    dxdraw_->AddClient(this);
    if (dxdraw_->Initialized()) engine_.SetSurface(dxdraw_->Surface()->View());
}

void TDXSpriteEngine::Draw() {
    // The view is taken anew from an initialised display, so a resized back surface is never missed.
    if (dxdraw_ != nullptr && dxdraw_->Initialized()) engine_.SetSurface(dxdraw_->Surface()->View());
    if (!engine_.Surface().Empty()) engine_.Draw();
}

void TDXSpriteEngine::DXDrawInitialized(TDXDraw& dxdraw) {
    engine_.SetSurface(dxdraw.Surface()->View());
}

void TDXSpriteEngine::DXDrawFinalized(TDXDraw& dxdraw) {
    engine_.SetSurface({});
    // The display may be going away (its destructor finalizes its clients): drop it now, so that our
    // own destructor never reaches a display that is gone.
    dxdraw.RemoveClient(this);
    if (dxdraw_ == &dxdraw) dxdraw_ = nullptr;
}

} // namespace vcl
