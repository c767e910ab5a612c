/*
 * Runs the program's main loop over a Backend that supplies events, time and waiting. Each Step
 * moves the backend's events into queue_, dispatches them to the main form, the timers and the
 * displays, and lets the hooked timers tick once the queue is empty. It then waits for the next
 * event or the earliest due tick. Run repeats Step until loopEnded_ is set and then destroys the
 * forms. Exceptions from handlers run through Guarded end in an error box, so the loop goes on.
 * The free functions at the end reach the backend through the global Application.
 */
#include "platform/application.h"

#include "platform/display.h"
#include "platform/timer.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace vcl {

namespace {
TApplication defaultApplication;
} // namespace

TApplication* Application = &defaultApplication;
std::uint32_t RandSeed = 0;

TApplication::TApplication(std::unique_ptr<Backend> backend)
    : TComponent(nullptr), backend_(std::move(backend)) {
    // The default object never registers itself, so it stays at the bottom of the chain. Later
    // applications stack on top of it through previous_ and must be destroyed newest first.
    if (this != &defaultApplication) {
        previous_ = Application;
        Application = this;
    }
}

TApplication::~TApplication() {
    // Forms go while Application still points here and the backend and timer lists still exist,
    // since their destructors may need them.
    DestroyForms();
    if (Application == this) Application = previous_;
}

Backend& TApplication::GetBackend() {
    if (!backend_) backend_ = CreateDefaultBackend();
    return *backend_;
}

void TApplication::Initialize() {
    // A failed start also sets loopEnded_, so a second call does not try again.
    if (started_ || loopEnded_) return;
    Backend& backend = GetBackend();
    backend.SetTitle(Title);
    if (!backend.Start(startError_)) {
        // Run recognises a failed start by a non-empty startError_, so a backend that gives no
        // reason still needs a text.
        if (startError_.empty()) startError_ = "cannot start";
        exitCode_ = 1;
        loopEnded_ = true;
        return;
    }
    started_ = true;
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
    // With the loop over, the form is only stored so that it has an owner; none of its load or
    // create handlers run.
    if (loopEnded_) {
        forms_.push_back(std::move(form));
        return;
    }
    TForm* raw = form.get();
    forms_.push_back(std::move(form));
    if (mainForm_ == nullptr) mainForm_ = raw;
    // Components load before their form, and OnCreate comes last, when everything is loaded. An
    // exception skips the remaining steps, but the form stays adopted.
    Guarded([&] {
        for (int i = 0; i < raw->ComponentCount(); ++i)
            raw->Components(i)->Loaded();
        raw->Loaded();
        if (OnFormLoaded) OnFormLoaded(*raw);
        if (raw->OnCreate) raw->OnCreate(raw);
    });
}

// The bad_alloc handler must precede the one for std::exception, its base class, or
// PassOutOfMemory would have no effect.
template <class F> void TApplication::Guarded(F&& f) {
    try {
        f();
    } catch (const std::bad_alloc&) {
        if (PassOutOfMemory) throw;
        ShowException(Exception("Out of memory"));
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(Exception("Unknown exception"));
    }
}

std::string TApplication::ErrorBoxText(const std::string& message) {
    // Adds a full stop when the last byte is above '.' (0x2E): "Disk full" gains one, "Done." and
    // "Stop!" do not. The unsigned cast makes the bytes of non-ASCII text count as above too.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

void TApplication::ShowException(const std::exception& e) {
    GetBackend().ShowErrorBox(Title, ErrorBoxText(e.what()));
}

void TApplication::Terminate() {
    // Quit goes through the queue, so events already waiting are dispatched first; the flag keeps
    // repeated calls from queuing another.
    if (quitPosted_) return;
    quitPosted_ = true;
    queue_.push_back({EventKind::Quit, 0, 0});
}

void TApplication::Run() {
    if (!started_) Initialize();
    if (!startError_.empty()) {
        // Reported here rather than in Initialize(), once the main block has set the title.
        std::fprintf(stderr, "%s: %s\n", Title.empty() ? "program" : Title.c_str(), startError_.c_str());
        DestroyForms();
        return;
    }
    // The title may have been set after Initialize(), as main blocks do.
    if (started_) GetBackend().SetTitle(Title);
    if (!loopEnded_ && mainForm_ != nullptr && !shown_) {
        shown_ = true;
        Guarded([&] { mainForm_->Show(); });
    }
    while (Step()) {
    }
    DestroyForms();
}

bool TApplication::Step() {
    if (loopEnded_) return false;
    if (!shown_ && mainForm_ != nullptr) {
        // Set before Show, so a Show that throws is not tried again on the next step.
        shown_ = true;
        Guarded([&] { mainForm_->Show(); });
    }
    Event event;
    while (GetBackend().PollEvent(event))
        queue_.push_back(event);
    // Messages first; the idle processing runs only when none is waiting.
    while (!queue_.empty()) {
        event = queue_.front();
        // Removed before dispatch, because the handler may add to the queue itself.
        queue_.pop_front();
        if (event.Kind == EventKind::Quit) {
            loopEnded_ = true;
            return false;
        }
        Guarded([&] { Dispatch(event); });
        // Polled again after each event, so input that arrived during a handler is also handled
        // before the timers tick.
        while (GetBackend().PollEvent(event))
            queue_.push_back(event);
    }
    Idle();
    if (loopEnded_) return false;
    // A tick may have queued an event, such as Quit from Terminate; waiting now would delay it.
    if (queue_.empty()) WaitForWork();
    return !loopEnded_;
}

void TApplication::Dispatch(const Event& event) {
    switch (event.Kind) {
    case EventKind::KeyDown:
    case EventKind::KeyUp: {
        if (mainForm_ == nullptr) return;
        std::uint16_t key = event.Key;
        if (event.Kind == EventKind::KeyDown)
            mainForm_->KeyDown(key, event.Shift);
        else
            mainForm_->KeyUp(key, event.Shift);
        return;
    }
    case EventKind::Activate:
        if (active_) return;
        active_ = true;
        // Walks allTimers_, not timers_: an ActiveOnly timer is unhooked while the application is
        // inactive and could not be reached through the hooked list.
        for (TDXTimer* timer : std::vector<TDXTimer*>(allTimers_))
            timer->ApplicationActivated(true, GetBackend().Milliseconds());
        for (TDXDraw* display : displays_)
            if (display->IsLost()) display->Restore();
        return;
    case EventKind::Deactivate:
        if (!active_) return;
        active_ = false;
        for (TDXTimer* timer : std::vector<TDXTimer*>(allTimers_))
            timer->ApplicationActivated(false, GetBackend().Milliseconds());
        return;
    case EventKind::SurfacesLost:
        for (TDXDraw* display : displays_)
            display->SurfacesLost();
        return;
    case EventKind::Paint:
        if (mainForm_ != nullptr && mainForm_->Showing()) mainForm_->Paint();
        return;
    case EventKind::Close:
        if (mainForm_ != nullptr) mainForm_->Close();
        return;
    case EventKind::Quit:
        Terminate();
        return;
    }
}

void TApplication::Idle() {
    // A tick may unhook timers or create new ones: walk a copy.
    for (TDXTimer* timer : std::vector<TDXTimer*>(timers_)) {
        if (loopEnded_) return;
        // An earlier tick may have unhooked or destroyed this timer, so its pointer is only
        // compared until it is found in the live list.
        if (std::find(timers_.begin(), timers_.end(), timer) == timers_.end()) continue;
        Guarded([&] { timer->DoIdle(GetBackend().Milliseconds()); });
    }
}

void TApplication::WaitForWork() {
    bool hasDeadline = false;
    std::uint32_t deadline = 0;
    const std::uint32_t now = GetBackend().Milliseconds();
    for (TDXTimer* timer : timers_) {
        std::uint32_t due = 0;
        if (!timer->NextDue(due)) continue;
        // Earliest due time, compared relative to now so the clock's wrap is harmless.
        if (!hasDeadline || static_cast<std::int32_t>(due - now) < static_cast<std::int32_t>(deadline - now))
            deadline = due;
        hasDeadline = true;
    }
    // When every display failed to start, every tick would stop at the ready test: the loop waits for
    // messages alone instead of spinning through idle passes.
    if (!displays_.empty() && std::all_of(displays_.begin(), displays_.end(), [](TDXDraw* d) {
            // One display that is initialised or not yet tried keeps the deadline. The empty test
            // matters because all_of is true for an empty list, which would stop the timers of a
            // program without displays.
            return d->InitializeTried() && !d->Initialized();
        }))
        hasDeadline = false;
    // A tick already due skips the wait. With now 0xFFFFFFF0 and a deadline of 0x10 the difference
    // is 32, so it waits up to 32 ms across the wrap.
    if (hasDeadline && static_cast<std::int32_t>(deadline - now) <= 0) return;
    if (!GetBackend().WaitEvent(deadline, hasDeadline)) {
        // Nothing will ever happen again (a scripted backend has run out of script).
        loopEnded_ = true;
    }
}

void TApplication::DestroyForms() {
    // Forms go newest first; each form's displays give the screen back as they are destroyed.
    while (!forms_.empty())
        forms_.pop_back();
    mainForm_ = nullptr;
    // Both Run and the destructor come through here, so a started backend can get this call more
    // than once.
    if (backend_ && started_) backend_->RestoreDisplayMode();
}

void TApplication::HookIdle(TDXTimer* timer) {
    // A timer listed twice would be called twice in each idle pass.
    if (std::find(timers_.begin(), timers_.end(), timer) == timers_.end()) timers_.push_back(timer);
}

void TApplication::UnhookIdle(TDXTimer* timer) {
    std::erase(timers_, timer);
}

void TApplication::AddTimer(TDXTimer* timer) {
    if (std::find(allTimers_.begin(), allTimers_.end(), timer) == allTimers_.end())
        allTimers_.push_back(timer);
}

void TApplication::RemoveTimer(TDXTimer* timer) {
    std::erase(allTimers_, timer);
    // Both lists must forget the timer, or a later pass would use a dangling pointer.
    UnhookIdle(timer);
}

void TApplication::AddDisplay(TDXDraw* display) {
    if (std::find(displays_.begin(), displays_.end(), display) == displays_.end())
        displays_.push_back(display);
}

void TApplication::RemoveDisplay(TDXDraw* display) {
    std::erase(displays_, display);
}

void Randomize() {
    RandSeed = Application->GetBackend().RandomSeed();
}

int Random(int n) {
    // A 32-bit linear congruential generator; the top bits scale to [0, n).
    RandSeed = RandSeed * 134775813u + 1u;
    // The seed has already advanced, so a call with n <= 0 still uses up one step of the sequence.
    if (n <= 0) return 0;
    // The product needs 64 bits; its upper half is always below n. From seed 0 with n = 100, the
    // first call makes the seed 1 and gives 0, the second makes it 134775814 and gives 3.
    return static_cast<int>((static_cast<std::uint64_t>(RandSeed) * static_cast<std::uint32_t>(n)) >> 32);
}

void Sleep(std::uint32_t ms) {
    Application->GetBackend().Sleep(ms);
}

std::uint32_t timeGetTime() {
    // The same clock that timer ticks are measured against.
    return Application->GetBackend().Milliseconds();
}

} // namespace vcl
