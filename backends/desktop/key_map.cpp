// The key table: SDL's scan codes (places on a US keyboard) and key codes to virtual-key codes.
#include "key_map.h"

#include "platform/keys.h"

#include <SDL.h>

namespace vcl {
namespace desktop {

namespace {

struct ScancodeKey {
    SDL_Scancode Scancode;
    std::uint16_t Vk;
};

// Keys by their place; letters, digits, F-keys and the keypad's digits are ranges (ByPlace).
constexpr ScancodeKey kPlaces[] = {
    {SDL_SCANCODE_RETURN, VK_RETURN},
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE},
    {SDL_SCANCODE_BACKSPACE, VK_BACK},
    {SDL_SCANCODE_TAB, VK_TAB},
    {SDL_SCANCODE_SPACE, VK_SPACE},
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5},
    {SDL_SCANCODE_NONUSHASH, VK_OEM_5},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7},
    {SDL_SCANCODE_GRAVE, VK_OEM_3},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD},
    {SDL_SCANCODE_SLASH, VK_OEM_2},
    {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102}, // the ISO key with <> beside the left Shift
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT},
    {SDL_SCANCODE_SYSREQ, VK_SNAPSHOT},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL},
    {SDL_SCANCODE_PAUSE, VK_PAUSE},
    {SDL_SCANCODE_INSERT, VK_INSERT},
    {SDL_SCANCODE_HOME, VK_HOME},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR},
    {SDL_SCANCODE_DELETE, VK_DELETE},
    {SDL_SCANCODE_END, VK_END},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT},
    {SDL_SCANCODE_RIGHT, VK_RIGHT},
    {SDL_SCANCODE_LEFT, VK_LEFT},
    {SDL_SCANCODE_DOWN, VK_DOWN},
    {SDL_SCANCODE_UP, VK_UP},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT},
    {SDL_SCANCODE_KP_PLUS, VK_ADD},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN},
    {SDL_SCANCODE_KP_EQUALS, VK_OEM_NEC_EQUAL},
    {SDL_SCANCODE_KP_COMMA, VK_SEPARATOR},
    {SDL_SCANCODE_APPLICATION, VK_APPS},
    {SDL_SCANCODE_MENU, VK_APPS},
    {SDL_SCANCODE_EXECUTE, VK_EXECUTE},
    {SDL_SCANCODE_HELP, VK_HELP},
    {SDL_SCANCODE_SELECT, VK_SELECT},
    {SDL_SCANCODE_STOP, VK_BROWSER_STOP},
    {SDL_SCANCODE_FIND, VK_BROWSER_SEARCH},
    {SDL_SCANCODE_MUTE, VK_VOLUME_MUTE},
    {SDL_SCANCODE_VOLUMEUP, VK_VOLUME_UP},
    {SDL_SCANCODE_VOLUMEDOWN, VK_VOLUME_DOWN},
    {SDL_SCANCODE_INTERNATIONAL1, VK_OEM_102}, // the Japanese keyboard's "ro"
    {SDL_SCANCODE_INTERNATIONAL2, VK_KANA},
    {SDL_SCANCODE_INTERNATIONAL3, VK_OEM_5}, // yen
    {SDL_SCANCODE_INTERNATIONAL4, VK_CONVERT},
    {SDL_SCANCODE_INTERNATIONAL5, VK_NONCONVERT},
    {SDL_SCANCODE_LANG1, VK_KANA}, // Hangul
    {SDL_SCANCODE_LANG2, VK_HANJA},
    {SDL_SCANCODE_LANG3, VK_KANA},  // Katakana
    {SDL_SCANCODE_LANG4, VK_KANA},  // Hiragana
    {SDL_SCANCODE_LANG5, VK_JUNJA}, // Zenkaku/Hankaku
    {SDL_SCANCODE_CANCEL, VK_ATTN},
    {SDL_SCANCODE_CLEAR, VK_CLEAR},
    {SDL_SCANCODE_KP_CLEAR, VK_CLEAR},
    {SDL_SCANCODE_CLEARAGAIN, VK_OEM_CLEAR},
    {SDL_SCANCODE_CRSEL, VK_CRSEL},
    {SDL_SCANCODE_EXSEL, VK_EXSEL},
    {SDL_SCANCODE_SEPARATOR, VK_SEPARATOR},
    {SDL_SCANCODE_DECIMALSEPARATOR, VK_DECIMAL},
    {SDL_SCANCODE_LCTRL, VK_CONTROL},
    {SDL_SCANCODE_RCTRL, VK_CONTROL},
    {SDL_SCANCODE_LSHIFT, VK_SHIFT},
    {SDL_SCANCODE_RSHIFT, VK_SHIFT},
    {SDL_SCANCODE_LALT, VK_MENU},
    {SDL_SCANCODE_RALT, VK_MENU},
    {SDL_SCANCODE_MODE, VK_MENU}, // AltGr where the layout makes it a level switch
    {SDL_SCANCODE_LGUI, VK_LWIN},
    {SDL_SCANCODE_RGUI, VK_RWIN},
    {SDL_SCANCODE_AUDIONEXT, VK_MEDIA_NEXT_TRACK},
    {SDL_SCANCODE_AUDIOPREV, VK_MEDIA_PREV_TRACK},
    {SDL_SCANCODE_AUDIOSTOP, VK_MEDIA_STOP},
    {SDL_SCANCODE_AUDIOPLAY, VK_MEDIA_PLAY_PAUSE},
    {SDL_SCANCODE_AUDIOMUTE, VK_VOLUME_MUTE},
    {SDL_SCANCODE_MEDIASELECT, VK_LAUNCH_MEDIA_SELECT},
    {SDL_SCANCODE_WWW, VK_BROWSER_HOME},
    {SDL_SCANCODE_MAIL, VK_LAUNCH_MAIL},
    {SDL_SCANCODE_CALCULATOR, VK_LAUNCH_APP2},
    {SDL_SCANCODE_COMPUTER, VK_LAUNCH_APP1},
    {SDL_SCANCODE_AC_SEARCH, VK_BROWSER_SEARCH},
    {SDL_SCANCODE_AC_HOME, VK_BROWSER_HOME},
    {SDL_SCANCODE_AC_BACK, VK_BROWSER_BACK},
    {SDL_SCANCODE_AC_FORWARD, VK_BROWSER_FORWARD},
    {SDL_SCANCODE_AC_STOP, VK_BROWSER_STOP},
    {SDL_SCANCODE_AC_REFRESH, VK_BROWSER_REFRESH},
    {SDL_SCANCODE_AC_BOOKMARKS, VK_BROWSER_FAVORITES},
    {SDL_SCANCODE_SLEEP, VK_SLEEP},
    {SDL_SCANCODE_APP1, VK_LAUNCH_APP1},
    {SDL_SCANCODE_APP2, VK_LAUNCH_APP2},
};

// The keypad's digit keys without Num Lock: Insert, End, Down, Page Down, Left, Clear, Right, Home, Up,
// Page Up for 0 to 9, as on the original platform.
constexpr std::uint16_t kKeypadArrows[10] = {VK_INSERT, VK_END,   VK_DOWN, VK_NEXT, VK_LEFT,
                                             VK_CLEAR,  VK_RIGHT, VK_HOME, VK_UP,   VK_PRIOR};

// The code for the key at `scancode`; 0 when the place has none.
std::uint16_t ByPlace(int scancode, bool numLock) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
        return static_cast<std::uint16_t>('A' + (scancode - SDL_SCANCODE_A));
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
        return static_cast<std::uint16_t>('1' + (scancode - SDL_SCANCODE_1));
    if (scancode == SDL_SCANCODE_0) return '0';
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
        return static_cast<std::uint16_t>(VK_F1 + (scancode - SDL_SCANCODE_F1));
    if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24)
        return static_cast<std::uint16_t>(VK_F1 + 12 + (scancode - SDL_SCANCODE_F13));
    if ((scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_0) ||
        scancode == SDL_SCANCODE_KP_PERIOD) {
        if (scancode == SDL_SCANCODE_KP_PERIOD) return numLock ? VK_DECIMAL : VK_DELETE;
        const int digit = scancode == SDL_SCANCODE_KP_0 ? 0 : 1 + (scancode - SDL_SCANCODE_KP_1);
        return numLock ? static_cast<std::uint16_t>(VK_NUMPAD0 + digit) : kKeypadArrows[digit];
    }
    for (const ScancodeKey& key : kPlaces)
        if (key.Scancode == scancode) return key.Vk;
    return 0;
}

// The code for a key the layout gives a character: Latin letters, digits, the keys of the typing area
// that keep their meaning, and US punctuation; 0 for any other character (Cyrillic, accented, ...).
std::uint16_t ByCharacter(std::int32_t character) {
    if (character >= 'a' && character <= 'z') return static_cast<std::uint16_t>('A' + (character - 'a'));
    if (character >= '0' && character <= '9') return static_cast<std::uint16_t>(character);
    switch (character) {
    case SDLK_RETURN:
        return VK_RETURN;
    case SDLK_ESCAPE:
        return VK_ESCAPE;
    case SDLK_BACKSPACE:
        return VK_BACK;
    case SDLK_TAB:
        return VK_TAB;
    case SDLK_SPACE:
        return VK_SPACE;
    case SDLK_DELETE:
        return VK_DELETE;
    case ';':
        return VK_OEM_1;
    case '=':
    case '+':
        return VK_OEM_PLUS;
    case ',':
        return VK_OEM_COMMA;
    case '-':
        return VK_OEM_MINUS;
    case '.':
        return VK_OEM_PERIOD;
    case '/':
        return VK_OEM_2;
    case '`':
        return VK_OEM_3;
    case '[':
        return VK_OEM_4;
    case '\\':
        return VK_OEM_5;
    case ']':
        return VK_OEM_6;
    case '\'':
        return VK_OEM_7;
    default:
        return 0;
    }
}

struct KeysymKey {
    std::uint32_t Keysym;
    std::uint16_t Vk;
};

// X keysyms (keysymdef.h, XF86keysym.h) of keys that may come with no scan code SDL knows.
constexpr KeysymKey kKeysyms[] = {
    {0xFF08, VK_BACK},
    {0xFF09, VK_TAB},
    {0xFF0D, VK_RETURN},
    {0xFF13, VK_PAUSE},
    {0xFF1B, VK_ESCAPE},
    {0xFF50, VK_HOME},
    {0xFF51, VK_LEFT},
    {0xFF52, VK_UP},
    {0xFF53, VK_RIGHT},
    {0xFF54, VK_DOWN},
    {0xFF55, VK_PRIOR},
    {0xFF56, VK_NEXT},
    {0xFF57, VK_END},
    {0xFF63, VK_INSERT},
    {0xFFFF, VK_DELETE},
    {0x1008FF11, VK_VOLUME_DOWN},         // XF86AudioLowerVolume
    {0x1008FF12, VK_VOLUME_MUTE},         // XF86AudioMute
    {0x1008FF13, VK_VOLUME_UP},           // XF86AudioRaiseVolume
    {0x1008FF14, VK_MEDIA_PLAY_PAUSE},    // XF86AudioPlay
    {0x1008FF15, VK_MEDIA_STOP},          // XF86AudioStop
    {0x1008FF16, VK_MEDIA_PREV_TRACK},    // XF86AudioPrev
    {0x1008FF17, VK_MEDIA_NEXT_TRACK},    // XF86AudioNext
    {0x1008FF18, VK_BROWSER_HOME},        // XF86HomePage
    {0x1008FF19, VK_LAUNCH_MAIL},         // XF86Mail
    {0x1008FF1B, VK_BROWSER_SEARCH},      // XF86Search
    {0x1008FF1D, VK_LAUNCH_APP2},         // XF86Calculator
    {0x1008FF26, VK_BROWSER_BACK},        // XF86Back
    {0x1008FF27, VK_BROWSER_FORWARD},     // XF86Forward
    {0x1008FF28, VK_BROWSER_STOP},        // XF86Stop
    {0x1008FF29, VK_BROWSER_REFRESH},     // XF86Refresh
    {0x1008FF2F, VK_SLEEP},               // XF86Sleep
    {0x1008FF30, VK_BROWSER_FAVORITES},   // XF86Favorites
    {0x1008FF31, VK_MEDIA_PLAY_PAUSE},    // XF86AudioPause
    {0x1008FF32, VK_LAUNCH_MEDIA_SELECT}, // XF86AudioMedia
    {0x1008FF33, VK_LAUNCH_APP1},         // XF86MyComputer
};

} // namespace

std::uint16_t VirtualKeyForKeysym(std::uint32_t keysym) {
    // Latin-1 keysyms are their characters; capitals come as the key's shifted level.
    if (keysym >= 0x20 && keysym <= 0x7E) {
        const auto character =
            static_cast<std::int32_t>(keysym >= 'A' && keysym <= 'Z' ? keysym + 32 : keysym);
        if (const std::uint16_t vk = ByCharacter(character)) return vk;
    }
    if (keysym >= 0xFFBE && keysym <= 0xFFD5) return static_cast<std::uint16_t>(VK_F1 + (keysym - 0xFFBE));
    for (const KeysymKey& key : kKeysyms)
        if (key.Keysym == keysym) return key.Vk;
    return VK_NONAME_KEY;
}

std::uint16_t VirtualKey(std::int32_t sdlKeycode, int sdlScancode, bool numLock) {
    // The ISO key keeps its code under every layout, whatever it types.
    if (sdlScancode == SDL_SCANCODE_NONUSBACKSLASH) return VK_OEM_102;
    // The layout's meaning first: a key code is either a character or a key SDL names by a scan code
    // (remapped modifiers, keypad, media keys).
    std::uint16_t vk = (sdlKeycode & SDLK_SCANCODE_MASK) != 0
                           ? ByPlace(sdlKeycode & ~SDLK_SCANCODE_MASK, numLock)
                           : ByCharacter(sdlKeycode);
    if (vk == 0) vk = ByPlace(sdlScancode, numLock);
    return vk != 0 ? vk : VK_NONAME_KEY;
}

std::uint16_t VirtualKeyNamed(const std::string& keyName) {
    return VirtualKey(SDL_GetKeyFromName(keyName.c_str()), SDL_GetScancodeFromName(keyName.c_str()));
}

} // namespace desktop
} // namespace vcl
