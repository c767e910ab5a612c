/*
 * Puts a still warning, sized by the first frame to arrive, ahead of a recording's frames and
 * delays their times and the end equally.
 */
#include "warning_frame.h"

#include "flash_warning.h"

namespace cardrec {

Screen WarningScreen(int width, int height) {
    const vcl::Surface565 surface = cards::FlashWarning(width, height);
    Screen screen;
    screen.Width = width;
    screen.Height = height;
    screen.Pixels.assign(surface.Data(), surface.Data() + static_cast<std::size_t>(width) * height);
    return screen;
}

void WarningFirst::Frame(const Screen& screen, const Rect& changed, std::int64_t startMs) {
    if (!shown_) {
        const Screen warning = WarningScreen(screen.Width, screen.Height);
        next_.Frame(warning, Rect::Whole(warning), 0);
        // Marked as changed all over whatever the caller passed, because the picture before it is
        // now the warning.
        next_.Frame(screen, Rect::Whole(screen), startMs + kWarningMs);
        shown_ = true;
        return;
    }
    next_.Frame(screen, changed, startMs + kWarningMs);
}

void WarningFirst::Finish(std::int64_t endMs) {
    next_.Finish(endMs + kWarningMs);
}

} // namespace cardrec
