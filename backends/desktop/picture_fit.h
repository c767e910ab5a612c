// Where a mode's picture goes on a screen that did not take the mode (XWayland, a Wayland compositor, a
// server that reports one mode and shows another): the largest rectangle of the mode's shape, centred,
// black around it; enlarged pixel by pixel (sharp, as the web page shows it), shrunk smoothly, since
// dropping whole pixels takes strokes out of the letters.
#pragma once

namespace vcl::desktop {

struct PictureFit {
    int X = 0, Y = 0, Width = 0, Height = 0;
    bool Scaled = false; // false: the screen is the mode's size, and the picture goes 1:1
    bool Smooth = false; // shrunk: scaled smoothly
    // A point (or length) of the mode's picture on the screen.
    int MapX(int modeX, int modeWidth) const {
        return X + static_cast<int>(static_cast<long long>(modeX) * Width / modeWidth);
    }
    int MapY(int modeY, int modeHeight) const {
        return Y + static_cast<int>(static_cast<long long>(modeY) * Height / modeHeight);
    }
};

inline PictureFit FitPicture(int modeWidth, int modeHeight, int screenWidth, int screenHeight) {
    PictureFit fit{0, 0, screenWidth, screenHeight, false, false};
    if (modeWidth <= 0 || modeHeight <= 0 || screenWidth <= 0 || screenHeight <= 0 ||
        (modeWidth == screenWidth && modeHeight == screenHeight))
        return fit;
    fit.Scaled = true;
    // Rounded to the nearest pixel, the shape kept within half a pixel.
    if (static_cast<long long>(screenWidth) * modeHeight >=
        static_cast<long long>(screenHeight) * modeWidth) {
        fit.Width = static_cast<int>((2LL * screenHeight * modeWidth + modeHeight) / (2LL * modeHeight));
    } else {
        fit.Height = static_cast<int>((2LL * screenWidth * modeHeight + modeWidth) / (2LL * modeWidth));
    }
    fit.X = (screenWidth - fit.Width) / 2;
    fit.Y = (screenHeight - fit.Height) / 2;
    fit.Smooth = fit.Width < modeWidth;
    return fit;
}

} // namespace vcl::desktop
