// cardrec --lines FILE: a late frame of each card shows the file's lines where the card writes them, drawn
// as the platform's canvas draws them; a file the card cannot show is refused with exit 2, naming the
// line and the character, and nothing is written.
#include "platform/canvas.h"
#include "platform/surface.h"
#include "recorder_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace recorder_support;

class LinesRecording : public TempFolder {
  protected:
    // Runs cardrec; returns its exit code and keeps what it printed on stderr.
    int Run(const std::vector<std::string>& arguments) {
        const Outcome outcome = TempFolder::Run(arguments);
        errors = outcome.Errors;
        return outcome.ExitCode;
    }

    fs::path Write(const std::string& name, const std::string& text) {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The lines as a file, each ended by `ending`.
    fs::path WriteLines(const std::vector<std::string>& lines, const std::string& ending) {
        std::string text;
        for (const std::string& line : lines)
            text += line + ending;
        return Write("lines.txt", text);
    }

    std::string errors;
};

// The text box a card's canvas writes `line` into, drawn alone; returns how many of its pixels the
// screenshot matches, and the box's pixel count.
std::pair<int, int> MatchLine(const Png& shot, int x, int y, const std::string& line, int fontSize,
                              vcl::TColor color) {
    vcl::TCanvas canvas;
    canvas.Font.Size = fontSize;
    canvas.Font.Color = color;
    canvas.Brush.Color = vcl::clBlack;
    const int width = canvas.TextWidth(line), height = canvas.TextHeight(line);
    vcl::Surface565 box(width, height);
    canvas.SetTarget(box.View());
    canvas.TextOut(0, 0, line);
    int same = 0;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            same += shot.At(x + column, y + row) == box.Pixel(column, row);
    return {same, width * height};
}

// Card 2 after its last writing tick: lines 1 to 29 of the file, each exactly as the canvas writes it
// at (512, 25 i + 10), the last one whole on the screen; line 0 nowhere.
TEST_F(LinesRecording, PenwynWritesTheFileFromItsLineOneToTheBottomOfTheScreen) {
    std::vector<std::string> lines = {"Не показана",  "Привет, ёжик!", "Hello 0123456789 ?!.,;:()", "",
                                      "«Ура» — №5 …", "    Осмэ"};
    while (lines.size() < 29)
        lines.push_back("Строка " + std::to_string(lines.size()));
    lines.push_back("Последняя строка, 29-я");
    const fs::path shot = folder / "penwyn.png";
    ASSERT_EQ(Run({"penwyn", shot.string(), "--frame", "2199", "--lines", WriteLines(lines, "\n").string()}),
              0)
        << errors;
    EXPECT_NE(errors.find("line 1 of"), std::string::npos) << "a note that line 0 is never shown: " << errors;
    const std::optional<Png> png = ReadPng(shot);
    ASSERT_TRUE(png);
    ASSERT_EQ(png->Width, 1024);
    for (int i = 1; i < static_cast<int>(lines.size()); ++i) {
        if (lines[static_cast<std::size_t>(i)].empty()) continue;
        const int y = 25 * i + 10;
        ASSERT_LE(y + 24, png->Height) << "line " << i << " must be whole on the screen";
        const auto [same, all] = MatchLine(*png, 512, y, lines[static_cast<std::size_t>(i)], 14, vcl::clLime);
        EXPECT_EQ(same, all) << "line " << i << ": " << lines[static_cast<std::size_t>(i)];
    }
    int lit = 0;
    for (int y = 10; y < 34; ++y)
        for (int x = 512; x < 1024; ++x)
            lit += png->At(x, y) != 0;
    EXPECT_EQ(lit, 0) << "line 0 is never written";
}

// Card 1 in its greeting, the lines met at x = 300: all 40 lines of the file, the 40th at y = 585. Sparks
// fly over the text, so nearly every pixel of the boxes matches rather than all.
TEST_F(LinesRecording, FlorrinShowsFortyLinesOfTheFileWhereTheyMeet) {
    std::vector<std::string> lines = {"Ёлка, ёжик и щётка!", "Hello, World! 0123456789", "", "«Ура» — №5"};
    while (lines.size() < 39)
        lines.push_back("Строчка номер " + std::to_string(lines.size() + 1));
    lines.push_back("Сороковая строка");
    const fs::path shot = folder / "florrin.png";
    // The greeting begins after tick 543; the lines meet on its 260th tick, the key comes 3 s later.
    ASSERT_EQ(
        Run({"florrin", shot.string(), "--frame", "850", "--lines", WriteLines(lines, "\r\n").string()}), 0)
        << errors;
    const std::optional<Png> png = ReadPng(shot);
    ASSERT_TRUE(png);
    int same = 0, all = 0;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        if (lines[static_cast<std::size_t>(i)].empty()) continue;
        const auto [lineSame, lineAll] =
            MatchLine(*png, 300, 15 * i, lines[static_cast<std::size_t>(i)], 8, vcl::clWhite);
        EXPECT_GE(lineSame, lineAll * 8 / 10) << "line " << i << ": " << lines[static_cast<std::size_t>(i)];
        same += lineSame;
        all += lineAll;
    }
    EXPECT_GE(same, all * 97 / 100);
}

// A text the card cannot show, or a file that cannot be read as one, is refused at once with exit 2 and
// one line saying why; a character that would act on the terminal is named by its code point only.
TEST_F(LinesRecording, RefusesWhatTheCardCannotShowWithExitTwo) {
    std::string fortyOneLines;
    for (int i = 0; i < 41; ++i)
        fortyOneLines += "x\n";
    const auto text = [this](const std::string& contents) {
        return [this, contents] { return Write("bad.txt", contents).string(); };
    };
    const auto special = [this](const std::function<void(const fs::path&)>& make) {
        return [this, make] {
            const fs::path path = folder / "special";
            make(path);
            return path.string();
        };
    };
    const struct {
        const char* Card;
        std::function<std::string()> File; // makes the file and gives its name
        const char* Named;
    } cases[] = {
        {"florrin", text("Привет\nGrüße\n"), "line 2, character 3: 'ü' (U+00FC) is not in Windows-1251"},
        {"penwyn", text("\nok\n" + std::string(60, 'W') + "\n"), "the line is too long for the screen"},
        {"florrin", text(fortyOneLines), "line 41: too many lines"},
        // A right-to-left override quoted raw would turn the rest of the line around.
        {"florrin", text("abc\u202Edef\n"), "line 1, character 4: U+202E is not in Windows-1251\n"},
        {"florrin", text("ab\xED\xA0\x80\n"), "line 1, character 3: U+D800 is a lone surrogate"},
        {"florrin", text(std::string("Hi\0More\n", 8)), "line 1, character 3: U+0000 is a control character"},
        {"penwyn", [this] { return (folder / "missing.txt").string(); },
         "cannot read the file: no such file"},
        {"penwyn", special([](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }),
         "cannot read the file: it is a FIFO, not a regular file"},
        {"penwyn", special([](const fs::path& p) { fs::create_directory(p); }),
         "cannot read the file: it is a folder, not a regular file"},
        {"penwyn", [] { return std::string("/dev/zero"); }, "it is a character device, not a regular file"},
        // Sparse: it takes no room, only the reading would.
        {"penwyn", special([](const fs::path& p) {
             std::ofstream(p).put('x');
             fs::resize_file(p, 2ull << 30);
         }),
         "cannot read the file: too large: it holds 2147483648 bytes, and at most 65536 are read"},
    };
    for (const auto& c : cases) {
        const fs::path out = folder / "out.webp";
        const std::string file = c.File();
        // A hang or a run away with memory is killed and fails the case.
        const Outcome outcome =
            TempFolder::Run({c.Card, out.string(), "--lines", file}, "timeout -s KILL 10");
        EXPECT_EQ(outcome.ExitCode, 2) << c.Named;
        EXPECT_NE(outcome.Errors.find(c.Named), std::string::npos) << outcome.Errors;
        EXPECT_EQ(std::count(outcome.Errors.begin(), outcome.Errors.end(), '\n'), 1) << outcome.Errors;
        EXPECT_FALSE(fs::exists(out));
        fs::remove_all(folder / "special");
    }
}

// A file the user may not read says so; root reads any file, so under root the recorder runs as nobody
// (the test's folder is root's own and closed to others).
TEST_F(LinesRecording, UnreadableFileSaysPermissionDenied) {
    const fs::path file = Write("secret.txt", "Hi\n");
    fs::permissions(file, fs::perms::none);
    std::vector<std::string> arguments = {"penwyn", (fs::temp_directory_path() / "never.webp").string(),
                                          "--lines", file.string()};
    // setpriv (util-linux) drops root's right to read anything.
    const Outcome outcome = TempFolder::Run(
        arguments, geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups" : "");
    EXPECT_EQ(outcome.ExitCode, 2);
    EXPECT_NE(outcome.Errors.find("cannot read the file: permission denied"), std::string::npos)
        << outcome.Errors;
}

} // namespace
