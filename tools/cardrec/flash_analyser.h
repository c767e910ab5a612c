// Flash analyser: judges a sequence of frames against the accessibility rule for flashing content. Each
// pixel's relative luminance (from sRGB) and red value are followed frame by frame; a transition is a
// change of at least 0.1 in luminance whose darker state is below 0.8 (general), or a change of more
// than 20 in (R - G - B) x 320 / 255 where one state is saturated red, red / (R + G + B) >= 0.8 (red). A
// flash is a pair of opposing transitions. In every one-second window ending at a frame, the flash count
// that more than the rule's area of the screen reaches must not exceed 3. The area is a 341 x 256 field
// of a 1024 x 768 screen, that is 11.1 % of any screen seen at the distance the rule assumes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cardrec {

// Share of the screen the rule lets flash: 341 x 256 of 1024 x 768.
constexpr double kFlashAreaShare = (341.0 * 256.0) / (1024.0 * 768.0);
// Flashes a second the rule allows over that area.
constexpr int kMostFlashesPerSecond = 3;

// One second of the recording that fails, [Second, Second + 1) by the end of its windows.
struct FailingSecond {
    int Second = 0;
    int GeneralFlashes = 0; // the count more than the rule's area reaches, worst window of the second
    int RedFlashes = 0;
    double GeneralShare = 0; // share of the screen flashing more than 3 times, worst window
    double RedShare = 0;
};

struct FlashReport {
    int Width = 0, Height = 0;
    std::int64_t Frames = 0;
    double Seconds = 0;   // the recording's length
    int WorstGeneral = 0; // the highest count over the rule's area in any window
    int WorstRed = 0;
    std::vector<FailingSecond> Failing;
    bool Passes() const { return Failing.empty(); }
};

class FlashAnalyser {
  public:
    FlashAnalyser(int width, int height);
    ~FlashAnalyser();
    FlashAnalyser(const FlashAnalyser&) = delete;
    FlashAnalyser& operator=(const FlashAnalyser&) = delete;

    // The next frame, shown from `startMs` on (after the frame before), as 8-bit RGB or RGBA rows of
    // `bytesPerPixel` 3 or 4, `stride` bytes apart. Only rows [top, bottom) may differ from the frame
    // before; the first frame must give every row.
    void Frame(const std::uint8_t* pixels, int bytesPerPixel, std::size_t stride, double startMs, int top = 0,
               int bottom = -1);
    // The same for RGB565 rows (the cards' own screens).
    void Frame565(const std::uint16_t* pixels, std::size_t stridePixels, double startMs, int top = 0,
                  int bottom = -1);
    // The recording ends at `endMs`.
    FlashReport Finish(double endMs);

  private:
    struct Band;
    template <class Source> void Take(const Source& source, double startMs, int top, int bottom);
    void Judge(double ms);

    int width_, height_;
    std::int64_t frames_ = 0;
    double firstMs_ = 0;
    double lastMs_ = 0;
    std::vector<Band> bands_;
    FlashReport report_;
    std::int64_t areaLimit_;            // more pixels than this flashing too often fail the window
    int lastGeneral_ = 0, lastRed_ = 0; // the flash counts over the area at the frame before
};

// The report as printed: a header naming the rule, one line per failing second, a summary.
std::string FormatFlashReport(const FlashReport& report, const std::string& name);

} // namespace cardrec
