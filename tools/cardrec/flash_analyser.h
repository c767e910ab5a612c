// Flash analyser: screens a sequence of frames against the accessibility rule for flashing content. It
// sees light as the eye does at the distance the rule assumes: each pixel is the mean linear light of a
// small box around it, so a balanced pattern finer than a tenth of a degree is one steady grey. Each
// pixel is then followed frame by frame on three readings: general (a change of at least 0.1 in
// relative luminance whose darker state is below 0.8), red (a change of more than 20 in
// max(0, R - G - B) x 320 on linear values, one state saturated red: R / (R + G + B) >= 0.8), and red
// by chromaticity (one state saturated red, the two more than 0.2 apart in CIE 1976 u'v'). A flash is a
// pair of opposing transitions. A one-second window fails when, on any reading, more than a quarter of
// some 10-degree field (a third of the frame's width by a third of its height: 341 x 256 of 1024 x 768)
// holds pixels that flash more than 3 times in it. It is a screening tool: it knows nothing of the real
// display's size or the viewer's distance, and assumes the frame fills a 1024 x 768 screen seen from
// the usual distance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cardrec {

// Flashes a second the rule allows over a quarter of a field.
constexpr int kMostFlashesPerSecond = 3;

// The 10-degree field and the box the eye cannot resolve, for a frame of one size.
struct FlashGeometry {
    int FieldWidth = 1, FieldHeight = 1; // a third of the frame each way, at least a pixel
    int Box = 1;                         // side of the averaging box, in pixels
    static FlashGeometry For(int width, int height);
};

// One second of the recording that fails, [Second, Second + 1) by the end of its windows.
struct FailingSecond {
    int Second = 0;
    int GeneralFlashes = 0; // the count over a quarter of some field, worst window of the second
    int RedFlashes = 0;
    int ChromaFlashes = 0;
    double GeneralShare = 0; // share of the worst field flashing more than 3 times, worst window
    double RedShare = 0;
    double ChromaShare = 0;
};

struct FlashReport {
    int Width = 0, Height = 0;
    FlashGeometry Geometry;
    std::int64_t Frames = 0;
    double Seconds = 0;   // the recording's length
    int WorstGeneral = 0; // the highest count over a quarter of some field in any window
    int WorstRed = 0;
    int WorstChroma = 0;
    int WorstSecond = -1; // the second with the highest count on any reading, -1 for none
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
    int Width() const { return width_; }
    int Height() const { return height_; }
    // The recording ends at `endMs`.
    FlashReport Finish(double endMs);

  private:
    struct Band;
    template <class Source> void Take(const Source& source, double startMs, int top, int bottom);
    void Judge(double ms, bool changed);
    std::int64_t MostInAField(int reading, int transitions, std::int64_t enough);

    int width_, height_;
    FlashGeometry geometry_;
    std::int64_t frames_ = 0;
    double firstMs_ = 0;
    double lastMs_ = 0;
    std::vector<Band> bands_;
    FlashReport report_;
    int worstCount_ = 0;
    int last_[3] = {};                     // each reading's flash count at the frame before
    double lastShares_[3] = {};            // and the share of its worst field over 3 flashes
    std::vector<std::int32_t> columns_[3]; // per column, the pixels at some count over a field's height
};

// The report as printed: a header naming the rule, one line per failing second, a summary.
std::string FormatFlashReport(const FlashReport& report, const std::string& name);

} // namespace cardrec
