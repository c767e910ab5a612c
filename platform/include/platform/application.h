// The application object: owns the backend and the forms, runs the message loop with idle processing
// and shows the standard error box for an exception that escapes an event handler, after which the
// program carries on. step() is one pass (drain messages, then idle processing and timers); run() loops
// over it until the quit request is taken from the queue. The idle loop waits for events until the next
// timer tick is due instead of spinning.
#pragma once

#include "platform/backend.h"
#include "platform/controls.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vcl {

class TDXTimer;
class TDXDraw;

class TApplication : public TComponent {
  public:
    // An application on the given backend; without one, Initialize() takes the default backend.
    explicit TApplication(std::unique_ptr<Backend> backend = nullptr);
    ~TApplication() override;

    std::string Title;
    // Runs for each form once its resource has loaded, before its OnCreate: lets a tool give the form
    // other content (a memo's lines) without changing the program. Nothing is set by default.
    std::function<void(TForm& form)> OnFormLoaded;
    // Running out of memory in an event handler shows "Out of memory." like any other error; when this
    // is set, std::bad_alloc leaves the handler, Step() or CreateForm() instead, so a tool can end the
    // program with its own message. Not set by default.
    bool PassOutOfMemory = false;

    // Connects to the machine. When the program cannot run here (no display), sets a non-zero exit code
    // and ends the program before any form is shown; Run() prints the reason on stderr.
    void Initialize();
    // Creates a form; the first one created is the main form. Its resource is its constructor; then
    // every component finishes loading, then OnCreate runs.
    template <class T> void CreateForm(T*& reference) {
        auto form = std::make_unique<T>(this);
        reference = form.get();
        AdoptForm(std::move(form));
    }
    // Shows the main form and runs the message loop until it ends; then destroys the forms, which gives
    // the display back.
    void Run();
    // One pass of the loop. False once the loop has ended.
    bool Step();
    // Asks the loop to end: the quit request is handled after the messages already queued.
    void Terminate();
    bool Terminated() const { return loopEnded_; }
    // True once Initialize() has connected to the machine.
    bool Started() const { return started_; }
    // True while the application is the active one (from its start until it is deactivated).
    bool Active() const { return active_; }
    int ExitCode() const { return exitCode_; }
    void SetExitCode(int code) { exitCode_ = code; }
    TForm* MainForm() const { return mainForm_; }
    Backend& GetBackend();

    // Shows an exception's message in the error box.
    void ShowException(const std::exception& e);
    // The error box's text: the message, with a full stop appended when its last character sorts
    // after "." in ASCII.
    static std::string ErrorBoxText(const std::string& message);

    // Queues a message as if the window system had sent it.
    void PostEvent(const Event& event) { queue_.push_back(event); }

    // Frame timers hook the idle processing while they run.
    void HookIdle(TDXTimer* timer);
    void UnhookIdle(TDXTimer* timer);
    // Every timer, hooked or not, hears of activation.
    void AddTimer(TDXTimer* timer);
    void RemoveTimer(TDXTimer* timer);
    // Displays follow activation and surface loss.
    void AddDisplay(TDXDraw* display);
    void RemoveDisplay(TDXDraw* display);

  private:
    void AdoptForm(std::unique_ptr<TForm> form);
    void Dispatch(const Event& event);
    void Idle();
    void WaitForWork();
    void DestroyForms();
    template <class F> void Guarded(F&& f);

    std::unique_ptr<Backend> backend_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
    std::deque<Event> queue_;
    std::vector<TDXTimer*> timers_; // hooked into the idle processing
    std::vector<TDXTimer*> allTimers_;
    std::vector<TDXDraw*> displays_;
    std::string startError_; // why the program cannot run here
    bool started_ = false;
    bool quitPosted_ = false;
    bool loopEnded_ = false;
    bool shown_ = false;
    bool active_ = true;
    int exitCode_ = 0;
    TApplication* previous_ = nullptr;
};

// The program's application object. A TApplication made later takes its place while it lives.
extern TApplication* Application;

// Seeds the random generator from the clock.
void Randomize();
// A uniform pseudo-random integer in [0, n); 0 when n <= 0.
int Random(int n);
// The generator's state, for tests and reproducible recordings.
extern std::uint32_t RandSeed;
// Blocks the program for `ms` milliseconds.
void Sleep(std::uint32_t ms);
// The system millisecond clock.
std::uint32_t timeGetTime();

} // namespace vcl
