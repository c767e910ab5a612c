// The web backend: the page's side (EM_JS functions: the vertical blank from requestAnimationFrame, waits
// that yield to the browser, the canvas, the error box) and the backend over it (keys from the DOM's
// KeyboardEvent.code, the modes, the present). Its limits: frames come at most at 60 Hz whatever the
// display runs at; a hidden tab presents nothing; the browser keeps its own function, browser and media
// keys; the canvas is converted to RGBA on the CPU, only the rows that changed.
#include "web_backend.h"

#include "display_defaults.h"
#include "frame_pacing.h"
#include "platform/application.h"
#include "platform/canvas.h"
#include "platform/pixels.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_set>

// ---------------------------------------------------------------------------------------- page side
// clang-format off

// requestAnimationFrame is the vertical blank. On displays faster than 60 Hz, frames closer than a
// period to the last accepted one are skipped; accepted frames keep to a 60 Hz grid so the rate does
// not drift, and the grid restarts after a stall.
EM_JS(void, web_start_vblank, (int hz), {
    const period = 1000 / hz;
    const slack = 2;
    const state = Module.vblank = {count : 0, last : -1, waiters : []};
    function frame(t) {
        if (state.last < 0 || t - state.last >= period - slack) {
            state.last = (state.last >= 0 && t - state.last < 2 * period) ? state.last + period : t;
            state.count++;
            const waiters = state.waiters;
            state.waiters = [];
            waiters.forEach(resolve => resolve());
        }
        requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);
});

// Resumes on the next accepted frame. A frame that never comes (a browser that stops animation
// frames while visible) must not stall the program for good, hence the fallback.
EM_ASYNC_JS(void, web_wait_vblank, (), {
    await new Promise(resolve => {
        Module.vblank.waiters.push(resolve);
        setTimeout(resolve, 100);
    });
});

// Resumes after `ms` milliseconds (never when negative) or as soon as an event arrives.
EM_ASYNC_JS(void, web_wait_event, (double ms), {
    await new Promise(resolve => {
        Module.wakeForEvent = resolve;
        if (ms >= 0) setTimeout(resolve, ms);
    });
    Module.wakeForEvent = null;
});

EM_JS(void, web_wake, (), {
    if (Module.wakeForEvent) Module.wakeForEvent();
});

EM_JS(int, web_virtual_clock, (), { return typeof Module.onVirtualFrame === "function" ? 1 : 0; });

EM_ASYNC_JS(void, web_virtual_frame, (const void* rgba, int width, int height, double us, int differs), {
    const pixels = new Uint8Array(HEAPU8.buffer, rgba, width * height * 4);
    await Module.onVirtualFrame(pixels, width, height, us, differs !== 0);
});

EM_JS(void, web_virtual_end, (double us), {
    if (Module.onVirtualEnd) Module.onVirtualEnd(us);
});

EM_JS(int, web_has_page, (), { return typeof document !== "undefined" ? 1 : 0; });

// Text the page hands the program: a string property of Module (which) or a data- attribute of the
// page's body: the size of it in UTF-8 with its terminator (0 when the page gives none), and a copy.
EM_JS(int, web_page_text_size, (int fromModule, const char* name), {
    const key = UTF8ToString(name);
    const page = typeof document !== "undefined" ? document.body : null;
    const text = fromModule ? Module[key] : (page ? page.dataset[key] : undefined);
    return typeof text === "string" ? lengthBytesUTF8(text) + 1 : 0;
});
EM_JS(void, web_page_text, (int fromModule, const char* name, char* buffer, int size), {
    const key = UTF8ToString(name);
    stringToUTF8(fromModule ? Module[key] : document.body.dataset[key], buffer, size);
});

EM_JS(int, web_open_canvas, (), {
    const canvas = document.getElementById("screen");
    if (!canvas) return 0;
    const context = canvas.getContext("2d", {alpha : false});
    if (!context) return 0;
    Module.screenCanvas = canvas;
    Module.screenContext = context;
    return 1;
});

// The page's own mode: the size its canvas declares (data-width, data-height); 0 when none.
EM_JS(int, web_page_mode_width, (), {
    const canvas = document.getElementById("screen");
    return canvas ? (parseInt(canvas.dataset.width, 10) || 0) : 0;
});
EM_JS(int, web_page_mode_height, (), {
    const canvas = document.getElementById("screen");
    return canvas ? (parseInt(canvas.dataset.height, 10) || 0) : 0;
});

EM_JS(void, web_set_canvas_size, (int width, int height), {
    const canvas = Module.screenCanvas;
    canvas.width = width;
    canvas.height = height;
    const context = Module.screenContext;
    context.fillStyle = "#000";
    context.fillRect(0, 0, width, height);
    canvas.classList.add("running");
});

EM_JS(int, web_page_hidden, (), { return document.hidden ? 1 : 0; });

// The converted rows go to the canvas straight from wasm memory: the ImageData is a view, not a copy.
EM_JS(void, web_put_rows, (const void* rgba, int width, int height, int x, int y, int top, int bottom), {
    const pixels = new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4);
    Module.screenContext.putImageData(new ImageData(pixels, width, height), x, y, 0, top, width,
                                      bottom - top);
});

EM_JS(void, web_publish_present_cost, (double averageMs, double presents),
      { Module.presentStats = {averageMs : averageMs, presents : presents}; });

EM_JS(void, web_show_cursor, (int visible), {
    if (Module.screenCanvas) Module.screenCanvas.style.cursor = visible ? "" : "none";
});

EM_JS(void, web_leave_full_screen, (), {
    if (document.fullscreenElement && document.exitFullscreen) document.exitFullscreen().catch(() => {});
});

EM_JS(void, web_card_ended, (), {
    if (Module.onCardEnded) Module.onCardEnded();
});

EM_JS(void, web_card_text, (const char* text), {
    if (Module.onCardText) Module.onCardText(UTF8ToString(text));
});

EM_JS(void, web_text_written, (const char* text), {
    if (Module.onTextWritten) Module.onTextWritten(UTF8ToString(text));
});

// The page's modal box; the program waits until it is dismissed, as under a real message box.
EM_ASYNC_JS(void, web_error_box, (const char* title, const char* message), {
    const titleText = UTF8ToString(title);
    const messageText = UTF8ToString(message);
    if (Module.showErrorBox) {
        await Module.showErrorBox(titleText, messageText);
    } else {
        alert(titleText + "\n\n" + messageText);
    }
});
// clang-format on

namespace vcl {
namespace web {

namespace {

struct CodeKey {
    const char* Code;
    std::uint16_t Vk;
};

constexpr CodeKey kCodes[] = {
    {"Backspace", VK_BACK},
    {"Tab", VK_TAB},
    {"Enter", VK_RETURN},
    {"NumpadEnter", VK_RETURN},
    {"ShiftLeft", VK_SHIFT},
    {"ShiftRight", VK_SHIFT},
    {"ControlLeft", VK_CONTROL},
    {"ControlRight", VK_CONTROL},
    {"AltLeft", VK_MENU},
    {"AltRight", VK_MENU},
    {"Pause", VK_PAUSE},
    {"CapsLock", VK_CAPITAL},
    {"Escape", VK_ESCAPE},
    {"Space", VK_SPACE},
    {"PageUp", VK_PRIOR},
    {"PageDown", VK_NEXT},
    {"End", VK_END},
    {"Home", VK_HOME},
    {"ArrowLeft", VK_LEFT},
    {"ArrowUp", VK_UP},
    {"ArrowRight", VK_RIGHT},
    {"ArrowDown", VK_DOWN},
    {"PrintScreen", VK_SNAPSHOT},
    {"Insert", VK_INSERT},
    {"Delete", VK_DELETE},
    {"MetaLeft", VK_LWIN},
    {"MetaRight", VK_RWIN},
    {"ContextMenu", VK_APPS},
    {"NumpadMultiply", VK_MULTIPLY},
    {"NumpadAdd", VK_ADD},
    {"NumpadSubtract", VK_SUBTRACT},
    {"NumpadDecimal", VK_DECIMAL},
    {"NumpadDivide", VK_DIVIDE},
    {"NumLock", VK_NUMLOCK},
    {"ScrollLock", VK_SCROLL},
    {"Semicolon", VK_OEM_1},
    {"Equal", VK_OEM_PLUS},
    {"Comma", VK_OEM_COMMA},
    {"Minus", VK_OEM_MINUS},
    {"Period", VK_OEM_PERIOD},
    {"Slash", VK_OEM_2},
    {"Backquote", VK_OEM_3},
    {"BracketLeft", VK_OEM_4},
    {"Backslash", VK_OEM_5},
    {"BracketRight", VK_OEM_6},
    {"Quote", VK_OEM_7},
    {"IntlBackslash", VK_OEM_102}, // the ISO key with <> beside the left Shift
    {"IntlRo", VK_OEM_102},
    {"IntlYen", VK_OEM_5},
    {"NumpadEqual", VK_OEM_NEC_EQUAL},
    {"NumpadComma", VK_SEPARATOR},
    {"OSLeft", VK_LWIN},
    {"OSRight", VK_RWIN},
    {"Help", VK_HELP},
    {"Select", VK_SELECT},
    {"Convert", VK_CONVERT},
    {"NonConvert", VK_NONCONVERT},
    {"KanaMode", VK_KANA},
    {"Lang1", VK_KANA},
    {"Lang2", VK_HANJA},
    {"Sleep", VK_SLEEP},
    {"BrowserBack", VK_BROWSER_BACK},
    {"BrowserForward", VK_BROWSER_FORWARD},
    {"BrowserRefresh", VK_BROWSER_REFRESH},
    {"BrowserStop", VK_BROWSER_STOP},
    {"BrowserSearch", VK_BROWSER_SEARCH},
    {"BrowserFavorites", VK_BROWSER_FAVORITES},
    {"BrowserHome", VK_BROWSER_HOME},
    {"AudioVolumeMute", VK_VOLUME_MUTE},
    {"VolumeMute", VK_VOLUME_MUTE},
    {"AudioVolumeDown", VK_VOLUME_DOWN},
    {"VolumeDown", VK_VOLUME_DOWN},
    {"AudioVolumeUp", VK_VOLUME_UP},
    {"VolumeUp", VK_VOLUME_UP},
    {"MediaTrackNext", VK_MEDIA_NEXT_TRACK},
    {"MediaTrackPrevious", VK_MEDIA_PREV_TRACK},
    {"MediaStop", VK_MEDIA_STOP},
    {"MediaPlayPause", VK_MEDIA_PLAY_PAUSE},
    {"LaunchMail", VK_LAUNCH_MAIL},
    {"MediaSelect", VK_LAUNCH_MEDIA_SELECT},
    {"LaunchMediaPlayer", VK_LAUNCH_MEDIA_SELECT},
    {"LaunchApp1", VK_LAUNCH_APP1},
    {"LaunchApp2", VK_LAUNCH_APP2},
};

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

} // namespace

std::uint16_t VirtualKeyFromCode(const std::string& code) {
    if (code.size() == 4 && StartsWith(code, "Key") && code[3] >= 'A' && code[3] <= 'Z')
        return static_cast<std::uint16_t>(code[3]);
    if (code.size() == 6 && StartsWith(code, "Digit") && code[5] >= '0' && code[5] <= '9')
        return static_cast<std::uint16_t>(code[5]);
    if (code.size() == 7 && StartsWith(code, "Numpad") && code[6] >= '0' && code[6] <= '9')
        return static_cast<std::uint16_t>(VK_NUMPAD0 + (code[6] - '0'));
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
        int n = 0;
        for (std::size_t i = 1; i < code.size(); ++i) {
            if (code[i] < '0' || code[i] > '9') return VK_NONAME_KEY;
            n = n * 10 + (code[i] - '0');
        }
        if (n >= 1 && n <= 24) return static_cast<std::uint16_t>(VK_F1 + n - 1);
    }
    for (const CodeKey& pair : kCodes)
        if (code == pair.Code) return pair.Vk;
    return VK_NONAME_KEY;
}

std::vector<DisplayMode> OfferedModes(const DisplayMode& pageMode) {
    std::vector<DisplayMode> modes;
    for (const OfferedSize& size : kOfferedSizes)
        modes.push_back({size.Width, size.Height, 16, kDefaultRefreshHz});
    if (pageMode.Width > 0 && pageMode.Height > 0 &&
        std::none_of(modes.begin(), modes.end(), [&](const DisplayMode& m) {
            return m.Width == pageMode.Width && m.Height == pageMode.Height;
        }))
        modes.push_back({pageMode.Width, pageMode.Height, 16, kDefaultRefreshHz});
    return modes;
}

} // namespace web

namespace {

TShiftState ShiftOf(const EmscriptenKeyboardEvent& e) {
    TShiftState shift = 0;
    if (e.shiftKey) shift |= ssShift;
    if (e.altKey) shift |= ssAlt;
    if (e.ctrlKey) shift |= ssCtrl;
    return shift;
}

EM_BOOL OnKey(int type, const EmscriptenKeyboardEvent* e, void* user) {
    const std::uint16_t key = web::VirtualKeyFromCode(e->code);
    auto* backend = static_cast<WebBackend*>(user);
    backend->Push(
        {type == EMSCRIPTEN_EVENT_KEYDOWN ? EventKind::KeyDown : EventKind::KeyUp, key, ShiftOf(*e)});
    web_wake();
    // The browser keeps its own function keys (reload, full screen, developer tools), and the browser and
    // media keys keep working for the user.
    const bool browserKeeps =
        (key >= VK_F1 && key < VK_F1 + 24) || (key >= VK_BROWSER_BACK && key <= VK_LAUNCH_APP2);
    return browserKeeps ? EM_FALSE : EM_TRUE;
}

EM_BOOL OnVisibility(int, const EmscriptenVisibilityChangeEvent* e, void* user) {
    auto* backend = static_cast<WebBackend*>(user);
    if (e->hidden) {
        // A hidden tab is an application switched away from: inactive, its screen gone.
        backend->Push({EventKind::Deactivate, 0, 0});
        backend->Push({EventKind::SurfacesLost, 0, 0});
    } else {
        backend->Push({EventKind::Activate, 0, 0});
        backend->Push({EventKind::Paint, 0, 0});
    }
    web_wake();
    return EM_FALSE;
}

} // namespace

WebBackend::WebBackend() : virtual_(web_virtual_clock() != 0) {}

WebBackend::~WebBackend() {
    if (started_) {
        emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, nullptr);
        emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, nullptr);
        emscripten_set_visibilitychange_callback(nullptr, EM_TRUE, nullptr);
    }
}

void WebBackend::SetTitle(const std::string& title) {
    if (!title.empty()) title_ = title;
}

bool WebBackend::Start(std::string& error) {
    if (started_) return true;
    if (!web_has_page()) {
        error = "no web page to run in";
        return false;
    }
    started_ = true;
    if (virtual_) return true; // no keys, no blanks: the page's own clock and screen play no part
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_TRUE, OnKey);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_TRUE, OnKey);
    emscripten_set_visibilitychange_callback(this, EM_TRUE, OnVisibility);
    web_start_vblank(kDefaultRefreshHz);
    return true;
}

void WebBackend::TapAt(std::uint32_t ms, std::uint16_t key) {
    const std::uint64_t due = static_cast<std::uint64_t>(ms) * 1000;
    auto at = std::upper_bound(due_.begin(), due_.end(), due,
                               [](std::uint64_t d, const auto& timed) { return d < timed.first; });
    at = due_.insert(at, {due, {EventKind::KeyDown, key, 0}});
    due_.insert(at + 1, {due, {EventKind::KeyUp, key, 0}});
}

bool WebBackend::PollEvent(Event& event) {
    while (!due_.empty() && due_.front().first <= nowMicroseconds_) {
        pending_.push_back(due_.front().second);
        due_.pop_front();
    }
    if (pending_.empty()) return false;
    event = pending_.front();
    pending_.pop_front();
    return true;
}

bool WebBackend::WaitEvent(std::uint32_t deadline, bool hasDeadline) {
    if (!pending_.empty()) return true;
    if (virtual_) {
        // As far as the deadline or the next tap, whichever comes first.
        std::optional<std::uint64_t> target;
        if (hasDeadline) {
            const auto ahead = static_cast<std::int32_t>(deadline - Milliseconds());
            if (ahead <= 0) return true;
            target = (nowMicroseconds_ / 1000 + static_cast<std::uint64_t>(ahead)) * 1000;
        }
        if (!due_.empty() && (!target || due_.front().first < *target)) target = due_.front().first;
        if (target) nowMicroseconds_ = std::max(nowMicroseconds_, *target);
        return true;
    }
    web_wait_event(hasDeadline ? static_cast<double>(MillisecondsLeft(deadline, Milliseconds())) : -1.0);
    return true;
}

std::uint32_t WebBackend::RandomSeed() {
    if (virtual_) return 1; // the recorder's seed: the same words give the same pictures
    // Date.now() gives whole milliseconds; the fraction of performance.now() adds what it can below that.
    double fraction = emscripten_get_now();
    fraction -= static_cast<double>(static_cast<std::uint64_t>(fraction));
    const auto us = static_cast<std::uint64_t>(emscripten_date_now() * 1000.0 + fraction * 1000.0);
    return static_cast<std::uint32_t>(us) ^ static_cast<std::uint32_t>(us >> 32);
}

std::uint32_t WebBackend::Milliseconds() {
    if (virtual_) return static_cast<std::uint32_t>(nowMicroseconds_ / 1000);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(emscripten_get_now()));
}

void WebBackend::Sleep(std::uint32_t ms) {
    // The browser goes on; the program does not. Events wait in the queue meanwhile.
    if (virtual_)
        nowMicroseconds_ += static_cast<std::uint64_t>(ms) * 1000;
    else
        emscripten_sleep(ms);
}

DisplayFailure WebBackend::OpenDisplay() {
    if (!started_) return DisplayFailure::NotLoaded;
    if (!web_open_canvas()) return DisplayFailure::CannotInitialize;
    displayOpen_ = true;
    return DisplayFailure::None;
}

std::vector<DisplayMode> WebBackend::DisplayModes() {
    if (!displayOpen_) return {};
    return web::OfferedModes({web_page_mode_width(), web_page_mode_height(), 16, kDefaultRefreshHz});
}

bool WebBackend::SetDisplayMode(const DisplayMode& mode) {
    const std::vector<DisplayMode> offered = DisplayModes();
    if (std::find(offered.begin(), offered.end(), mode) == offered.end()) return false;
    web_set_canvas_size(mode.Width, mode.Height);
    modeSet_ = true;
    shownSource_ = nullptr;
    return true;
}

void WebBackend::RestoreDisplayMode() {
    if (modeSet_) {
        modeSet_ = false;
        web_leave_full_screen();
    }
    // The loop has ended: the card is over, and the page says so.
    if (Application != nullptr && Application->Terminated() && !endReported_) {
        endReported_ = true;
        if (virtual_) web_virtual_end(static_cast<double>(nowMicroseconds_));
        web_card_ended();
    }
}

bool WebBackend::Present(const SurfaceView& surface, int x, int y, bool waitVBlank) {
    return PresentChanged(surface, x, y, waitVBlank, {0, 0, surface.Width, surface.Height});
}

bool WebBackend::PresentChanged(const SurfaceView& surface, int x, int y, bool waitVBlank,
                                const TRect& changed) {
    if (virtual_) return PresentVirtual(surface, waitVBlank, changed);
    if (!modeSet_ || web_page_hidden()) return false;
    if (waitVBlank) web_wait_vblank();
    if (surface.Empty()) return true;

    const double start = emscripten_get_now();
    int top = 0, bottom = 0;
    RowsToConvert(surface, changed, top, bottom);
    if (bottom > top) {
        // The canvas takes bytes R, G, B, A in memory.
        for (int row = top; row < bottom; ++row)
            Widen565(surface.Row(row), rgba_.data() + static_cast<std::size_t>(row) * surface.Width,
                     static_cast<std::size_t>(surface.Width), PixelOrder::Xbgr);
        web_put_rows(rgba_.data(), surface.Width, surface.Height, x, y, top, bottom);
    }
    shownSource_ = surface.Pixels;

    presentMs_ += emscripten_get_now() - start;
    ++presents_;
    web_publish_present_cost(presentMs_ / static_cast<double>(presents_), static_cast<double>(presents_));
    return true;
}

bool WebBackend::RowsToConvert(const SurfaceView& surface, const TRect& changed, int& top, int& bottom) {
    bool resized = false;
    if (rgbaWidth_ != surface.Width || rgbaHeight_ != surface.Height) {
        rgba_.assign(static_cast<std::size_t>(surface.Width) * surface.Height, 0xff000000u);
        rgbaWidth_ = surface.Width;
        rgbaHeight_ = surface.Height;
        shownSource_ = nullptr;
        resized = true;
    }
    top = std::clamp(changed.Top, 0, surface.Height);
    bottom = std::clamp(changed.Bottom, top, surface.Height);
    if (shownSource_ != surface.Pixels) {
        top = 0;
        bottom = surface.Height;
    }
    return resized;
}

bool WebBackend::PresentVirtual(const SurfaceView& surface, bool waitVBlank, const TRect& changed) {
    if (!modeSet_) return false;
    if (waitVBlank) {
        // Blank k starts at k / hz s, rounded up to the microsecond, so the grid does not drift.
        constexpr std::uint64_t hz = kDefaultRefreshHz;
        const std::uint64_t k = nowMicroseconds_ * hz / 1000000 + 1;
        nowMicroseconds_ = std::max(nowMicroseconds_ + 1, (k * 1000000 + hz - 1) / hz);
    }
    if (surface.Empty()) return true;
    int top = 0, bottom = 0;
    bool differs = RowsToConvert(surface, changed, top, bottom) || !handedAny_;
    row_.resize(static_cast<std::size_t>(surface.Width));
    // A row redrawn alike is no change: the recording keeps each distinct picture once.
    const std::size_t rowBytes = static_cast<std::size_t>(surface.Width) * sizeof(std::uint32_t);
    for (int row = top; row < bottom; ++row) {
        std::uint32_t* kept = rgba_.data() + static_cast<std::size_t>(row) * surface.Width;
        Widen565(surface.Row(row), row_.data(), static_cast<std::size_t>(surface.Width), PixelOrder::Xbgr);
        if (std::memcmp(kept, row_.data(), rowBytes) != 0) {
            std::memcpy(kept, row_.data(), rowBytes);
            differs = true;
        }
    }
    shownSource_ = surface.Pixels;
    handedAny_ = true;
    if (OnVirtualPresent) OnVirtualPresent(nowMicroseconds_);
    web_virtual_frame(rgba_.data(), surface.Width, surface.Height, static_cast<double>(nowMicroseconds_),
                      differs ? 1 : 0);
    return true;
}

void WebBackend::ShowCursor(bool visible) {
    web_show_cursor(visible ? 1 : 0);
}

void WebBackend::ShowErrorBox(const std::string& title, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
    if (started_) web_error_box(title.c_str(), message.c_str());
}

namespace {

std::optional<std::string> PageText(bool fromModule, const char* name) {
    const int size = web_page_text_size(fromModule ? 1 : 0, name);
    if (size <= 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    web_page_text(fromModule ? 1 : 0, name, text.data(), size);
    text.resize(static_cast<std::size_t>(size) - 1); // by its length: a U+0000 inside does not end it
    return text;
}

} // namespace

std::optional<std::string> WebModuleText(const char* property) {
    return PageText(true, property);
}

std::optional<std::string> WebPageData(const char* key) {
    return PageText(false, key);
}

void WebShareCardText(const std::string& text) {
    web_card_text(text.c_str());
    // The card writes its lines again every frame: the page hears of each once.
    SetTextWrittenHook([](const std::string& written) {
        static std::unordered_set<std::string> told;
        if (!written.empty() && told.insert(written).second) web_text_written(written.c_str());
    });
}

} // namespace vcl
