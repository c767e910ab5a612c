// The one UTF-8 decoder under both fault policies: what each input decodes to, code point by code point,
// and where a fault leaves the rest of the text (one byte on with Replace, nothing with Stop).
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using vcl::kUtf8Broken;
using vcl::kUtf8Replacement;
using vcl::Utf8Fault;

std::vector<char32_t> DecodeAll(std::string_view text, Utf8Fault onFault) {
    std::vector<char32_t> codes;
    while (!text.empty())
        codes.push_back(vcl::NextCodePoint(text, onFault));
    return codes;
}

struct Case {
    const char* Name;
    std::string_view Text;
    std::vector<char32_t> Replaced; // Utf8Fault::Replace
    std::vector<char32_t> Stopped;  // Utf8Fault::Stop
};

constexpr char32_t R = kUtf8Replacement;
constexpr char32_t B = kUtf8Broken;

TEST(Utf8, DecodesUnderEitherFaultPolicy) {
    const Case cases[] = {
        {"ascii", "Az~", {'A', 'z', '~'}, {'A', 'z', '~'}},
        {"two_three_four_bytes",
         "\xC2\xA0\xD0\x9F\xE2\x82\xAC\xF0\x9F\x98\x80",
         {0xA0, 0x41F, 0x20AC, 0x1F600},
         {0xA0, 0x41F, 0x20AC, 0x1F600}},
        {"largest_code_point", "\xF4\x8F\xBF\xBF", {0x10FFFF}, {0x10FFFF}},
        {"never_a_lead_byte",
         "\xFF"
         "A",
         {R, 'A'},
         {B}},
        {"stray_continuation",
         "\x80"
         "A",
         {R, 'A'},
         {B}},
        {"cut_short_at_the_end", "A\xD0", {'A', R}, {'A', B}},
        {"lead_then_ascii",
         "\xE2\x82"
         "A",
         {R, R, 'A'},
         {B}},
        {"overlong_two_bytes", "\xC0\xAF", {R, R}, {B}},
        {"overlong_three_bytes", "\xE0\x80\xAF", {R, R, R}, {B}},
        {"surrogate", "\xED\xA0\x80", {R, R, R}, {B}},
        {"beyond_u10ffff", "\xF4\x90\x80\x80", {R, R, R, R}, {B}},
        {"good_then_broken_then_good",
         "\xD0\x9F\xD0"
         "b",
         {0x41F, R, 'b'},
         {0x41F, B}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeAll(c.Text, Utf8Fault::Replace), c.Replaced) << c.Name;
        EXPECT_EQ(DecodeAll(c.Text, Utf8Fault::Stop), c.Stopped) << c.Name;
    }
}

} // namespace
