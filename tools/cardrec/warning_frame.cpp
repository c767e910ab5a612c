/*
 * Draws the warning once, at the size of the first frame to arrive, and sends it on ahead of that
 * frame.
 */
#include "warning_frame.h"

#include "card1/Unit1.h"
#include "platform/canvas.h"

namespace cardrec {

Screen WarningScreen(int width, int height) {
    vcl::Surface565 surface(width, height);
    vcl::TCanvas canvas;
    canvas.SetTarget(surface.View());
    canvas.Brush.Color = vcl::clBlack;
    canvas.Font.Color = vcl::clWhite;
    canvas.Font.Style = vcl::fsBold;
    // Measured after the bold style is set, so the spacing fits the drawn text.
    const int lineHeight = canvas.TextHeight("W") + 4;
    int y = (height - lineHeight * florrin::kFlashWarningLines) / 2;
    for (int i = 0; i < florrin::kFlashWarningLines; ++i, y += lineHeight) {
        const std::string line = florrin::kFlashWarning[i];
        canvas.TextOut((width - canvas.TextWidth(line)) / 2, y, line);
    }
    Screen screen;
    screen.Width = width;
    screen.Height = height;
    // The pixels are copied out because the surface ends with this function.
    screen.Pixels.assign(surface.Data(), surface.Data() + static_cast<std::size_t>(width) * height);
    return screen;
}

void WarningFirst::Frame(const Screen& screen, const Rect& changed, std::int64_t startMs) {
    if (!shown_) {
        const Screen warning = WarningScreen(screen.Width, screen.Height);
        next_.Frame(warning, Rect::Whole(warning), 0);
        // The whole screen counts as changed, since the picture before it is now the warning.
        next_.Frame(screen, Rect::Whole(screen), startMs + kWarningMs);
        shown_ = true;
        return;
    }
    next_.Frame(screen, changed, startMs + kWarningMs);
}

void WarningFirst::Finish(std::int64_t endMs) {
    // Shifted like the frames, so the last one keeps its length: 40 to 100 becomes 3040 to 3100.
    next_.Finish(endMs + kWarningMs);
}

} // namespace cardrec
