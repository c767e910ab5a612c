/*
 * Turns the argument list into one Options value in two stages. First a loop walks the arguments
 * from left to right, finds each option's row in a table and lets that row parse and store its
 * value, while other arguments collect as positionals. Then, once the card and the output kind are
 * known, the checks that span several options run, so options may come in any order. A small side
 * record, Given, carries what Options cannot show, such as a default value that was typed out.
 * Errors leave as UsageError, and the half-filled Options is dropped with them.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace cardrec {

namespace {

// Compares without regard to ASCII case, so "RUN.MP4" ends in ".mp4". Only the text's letters are
// lowered, so `tail` must be given in lower case. A text equal to the tail matches too.
bool EndsWith(const std::string& text, const std::string& tail) {
    // The index below subtracts the sizes as unsigned numbers; a text shorter than the tail would
    // wrap round to a huge index.
    if (text.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = text[text.size() - tail.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

// A whole string as one number; from_chars alone would accept "12abc".
template <class Number> std::optional<Number> WholeNumber(const std::string& text) {
    // from_chars skips no leading blanks and takes no '+', so " 5" and "+5" fail. A number too
    // large for the type comes back as an error, not as a clipped value. One template serves int,
    // uint32_t and double.
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Returns the value or throws; `option` is passed in just to name the culprit in the message.
// Fractions and exponents are accepted, so "1e1" is 10 seconds.
double Seconds(const std::string& option, const std::string& text) {
    const std::optional<double> value = WholeNumber<double>(text);
    // from_chars reads "inf" and "nan" as valid doubles. NaN would pass both range comparisons,
    // since each is false for it, so the isfinite test has to be there.
    if (!value || !std::isfinite(*value) || *value < 0 || *value > kLongestRunSeconds)
        throw UsageError(option + " " + text + ": not a number of seconds from 0 to " +
                         std::to_string(static_cast<int>(kLongestRunSeconds)));
    return *value;
}

void ParseMode(const std::string& text, Options& options) {
    // Splits at the first lower-case 'x': "800x600" gives "800" and "600". In "800x600x2" the
    // second part is "600x2", which WholeNumber refuses.
    const std::size_t x = text.find('x');
    // Builds the exception without throwing it, so both failure paths below give the same message
    // and the `throw` stays visible where it happens.
    const auto bad = [&] {
        return UsageError("--mode " + text + ": expected WIDTHxHEIGHT, each from 1 to " +
                          std::to_string(kLargestModeSide));
    };
    if (x == std::string::npos) throw bad();
    const std::optional<int> width = WholeNumber<int>(text.substr(0, x));
    const std::optional<int> height = WholeNumber<int>(text.substr(x + 1));
    if (!width || !height || *width < 1 || *height < 1 || *width > kLargestModeSide ||
        *height > kLargestModeSide)
        throw bad();
    // Both sides are stored together and are at least 1, so a ModeWidth of 0 goes on meaning that
    // --mode was not given. Later checks rely on that.
    options.ModeWidth = *width;
    options.ModeHeight = *height;
}

// A folder unless it ends in .webp, .mp4 or .png; a name with another extension is more likely a mistake
// than a folder, so it must end in '/' to be taken as one.
OutputKind KindOf(const std::string& output, bool frame) {
    // `frame` says whether --frame was given. It has to agree with the extension both ways:
    // --frame demands .png, and .png demands --frame.
    if (EndsWith(output, ".webp")) {
        if (frame) throw UsageError("--frame writes one PNG: OUTPUT " + output + " must end in .png");
        return OutputKind::AnimatedWebp;
    }
    if (EndsWith(output, ".mp4")) {
        if (frame) throw UsageError("--frame writes one PNG: OUTPUT " + output + " must end in .png");
        return OutputKind::Mp4;
    }
    if (EndsWith(output, ".png")) {
        if (!frame) throw UsageError("OUTPUT " + output + ": a single PNG needs --frame N");
        return OutputKind::SinglePng;
    }
    // Looks at the last path component alone, so a dot in a parent folder does no harm:
    // "runs.old/out" gives "out". A trailing '/' leaves it empty, which is how "take.1/" passes as
    // a folder.
    const std::size_t slash = output.find_last_of('/');
    const std::string last = slash == std::string::npos ? output : output.substr(slash + 1);
    // The search starts at the second character, so a leading dot is not taken for an extension:
    // ".frames" and "." pass as folders, while "take.1" is refused. ".." has its second dot at
    // index 1 and needs its own exception.
    if (!last.empty() && last.find('.', 1) != std::string::npos && last != "..")
        throw UsageError("OUTPUT " + output +
                         ": give a .webp or .mp4 file, a folder, or a .png file with --frame");
    if (frame) throw UsageError("--frame writes one PNG: OUTPUT " + output + " must end in .png");
    return OutputKind::PngFolder;
}

// The card's own display mode, when --mode gives none.
void OwnMode(Options& options) {
    // options.Card must be settled before this call, or the size would be that of the default
    // card.
    const cards::Mode mode = cards::CardMode(options.Card);
    options.ModeWidth = mode.Width;
    options.ModeHeight = mode.Height;
}

// --flash-report judges a card's whole run (no OUTPUT) or the recording FILE.
Options FlashReportOptions(Options& options, const std::vector<std::string>& positional, bool stretchGiven) {
    // Handles the form without OUTPUT, apart from the checks at the end of ParseOptions, which are
    // not run for it. `stretchGiven` covers --from and --loop, whose typed defaults cannot be told
    // from their absence in Options; --to and --frame are optionals and speak for themselves.
    if (positional.empty()) throw UsageError("--flash-report needs a card (florrin or penwyn) or a FILE");
    if (positional.size() > 1) throw UsageError("unexpected argument " + positional[1]);
    if (stretchGiven || options.ToSeconds || options.FrameTick)
        throw UsageError("--flash-report judges the whole run: no --from, --to, --frame or --loop");
    // The card names are tried first, so a recording whose name is a card's is taken as the card.
    if (cards::CardNamed(positional[0])) {
        options.Card = *cards::CardNamed(positional[0]);
        if (options.Gentle && options.Card != cards::Card::Florrin)
            throw UsageError("--gentle applies to florrin only; penwyn does not flash");
        if (options.KeyAtSeconds && options.Card != cards::Card::Florrin)
            throw UsageError("--key-at applies to florrin only; penwyn reacts to Escape alone");
        // Zero width means no --mode, so a size the user gave is kept.
        if (options.ModeWidth == 0) OwnMode(options);
        return options;
    }
    if (positional[0].empty()) throw UsageError("--flash-report: FILE is empty");
    // These options count as given when their fields differ from the defaults, so --seed 1 reads
    // the same as no --seed. Testing ModeWidth is enough for --mode, because ParseMode sets both
    // sides at once.
    if (options.Gentle || options.KeyAtSeconds || options.EscapeAtSeconds || options.ModeWidth ||
        !options.LinesFile.empty() || options.Seed != 1)
        throw UsageError("--flash-report FILE takes no options that steer a card");
    options.FlashFile = positional[0];
    return options;
}

// A size in bytes: a number with an optional k, M or G (thousands, millions, billions) and an optional B,
// as in 16M, 8MB, 1.5G or 500000.
std::optional<std::uint64_t> Bytes(const std::string& text) {
    // Peels the text from the end: "8MB" loses the B, then the M sets the scale to 1e6, and "8"
    // times 1e6 gives 8000000. "B" or "kB" leaves an empty number, which WholeNumber refuses.
    std::string number = text;
    if (!number.empty() && (number.back() == 'B' || number.back() == 'b')) number.pop_back();
    double scale = 1;
    if (!number.empty()) {
        const char unit = number.back();
        if (unit == 'k' || unit == 'K') scale = 1e3;
        if (unit == 'm' || unit == 'M') scale = 1e6;
        if (unit == 'g' || unit == 'G') scale = 1e9;
        // Every unit sets a scale other than 1, so this drops the unit letter exactly when one was
        // found and leaves a plain digit in place.
        if (scale != 1) number.pop_back();
    }
    const std::optional<double> value = WholeNumber<double>(number);
    // The range is tested on the product while it is still a double, because converting a double
    // that does not fit into an integer is undefined. Testing the product also lets "0.5k" through
    // as 500 bytes, while "0.5" is under one byte and fails.
    if (!value || !std::isfinite(*value) || *value * scale < 1 ||
        *value * scale > static_cast<double>(kLargestMaxBytes))
        return std::nullopt;
    // The conversion cuts any fraction off, so "1.5" becomes 1 byte.
    return static_cast<std::uint64_t>(*value * scale);
}

// What the checks after the options need to know of how they were given.
struct Given {
    // Keeps the texts as typed for the message about --to and --from. "0" stands in when --from is
    // absent, matching the default of FromSeconds.
    std::string FromText = "0", ToText;
    // Flags are needed because "--from 0" and "--loop 1" leave Options just as it was by default,
    // yet must still be refused where they do not apply.
    bool From = false, Loop = false;
    std::string Mp4Only; // the last option given that only an MP4 takes
};

// One option: its name, the name of its argument (none for a switch) and what it does with it.
struct OptionRule {
    const char* Name;
    // A null pointer marks a switch. For other options this text also ends the "needs a value"
    // message.
    const char* Argument;
    // A plain function pointer, so the lambdas in the table can capture nothing; all they change
    // goes through `options` and `given`.
    void (*Take)(const std::string& value, Options& options, Given& given);
};

// Every option there is; an option is parsed only through its own row.
const OptionRule kOptions[] = {
    {"--help", nullptr, [](const std::string&, Options& o, Given&) { o.Help = true; }},
    {"--version", nullptr, [](const std::string&, Options& o, Given&) { o.Version = true; }},
    {"--gentle", nullptr, [](const std::string&, Options& o, Given&) { o.Gentle = true; }},
    {"--no-warning", nullptr, [](const std::string&, Options& o, Given&) { o.NoWarning = true; }},
    {"--flash-report", nullptr, [](const std::string&, Options& o, Given&) { o.FlashReport = true; }},
    {"--seed", "N",
     [](const std::string& value, Options& o, Given&) {
         // Reading into an unsigned type makes "-1" an error instead of letting it wrap to a large
         // seed.
         const std::optional<std::uint32_t> seed = WholeNumber<std::uint32_t>(value);
         if (!seed)
             throw UsageError("--seed " + value + ": not a whole number from 0 to " +
                              std::to_string(std::numeric_limits<std::uint32_t>::max()));
         o.Seed = *seed;
     }},
    {"--key-at", "S",
     [](const std::string& value, Options& o, Given&) { o.KeyAtSeconds = Seconds("--key-at", value); }},
    {"--escape-at", "S",
     [](const std::string& value, Options& o, Given&) { o.EscapeAtSeconds = Seconds("--escape-at", value); }},
    {"--mode", "WxH", [](const std::string& value, Options& o, Given&) { ParseMode(value, o); }},
    {"--from", "S",
     [](const std::string& value, Options& o, Given& given) {
         o.FromSeconds = Seconds("--from", value);
         given.FromText = value;
         given.From = true;
     }},
    {"--to", "S",
     [](const std::string& value, Options& o, Given& given) {
         o.ToSeconds = Seconds("--to", value);
         given.ToText = value;
     }},
    {"--frame", "N",
     [](const std::string& value, Options& o, Given&) {
         const std::optional<int> tick = WholeNumber<int>(value);
         if (!tick || *tick < 1 || *tick > 1000000)
             throw UsageError("--frame " + value + ": not a tick number from 1 to 1000000");
         o.FrameTick = *tick;
     }},
    {"--lines", "FILE",
     [](const std::string& value, Options& o, Given&) {
         // "--lines=" arrives here with an empty value. An empty LinesFile means that the option
         // was not given, so storing it would silently drop the request.
         if (value.empty()) throw UsageError("--lines needs a file name");
         o.LinesFile = value;
     }},
    {"--loop", "N",
     [](const std::string& value, Options& o, Given& given) {
         const std::optional<int> loop = WholeNumber<int>(value);
         if (!loop || *loop < 0 || *loop > kMostLoops)
             throw UsageError("--loop " + value + ": not a number of plays from 0 (for ever) to " +
                              std::to_string(kMostLoops));
         o.Loop = *loop;
         given.Loop = true;
     }},
    {"--max-size", "SIZE",
     [](const std::string& value, Options& o, Given& given) {
         o.MaxBytes = Bytes(value);
         o.MaxSizeText = value;
         if (!o.MaxBytes)
             throw UsageError("--max-size " + value +
                              ": not a size in bytes, such as 16M (k, M, G: thousands, millions, "
                              "billions), from 1 byte to 1000G");
         given.Mp4Only = "--max-size";
     }},
    {"--quality", "Q",
     [](const std::string& value, Options& o, Given& given) {
         if (value != "default" && value != "best")
             throw UsageError("--quality " + value + ": expected default or best");
         // Assigned both ways, so with repeated options the last one wins: best followed by
         // default ends as default.
         o.BestQuality = value == "best";
         given.Mp4Only = "--quality";
     }},
};

// Names must match in full and in case; there are no abbreviations. The pointer leads into a table
// that lives as long as the program, and null means an unknown option.
const OptionRule* FindOption(const std::string& name) {
    for (const OptionRule& rule : kOptions)
        if (name == rule.Name) return &rule;
    return nullptr;
}

} // namespace

Options ParseOptions(const std::vector<std::string>& arguments) {
    Options options;
    std::vector<std::string> positional;
    Given given;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Asking rfind to start at 0 tests for a prefix without scanning the rest. An argument
        // with a single dash, other than -h, therefore counts as positional.
        if (optionsEnded || argument.rfind("--", 0) != 0) {
            if (!optionsEnded && argument == "-h") {
                options.Help = true;
                return options;
            }
            positional.push_back(argument);
            continue;
        }
        // Only the first "--" ends the options; a second one is caught by the test above and
        // becomes a positional.
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // --name=value or --name value; a switch takes none.
        const std::size_t eq = argument.find('=');
        // Cuts at the first '=', so "--lines=a=b" gives the value "a=b". Without '=' the position
        // is npos and the whole argument is the name.
        const std::string name = argument.substr(0, eq);
        const OptionRule* rule = FindOption(name);
        if (!rule) throw UsageError("unknown option " + name);
        std::string value;
        if (!rule->Argument) {
            if (eq != std::string::npos) throw UsageError(name + " takes no value (got " + argument + ")");
        } else if (eq != std::string::npos) {
            value = argument.substr(eq + 1);
        } else {
            if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value " + rule->Argument);
            // Takes the next argument whatever it looks like, even one that starts with "--", and
            // moves the index on so the loop does not read it again.
            value = arguments[++i];
        }
        rule->Take(value, options, given);
        // Returns before the later checks, so the card, output and mode may still be defaults; the
        // caller has to look at Help and Version first. Arguments to the right are never read, but
        // a bad option to the left has already thrown.
        if (options.Help || options.Version) return options;
    }

    if (options.FlashReport) return FlashReportOptions(options, positional, given.From || given.Loop);
    if (positional.empty()) throw UsageError("missing the card: florrin or penwyn");
    if (const std::optional<cards::Card> card = cards::CardNamed(positional[0]))
        options.Card = *card;
    else
        throw UsageError("unknown card " + positional[0] + " (florrin or penwyn)");
    if (positional.size() < 2)
        throw UsageError("missing OUTPUT: a .webp or .mp4 file, a folder, or a .png file with --frame");
    if (positional.size() > 2) throw UsageError("unexpected argument " + positional[2]);
    options.Output = positional[1];
    if (options.Output.empty())
        throw UsageError("OUTPUT is empty: give a .webp file, a folder, or a .png file with --frame");
    // The checks on --loop, the MP4 options and the even size below all depend on this kind.
    options.Kind = KindOf(options.Output, options.FrameTick.has_value());

    if (given.Loop && options.Kind != OutputKind::AnimatedWebp)
        throw UsageError("--loop applies to a .webp OUTPUT only");
    if (!given.Mp4Only.empty() && options.Kind != OutputKind::Mp4)
        throw UsageError(given.Mp4Only + " applies to a .mp4 OUTPUT only");
    if (options.FrameTick && (given.From || options.ToSeconds))
        throw UsageError("--frame cannot be combined with --from or --to");
    // Waits until the loop is over because --to may come before --from. Equal times are refused
    // too, as the stretch would be empty.
    if (options.ToSeconds && *options.ToSeconds <= options.FromSeconds)
        throw UsageError("--to " + given.ToText + " must come after --from " + given.FromText);
    if ((options.Gentle || options.NoWarning) && options.Card != cards::Card::Florrin)
        throw UsageError(std::string(options.Gentle ? "--gentle" : "--no-warning") +
                         " applies to florrin only; penwyn does not flash");
    if (options.KeyAtSeconds && options.Card != cards::Card::Florrin)
        throw UsageError("--key-at applies to florrin only; penwyn reacts to Escape alone");
    // Comes after the card is known and before the parity test, so that test sees the final size.
    if (options.ModeWidth == 0) OwnMode(options);
    // yuv420p stores one colour sample for each two-by-two block of pixels, and Mp4Recording
    // requires even sides. "--mode 801x600" fails here for an MP4 but is accepted for a WebP.
    if (options.Kind == OutputKind::Mp4 && (options.ModeWidth % 2 || options.ModeHeight % 2))
        throw UsageError("--mode " + std::to_string(options.ModeWidth) + "x" +
                         std::to_string(options.ModeHeight) + ": an MP4 needs an even width and height");
    return options;
}

// The defaults and limits in this text are typed by hand and not taken from kOptions or the
// constants, so a change to an option has to be made here as well.
std::string UsageText() {
    return "usage: cardrec florrin|penwyn OUTPUT [options]\n"
           "       cardrec florrin|penwyn --flash-report [options]   or   cardrec --flash-report FILE\n"
           "Runs a card on a virtual 60 Hz display and records what the screen shows.\n"
           "OUTPUT: a .webp file (animated, lossless), a .mp4 file (H.264 on the 60 Hz grid, for phones\n"
           "        and messengers), a folder (numbered PNG frames and frames.txt with their start and\n"
           "        duration in ms), or a .png file with --frame\n"
           "  --seed N          the random seed (default 1): the same seed gives the same bytes\n"
           "  --key-at S        florrin: a key is released at S seconds of card time, in the greeting\n"
           "                    (default: 3 s after the greeting lines have met)\n"
           "  --escape-at S     Escape is pressed and released at S seconds\n"
           "  --mode WxH        the one 16-bit display mode offered (default the card's own:\n"
           "                    florrin 800x600, penwyn 1024x768)\n"
           "  --from S, --to S  record only this stretch of card time\n"
           "  --frame N         write the screen as it is once timer tick N has run, as one PNG\n"
           "  --lines FILE      the card's greeting lines from FILE (UTF-8, one a line) in place of its\n"
           "                    own; Windows-1251 characters only, and each line must fit on the screen.\n"
           "                    penwyn never writes its first line (line 1 of FILE): leave it empty\n"
           "  --loop N          WebP: play N times, 0 for ever (default 1: once, as the card itself,\n"
           "                    stopping on its last picture)\n"
           "  --gentle          florrin: the gentle version, which does not flash (same seed, same card)\n"
           "  --no-warning      florrin: leave out the 3-s photosensitivity warning a WebP or MP4 starts "
           "with\n"
           "  --flash-report    with a card and no OUTPUT: judge the card's flashing; with FILE (a WebP or\n"
           "                    MP4) alone: judge that recording. Prints each second that flashes more than\n"
           "                    the rule for flashing content allows; exit 0 passes, 1 fails, 2 bad input\n"
           "  --max-size SIZE   MP4: at most SIZE bytes (k, M, G: thousands, millions, billions; for\n"
           "                    example 16M), at the best quality that fits; exit 1 and no file when\n"
           "                    even the lowest sensible quality does not fit\n"
           "  --quality Q       MP4: default, or best (a slow preset: about half the size)\n"
           "  --version         print the version\n"
           "  --                ends the options: what follows is the card and OUTPUT\n";
}

// Expects options that went through all the checks, since the mode is copied as it stands and a 0
// would be passed on. The stretch, the frame tick, the lines file and NoWarning are not copied, so
// code that needs them must read Options itself.
RunPlan PlanFrom(const Options& options) {
    RunPlan plan;
    plan.Card = options.Card;
    plan.Seed = options.Seed;
    plan.ModeWidth = options.ModeWidth;
    plan.ModeHeight = options.ModeHeight;
    plan.KeyAtSeconds = options.KeyAtSeconds;
    plan.EscapeAtSeconds = options.EscapeAtSeconds;
    plan.Gentle = options.Gentle;
    return plan;
}

} // namespace cardrec
