// The frame timer: while enabled (and, with ActiveOnly, while the application is active) it hooks the
// application's idle processing and calls OnTimer once at least Interval milliseconds have passed since
// the last tick, with LagCount = elapsed / Interval (elapsed when Interval is 0), at least 1. Times are
// compared as unsigned 32-bit differences, so the clock's wrap is harmless.
#pragma once

#include "platform/controls.h"

#include <cstdint>
#include <functional>

namespace vcl {

using TDXTimerEvent = std::function<void(TObject* Sender, int LagCount)>;

class TDXTimer : public TComponent {
  public:
    explicit TDXTimer(TComponent* owner) : TComponent(owner) {}
    ~TDXTimer() override;

    int Interval = 1000;
    bool ActiveOnly = true;
    TDXTimerEvent OnTimer;

    bool Enabled() const { return enabled_; }
    // Enabling sets the last tick time to now.
    void SetEnabled(bool enabled);
    void Loaded() override;

    // Called on every idle pass: ticks if due. True when OnTimer ran.
    bool DoIdle(std::uint32_t now);
    // When the next tick is due; false when the timer is not running.
    bool NextDue(std::uint32_t& deadline) const;
    // The application became active or inactive.
    void ApplicationActivated(bool active, std::uint32_t now);
    bool Running() const { return hooked_; }

  private:
    void UpdateHook();
    bool enabled_ = false;
    bool loaded_ = false;
    bool hooked_ = false;
    std::uint32_t lastTick_ = 0;
};

} // namespace vcl
