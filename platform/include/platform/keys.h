// The virtual-key codes a form's key events carry, named once here for the cards and for every backend
// that maps its host's keys to them. Letters and digits are their upper-case ASCII ('A', '0'); a key with
// no code of its own arrives as VK_NONAME_KEY, never dropped.
#pragma once

#include <cstdint>

namespace vcl {

// Editing, navigation and modifier keys.
constexpr std::uint16_t VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D, VK_SHIFT = 0x10,
                        VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14,
                        VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23,
                        VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
                        VK_SELECT = 0x29, VK_EXECUTE = 0x2B, VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D,
                        VK_DELETE = 0x2E, VK_HELP = 0x2F, VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D,
                        VK_SLEEP = 0x5F, VK_NUMLOCK = 0x90, VK_SCROLL = 0x91;
// Input-method keys of Japanese and Korean keyboards.
constexpr std::uint16_t VK_KANA = 0x15, VK_JUNJA = 0x17, VK_HANJA = 0x19, VK_CONVERT = 0x1C,
                        VK_NONCONVERT = 0x1D;
// The keypad: digits VK_NUMPAD0 + n, and its operators.
constexpr std::uint16_t VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SEPARATOR = 0x6C,
                        VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_OEM_NEC_EQUAL = 0x92;
// Function keys: VK_F1 + n - 1 for Fn, up to F24.
constexpr std::uint16_t VK_F1 = 0x70;
// Browser, media and launch keys.
constexpr std::uint16_t VK_BROWSER_BACK = 0xA6, VK_BROWSER_FORWARD = 0xA7, VK_BROWSER_REFRESH = 0xA8,
                        VK_BROWSER_STOP = 0xA9, VK_BROWSER_SEARCH = 0xAA, VK_BROWSER_FAVORITES = 0xAB,
                        VK_BROWSER_HOME = 0xAC, VK_VOLUME_MUTE = 0xAD, VK_VOLUME_DOWN = 0xAE,
                        VK_VOLUME_UP = 0xAF, VK_MEDIA_NEXT_TRACK = 0xB0, VK_MEDIA_PREV_TRACK = 0xB1,
                        VK_MEDIA_STOP = 0xB2, VK_MEDIA_PLAY_PAUSE = 0xB3, VK_LAUNCH_MAIL = 0xB4,
                        VK_LAUNCH_MEDIA_SELECT = 0xB5, VK_LAUNCH_APP1 = 0xB6, VK_LAUNCH_APP2 = 0xB7;
// Punctuation, by its place on a US keyboard (;= ,-./` [\]' and the ISO key with <> beside left Shift).
constexpr std::uint16_t VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD,
                        VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB,
                        VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE, VK_OEM_102 = 0xE2;
// Keys of old terminals' keyboards.
constexpr std::uint16_t VK_ATTN = 0xF6, VK_CRSEL = 0xF7, VK_EXSEL = 0xF8, VK_OEM_CLEAR = 0xFE;
// What a key with no known code arrives as.
constexpr std::uint16_t VK_NONAME_KEY = 0xFF;

} // namespace vcl
