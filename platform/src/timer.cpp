/*
 * Fires a periodic event from the application's idle loop. Loading, enabling and activation
 * changes all lead to UpdateHook, which decides whether the timer is hooked. While it is, NextDue
 * gives the next deadline and DoIdle calls OnTimer with the number of intervals passed.
 */
#include "platform/timer.h"

#include "platform/application.h"

namespace vcl {

TDXTimer::~TDXTimer() {
    if (Application != nullptr) Application->RemoveTimer(this);
}

void TDXTimer::Loaded() {
    loaded_ = true;
    if (Application != nullptr) Application->AddTimer(this);
    UpdateHook();
}

void TDXTimer::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    UpdateHook();
}

void TDXTimer::UpdateHook() {
    if (Application == nullptr) return;
    const bool wanted = enabled_ && loaded_ && (!ActiveOnly || Application->Active());
    // With no change the start time stays, so a repeated call does not put off the next tick.
    if (wanted == hooked_) return;
    hooked_ = wanted;
    if (hooked_) {
        // Starting or resuming counts from now.
        lastTick_ = Application->Started() ? Application->GetBackend().Milliseconds() : 0;
        Application->AddTimer(this);
        Application->HookIdle(this);
    } else {
        Application->UnhookIdle(this);
    }
}

void TDXTimer::ApplicationActivated(bool active, std::uint32_t now) {
    (void)active;
    (void)now;
    if (ActiveOnly) UpdateHook();
}

bool TDXTimer::NextDue(std::uint32_t& deadline) const {
    if (!hooked_) return false;
    deadline = lastTick_ + static_cast<std::uint32_t>(Interval > 0 ? Interval : 0);
    return true;
}

bool TDXTimer::DoIdle(std::uint32_t now) {
    if (!hooked_) return false;
    const std::uint32_t elapsed = now - lastTick_; // unsigned: the clock's wrap is harmless
    const std::uint32_t interval = Interval > 0 ? static_cast<std::uint32_t>(Interval) : 0;
    if (elapsed < interval) return false;
    // Counting restarts from now and a remainder is dropped: 70 ms at interval 30 gives a lag of 2
    // and loses 10 ms.
    lastTick_ = now;
    std::uint32_t lag = interval > 0 ? elapsed / interval : elapsed;
    if (lag < 1) lag = 1;
    if (lag > 0x7FFFFFFFu) lag = 0x7FFFFFFFu;
    if (OnTimer) OnTimer(this, static_cast<int>(lag));
    if (Application != nullptr && Application->Started()) Application->GetBackend().TimerTicked();
    return true;
}

} // namespace vcl
