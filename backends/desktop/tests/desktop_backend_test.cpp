// The desktop backend's pure parts: the key table, the random seed, the mode list and the check of the
// driver's vertical blank. The parts that need a display run in run_e2e.py; the deadline and the frame
// schedule it shares with the other backends are tested in backends/common/tests.
#include "desktop_backend.h"
#include "key_map.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using vcl::DisplayMode;
using namespace vcl::desktop;

// VirtualKey tries three routes in turn, and the rows cover each: the ISO key is settled by its
// place alone, then the key code's meaning counts, then the scan code's place. Cyrillic 0x444
// shows the fall through: it is no Latin letter, so ByCharacter gives 0 and SDL_SCANCODE_A
// supplies 'A'. Codes are mostly plain numbers rather than VK_ names, so a wrong constant behind
// those rows fails here too.
TEST(DesktopKeys, EveryKeyGetsTheCodeOfItsMeaningOrItsPlace) {
    // What SDL reports for a key under a layout (its key code and its place), and the code the form gets.
    struct Case {
        const char* What;
        SDL_Keycode Keycode;
        SDL_Scancode Scancode;
        std::uint16_t Vk;
    };
    // The remapped rows pair a key code with a foreign place to prove which one wins: SDLK_LCTRL
    // carries SDLK_SCANCODE_MASK, so ByPlace looks up Left Ctrl and gives 17, and the Caps Lock
    // place is not consulted. F13 starts a second scan code range, hence 112 + 12 + 0 = 124. 0xFF
    // is VK_NONAME_KEY, the answer once both meaning and place give 0.
    const Case cases[] = {
        {"Escape", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 27},
        {"Return", SDLK_RETURN, SDL_SCANCODE_RETURN, 13},
        {"keypad Enter", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 13},
        {"Space", SDLK_SPACE, SDL_SCANCODE_SPACE, 32},
        {"Escape where Caps Lock is (remapped)", SDLK_ESCAPE, SDL_SCANCODE_CAPSLOCK, 27},
        {"Left Ctrl where Caps Lock is (remapped)", SDLK_LCTRL, SDL_SCANCODE_CAPSLOCK, 17},
        {"US a", SDLK_a, SDL_SCANCODE_A, 'A'},
        {"US z", SDLK_z, SDL_SCANCODE_Z, 'Z'},
        {"Russian \u0444 on the A key", 0x444, SDL_SCANCODE_A, 'A'},
        {"Russian \u044f on the Z key", 0x44F, SDL_SCANCODE_Z, 'Z'},
        {"Russian \u0436 on the ; key", 0x436, SDL_SCANCODE_SEMICOLON, 0xBA},
        {"Russian \u0451 on the ` key", 0x451, SDL_SCANCODE_GRAVE, 0xC0},
        {"Greek \u03b1 on the A key", 0x3B1, SDL_SCANCODE_A, 'A'},
        {"French a on the Q key", SDLK_a, SDL_SCANCODE_Q, 'A'},
        {"French & on the 1 key", '&', SDL_SCANCODE_1, '1'},
        {"French \u00e9 on the 2 key", 0xE9, SDL_SCANCODE_2, '2'},
        {"US 0", SDLK_0, SDL_SCANCODE_0, '0'},
        {"US 9", SDLK_9, SDL_SCANCODE_9, '9'},
        {"German - on the / key", '-', SDL_SCANCODE_SLASH, 0xBD},
        {"German \u00fc on the [ key", 0xFC, SDL_SCANCODE_LEFTBRACKET, 0xDB},
        {"US ;", ';', SDL_SCANCODE_SEMICOLON, 0xBA},
        {"US /", '/', SDL_SCANCODE_SLASH, 0xBF},
        {"ISO <> key, US layout", '<', SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
        {"ISO <> key, Russian layout", '/', SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
        {"ISO <> key with no key code", SDLK_UNKNOWN, SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
        {"F1", SDLK_F1, SDL_SCANCODE_F1, 112},
        {"F12", SDLK_F12, SDL_SCANCODE_F12, 123},
        {"F13", SDLK_F13, SDL_SCANCODE_F13, 124},
        {"F24", SDLK_F24, SDL_SCANCODE_F24, 135},
        {"Left", SDLK_LEFT, SDL_SCANCODE_LEFT, 37},
        {"Down", SDLK_DOWN, SDL_SCANCODE_DOWN, 40},
        {"Page Up", SDLK_PAGEUP, SDL_SCANCODE_PAGEUP, 33},
        {"Delete", SDLK_DELETE, SDL_SCANCODE_DELETE, 46},
        {"Right Shift", SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, 16},
        {"Right Alt", SDLK_RALT, SDL_SCANCODE_RALT, 18},
        {"AltGr as a level switch", SDLK_MODE, SDL_SCANCODE_RALT, 18},
        {"Left Windows", SDLK_LGUI, SDL_SCANCODE_LGUI, 91},
        {"Menu", SDLK_APPLICATION, SDL_SCANCODE_APPLICATION, 93},
        {"Caps Lock", SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, 20},
        {"Print Screen", SDLK_PRINTSCREEN, SDL_SCANCODE_PRINTSCREEN, 44},
        {"keypad *", SDLK_KP_MULTIPLY, SDL_SCANCODE_KP_MULTIPLY, 106},
        {"keypad 0", SDLK_KP_0, SDL_SCANCODE_KP_0, 96},
        {"keypad 9", SDLK_KP_9, SDL_SCANCODE_KP_9, 105},
        {"keypad .", SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, 110},
        {"Mute", SDLK_MUTE, SDL_SCANCODE_MUTE, 0xAD},
        {"Mute (audio)", SDLK_AUDIOMUTE, SDL_SCANCODE_AUDIOMUTE, 0xAD},
        {"Volume Up", SDLK_VOLUMEUP, SDL_SCANCODE_VOLUMEUP, 0xAF},
        {"Play", SDLK_AUDIOPLAY, SDL_SCANCODE_AUDIOPLAY, 0xB3},
        {"Next track", SDLK_AUDIONEXT, SDL_SCANCODE_AUDIONEXT, 0xB0},
        {"Mail", SDLK_MAIL, SDL_SCANCODE_MAIL, 0xB4},
        {"Browser Back", SDLK_AC_BACK, SDL_SCANCODE_AC_BACK, 0xA6},
        {"Browser Refresh", SDLK_AC_REFRESH, SDL_SCANCODE_AC_REFRESH, 0xA8},
        {"Browser Home", SDLK_AC_HOME, SDL_SCANCODE_AC_HOME, 0xAC},
        {"Japanese ro", SDL_SCANCODE_TO_KEYCODE(SDL_SCANCODE_INTERNATIONAL1), SDL_SCANCODE_INTERNATIONAL1,
         0xE2},
        {"a key SDL knows nothing of", SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN, 0xFF},
        {"brightness up (no code)", SDLK_BRIGHTNESSUP, SDL_SCANCODE_BRIGHTNESSUP, 0xFF},
        {"a Cyrillic key at no known place", 0x44B, SDL_SCANCODE_UNKNOWN, 0xFF},
    };
    // The third argument is left at its default, Num Lock on, which is why the keypad rows above
    // expect digits (96 to 105) and not arrows.
    for (const Case& c : cases)
        EXPECT_EQ(VirtualKey(c.Keycode, c.Scancode), c.Vk) << c.What;
}

// SDL numbers the keypad 1 to 9 and then 0, so ByPlace turns the scan code into a digit before it
// indexes anything: KP_9 becomes 1 + 8 = 9, giving 96 + 9 = 105 with Num Lock and
// kKeypadArrows[9], Page Up (33), without. KP_0 is the special case that maps to index 0, and the
// period has its own branch outside that table.
TEST(DesktopKeys, KeypadDigitsWithoutNumLockAreArrows) {
    const struct {
        SDL_Scancode Scancode;
        std::uint16_t WithNumLock, WithoutNumLock;
    } cases[] = {
        {SDL_SCANCODE_KP_0, 96, 45},       {SDL_SCANCODE_KP_1, 97, 35},  {SDL_SCANCODE_KP_2, 98, 40},
        {SDL_SCANCODE_KP_5, 101, 12},      {SDL_SCANCODE_KP_8, 104, 38}, {SDL_SCANCODE_KP_9, 105, 33},
        {SDL_SCANCODE_KP_PERIOD, 110, 46},
    };
    for (const auto& c : cases) {
        // Keypad keys have no character of their own in SDL; their key code is the scan code with
        // the mask bit set, so the lookup takes the key code route and Num Lock must be honoured
        // there.
        const SDL_Keycode keycode = SDL_SCANCODE_TO_KEYCODE(c.Scancode);
        EXPECT_EQ(VirtualKey(keycode, c.Scancode, true), c.WithNumLock) << SDL_GetScancodeName(c.Scancode);
        EXPECT_EQ(VirtualKey(keycode, c.Scancode, false), c.WithoutNumLock)
            << SDL_GetScancodeName(c.Scancode);
    }
}

// The sweep includes scan codes that SDL assigns to no key; those end at VK_NONAME_KEY.
TEST(DesktopKeys, EveryPlaceOnTheKeyboardGivesACode) {
    // Whatever the layout puts on a key, or nothing, the form gets a code for it: never 0.
    for (int scancode = SDL_SCANCODE_UNKNOWN; scancode < SDL_NUM_SCANCODES; ++scancode) {
        // Three kinds of key code for each place: none, a character with no virtual key (Cyrillic
        // 0x44B), and the place's own. The first two must fall back to the scan code; the third is
        // resolved from the key code itself.
        for (const SDL_Keycode keycode :
             {SDL_Keycode{SDLK_UNKNOWN}, SDL_Keycode{0x44B}, SDL_Keycode{SDL_SCANCODE_TO_KEYCODE(scancode)}})
            EXPECT_NE(VirtualKey(keycode, scancode), 0) << scancode << " " << keycode;
    }
}

// The name is looked up twice, once as a key code and once as a scan code, and both go to
// VirtualKey with Num Lock on, so "Keypad 1" is 97 and not End. "A" and "a" must agree because SDL
// folds a single capital to the lower-case key code.
TEST(DesktopKeys, NamedKeys) {
    const struct {
        const char* SdlName;
        std::uint16_t Vk;
    } cases[] = {{"Escape", 27}, {"A", 65},  {"a", 65},     {"Keypad 1", 97},
                 {";", 186},     {"`", 192}, {"Mute", 0xAD}};
    for (const auto& c : cases)
        EXPECT_EQ(VirtualKeyNamed(c.SdlName), c.Vk) << c.SdlName;
}

// Printable ASCII goes through ByCharacter, with capitals lowered first: 'Q' is 81, plus 32 is
// 'q', which gives 'Q' again. F-keys are computed as a range, so F24 is 112 + (0xFFD5 - 0xFFBE) =
// 112 + 23 = 135. The rest is a table search, and a keysym found nowhere gives 0xFF.
TEST(DesktopKeys, KeysWithNoScanCodeByTheirKeysym) {
    // What a key SDL drops brings in its raw X event; a key bound to a spare key code keeps its meaning.
    const struct {
        const char* What;
        std::uint32_t Keysym;
        std::uint16_t Vk;
    } cases[] = {
        {"q on a spare key code", 'q', 'Q'},
        {"Q, the shifted level", 'Q', 'Q'},
        {"7", '7', '7'},
        {"comma", ',', 0xBC},
        {"space", ' ', 0x20},
        {"Escape", 0xFF1B, 27},
        {"Return", 0xFF0D, 13},
        {"Left", 0xFF51, 37},
        {"Delete", 0xFFFF, 46},
        {"F1", 0xFFBE, 112},
        {"F24", 0xFFD5, 135},
        {"XF86AudioPause", 0x1008FF31, 0xB3},
        {"XF86AudioMute", 0x1008FF12, 0xAD},
        {"XF86Back", 0x1008FF26, 0xA6},
        {"XF86Launch3 (no code)", 0x1008FF43, 0xFF},
        {"XF86WLAN (no code)", 0x1008FF95, 0xFF},
        {"NoSymbol", 0, 0xFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VirtualKeyForKeysym(c.Keysym), c.Vk) << c.What;
}

// Forking makes the children start from the same parent state, so nothing one backend leaves in
// memory can make the next seed differ.
TEST(DesktopSeed, LaunchesAFewMillisecondsApartGetDifferentSeeds) {
    // Each launch is a new process with a new backend: the seed it would give Randomize().
    auto launch = [] {
        int fds[2];
        if (pipe(fds) != 0) return std::uint32_t{0};
        // If fork fails, nobody writes to the pipe: the read below meets end of file and
        // EXPECT_TRUE reports it.
        const pid_t child = fork();
        if (child == 0) {
            vcl::DesktopBackend backend;
            const std::uint32_t seed = backend.RandomSeed();
            // _exit, not exit or return: the child must not go on to run the remaining tests, nor
            // flush output buffers it inherited from the parent.
            _exit(write(fds[1], &seed, sizeof seed) == sizeof seed ? 0 : 1);
        }
        // Must come before the read. While the parent itself holds a write end, a child that dies
        // without writing would leave the read blocked for good.
        close(fds[1]);
        std::uint32_t seed = 0;
        const bool read = ::read(fds[0], &seed, sizeof seed) == static_cast<ssize_t>(sizeof seed);
        close(fds[0]);
        int status = 0;
        // Reaps the child, so that no zombie stays behind and one launch is over before the next
        // begins.
        waitpid(child, &status, 0);
        EXPECT_TRUE(read);
        return seed;
    };
    std::vector<std::uint32_t> seeds;
    for (int i = 0; i < 4; ++i) {
        const auto start = std::chrono::steady_clock::now();
        seeds.push_back(launch());
        // Spins instead of sleeping, since a sleep may overshoot and make the test easier. The 2
        // ms count from before the launch, so a slower launch adds no wait.
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2)) {
        }
    }
    // Sorting brings equal seeds together, so comparing neighbours is enough to find any duplicate
    // among the four.
    std::sort(seeds.begin(), seeds.end());
    EXPECT_EQ(std::adjacent_find(seeds.begin(), seeds.end()), seeds.end())
        << seeds[0] << " " << seeds[1] << " " << seeds[2] << " " << seeds[3];
}

// Reports 32 bits per pixel, so a 16 in the result can only have been set by OfferedModes.
DisplayMode Mode(int w, int h, int hz) {
    return {w, h, 32, hz};
}

// Returns the first mode of that size, or null. The pointer leads into `modes` and is good only
// while that vector lives unchanged.
const DisplayMode* Find(const std::vector<DisplayMode>& modes, int w, int h) {
    const auto it = std::find_if(modes.begin(), modes.end(),
                                 [&](const DisplayMode& m) { return m.Width == w && m.Height == h; });
    return it == modes.end() ? nullptr : &*it;
}

TEST(DesktopModes, OneSixteenBitModePerSizeAtTheDefaultRefresh) {
    // Six entries, three usable sizes: 0x0 is dropped and the repeated sizes merge. 1024x768 lists
    // 85 Hz before 60, so taking the first entry of a size would fail.
    const std::vector<DisplayMode> reported = {Mode(800, 600, 60), Mode(800, 600, 75), Mode(1024, 768, 85),
                                               Mode(640, 480, 0),  Mode(0, 0, 0),      Mode(1024, 768, 60)};
    const auto offered = OfferedModes(reported, Mode(1024, 768, 60));

    ASSERT_EQ(offered.size(), 3u);
    for (const DisplayMode& m : offered) {
        EXPECT_EQ(m.BitCount, 16);
        EXPECT_EQ(std::count(offered.begin(), offered.end(), m), 1);
    }
    ASSERT_NE(Find(offered, 800, 600), nullptr);
    // Not the highest listed: the cards run at the refresh, so 75 Hz would run them a quarter faster.
    EXPECT_EQ(Find(offered, 800, 600)->RefreshRate, 60);
    // The desktop's size keeps the desktop's refresh: that is the mode the screen stays in.
    EXPECT_EQ(Find(offered, 1024, 768)->RefreshRate, 60);
    // The only listed rate for this size is 0, and it is passed on as it is rather than replaced
    // by the desktop's 60.
    EXPECT_EQ(Find(offered, 640, 480)->RefreshRate, 0);
}

// Distance from the desktop's rate decides: for {144, 75} at 60 Hz the distances are 84 and 15, so
// 75 wins; for {50, 70} both are 10, so the lower rate does.
TEST(DesktopModes, ASizeWithoutTheDesktopsRateGetsTheNearestListed) {
    const struct {
        std::vector<int> Listed;
        int DesktopHz, Chosen;
    } cases[] = {
        {{144, 120, 60}, 60, 60},                                         // a gaming screen lists 144 first
        {{144, 75}, 60, 75},      {{85, 72}, 60, 72}, {{50, 70}, 60, 50}, // a tie goes to the lower
        {{144, 120}, 120, 120},   {{75, 60}, 0, 60},                      // unknown desktop rate: 60
    };
    for (const auto& c : cases) {
        std::vector<DisplayMode> reported;
        for (int hz : c.Listed)
            reported.push_back(Mode(800, 600, hz));
        // The desktop has another size than the listed modes, so the rule that the desktop's size
        // keeps its refresh cannot settle the answer.
        const auto offered = OfferedModes(reported, Mode(1920, 1080, c.DesktopHz));
        ASSERT_NE(Find(offered, 800, 600), nullptr);
        EXPECT_EQ(Find(offered, 800, 600)->RefreshRate, c.Chosen)
            << c.Listed.front() << " desktop " << c.DesktopHz;
    }
}

// The unusable 0x0 entry is dropped and the desktop's own size takes its place, at 16 bits and
// with its unknown rate of 0 kept.
TEST(DesktopModes, DesktopSizeOfferedWhenTheDisplayListsNoModes) {
    // A virtual X server may report nothing usable.
    const auto offered = OfferedModes({Mode(0, 0, 0)}, Mode(1024, 768, 0));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], (DisplayMode{1024, 768, 16, 0}));
}

// Slow presents alone can look like a wait, so the check needs both phases. In the Xvfb row the
// middle gap is 17 ms in each, about a full period, yet the answer is no because asking for the
// wait added nothing. In the half-period row the middle gap rises from p / 2 to p, and the answer
// is yes.
TEST(VBlankCheck, TellsARealWaitFromSlowPresents) {
    // One frame at 60 Hz in nanoseconds: 1,000,000,000 / 60, rounded.
    const std::int64_t p = 16'666'667;
    const std::int64_t ms = 1'000'000;
    using Gaps = std::vector<std::int64_t>;
    const struct {
        const char* What;
        // Gaps in nanoseconds, with the wait asked for and without it. Zeros at the start of a
        // real wait are frames the queue took at once, and they must not hide the full periods
        // that follow.
        Gaps With, Without;
        bool Real;
    } cases[] = {
        {"real wait, cheap presents, three frames queued",
         {0, 0, 0, p, p, p, p, p, p, p},
         {ms, ms, ms, ms, ms, ms, ms, ms, ms, ms},
         true},
        {"real wait, presents cost half a period",
         {p, p, p, p, p, 2 * p, p, p, p, p},
         {p / 2, p / 2, p / 2, p / 2, p / 2, p / 2, p / 2, p / 2, p / 2, p / 2},
         true},
        // Measured under Xvfb: each present costs about a period, with long stalls now and then.
        {"no wait, presents cost a period, stalls",
         {19 * ms, 9 * ms, 113 * ms, 16 * ms, 17 * ms, 35 * ms, 15 * ms},
         {155 * ms, 6 * ms, 18 * ms, 16 * ms, 15 * ms, 107 * ms, 17 * ms},
         false},
        {"no wait, cheap presents", {ms, ms, 2 * ms, ms, ms, ms, ms}, {ms, ms, ms, ms, ms, ms, ms}, false},
        {"no wait, one slow phase", {p, p, p, p, p, p, p}, {p, p, p, p, p, p, p}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DriverWaitsForVBlank(c.With, c.Without, p), c.Real) << c.What;
}

} // namespace
