// The program's version record, kept as data for a build that embeds it as a Windows version resource:
// the numeric file and product versions of the fixed part and the string table's entries (Russian,
// code page 1251). Nothing reads it at run time.
#pragma once

#include <cstdint>

namespace penwyn::version {

constexpr std::uint16_t FileVersion[4] = {1, 0, 0, 2};
constexpr std::uint16_t ProductVersion[4] = {1, 0, 0, 2};
constexpr std::uint16_t LanguageId = 0x0419; // Russian
constexpr std::uint16_t CodePage = 1251;
constexpr const char* FileVersionText = "1.0.0.2";
constexpr const char* ProductVersionText = "1.0.0.0";

} // namespace penwyn::version
