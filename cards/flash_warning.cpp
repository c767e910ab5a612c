#include "flash_warning.h"

#include "card1/Unit1.h"
#include "platform/canvas.h"

#include <string>

namespace cards {

vcl::Surface565 FlashWarning(int width, int height) {
    vcl::Surface565 screen(width, height);
    vcl::TCanvas canvas;
    canvas.SetTarget(screen.View());
    canvas.Brush.Color = vcl::clBlack;
    canvas.Font.Color = vcl::clWhite;
    canvas.Font.Style = vcl::fsBold;
    const int lineHeight = canvas.TextHeight("W") + 4;
    int y = (height - lineHeight * florrin::kFlashWarningLines) / 2;
    for (int i = 0; i < florrin::kFlashWarningLines; ++i, y += lineHeight) {
        const std::string line = florrin::kFlashWarning[i];
        canvas.TextOut((width - canvas.TextWidth(line)) / 2, y, line);
    }
    return screen;
}

} // namespace cards
