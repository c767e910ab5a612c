// cardrec: records a greeting card's run on the headless backend as an animated WebP, an MP4, a folder of
// PNG frames, or one PNG of a chosen tick. Exit codes: 0 done, 1 the recording could not be made or written,
// 2 bad arguments, 130 interrupted (SIGINT, SIGTERM, SIGHUP or SIGQUIT): temporaries removed, nothing
// replaced. SIGPIPE and SIGXFSZ are ignored, so a closed pipe or the file-size limit is an error message.
#include "card_run.h"
#include "flash_analyser.h"
#include "flash_files.h"
#include "greeting_lines.h"
#include "input_files.h"
#include "interrupts.h"
#include "mp4_encoder.h"
#include "options.h"
#include "output_files.h"
#include "png_encoder.h"
#include "progress.h"
#include "rate_search.h"
#include "recordings.h"
#include "shown_text.h"
#include "timeline.h"
#include "warning_frame.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <malloc.h>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace cardrec;

class Interrupted : public std::exception {};

// Abandons a result about to take its place once the user has asked to stop.
void StopIfInterrupted() {
    if (InterruptRequested()) throw Interrupted();
}

// One line on stderr; what it quotes from outside shows no control, format or bidi character as itself.
void Say(const std::string& message) {
    std::fprintf(stderr, "cardrec: %s\n", greeting::ShownSafely(message).c_str());
}

// Says why the run failed and gives its exit code; once a signal has come, whatever failed was cut short
// by it (a blocked open or read ends with EINTR), so the run was interrupted.
int Failed(const std::string& message, int exitCode) {
    StopWatchdog();
    if (InterruptRequested() || exitCode == 130) {
        Say("interrupted; nothing written");
        return 130;
    }
    Say(message);
    return exitCode;
}

double Seconds(std::uint64_t microseconds) {
    return static_cast<double>(microseconds) / 1e6;
}

// Feeds the run's frames into a recording and stops the run at the end of the stretch.
class Recorder : public RunObserver {
  public:
    Recorder(Timeline& timeline, std::optional<std::uint64_t> to, ProgressBar& progress)
        : timeline_(timeline), to_(to), progress_(progress) {}
    void Presented(const Screen& screen, const Rect& changed, std::uint64_t microseconds, int) override {
        timeline_.Presented(screen, changed, microseconds);
    }
    bool KeepRunning(std::uint64_t microseconds, int) override {
        if (InterruptRequested()) throw Interrupted();
        progress_.Update(Seconds(microseconds));
        return !to_ || microseconds < *to_;
    }

  private:
    Timeline& timeline_;
    std::optional<std::uint64_t> to_;
    ProgressBar& progress_;
};

// Keeps the screen as it stands once tick N has run.
class TickGrabber : public RunObserver {
  public:
    TickGrabber(int tick, ProgressBar& progress) : tick_(tick), progress_(progress) {}
    void Presented(const Screen& screen, const Rect&, std::uint64_t, int ticksDone) override {
        if (ticksDone < tick_) grabbed = screen;
    }
    bool KeepRunning(std::uint64_t microseconds, int ticksDone) override {
        if (InterruptRequested()) throw Interrupted();
        progress_.Update(Seconds(microseconds));
        return ticksDone < tick_;
    }
    std::optional<Screen> grabbed;

  private:
    int tick_;
    ProgressBar& progress_;
};

std::string Megabytes(std::uintmax_t bytes) {
    char text[32];
    if (bytes < 100000)
        std::snprintf(text, sizeof text, bytes == 1 ? "%ju byte" : "%ju bytes", bytes);
    else
        std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

int RecordTick(const Options& options, const RunPlan& plan, ProgressBar& progress) {
    CheckFileWritable(options.Output);
    TickGrabber grabber(*options.FrameTick, progress);
    const RunEnd end = RunCard(plan, grabber);
    if (end.Ticks < *options.FrameTick)
        throw RunError("--frame " + std::to_string(*options.FrameTick) + ": the run ended after " +
                           std::to_string(end.Ticks) + " ticks",
                       2);
    if (!grabber.grabbed)
        throw RunError("--frame " + std::to_string(*options.FrameTick) + ": nothing was on screen yet", 2);
    std::vector<std::uint8_t> rgb;
    ToRgb(*grabber.grabbed, rgb);
    WriteFileAtomically(options.Output, EncodePng(rgb, grabber.grabbed->Width, grabber.grabbed->Height), {},
                        StopIfInterrupted);
    progress.Done(Seconds(end.Microseconds),
                  options.Output + ": the screen after tick " + std::to_string(*options.FrameTick));
    return 0;
}

struct Recorded {
    RunEnd End;
    std::int64_t LengthMs = 0;
    int Frames = 0; // as the timeline wrote them
};

// One run of the card into `output`; its length counts the warning a recording of card 1 starts with.
Recorded RecordInto(FrameSink& output, const Options& options, const RunPlan& plan, ProgressBar& progress) {
    const auto from = static_cast<std::uint64_t>(options.FromSeconds * 1e6 + 0.5);
    std::optional<std::uint64_t> to;
    if (options.ToSeconds) to = static_cast<std::uint64_t>(*options.ToSeconds * 1e6 + 0.5);

    // Card 1 as it is starts with the photosensitivity warning; its gentle version needs none.
    std::optional<WarningFirst> warning;
    FrameSink* sink = &output;
    const bool warn = options.Card == cards::Card::Florrin && !options.Gentle && !options.NoWarning &&
                      (options.Kind == OutputKind::AnimatedWebp || options.Kind == OutputKind::Mp4);
    if (warn) sink = &warning.emplace(output);

    Timeline timeline(*sink, from, to, kRefreshMicroseconds);
    Recorder recorder(timeline, to, progress);
    const RunEnd end = RunCard(plan, recorder);
    const std::optional<std::int64_t> length = timeline.Finish(end.Microseconds);
    if (!length) {
        char ended[32];
        std::snprintf(ended, sizeof ended, "%.3f s", Seconds(end.Microseconds));
        throw RunError(std::string("nothing to record: the run ended at ") + ended +
                           (options.FromSeconds > 0 ? ", before --from" : ", before its first frame"),
                       2);
    }
    return {end, *length + (warn ? kWarningMs : 0), timeline.FramesWritten()};
}

std::string Summary(const Options& options, std::int64_t frames, std::int64_t lengthMs) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f s", static_cast<double>(lengthMs) / 1000);
    return options.Output + ": " + std::to_string(frames) + " frames, " + duration;
}

// An MP4 at the options' quality or, with --max-size, at the best quality that fits: the card is run
// again for each encoding the search asks for (the same plan gives the same frames).
int RecordMp4(const Options& options, const RunPlan& plan, ProgressBar& progress) {
    CheckFileWritable(options.Output);
    Mp4Settings settings;
    settings.Quality = options.BestQuality ? Mp4Quality::Best : Mp4Quality::Default;
    // Card 2's thin strokes on black cost little at any quality: its default keeps the finer rate
    // factor of the slow preset (card 1's backdrop is nearly all of its file and sets the default).
    const double first = options.Card == cards::Card::Penwyn ? DefaultRateFactor(Mp4Quality::Best)
                                                             : DefaultRateFactor(settings.Quality);
    settings.RateFactor = first;
    RateSearch search(options.MaxBytes.value_or(0), first, kFinestRateFactor, kPoorestRateFactor);
    std::optional<Mp4Recording> mp4;
    std::vector<std::uint8_t> best; // the file the search keeps
    std::int64_t bestPictures = 0;
    Recorded recorded;
    ProgressBar* bar = &progress;
    std::optional<ProgressBar> again;
    for (int encoding = 1; !options.MaxBytes || search.Next(); ++encoding) {
        if (options.MaxBytes) settings.RateFactor = search.Next();
        if (encoding > 1) {
            bar->Abandon();
            char label[64];
            std::snprintf(label, sizeof label, "%s again (rate factor %.2f)", cards::CardName(options.Card),
                          *settings.RateFactor);
            bar = &again.emplace(label, progress.Total());
        }
        recorded = RecordInto(mp4.emplace(settings), options, plan, *bar);
        bool keep = true;
        if (options.MaxBytes) {
            search.Tried(*settings.RateFactor, mp4->Bytes().size());
            keep = search.Best() == settings.RateFactor;
        }
        if (keep) {
            best = mp4->Bytes();
            bestPictures = mp4->PicturesEncoded();
        }
        if (!options.MaxBytes) break;
    }
    if (!search.Best() && options.MaxBytes) {
        bar->Abandon();
        throw RunError("no MP4 of " + std::string(cards::CardName(options.Card)) + " fits in --max-size " +
                           options.MaxSizeText + ": at the lowest quality it takes " +
                           Megabytes(mp4->Bytes().size()) + "; nothing written",
                       1);
    }
    WriteFileAtomically(options.Output, best, {}, StopIfInterrupted);
    bar->Done(Seconds(recorded.End.Microseconds), Summary(options, bestPictures, recorded.LengthMs) +
                                                      " on the 60 Hz grid, " + Megabytes(best.size()));
    return 0;
}

int RecordRun(const Options& options, const RunPlan& plan, ProgressBar& progress) {
    if (options.Kind == OutputKind::Mp4) return RecordMp4(options, plan, progress);
    std::optional<StagingFolder> staging;
    std::optional<WebpRecording> webp;
    std::optional<PngFolderRecording> pngs;
    FrameSink* sink = nullptr;
    if (options.Kind == OutputKind::AnimatedWebp) {
        CheckFileWritable(options.Output);
        sink = &webp.emplace(options.Loop);
    } else {
        staging.emplace(options.Output, &PngFolderRecording::OwnsName);
        sink = &pngs.emplace(staging->Path(), staging->Shown());
    }
    const Recorded recorded = RecordInto(*sink, options, plan, progress);
    if (webp) WriteFileAtomically(options.Output, webp->Bytes(), {}, StopIfInterrupted);
    if (staging) staging->Commit(StopIfInterrupted);
    std::string summary = Summary(options, recorded.Frames, recorded.LengthMs);
    if (webp) summary += ", " + Megabytes(webp->Bytes().size());
    progress.Done(Seconds(recorded.End.Microseconds), summary);
    return 0;
}

// Feeds every frame of the run to the flash analyser.
class FlashObserver : public RunObserver {
  public:
    explicit FlashObserver(ProgressBar& progress) : progress_(progress) {}
    void Presented(const Screen& screen, const Rect& changed, std::uint64_t microseconds, int) override {
        if (!analyser) analyser.emplace(screen.Width, screen.Height);
        analyser->Frame565(screen.Pixels.data(), static_cast<std::size_t>(screen.Width),
                           static_cast<double>(microseconds) / 1000, changed.Top, changed.Bottom);
    }
    bool KeepRunning(std::uint64_t microseconds, int) override {
        if (InterruptRequested()) throw Interrupted();
        progress_.Update(Seconds(microseconds));
        return true;
    }
    std::optional<FlashAnalyser> analyser;

  private:
    ProgressBar& progress_;
};

// Prints the report on stdout; 0 when the whole run passes, 1 when it fails.
int ReportFlashes(const FlashReport& report, const std::string& name) {
    std::fputs(FormatFlashReport(report, name).c_str(), stdout);
    std::fflush(stdout);
    return report.Passes() ? 0 : 1;
}

int FlashReportOfRun(const Options& options, const RunPlan& plan, ProgressBar& progress) {
    FlashObserver observer(progress);
    const RunEnd end = RunCard(plan, observer);
    progress.Abandon();
    if (!observer.analyser) throw RunError("nothing to judge: the card presented no frame", 2);
    std::string name = cards::CardName(options.Card);
    if (options.Gentle) name += " --gentle";
    return ReportFlashes(observer.analyser->Finish(static_cast<double>(end.Microseconds) / 1000), name);
}

// The memo lines of --lines FILE, checked against the card's screen; a RunError (exit 2) names the line
// and character at fault.
std::vector<std::string> LinesFromFile(const Options& options) {
    std::string text;
    try {
        text = ReadSmallFile(options.LinesFile, greeting::kMostTextBytes);
    } catch (const InputError& error) {
        throw RunError("--lines " + options.LinesFile + ": cannot read the file: " + error.what(), 2);
    }
    const cards::Card card = options.Card;
    greeting::Lines lines =
        greeting::ReadLines(text, cards::LayoutOf(card, options.ModeWidth, options.ModeHeight));
    if (lines.Error) throw RunError("--lines " + options.LinesFile + ": " + lines.Error->Message, 2);
    if (card == cards::Card::Penwyn && !lines.Memo.empty() && !lines.Memo[0].empty())
        Say("note: penwyn never writes its first line, so line 1 of " + options.LinesFile + " is not shown");
    return std::move(lines.Memo);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        Say(std::string(error.what()) + " (cardrec --help shows the usage)");
        return 2;
    }
    if (options.Help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (options.Version) {
        std::puts("cardrec " CARDREC_VERSION);
        return 0;
    }
    // Frames come and go by the thousand at up to several MB each: keep freed memory for the next
    // rather than returning it to the system and faulting it in again.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    InstallInterruptHandlers();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    if (options.FlashReport && !options.FlashFile.empty()) {
        try {
            return ReportFlashes(AnalyseFlashesInFile(options.FlashFile), options.FlashFile);
        } catch (const RunError& error) {
            return Failed(error.what(), error.ExitCode);
        } catch (const std::bad_alloc&) {
            return Failed(options.FlashFile + ": out of memory", 2);
        } catch (const std::exception& error) {
            return Failed(options.FlashFile + ": " + error.what(), 2);
        }
    }

    RunPlan plan = PlanFrom(options);
    if (!options.LinesFile.empty()) {
        try {
            plan.Lines = LinesFromFile(options);
        } catch (const RunError& error) {
            return Failed(error.what(), error.ExitCode);
        }
    }
    double expectedSeconds = ExpectedRunSeconds(plan, options.FrameTick);
    if (options.ToSeconds) expectedSeconds = std::min(expectedSeconds, *options.ToSeconds);
    ProgressBar progress(cards::CardName(options.Card), expectedSeconds);
    try {
        const int status = options.FlashReport ? FlashReportOfRun(options, plan, progress)
                           : options.FrameTick ? RecordTick(options, plan, progress)
                                               : RecordRun(options, plan, progress);
        if (InterruptRequested()) {
            // Too late to keep what was there before: the result had just taken its place.
            StopWatchdog();
            Say("interrupted after " + options.Output + " was written");
            return 130;
        }
        return status;
    } catch (const RunError& error) {
        progress.Abandon();
        return Failed(error.what(), error.ExitCode);
    } catch (const Interrupted&) {
        progress.Abandon();
        return Failed("", 130);
    } catch (const std::bad_alloc&) {
        progress.Abandon();
        // A flash report's 1 means the card fails.
        return Failed("out of memory", options.FlashReport ? 2 : 1);
    } catch (const std::exception& error) {
        progress.Abandon();
        return Failed(error.what(), 1);
    }
}
