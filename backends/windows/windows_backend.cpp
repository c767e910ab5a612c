// The Windows backend: the pixel conversion into whatever layout the off-screen surface has, the form's
// window and its messages (keys by their virtual-key code, activation, close), DirectDraw 7 loaded at
// run time for the exclusive full-screen mode and the present, the winmm millisecond clock, and the
// message box. Its limits: palettised and 24-bit screens are not drawn to; pacing is by the frame grid
// on a waitable timer, not the vertical blank; every mode runs at the driver's default refresh rate.
#include "windows_backend.h"

#include "platform/pixels.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <ddraw.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vcl {

namespace windows {

namespace {

// Where one colour sits in a pixel: 0x07E0, the green of a 5-6-5 pixel, gives shift 5 and bits 6.
// bits stays 0 for an empty mask, which ConvertRow takes as a layout it cannot fill.
struct Channel {
    int shift = 0; // lowest bit of the mask
    int bits = 0;  // width of the mask
};

Channel ChannelOf(std::uint32_t mask) {
    Channel channel;
    // Without this return a zero mask would keep the first loop shifting for ever, since no set
    // bit would turn up to end it.
    if (mask == 0) return channel;
    while (!(mask & 1u))
        mask >>= 1, ++channel.shift;
    while (mask & 1u)
        mask >>= 1, ++channel.bits;
    return channel;
}

// A channel of `fromBits` bits widened or narrowed to `toBits`, repeating the top bits so white stays white.
std::uint32_t Rescale(std::uint32_t value, int fromBits, int toBits) {
    // Narrowing drops the low bits: a 6-bit 63 becomes 31 in 5 bits.
    if (toBits <= fromBits) return value >> (fromBits - toBits);
    std::uint32_t out = 0;
    int filled = 0;
    // Lays copies of the value side by side from the top bit down until the width is filled. For 5
    // to 8 bits, 31 gives 31 << 3 = 248, then 31 >> 2 = 7, together 255; 16 gives 128 | 4 = 132. A
    // plain shift would stop white at 248.
    while (filled < toBits) {
        const int shift = toBits - filled - fromBits;
        out |= shift >= 0 ? value << shift : value >> -shift;
        filled += fromBits;
    }
    return out & ((1u << toBits) - 1u);
}

} // namespace

// The device context of the whole screen is borrowed from the system, so it has to be given back
// before returning.
int ScreenPixelsPerInch() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// Converts `width` pixels of 5-6-5 to the target layout, trying the cheap cases before the general
// one. The result depends on the layout alone and false comes before anything is written, so a
// caller looping over rows fails on the first or not at all. `target` must have room for width
// pixels of BitCount bits.
bool ConvertRow(const std::uint16_t* source, void* target, int width, const PixelLayout& layout) {
    if (layout.BitCount != 16 && layout.BitCount != 32) return false;
    const Channel red = ChannelOf(layout.RedMask), green = ChannelOf(layout.GreenMask),
                  blue = ChannelOf(layout.BlueMask);
    if (red.bits == 0 || green.bits == 0 || blue.bits == 0) return false;
    // The target has the source's own layout, so the row is copied as it is, two bytes a pixel.
    if (layout.BitCount == 16 && layout.RedMask == 0xF800 && layout.GreenMask == 0x07E0 &&
        layout.BlueMask == 0x001F) {
        std::memcpy(target, source, static_cast<std::size_t>(width) * 2);
        return true;
    }
    // The 32-bit layouts screens have: the shared widening, its unused top byte left 0.
    if (layout.BitCount == 32 && layout.GreenMask == 0x00FF00 &&
        ((layout.RedMask == 0xFF0000 && layout.BlueMask == 0x0000FF) ||
         (layout.RedMask == 0x0000FF && layout.BlueMask == 0xFF0000))) {
        Widen565(source, static_cast<std::uint32_t*>(target), static_cast<std::size_t>(width),
                 layout.RedMask == 0xFF0000 ? PixelOrder::Xrgb : PixelOrder::Xbgr, 0);
        return true;
    }
    // 5-5-5: the shift moves red and green down one place, and the mask 0x7FE0 cuts off green's
    // lowest bit, which would otherwise land in blue. Pure green 0x07E0 becomes 0x03F0, then
    // 0x03E0; white 0xFFFF becomes 0x7FFF.
    if (layout.BitCount == 16 && layout.RedMask == 0x7C00 && layout.GreenMask == 0x03E0 &&
        layout.BlueMask == 0x001F) {
        auto* out = static_cast<std::uint16_t*>(target);
        for (int i = 0; i < width; ++i)
            out[i] = static_cast<std::uint16_t>(((source[i] >> 1) & 0x7FE0) | (source[i] & 0x1F));
        return true;
    }
    // Any other masks, pixel by pixel. With ten bits a channel, a full 5-bit red of 31 becomes 992
    // | 31 = 1023 before it is shifted to its place.
    for (int i = 0; i < width; ++i) {
        const std::uint32_t p = source[i];
        const std::uint32_t value = Rescale(p >> 11, 5, red.bits) << red.shift |
                                    Rescale((p >> 5) & 0x3F, 6, green.bits) << green.shift |
                                    Rescale(p & 0x1F, 5, blue.bits) << blue.shift;
        if (layout.BitCount == 16)
            static_cast<std::uint16_t*>(target)[i] = static_cast<std::uint16_t>(value);
        else
            static_cast<std::uint32_t*>(target)[i] = value;
    }
    return true;
}

} // namespace windows

namespace {

const wchar_t kWindowClass[] = L"GreetingCardForm";
using DirectDrawCreateExProc = HRESULT(WINAPI*)(GUID*, void**, REFIID, IUnknown*);

// {15e65ec0-3b9c-11d2-b92f-00609797ea5b}: the DirectX 7 interface of the DirectDraw object.
const GUID kIidDirectDraw7 = {0x15e65ec0, 0x3b9c, 0x11d2, {0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b}};

// The backend that window messages and the exit handler reach. Start sets it and the destructor
// clears it, but only if it still points to the one being destroyed, so a backend started later
// keeps its place.
WindowsBackend* liveBackend = nullptr;

// Asks for the length first, then converts into a string of that size. The byte count is passed
// explicitly, so the length has no terminator in it; c_str() supplies one to the callers. Empty
// input returns early because the conversion call treats a zero length as an error.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

// GetKeyState reports the keys as they stood at the message last taken from this thread's queue,
// not as they are now, so the result fits the key event being handled. The top bit means held
// down, which makes the returned short negative.
TShiftState ShiftNow() {
    TShiftState shift = 0;
    if (GetKeyState(VK_SHIFT) < 0) shift |= ssShift;
    if (GetKeyState(VK_CONTROL) < 0) shift |= ssCtrl;
    if (GetKeyState(VK_MENU) < 0) shift |= ssAlt;
    return shift;
}

// Messages already arrive while CreateWindowExW is running, before impl_->window is assigned; that
// is why the handle is passed on and HandleMessage uses it instead of the stored one.
LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (liveBackend != nullptr)
        return static_cast<LRESULT>(liveBackend->HandleMessage(window, message, wParam, lParam));
    return DefWindowProcW(window, message, wParam, lParam);
}

// Nulls the caller's pointer as well, so a second release does nothing and the null checks
// elsewhere tell what exists.
template <class T> void Release(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

} // namespace

// The system handles and DirectDraw objects, kept out of the header. The window, once made, lasts
// until the destructor, while the two surfaces come and go together through MakeSurfaces and
// ReleaseSurfaces.
struct WindowsBackend::Impl {
    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    HMODULE ddrawLibrary = nullptr;
    IDirectDraw7* directDraw = nullptr;
    IDirectDrawSurface7* primary = nullptr;
    IDirectDrawSurface7* offscreen = nullptr;
    // The size the off-screen surface was made with; PresentChanged makes a new one when a picture
    // is larger than this.
    int offscreenWidth = 0;
    int offscreenHeight = 0;
    // The size of the mode last set, to which PresentChanged cuts the copy.
    int modeWidth = 0;
    int modeHeight = 0;
    // May stay null when no timer could be created; WaitForFrameSlot then uses an ordinary sleep.
    HANDLE frameTimer = nullptr;
    LARGE_INTEGER frequency{};
    // Set only when timeBeginPeriod succeeded, because each successful call has to be matched by
    // one timeEndPeriod.
    bool timePeriodSet = false;
};

WindowsBackend::WindowsBackend() : impl_(new Impl) {
    QueryPerformanceFrequency(&impl_->frequency);
}

// The order matters. DirectDraw lets go of the window before the window is destroyed, and
// liveBackend and impl_ last until after DestroyWindow, because that call still sends messages
// which end up in HandleMessage.
WindowsBackend::~WindowsBackend() {
    RestoreDisplayMode();
    ReleaseDirectDraw();
    if (impl_->window != nullptr) DestroyWindow(impl_->window);
    if (impl_->frameTimer != nullptr) CloseHandle(impl_->frameTimer);
    if (impl_->timePeriodSet) timeEndPeriod(1);
    if (liveBackend == this) liveBackend = nullptr;
    delete impl_;
}

// An empty title keeps the former one. The window's caption follows only while SetWindowTitle has
// given it no text of its own.
void WindowsBackend::SetTitle(const std::string& title) {
    if (!title.empty()) title_ = title;
    if (impl_->window != nullptr && windowTitle_.empty()) SetWindowTextW(impl_->window, Wide(title_).c_str());
}

// An empty title gives the caption back to title_. Before the window exists the text is only
// stored, and OpenDisplay uses it when creating the window.
void WindowsBackend::SetWindowTitle(const std::string& title) {
    windowTitle_ = title;
    if (impl_->window != nullptr) SetWindowTextW(impl_->window, Wide(title.empty() ? title_ : title).c_str());
}

// Prints each `what` once in the backend's lifetime, whatever the code, since a failing present
// would otherwise write a line for every frame. A later failure with the same text but another
// code is therefore not shown.
void WindowsBackend::Report(const std::string& what, long code) {
    if (!reported_.insert(what).second) return;
    std::fprintf(stderr, "%s: %s failed (0x%08lx)\n", title_.c_str(), what.c_str(),
                 static_cast<unsigned long>(code));
    std::fflush(stderr);
}

// Registers the window class and sets up the timers; the window itself waits for OpenDisplay. A
// second call returns true at once, and `error` is written only when the result is false.
bool WindowsBackend::Start(std::string& error) {
    if (started_) return true;
    impl_->instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = impl_->instance;
    windowClass.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    windowClass.hIconSm = LoadIcon(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kWindowClass;
    // A class left registered by an earlier backend in the same process is good enough, as its
    // procedure finds the current backend through liveBackend.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        error = "cannot register the window class";
        return false;
    }
    // Millisecond sleeps and a millisecond clock.
    impl_->timePeriodSet = timeBeginPeriod(1) == TIMERR_NOERROR;
    // Newer systems offer a high-resolution waitable timer; older ones (and Wine) the ordinary one.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
    impl_->frameTimer =
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (impl_->frameTimer == nullptr) impl_->frameTimer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    // Set after the last early return, so a failed start leaves the former backend in charge.
    liveBackend = this;
    // std::exit() from anywhere still gives the screen back.
    static bool safetyNetInstalled = false;
    // The handler is registered once per process, however many backends start. It looks up
    // liveBackend when the program exits, so it serves whichever backend is alive then and does
    // nothing when there is none.
    if (!safetyNetInstalled) {
        safetyNetInstalled = true;
        std::atexit([] {
            if (liveBackend != nullptr) liveBackend->RestoreDisplayMode();
        });
    }
    started_ = true;
    return true;
}

// Turns window messages into events at the end of pending_. A case that returns has dealt with the
// message; one that breaks hands it to DefWindowProcW as well. It runs from Pump, but also from
// inside calls such as SetWindowPos that send messages directly, so events can be queued outside
// Pump.
std::intptr_t WindowsBackend::HandleMessage(void* handle, unsigned message, std::uintptr_t wParam,
                                            std::intptr_t lParam) {
    HWND window = static_cast<HWND>(handle);
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        pending_.push_back({EventKind::KeyDown, static_cast<std::uint16_t>(wParam & 0xFFFF), ShiftNow()});
        // The key event is queued and the message still goes on: the default handling turns it
        // into a close command, which comes back as WM_CLOSE and queues Close.
        if (message == WM_SYSKEYDOWN && wParam == VK_F4) break; // Alt+F4 still closes
        return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        pending_.push_back({EventKind::KeyUp, static_cast<std::uint16_t>(wParam & 0xFFFF), ShiftNow()});
        return 0;
    // The system uses the low four bits of wParam for itself, so they are masked off before the
    // command is compared.
    case WM_SYSCOMMAND:
        // No menu to open with Alt or F10, and no screen saver over the card.
        if ((wParam & 0xFFF0) == SC_KEYMENU || (wParam & 0xFFF0) == SC_SCREENSAVE ||
            (wParam & 0xFFF0) == SC_MONITORPOWER)
            return 0;
        break;
    case WM_PAINT: {
        // Nothing is drawn here; the pair marks the window as painted. Without it Windows would
        // send WM_PAINT again and again. The drawing is left to whoever takes the Paint event.
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        pending_.push_back({EventKind::Paint});
        return 0;
    }
    case WM_ERASEBKGND:
        // The display covers the whole window; before it starts the class brush paints black.
        if (modeSet_) return 1;
        break;
    // active_ lets only real changes through, so a repeated notice queues nothing. While it is
    // false PresentChanged refuses to draw. Leaving also queues SurfacesLost, since the screen may
    // belong to another program in the meantime, and coming back queues a Paint after Activate.
    case WM_ACTIVATEAPP:
        if (wParam != 0 && !active_) {
            active_ = true;
            pending_.push_back({EventKind::Activate});
            pending_.push_back({EventKind::Paint});
        } else if (wParam == 0 && active_) {
            active_ = false;
            pending_.push_back({EventKind::Deactivate});
            pending_.push_back({EventKind::SurfacesLost});
        }
        return 0;
    // Sent as the mouse moves. The default handling would put the class's arrow back, so a hidden
    // cursor has to be cleared again each time over the client area.
    case WM_SETCURSOR:
        if (!cursorVisible_ && LOWORD(lParam) == HTCLIENT) {
            SetCursor(nullptr);
            return TRUE;
        }
        break;
    // Kept from DefWindowProcW, which would destroy the window at once; the program decides what
    // closing means.
    case WM_CLOSE:
        pending_.push_back({EventKind::Close});
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Dispatches messages until one of them queues an event, then leaves the rest in the system's
// queue. Key events thus get read one at a time, each with its own shift state. The result tells
// whether any message was taken, not whether an event was queued.
bool WindowsBackend::Pump() {
    MSG message;
    bool any = false;
    while (pending_.empty() && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        any = true;
        // WM_QUIT belongs to no window, so dispatching it would lose it; it is made into an event
        // here.
        if (message.message == WM_QUIT) {
            pending_.push_back({EventKind::Quit});
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return any;
}

// Hands out queued events in order and reads system messages only when there are none. Before
// Start it does not pump, and `event` is left untouched when the result is false.
bool WindowsBackend::PollEvent(Event& event) {
    if (pending_.empty() && started_) Pump();
    if (pending_.empty()) return false;
    event = pending_.front();
    pending_.pop_front();
    return true;
}

// Returns true both when an event is waiting and when the deadline has passed, and takes nothing
// from the queue; PollEvent tells the two apart. With no deadline it can wait for ever.
bool WindowsBackend::WaitEvent(std::uint32_t deadline, bool hasDeadline) {
    Pump();
    // Messages that mean nothing to the layer (mouse moves) keep the wait going.
    while (pending_.empty()) {
        DWORD timeout = INFINITE;
        if (hasDeadline) {
            // Worked out anew on each round, so a stream of mouse moves cannot push the deadline
            // back.
            const std::uint32_t left = MillisecondsLeft(deadline, Milliseconds());
            if (left == 0) return true;
            timeout = left;
        }
        // The flag makes the wait return for input already in the queue too, not just for input
        // that arrives after the call.
        MsgWaitForMultipleObjectsEx(0, nullptr, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        Pump();
    }
    return true;
}

// The count wraps to 0 after 2^32 ms, about 49.7 days, so a later time can be the smaller number.
std::uint32_t WindowsBackend::Milliseconds() {
    return timeGetTime();
}

void WindowsBackend::Sleep(std::uint32_t ms) {
    ::Sleep(ms);
}

std::uint32_t WindowsBackend::RandomSeed() {
    // The system time moves in steps of up to 16 ms; the counter tells apart starts within one step.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const std::uint64_t mixed = ((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) +
                                static_cast<std::uint64_t>(counter.QuadPart);
    // Folds the upper half into the lower. The low 32 bits of a time in 100 ns steps come round
    // about every 429 seconds; the upper half still differs from one round to the next.
    return static_cast<std::uint32_t>(mixed) ^ static_cast<std::uint32_t>(mixed >> 32);
}

std::int64_t WindowsBackend::NowNs() const {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // The fallback only keeps the divisions below from dividing by zero.
    const std::int64_t frequency = impl_->frequency.QuadPart > 0 ? impl_->frequency.QuadPart : 1000;
    // Whole seconds and the remainder are scaled apart to avoid overflow. At 10 MHz, counter *
    // 1'000'000'000 would pass 64 bits after some 15 minutes of uptime, while the remainder stays
    // below 10^7 and its product below 10^16.
    return counter.QuadPart / frequency * 1'000'000'000LL +
           counter.QuadPart % frequency * 1'000'000'000LL / frequency;
}

// Goes from window to library to DirectDraw object to exclusive mode. What was reached stays after
// a failure, the window and library included, so another call carries on with what is still
// lacking. It sets no mode and makes no surfaces: SetDisplayMode and MakeSurfaces come after it.
DisplayFailure WindowsBackend::OpenDisplay() {
    if (!started_) return DisplayFailure::CannotInitialize;
    if (impl_->directDraw != nullptr) return DisplayFailure::None;
    if (impl_->window == nullptr) {
        // The form's window: borderless, over the whole desktop; it keeps the keyboard even when the
        // display cannot start.
        impl_->window =
            CreateWindowExW(0, kWindowClass, Wide(windowTitle_.empty() ? title_ : windowTitle_).c_str(),
                            WS_POPUP, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                            nullptr, nullptr, impl_->instance, nullptr);
        if (impl_->window == nullptr) {
            Report("CreateWindowEx", static_cast<long>(GetLastError()));
            return DisplayFailure::CannotInitialize;
        }
        ShowWindow(impl_->window, SW_SHOWNORMAL);
        SetForegroundWindow(impl_->window);
        SetFocus(impl_->window);
        UpdateWindow(impl_->window);
    }
    if (impl_->ddrawLibrary == nullptr) impl_->ddrawLibrary = LoadLibraryA("DDraw.dll");
    if (impl_->ddrawLibrary == nullptr) return DisplayFailure::NotLoaded;
    const auto create = reinterpret_cast<DirectDrawCreateExProc>(
        // Through void(*)(): the one cast between function types the compiler takes as deliberate.
        reinterpret_cast<void (*)()>(GetProcAddress(impl_->ddrawLibrary, "DirectDrawCreateEx")));
    if (create == nullptr) return DisplayFailure::NotLoaded;
    void* object = nullptr;
    const HRESULT created = create(nullptr, &object, kIidDirectDraw7, nullptr);
    if (created == E_NOINTERFACE) return DisplayFailure::NoDirectX7;
    if (FAILED(created) || object == nullptr) {
        Report("DirectDrawCreateEx", created);
        return DisplayFailure::CannotInitialize;
    }
    impl_->directDraw = static_cast<IDirectDraw7*>(object);
    // Exclusive access has to be granted before the mode can be changed. The level is tied to the
    // window, which is why the window is made first.
    const HRESULT cooperation = impl_->directDraw->SetCooperativeLevel(
        impl_->window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT);
    if (FAILED(cooperation)) {
        Report("SetCooperativeLevel", cooperation);
        // Also nulls directDraw; if it stayed set, the next call would take the display for open
        // and report success.
        ReleaseDirectDraw();
        return DisplayFailure::CannotInitialize;
    }
    exclusive_ = true;
    return DisplayFailure::None;
}

// The callback can capture nothing, so the list travels through the context pointer. The list is
// empty before OpenDisplay, and if the listing fails it holds whatever had been gathered.
std::vector<DisplayMode> WindowsBackend::DisplayModes() {
    std::vector<DisplayMode> modes;
    if (impl_->directDraw == nullptr) return modes;
    const HRESULT listed = impl_->directDraw->EnumDisplayModes(
        0, nullptr, &modes, [](LPDDSURFACEDESC2 description, LPVOID context) -> HRESULT {
            auto* list = static_cast<std::vector<DisplayMode>*>(context);
            const DisplayMode mode{static_cast<int>(description->dwWidth),
                                   static_cast<int>(description->dwHeight),
                                   static_cast<int>(description->ddpfPixelFormat.dwRGBBitCount),
                                   static_cast<int>(description->dwRefreshRate)};
            // The same size and depth may come once per refresh rate: the layer wants each mode once.
            if (std::find(list->begin(), list->end(), mode) == list->end()) list->push_back(mode);
            return DDENUMRET_OK;
        });
    if (FAILED(listed)) Report("EnumDisplayModes", listed);
    return modes;
}

bool WindowsBackend::SetDisplayMode(const DisplayMode& mode) {
    if (impl_->directDraw == nullptr || mode.Width <= 0 || mode.Height <= 0) return false;
    // The surfaces belong to the old mode and go first, even if the change then fails. After this
    // call nothing can be presented until MakeSurfaces has run.
    ReleaseSurfaces();
    // The driver's default refresh rate.
    const HRESULT set =
        impl_->directDraw->SetDisplayMode(static_cast<DWORD>(mode.Width), static_cast<DWORD>(mode.Height),
                                          static_cast<DWORD>(mode.BitCount), 0, 0);
    if (FAILED(set)) return false;
    modeSet_ = true;
    impl_->modeWidth = mode.Width;
    impl_->modeHeight = mode.Height;
    SetWindowPos(impl_->window, HWND_TOPMOST, 0, 0, mode.Width, mode.Height, SWP_SHOWWINDOW);
    DWORD refreshHz = 0;
    if (FAILED(impl_->directDraw->GetMonitorFrequency(&refreshHz))) refreshHz = 0;
    pacer_.SetRefresh(static_cast<int>(refreshHz));
    return true;
}

// Replaces both surfaces: the primary, which is the screen itself and so takes no size, and the
// off-screen one that pictures are converted into. On failure neither is left, so a non-null
// primary means that both exist.
DisplayFailure WindowsBackend::MakeSurfaces(int width, int height) {
    if (impl_->directDraw == nullptr) return DisplayFailure::PrimarySurface;
    ReleaseSurfaces();
    DDSURFACEDESC2 primary{};
    primary.dwSize = sizeof primary;
    primary.dwFlags = DDSD_CAPS;
    primary.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    HRESULT made = impl_->directDraw->CreateSurface(&primary, &impl_->primary, nullptr);
    if (FAILED(made)) {
        Report("primary surface", made);
        impl_->primary = nullptr;
        return DisplayFailure::PrimarySurface;
    }
    // In display memory if there is room, else in system memory.
    DDSURFACEDESC2 offscreen{};
    offscreen.dwSize = sizeof offscreen;
    offscreen.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    offscreen.dwWidth = static_cast<DWORD>(std::max(width, 1));
    offscreen.dwHeight = static_cast<DWORD>(std::max(height, 1));
    offscreen.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    made = impl_->directDraw->CreateSurface(&offscreen, &impl_->offscreen, nullptr);
    if (FAILED(made)) {
        offscreen.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        made = impl_->directDraw->CreateSurface(&offscreen, &impl_->offscreen, nullptr);
    }
    if (FAILED(made)) {
        Report("off-screen surface", made);
        impl_->offscreen = nullptr;
        ReleaseSurfaces();
        return DisplayFailure::Surface;
    }
    impl_->offscreenWidth = static_cast<int>(offscreen.dwWidth);
    impl_->offscreenHeight = static_cast<int>(offscreen.dwHeight);
    DDPIXELFORMAT format{};
    format.dwSize = sizeof format;
    // No pixel format was asked for, so the surface takes the screen's, and its masks are read
    // back for ConvertRow.
    if (SUCCEEDED(impl_->offscreen->GetPixelFormat(&format)) && (format.dwFlags & DDPF_RGB)) {
        layout_ = {static_cast<int>(format.dwRGBBitCount), format.dwRBitMask, format.dwGBitMask,
                   format.dwBBitMask};
    } else {
        Report("off-screen surface format", 0);
    }
    // A new surface holds no picture yet, so the next present has to convert every row.
    offscreenSource_ = nullptr;
    return DisplayFailure::None;
}

void WindowsBackend::ReleaseSurfaces() {
    Release(impl_->offscreen);
    Release(impl_->primary);
    impl_->offscreenWidth = impl_->offscreenHeight = 0;
    offscreenSource_ = nullptr;
}

// Surfaces go before the object that made them. The flags are only cleared here; the destructor
// calls RestoreDisplayMode first so that the desktop's mode is put back.
void WindowsBackend::ReleaseDirectDraw() {
    ReleaseSurfaces();
    Release(impl_->directDraw);
    exclusive_ = false;
    modeSet_ = false;
}

// May be called repeatedly, as happens from the destructor and the exit handler. The mode goes
// back before exclusive access is given up, because restoring it needs that access. The DirectDraw
// object and the window remain.
void WindowsBackend::RestoreDisplayMode() {
    if (impl_->directDraw == nullptr) return;
    ReleaseSurfaces();
    if (modeSet_) impl_->directDraw->RestoreDisplayMode();
    modeSet_ = false;
    if (exclusive_ && impl_->window != nullptr)
        impl_->directDraw->SetCooperativeLevel(impl_->window, DDSCL_NORMAL);
    exclusive_ = false;
}

bool WindowsBackend::RestoreSurfaces() {
    if (impl_->directDraw == nullptr || impl_->primary == nullptr || impl_->offscreen == nullptr)
        return false;
    // Restoring a lost surface brings back its memory but not its picture. This is cleared ahead
    // of the checks, so that even a failed attempt makes the next present convert all rows.
    offscreenSource_ = nullptr;
    // While another program holds the screen there is no point in trying; the caller gets false
    // and can come back later.
    if (impl_->directDraw->TestCooperativeLevel() != DD_OK) return false;
    if (impl_->primary->IsLost() == DDERR_SURFACELOST && FAILED(impl_->primary->Restore())) return false;
    if (impl_->offscreen->IsLost() == DDERR_SURFACELOST && FAILED(impl_->offscreen->Restore())) return false;
    return true;
}

// Sleeps until the time the pacer names, or returns at once if that has passed. With 5 ms to go,
// 5'000'000 ns become -50'000 timer units.
void WindowsBackend::WaitForFrameSlot() {
    const std::int64_t now = NowNs();
    const std::int64_t due = pacer_.NextFrame(now);
    if (due <= now) return;
    if (impl_->frameTimer != nullptr) {
        LARGE_INTEGER relative;
        relative.QuadPart = -((due - now) / 100); // 100-ns units, negative for "from now"
        // Less than 100 ns rounds to 0, which the timer would read as an absolute time and not as
        // a delay; such a rest goes to the plain sleep, as does a timer that cannot be set.
        if (relative.QuadPart < 0 &&
            SetWaitableTimer(impl_->frameTimer, &relative, 0, nullptr, nullptr, FALSE)) {
            WaitForSingleObject(impl_->frameTimer, INFINITE);
            return;
        }
    }
    ::Sleep(static_cast<DWORD>((due - now) / 1'000'000));
}

bool WindowsBackend::Present(const SurfaceView& surface, int x, int y, bool waitVBlank) {
    return PresentChanged(surface, x, y, waitVBlank, TRect{0, 0, surface.Width, surface.Height});
}

// Converts the changed rows into the off-screen surface, waits if asked, then copies the whole
// picture to the screen. False means this picture was not shown; after a loss a SurfacesLost event
// asks for a redraw. True is also returned when the picture lies wholly outside the screen.
bool WindowsBackend::PresentChanged(const SurfaceView& surface, int x, int y, bool waitVBlank,
                                    const TRect& changed) {
    if (!active_ || impl_->primary == nullptr || surface.Empty()) return false;
    if (surface.Width > impl_->offscreenWidth || surface.Height > impl_->offscreenHeight) {
        // The back surface outgrew the mode's size; give it an off-screen surface of its own size.
        if (MakeSurfaces(surface.Width, surface.Height) != DisplayFailure::None) return false;
    }
    if (impl_->offscreen->IsLost() == DDERR_SURFACELOST || impl_->primary->IsLost() == DDERR_SURFACELOST) {
        RestoreSurfaces();
        pending_.push_back({EventKind::SurfacesLost});
        return false;
    }
    int top = 0, bottom = surface.Height;
    // Rows are skipped only if the last picture converted came from the same pixel memory, so the
    // caller must include all it altered in `changed`. Only top and bottom count: for 100 to 120,
    // rows 100 to 119 are converted at full width. A bottom above the top is clamped to an empty
    // range.
    if (offscreenSource_ == surface.Pixels) {
        top = std::clamp(changed.Top, 0, surface.Height);
        bottom = std::clamp(changed.Bottom, top, surface.Height);
    }
    if (top < bottom) {
        DDSURFACEDESC2 locked{};
        locked.dwSize = sizeof locked;
        RECT rows{0, top, surface.Width, bottom};
        const HRESULT lock = impl_->offscreen->Lock(
            &rows, &locked, DDLOCK_WAIT | DDLOCK_WRITEONLY | DDLOCK_SURFACEMEMORYPTR, nullptr);
        if (lock == DDERR_SURFACELOST) {
            RestoreSurfaces();
            pending_.push_back({EventKind::SurfacesLost});
            return false;
        }
        if (FAILED(lock)) {
            Report("Lock", lock);
            return false;
        }
        // The lock covers only `rows`, so this address is already that of row `top`. Rows are
        // stepped by lPitch, which can be larger than the width in bytes.
        auto* target = static_cast<std::uint8_t*>(locked.lpSurface);
        bool converted = true;
        for (int row = top; row < bottom && converted; ++row, target += locked.lPitch)
            converted = windows::ConvertRow(surface.Row(row), target, surface.Width, layout_);
        // Unlocked before the result is looked at, because a surface left locked could not be
        // copied from.
        impl_->offscreen->Unlock(&rows);
        if (!converted) {
            Report("a screen of " + std::to_string(layout_.BitCount) + " bits", 0);
            return false;
        }
    }
    offscreenSource_ = surface.Pixels;

    // The wait comes after the conversion, so only the copy is left to do once the blank begins.
    if (waitVBlank) {
        impl_->directDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
        // Some drivers return from the wait at once: the refresh grid holds the frames back then.
        WaitForFrameSlot();
    }
    // The copy lands inside the screen; what lies outside it is cut off.
    RECT source{0, 0, surface.Width, surface.Height};
    RECT target{x, y, x + surface.Width, y + surface.Height};
    // Each cut is taken from both rectangles, so they stay the same size and the copy never
    // stretches. A picture 700 wide at x = -20 on a 640 wide mode: the source becomes 20 to 700,
    // then 20 to 660, and the target 0 to 640.
    if (target.left < 0) source.left -= target.left, target.left = 0;
    if (target.top < 0) source.top -= target.top, target.top = 0;
    if (target.right > impl_->modeWidth)
        source.right -= target.right - impl_->modeWidth, target.right = impl_->modeWidth;
    if (target.bottom > impl_->modeHeight)
        source.bottom -= target.bottom - impl_->modeHeight, target.bottom = impl_->modeHeight;
    if (source.left >= source.right || source.top >= source.bottom) return true;
    const HRESULT copied = impl_->primary->Blt(&target, impl_->offscreen, &source, DDBLT_WAIT, nullptr);
    if (copied == DDERR_SURFACELOST) {
        RestoreSurfaces();
        pending_.push_back({EventKind::SurfacesLost});
        return false;
    }
    if (FAILED(copied)) {
        Report("Blt", copied);
        return false;
    }
    return true;
}

void WindowsBackend::ShowCursor(bool visible) {
    // The system counts shows and hides, so repeating a call would need as many opposite ones to
    // undo it. Acting only on a change keeps the count in step.
    if (visible == cursorVisible_) return;
    cursorVisible_ = visible;
    ::ShowCursor(visible ? TRUE : FALSE);
    // Takes the cursor away now instead of at the next mouse move.
    if (!visible && impl_->window != nullptr) SetCursor(nullptr);
}

void WindowsBackend::ShowErrorBox(const std::string& title, const std::string& message) {
    // Also on stderr, for logs and for tests that cannot read the box.
    std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
    std::fflush(stderr);
    // Brings the surface that ordinary windows draw on to the front, so the box can be seen in
    // full-screen mode. The box runs its own message loop, so events may be queued while it is
    // open.
    if (impl_->directDraw != nullptr && modeSet_) impl_->directDraw->FlipToGDISurface();
    MessageBoxW(impl_->window, Wide(message).c_str(), Wide(title.empty() ? title_ : title).c_str(),
                MB_ICONERROR | MB_OK);
}

} // namespace vcl
