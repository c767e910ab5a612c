// The recorder's command line: which card, where the recording goes and how the run is steered.
// ParseOptions either returns complete, checked options or throws UsageError with a one-line message
// naming the argument at fault; it never touches the file system.
#pragma once

#include "card_run.h"
#include "catalogue.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cardrec {

enum class OutputKind {
    AnimatedWebp, // OUTPUT ends in .webp
    Mp4,          // OUTPUT ends in .mp4: H.264 on the 60 Hz grid
    PngFolder,    // OUTPUT names a folder: numbered PNG frames and their timings
    SinglePng,    // --frame N with OUTPUT ending in .png
};

struct Options {
    cards::Card Card = cards::Card::Florrin;
    std::string Output;
    OutputKind Kind = OutputKind::AnimatedWebp;
    std::uint32_t Seed = 1;
    std::optional<double> KeyAtSeconds;    // florrin only
    std::optional<double> EscapeAtSeconds; // Escape pressed and released then
    int ModeWidth = 0;                     // the card's own size until --mode
    int ModeHeight = 0;
    double FromSeconds = 0;
    std::optional<double> ToSeconds;
    std::optional<int> FrameTick;          // --frame N
    std::string LinesFile;                 // --lines FILE: the card's memo lines from FILE (UTF-8)
    int Loop = 1;                          // WebP: how many times it plays, 0 for ever
    std::optional<std::uint64_t> MaxBytes; // MP4: --max-size, the most bytes the file may take
    std::string MaxSizeText;               // --max-size as the user wrote it, for messages
    bool BestQuality = false;              // MP4: --quality best, a slow preset for a smaller file
    bool Gentle = false;                   // florrin: the version that does not flash
    bool NoWarning = false;                // florrin: no photosensitivity warning before the card
    bool FlashReport = false;              // judge the flashing instead of recording
    std::string FlashFile;                 // --flash-report FILE: a recording to judge instead of a card
    bool Help = false;
    bool Version = false;
};

// Most plays --loop accepts (the WebP field's limit).
constexpr int kMostLoops = 65535;
// Largest size --max-size accepts (a terabyte).
constexpr std::uint64_t kLargestMaxBytes = 1'000'000'000'000;
// Largest width or height --mode accepts.
constexpr int kLargestModeSide = 4096;

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name.
Options ParseOptions(const std::vector<std::string>& arguments);

// The card run the options ask for.
RunPlan PlanFrom(const Options& options);

// The text --help prints.
std::string UsageText();

} // namespace cardrec
