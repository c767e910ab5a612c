// What the recorder's tests share: running cardrec as a program with its stderr kept, a scratch folder
// per test, reading back what it wrote (bytes, PNGs), and running a card in this process on the headless
// backend the way the recorder runs it, to compare with.
#pragma once

#include "card1/Unit1.h"
#include "card2/Unit1.h"
#include "catalogue.h"
#include "headless_backend.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace recorder_support {

namespace fs = std::filesystem;

// One argument for /bin/sh, whatever it holds.
inline std::string Quoted(const std::string& argument) {
    std::string quoted = "'";
    for (const char c : argument)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Png {
    int Width = 0, Height = 0;
    std::vector<std::uint8_t> Rgb;
    // The pixel as the display's 565 value (the recorder widens 565 by repeating top bits).
    std::uint16_t At(int x, int y) const {
        const std::uint8_t* p = &Rgb[(static_cast<std::size_t>(y) * Width + x) * 3];
        return static_cast<std::uint16_t>(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3));
    }
};

inline std::optional<Png> ReadPng(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    Png png{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    png.Rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, png.Rgb.data(), 0, nullptr)) return std::nullopt;
    return png;
}

struct Outcome {
    int ExitCode = -1;
    std::string Errors; // what it printed on stderr
};

// Runs cardrec with stdout dropped and stderr caught in `errorsFile`, which is removed afterwards.
// `wrapper`, a command of its own, runs cardrec ("timeout -s KILL 10", so that a hang fails the test).
inline Outcome RunRecorder(const std::vector<std::string>& arguments, const fs::path& errorsFile,
                           const std::string& wrapper = "") {
    std::string command = Quoted(CARDREC_BINARY);
    if (!wrapper.empty()) command = wrapper + " " + command;
    for (const std::string& argument : arguments)
        command += " " + Quoted(argument);
    command += " >/dev/null 2>" + Quoted(errorsFile.string());
    const int status = std::system(command.c_str());
    Outcome outcome;
    outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::vector<std::uint8_t> errors = ReadBytes(errorsFile);
    outcome.Errors.assign(errors.begin(), errors.end());
    fs::remove(errorsFile);
    return outcome;
}

// A fresh folder for each test, removed at its end. Run keeps cardrec's stderr outside the folder, so
// Contents shows only what the recorder wrote.
class TempFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        folder = fs::temp_directory_path() / ("cardrec_test_" + std::to_string(random()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    Outcome Run(const std::vector<std::string>& arguments, const std::string& wrapper = "") const {
        return RunRecorder(arguments, fs::temp_directory_path() / (folder.filename().string() + ".err"),
                           wrapper);
    }
    std::set<std::string> Contents() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            names.insert(fs::relative(entry.path(), folder).string());
        return names;
    }
    fs::path folder;
};

using cards::Card;

// Runs a card in this process the way the recorder must: a 60 Hz display offering one 16-bit mode.
// `onFrame` sees every presented frame with the ticks done before it; `keepGoing` is asked after each
// pass of the loop. Returns the virtual clock when the run stopped.
inline std::uint64_t RunInProcess(Card card, std::uint32_t seed, int width, int height,
                                  const std::function<void(const vcl::CapturedFrame&, int ticks)>& onFrame,
                                  const std::function<bool(vcl::HeadlessBackend&)>& keepGoing,
                                  bool gentle = false) {
    vcl::HeadlessConfig config;
    config.Modes = {{width, height, 16, 60}};
    config.RandomSeed = seed;
    auto owned = std::make_unique<vcl::HeadlessBackend>(config);
    vcl::HeadlessBackend& backend = *owned;
    backend.OnFrame = [&](const vcl::CapturedFrame& frame) { onFrame(frame, backend.Ticks()); };
    cards::ResetAllUnits();
    florrin::Gentle = gentle;
    vcl::TApplication application(std::move(owned));
    application.Initialize();
    cards::CreateForm(application, card);
    while (application.Step() && keepGoing(backend)) {
    }
    backend.OnFrame = nullptr;
    return backend.Microseconds();
}

// A screen's pixels, row after row.
inline std::vector<std::uint16_t> Copy(const vcl::SurfaceView& view) {
    std::vector<std::uint16_t> pixels;
    pixels.reserve(static_cast<std::size_t>(view.Width) * view.Height);
    for (int y = 0; y < view.Height; ++y)
        pixels.insert(pixels.end(), view.Row(y), view.Row(y) + view.Width);
    return pixels;
}

} // namespace recorder_support
