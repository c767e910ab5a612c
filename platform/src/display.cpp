/*
 * Takes a display from opening through mode choice and surface creation to presenting, losing and
 * regaining the screen. Initialize does the set-up in that order and ends in Restore, which blanks
 * the screen and tells the clients to refill it. Drawing code asks CanDraw, draws on the surface
 * and calls Present, which sends the changed rows to the backend. A failed Present marks the
 * screen lost, and the next CanDraw tries to restore it. The flags for initialized, initializing
 * and lost decide which of these steps may run.
 */
#include "platform/display.h"

#include "platform/application.h"

#include <algorithm>
#include <cstdio>

namespace vcl {

void TDirectDrawSurface::SetSize(int width, int height) {
    pixels_.Resize(width, height);
    // The canvas draws through a view of the pixels, so it is pointed at the resized buffer before
    // anything draws again.
    canvas_.SetTarget(pixels_.View());
    changed_.Clear();
    MarkAllChanged();
}

std::string DisplayModeFailureMessage(const DisplayModeRequest& request) {
    // The fixed text takes 38 characters and three 32-bit numbers at most 11 each, so 71 plus the
    // terminator always fit.
    char text[96];
    std::snprintf(text, sizeof text, "Display mode cannot be changed (%dx%d %dbit)", request.Width,
                  request.Height, request.BitCount);
    return text;
}

std::string DisplayFailureMessage(DisplayFailure failure) {
    switch (failure) {
    case DisplayFailure::NotLoaded:
        return "DDraw.dll not loaded";
    case DisplayFailure::CannotInitialize:
        return "DirectDraw cannot be initialized";
    case DisplayFailure::NoDirectX7:
        return "Necessary since DirectX 7";
    case DisplayFailure::PrimarySurface:
        return "Primary Surface cannot be made";
    case DisplayFailure::Surface:
        return "Surface cannot be made";
    case DisplayFailure::None:
        break;
    }
    return {};
}

TDXDraw::TDXDraw(TComponent* owner) : TControl(owner) {
    if (Application != nullptr) Application->AddDisplay(this);
}

TDXDraw::~TDXDraw() {
    Finalize();
    // Clients outlive nothing of ours: they drop the display when told.
    for (TDXDrawClient* client : std::vector<TDXDrawClient*>(clients_))
        client->DXDrawFinalized(*this);
    if (Application != nullptr) Application->RemoveDisplay(this);
}

void TDXDraw::AddClient(TDXDrawClient* client) {
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) clients_.push_back(client);
    // A client that joins late is brought up to date at once. One added from a callback inside
    // Initialize is told here only, because that loop runs over a copy of the list.
    if (initialized_) client->DXDrawInitialized(*this);
}

void TDXDraw::RemoveClient(TDXDrawClient* client) {
    std::erase(clients_, client);
}

void TDXDraw::FormShown() {
    if (!AutoInitialize || autoInitialized_) return;
    // Set first, so a failed start is not repeated automatically.
    autoInitialized_ = true;
    Initialize();
}

void TDXDraw::Initialize() {
    if (initialized_ || initializing_) return;
    Backend& backend = Application->GetBackend();
    initializing_ = true;
    tried_ = true;
    // Clears the flag on every way out, including the throws below; otherwise a failed attempt
    // would block all later ones.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{initializing_};

    // Stays open when a later step fails, so another attempt goes straight to choosing a mode.
    if (!displayOpen_) {
        const DisplayFailure failure = backend.OpenDisplay();
        if (failure != DisplayFailure::None) throw Exception(DisplayFailureMessage(failure));
        displayOpen_ = true;
    }
    const DisplayModeRequest request = Display; // a copy: Display takes the mode actually set
    const auto mode = ChooseDisplayMode(request, backend.DisplayModes(),
                                        [&](const DisplayMode& m) { return backend.SetDisplayMode(m); });
    if (!mode) {
        GiveBackAfterFailure(backend);
        throw Exception(DisplayModeFailureMessage(request));
    }
    Display.Width = mode->Width;
    Display.Height = mode->Height;
    Display.BitCount = mode->BitCount;
    // The form and the component now cover the screen.
    Width = mode->Width;
    Height = mode->Height;
    if (AutoSize) {
        SurfaceWidth = Width;
        SurfaceHeight = Height;
    }
    if (const DisplayFailure failure = backend.MakeSurfaces(SurfaceWidth, SurfaceHeight);
        failure != DisplayFailure::None) {
        GiveBackAfterFailure(backend);
        throw Exception(DisplayFailureMessage(failure));
    }
    surface_.SetSize(SurfaceWidth, SurfaceHeight);
    // A buffer that did not take the requested size counts as a surface failure.
    if (surface_.Width() != SurfaceWidth || surface_.Height() != SurfaceHeight) {
        GiveBackAfterFailure(backend);
        throw Exception(DisplayFailureMessage(DisplayFailure::Surface));
    }
    // Set before the callbacks so they see an initialized display, though CanDraw still refuses
    // while initializing_ is set.
    initialized_ = true;
    lost_ = false;
    for (TDXDrawClient* client : std::vector<TDXDrawClient*>(clients_))
        client->DXDrawInitialized(*this);
    if (OnInitialize) OnInitialize(this);
    // Cleared by hand, ahead of the guard, because Restore returns at once while it is set.
    initializing_ = false;
    Restore();
}

void TDXDraw::GiveBackAfterFailure(Backend& backend) {
    backend.RestoreDisplayMode();
    // The form is then an ordinary window: where and as large as it is stored.
    if (const TForm* form = ParentForm())
        backend.ShowForm(form->Left, form->Top, form->ClientWidth, form->ClientHeight);
    // Painted before the error box comes up over it; repaints follow on every paint request.
    backend.PaintForm(Color);
}

void TDXDraw::Finalize() {
    if (!initialized_) return;
    // Cleared first, so a callback that calls Finalize again returns immediately. The surface
    // keeps its pixels until all clients have been told.
    initialized_ = false;
    if (OnFinalize) OnFinalize(this);
    for (TDXDrawClient* client : std::vector<TDXDrawClient*>(clients_))
        client->DXDrawFinalized(*this);
    surface_.SetSize(0, 0);
    if (Application != nullptr && Application->Started()) Application->GetBackend().RestoreDisplayMode();
}

bool TDXDraw::Restore() {
    if (!initialized_ || initializing_) return false;
    // The screen belongs to another application until ours is active again.
    if (Application != nullptr && !Application->Active()) return false;
    // Cleared before the clients are called, so a CanDraw from their callback does not start
    // another Restore.
    lost_ = false;
    surface_.Fill(0);
    Application->GetBackend().Present(surface_.PresentView(), 0, 0, false);
    surface_.ClearChanged();
    // Told last, so that what they draw is not wiped by the fill above.
    for (TDXDrawClient* client : std::vector<TDXDrawClient*>(clients_))
        client->DXDrawRestored(*this);
    return true;
}

// More than a query: on a lost screen it runs Restore, which blanks the surface and calls the
// clients.
bool TDXDraw::CanDraw() {
    if (!initialized_ || initializing_) return false;
    if (lost_ && !Restore()) return false;
    return surface_.Width() > 0 && surface_.Height() > 0;
}

void TDXDraw::Present() {
    if (!initialized_ || lost_) return;
    int x = 0, y = 0;
    if (Options & doCenter) {
        // A 640x480 surface on an 800x600 screen lands at x = 80, y = 60.
        x = (Width - surface_.Width()) / 2;
        y = (Height - surface_.Height()) / 2;
    }
    const ChangedRows& rows = surface_.Changed();
    const TRect changed = rows.Empty() ? TRect{} : TRect{0, rows.Top, surface_.Width(), rows.Bottom};
    if (Application->GetBackend().PresentChanged(surface_.PresentView(), x, y, (Options & doWaitVBlank) != 0,
                                                 changed))
        surface_.ClearChanged();
    else
        lost_ = true;
}

void TDXDraw::Repaint() {
    // Without a running display the form's plain colour is painted, as after a failed Initialize.
    if (!initialized_ && !initializing_ && Application != nullptr && Application->Started()) {
        Application->GetBackend().PaintForm(Color);
        return;
    }
    if (!initialized_ || lost_) return;
    int x = 0, y = 0;
    if (Options & doCenter) {
        x = (Width - surface_.Width()) / 2;
        y = (Height - surface_.Height()) / 2;
    }
    // Sends the whole surface, since the window's old content may be gone; no changed rows are
    // left to send afterwards.
    Application->GetBackend().Present(surface_.PresentView(), x, y, false);
    surface_.ClearChanged();
}

} // namespace vcl
