// Key map: the virtual-key code a form gets for each key, as the original platform gives them. Letters,
// digits and punctuation follow the layout where it gives a Latin letter, a digit or ASCII punctuation,
// and the key's position otherwise, so the key with Ф/A is 'A' under any layout. Keypad, function,
// navigation, media and browser keys have their own codes, and a key with no known code still arrives,
// as VK_NONAME_KEY: no key the user presses is ever dropped.
#pragma once

#include "platform/keys.h"

#include <cstdint>
#include <string>

namespace vcl {
namespace desktop {

// The virtual-key code for a key SDL reports by its key code (the layout's meaning) and scan code (its
// place on the keyboard); `numLock` makes the keypad's digit keys digits rather than arrows. Never 0.
std::uint16_t VirtualKey(std::int32_t sdlKeycode, int sdlScancode, bool numLock = true);
// The virtual-key code for a key SDL has no scan code for, from the X keysym its key event carries (media
// and browser keys, and keys that a tool or a remote desktop binds to a spare key code); VK_NONAME_KEY
// for a keysym with no code. Never 0.
std::uint16_t VirtualKeyForKeysym(std::uint32_t keysym);
// The virtual-key code for the key SDL names `keyName` ("Escape", "Left Shift", "A", ...), at its US place.
std::uint16_t VirtualKeyNamed(const std::string& keyName);

} // namespace desktop
} // namespace vcl
