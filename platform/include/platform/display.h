// The full-screen display component: TDXDraw takes the screen in a 16-bit mode when its form is first
// shown, owns the back surface (black at start and after every restore) and its canvas, and presents the
// back surface whole, after the vertical blank when doWaitVBlank is set. Failures while initialising are
// raised as Exception with the messages of the display layer; the display then stays uninitialised.
#pragma once

#include "platform/backend.h"
#include "platform/canvas.h"
#include "platform/controls.h"
#include "platform/surface.h"

#include <optional>
#include <string>
#include <vector>

namespace vcl {

class TDXDraw;

// A surface in the display's pixel format (RGB565) with its canvas. It keeps the rows changed since the
// last present: the canvas adds what it draws, Fill and View() count as changing the whole surface.
class TDirectDrawSurface {
  public:
    TDirectDrawSurface() {
        canvas_.SetTarget(pixels_.View());
        canvas_.TrackChanges(&changed_);
    }
    TDirectDrawSurface(const TDirectDrawSurface&) = delete;
    TDirectDrawSurface& operator=(const TDirectDrawSurface&) = delete;

    int Width() const { return pixels_.Width(); }
    int Height() const { return pixels_.Height(); }
    // Fills the whole surface with a pixel value of the surface's format (0 is black).
    void Fill(std::uint32_t value) {
        pixels_.Fill(static_cast<std::uint16_t>(value));
        MarkAllChanged();
    }
    TDirectDrawSurfaceCanvas* Canvas() { return &canvas_; }
    // The pixels for drawing by hand (sprites, image lists): the whole surface counts as changed.
    SurfaceView View() {
        MarkAllChanged();
        return pixels_.View();
    }
    // The pixels for presenting or reading; not counted as a change.
    SurfaceView PresentView() { return pixels_.View(); }
    const Surface565& Pixels() const { return pixels_; }
    const ChangedRows& Changed() const { return changed_; }
    void MarkChanged(int top, int bottom) { changed_.Add(top, bottom, pixels_.Height()); }
    void MarkAllChanged() { changed_.Add(0, pixels_.Height(), pixels_.Height()); }
    // Called once the changed rows are on the screen.
    void ClearChanged() { changed_.Clear(); }
    // Sets the size; the surface becomes black. The canvas keeps its pen, brush and font.
    void SetSize(int width, int height);

  private:
    Surface565 pixels_;
    TDirectDrawSurfaceCanvas canvas_;
    ChangedRows changed_;
};

enum TDXDrawOption : unsigned {
    doFullScreen = 1u << 0,
    doNoWindowChange = 1u << 1,
    doAllowReboot = 1u << 2,
    doWaitVBlank = 1u << 3,
    doAllowPalette256 = 1u << 4,
    doSystemMemory = 1u << 5,
    doStretch = 1u << 6,
    doCenter = 1u << 7,
    doFlip = 1u << 8,
    do3D = 1u << 9,
    doDirectX7Mode = 1u << 10,
    doHardware = 1u << 11,
    doSelectDriver = 1u << 12,
};
using TDXDrawOptions = unsigned;

struct TDXDrawDisplay {
    int Width = 640;
    int Height = 480;
    int BitCount = 16;
    bool FixedBitCount = true;
    bool FixedRatio = false;
    bool FixedSize = false;
};

// What the mode choice asks of a display: the display settings as stored, before a mode is set.
using DisplayModeRequest = TDXDrawDisplay;

// Chooses the full-screen mode: the exact mode if accepted; else the first substitute (modes sorted by
// width, height, bits ascending) of the same bit count (FixedBitCount), at least as large (or exactly as
// large with FixedSize) and, when FixedRatio is set, first with width / height equal to the request's in
// extended precision, then without that condition. `accept` sets a mode and says whether the display took
// it. Returns the mode set, or nothing when no mode could be set (also for a malformed request).
template <class Accept>
std::optional<DisplayMode> ChooseDisplayMode(const DisplayModeRequest& request,
                                             std::vector<DisplayMode> modes, Accept accept);
// The message raised when no mode could be set: "Display mode cannot be changed (800x600 16bit)".
std::string DisplayModeFailureMessage(const DisplayModeRequest& request);
// The message raised for a backend's failure to open the display or its surfaces.
std::string DisplayFailureMessage(DisplayFailure failure);

// Something that follows the display's life: image lists reload on restore, sprite engines take the
// back surface when the display initialises.
class TDXDrawClient {
  public:
    virtual ~TDXDrawClient() = default;
    virtual void DXDrawInitialized(TDXDraw&) {}
    virtual void DXDrawFinalized(TDXDraw&) {}
    virtual void DXDrawRestored(TDXDraw&) {}
};

class TDXDraw : public TControl {
  public:
    explicit TDXDraw(TComponent* owner);
    ~TDXDraw() override;

    TDXDrawDisplay Display;
    TDXDrawOptions Options = doFullScreen | doAllowReboot | doWaitVBlank | doCenter;
    bool AutoInitialize = true;
    bool AutoSize = true;
    // What the component shows while no frame has been presented (after a failed initialisation).
    TColor Color = clBtnFace;
    int SurfaceWidth = 0;
    int SurfaceHeight = 0;
    TNotifyEvent OnInitialize;
    TNotifyEvent OnFinalize;

    // Takes the screen: opens the display, sets the mode, creates the back surface and raises
    // OnInitialize. Raises Exception on failure, leaving the display uninitialised.
    void Initialize();
    // Gives the screen back; the desktop's mode returns.
    void Finalize();
    bool Initialized() const { return initialized_; }
    // True once an initialisation was tried, whether or not it succeeded.
    bool InitializeTried() const { return tried_; }
    // The ready test: true when initialised and not initialising, with surfaces; lost surfaces are
    // restored first (black, image lists reloaded), and while that is impossible the answer is false.
    bool CanDraw();
    // Copies the back surface to the screen, after the vertical blank with doWaitVBlank; centred in the
    // component with doCenter. Only the rows changed since the last present need to travel.
    void Present();
    // The repaint after being uncovered: presents without waiting for the vertical blank, then asks the
    // form to repaint (the back surface lies in video memory unless doSystemMemory). Uninitialised, it
    // paints the form's window with Color.
    void Repaint();

    TDirectDrawSurface* Surface() { return &surface_; }
    // Marks the surfaces lost; the next ready test restores them.
    void SurfacesLost() { lost_ = true; }
    bool IsLost() const { return lost_; }
    // Fills screen and back surface with black and tells the clients (image lists reload). False when the
    // application is inactive and the screen cannot be had.
    bool Restore();

    void AddClient(TDXDrawClient* client);
    void RemoveClient(TDXDrawClient* client);

    // Called when the form is first shown.
    void FormShown();

  private:
    // Gives the screen back after a failed initialisation and shows the form's window.
    void GiveBackAfterFailure(Backend& backend);

    TDirectDrawSurface surface_;
    std::vector<TDXDrawClient*> clients_;
    bool initialized_ = false;
    bool tried_ = false;
    bool initializing_ = false;
    bool lost_ = false;
    bool autoInitialized_ = false;
    bool displayOpen_ = false;
};

} // namespace vcl

#include "platform/display_mode_choice.inl"
