// Greeting lines from outside a card: a table of texts through ReadLines for both cards (what becomes the
// memo, or which line and character are at fault), the code page, each card's room against its own
// drawing, and the hook that puts the lines into a form's memo.
#include "greeting_lines.h"
#include "shown_text.h"

#include "headless_backend.h"
#include "platform/application.h"
#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using cards::Card;

// Joins whole pieces, so a multi-byte UTF-8 letter is never split: "Щ" taken three times is six
// bytes but three characters. A count of zero or less gives an empty string.
std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Each line, the last one too, ends with a line feed. The cases that fill a card to its limit
// therefore also show that the final break does not count as one more line.
std::string NumberedLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

// The font size has to be set before measuring, since the width depends on it. Both cards go
// through the same steps and differ only in the size their layout gives.
int WidthIn(Card card, const std::string& text) {
    vcl::TCanvas canvas;
    canvas.Font.Size = cards::LayoutOf(card).FontSize;
    return canvas.TextWidth(text);
}

// The longest run of `letter` that fits the card's line, found by measuring with the platform's faces.
int FittingRun(Card card, const std::string& letter) {
    // Tries one letter more each time, so n ends as the longest run that fits and n + 1 as the
    // shortest that does not. If even one letter is too wide, the result is 0.
    int n = 0;
    while (WidthIn(card, Repeat(letter, n + 1)) <= greeting::WidthRoom(cards::LayoutOf(card)))
        ++n;
    return n;
}

struct TextCase {
    const char* Name;
    Card Which;
    std::string Text;
    // The memo index on which the first line of the text lands. With 1, "Раз\nДва" becomes {"",
    // "Раз", "Два"}: the line skipped at the front is filled with an empty one.
    int FirstIndex;
    // Left empty for an accepted text that is not empty, it means that the lines are not compared,
    // only that no error came back.
    std::vector<std::string> Memo; // when the text is accepted
    int BadLine;                   // 0 when accepted
    // Counts characters from 1, not bytes: in "Grüße" the ü is number 3. It stays 0 when the fault
    // is the number of lines and no single character is to blame.
    int BadCharacter;
    const char* MessagePart;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// reports instead of a dump of the struct's bytes.
void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.Name;
}

std::vector<TextCase> TextCases() {
    const int wFits = FittingRun(Card::Florrin, "W");
    const int shFits = FittingRun(Card::Penwyn, "Щ");
    return {
        {"CyrillicWithYo",
         Card::Florrin,
         "Ёлка, ёжик и щётка!\nЪЫЬ эюя",
         0,
         {"Ёлка, ёжик и щётка!", "ЪЫЬ эюя"},
         0,
         0,
         ""},
        {"LatinDigitsPunctuation",
         Card::Penwyn,
         "\nHello, World! 0123456789\n?:;()[]{}<>@#$%&*+-=_/\\'\"~^`|",
         0,
         {"", "Hello, World! 0123456789", "?:;()[]{}<>@#$%&*+-=_/\\'\"~^`|"},
         0,
         0,
         ""},
        {"TypographyOfTheCodePage",
         Card::Florrin,
         "«Ура» — №5 … €10 ‘a’ “b” „c“ • ±2 ° § ©",
         0,
         {"«Ура» — №5 … €10 ‘a’ “b” „c“ • ±2 ° § ©"},
         0,
         0,
         ""},
        {"UkrainianAndSerbianLetters",
         Card::Penwyn,
         "\nЇжак і Ґава; Ђорђе, Љиљана",
         0,
         {"", "Їжак і Ґава; Ђорђе, Љиљана"},
         0,
         0,
         ""},
        {"EmptyLinesInsideStayTrailingOnesGo",
         Card::Florrin,
         "a\n\n  b  \r\n\n\n",
         0,
         {"a", "", "  b  "},
         0,
         0,
         ""},
        {"ByteOrderMarkAndCrLf",
         Card::Florrin,
         "\xEF\xBB\xBFПервая\r\nВторая\r\n",
         0,
         {"Первая", "Вторая"},
         0,
         0,
         ""},
        {"EmptyText", Card::Penwyn, "", 0, {}, 0, 0, ""},
        {"FormLinesStartAtPenwynsLineOne", Card::Penwyn, "Раз\nДва", 1, {"", "Раз", "Два"}, 0, 0, ""},
        {"LetterOutsideTheCodePage",
         Card::Florrin,
         "ok\nGrüße",
         0,
         {},
         2,
         3,
         "'ü' (U+00FC) is not in Windows-1251"},
        {"CjkOutsideTheCodePage",
         Card::Penwyn,
         "\n\nПривет 你好",
         0,
         {},
         3,
         8,
         "'你' (U+4F60) is not in Windows-1251"},
        {"EmojiOutsideTheCodePage",
         Card::Florrin,
         "С днём 🙂",
         0,
         {},
         1,
         8,
         "(U+1F642) is not in Windows-1251"},
        {"CodePageLetterTheFaceLacks",
         Card::Florrin,
         "5‰",
         0,
         {},
         1,
         2,
         "'‰' (U+2030) is missing from the card's font"},
        {"ControlCharacter", Card::Florrin, "a\tb", 0, {}, 1, 2, "U+0009 is a control character"},
        {"BrokenUtf8", Card::Penwyn, "\nab\xC3(", 0, {}, 2, 3, "not valid UTF-8"},
        // Named by code point alone: quoted raw, an override would turn the rest of the message around.
        {"BidiOverride", Card::Florrin, "abc\u202Edef", 0, {}, 1, 4, ": U+202E is not in Windows-1251"},
        {"LoneSurrogate", Card::Penwyn, "\nab\xED\xA0\x80", 0, {}, 2, 3, "U+D800 is a lone surrogate"},
        {"NulMidLine",
         Card::Florrin,
         std::string("Hi\0More", 7),
         0,
         {},
         1,
         3,
         "U+0000 is a control character"},
        {"CyrillicLineJustFits",
         Card::Penwyn,
         "\n" + Repeat("Щ", shFits),
         0,
         {"", Repeat("Щ", shFits)},
         0,
         0,
         ""},
        {"CyrillicLineTooLong",
         Card::Penwyn,
         "\nok\n" + Repeat("Щ", shFits + 1),
         0,
         {},
         3,
         shFits + 1,
         "too long for the screen"},
        {"LatinLineJustFits", Card::Florrin, Repeat("W", wFits), 0, {Repeat("W", wFits)}, 0, 0, ""},
        {"LatinLineTooLong",
         Card::Florrin,
         Repeat("W", wFits + 1) + "!",
         0,
         {},
         1,
         wFits + 1,
         "has room for 500"},
        // Card 2 never writes line 0: its width does not matter, its characters still must be the code
        // page's.
        {"PenwynLineZeroMayBeLong",
         Card::Penwyn,
         Repeat("Щ", 80) + "\nok",
         0,
         {Repeat("Щ", 80), "ok"},
         0,
         0,
         ""},
        {"PenwynLineZeroOutsideTheCodePage", Card::Penwyn, "ŋ\nok", 0, {}, 1, 1, "not in Windows-1251"},
        {"FlorrinFortyLines", Card::Florrin, NumberedLines(40), 0, {}, 0, 0, ""},
        {"FlorrinFortyOneLines", Card::Florrin, NumberedLines(41), 0, {}, 41, 0, "too many lines"},
        {"FlorrinBlankLinesPastTheRoom", Card::Florrin, NumberedLines(40) + "\n\n\n", 0, {}, 0, 0, ""},
        {"PenwynThirtyLinesFromAFile", Card::Penwyn, NumberedLines(30), 0, {}, 0, 0, ""},
        {"PenwynThirtyOneLinesFromAFile", Card::Penwyn, NumberedLines(31), 0, {}, 31, 0, "up to line 30"},
        {"PenwynThirtyLinesFromTheForm", Card::Penwyn, NumberedLines(30), 1, {}, 30, 0, "up to line 29"},
    };
}

class ReadLinesTable : public testing::TestWithParam<TextCase> {};

// BadLine picks the branch. Accepted texts are checked for their memo lines, refused ones for the
// position and wording of the error. The ASSERT on Error in the second branch ends the test before
// the lines below it could read an error that is not there.
TEST_P(ReadLinesTable, AcceptsOrNamesTheLineAndCharacter) {
    const TextCase& c = GetParam();
    const greeting::Lines lines = greeting::ReadLines(c.Text, cards::LayoutOf(c.Which), c.FirstIndex);
    if (c.BadLine == 0) {
        ASSERT_FALSE(lines.Error) << lines.Error->Message;
        // Skips the comparison for the line-count cases, which leave Memo empty. An empty Text is
        // still compared, as there an empty memo is the real expectation.
        if (!c.Memo.empty() || c.Text.empty()) {
            EXPECT_EQ(lines.Memo, c.Memo);
        }
        // Every accepted line is in the code page.
        for (const std::string& line : lines.Memo)
            EXPECT_TRUE(greeting::Utf8ToCp1251(line)) << line;
    } else {
        ASSERT_TRUE(lines.Error) << c.Name;
        EXPECT_EQ(lines.Error->Line, c.BadLine) << lines.Error->Message;
        EXPECT_EQ(lines.Error->Character, c.BadCharacter) << lines.Error->Message;
        EXPECT_NE(lines.Error->Message.find("line " + std::to_string(c.BadLine)), std::string::npos)
            << lines.Error->Message;
        EXPECT_NE(lines.Error->Message.find(c.MessagePart), std::string::npos) << lines.Error->Message;
        EXPECT_TRUE(lines.Memo.empty()) << "a text with a problem gives no lines at all";
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ReadLinesTable, testing::ValuesIn(TextCases()),
                         [](const testing::TestParamInfo<TextCase>& info) {
                             // GoogleTest builds the test's full name from this string, so case
                             // names must be unique and made of letters and digits only.
                             return std::string(info.param.Name);
                         });

// A text past the limit is refused as a whole, before its lines are looked at; at the limit it is read.
TEST(GreetingLines, TextPastTheLimitIsRefusedUnread) {
    const cards::Layout layout = cards::LayoutOf(Card::Florrin);
    EXPECT_FALSE(greeting::ReadLines(std::string(greeting::kMostTextBytes, '\n'), layout).Error);
    const greeting::Lines over = greeting::ReadLines(std::string(greeting::kMostTextBytes + 1, '\n'), layout);
    ASSERT_TRUE(over.Error);
    EXPECT_NE(over.Error->Message.find("the text is 65537 bytes long"), std::string::npos)
        << over.Error->Message;
}

// A page's UTF-16 text comes through whole: pairs as one character, U+0000 kept, and a lone surrogate as
// itself, so that the check names it rather than a character made of it and what follows.
TEST(GreetingLines, PageTextComesThroughWhole) {
    EXPECT_EQ(greeting::FromUtf16(std::u16string_view(u"Hi\u0000Ёж \U0001F642", 8)),
              std::string("Hi\0Ёж \U0001F642", 12));
    const cards::Layout layout = cards::LayoutOf(Card::Florrin);
    const char16_t lone[] = {u'a', u'b', 0xD800, u' ', u'c'};
    const greeting::Lines lines = greeting::ReadLines(greeting::FromUtf16({lone, 5}), layout);
    ASSERT_TRUE(lines.Error);
    EXPECT_EQ(lines.Error->Message, "line 1, character 3: U+D800 is a lone surrogate, not a character");
    const char16_t trailing[] = {u'x', 0xDC01};
    EXPECT_EQ(greeting::FromUtf16({trailing, 2}), "x\xED\xB0\x81");
}

// What a message may quote as it is, and how the rest is named.
TEST(ShownSafely, NamesWhatWouldActInsteadOfShowing) {
    const struct {
        std::string Text, Shown;
    } cases[] = {
        {"Привет, ёжик!", "Привет, ёжик!"},
        {"a\u202Eb\u2067c\u200Fd", "aU+202EbU+2067cU+200Fd"},
        {"x\x1b[2J\ty\r\n", "xU+001B[2JU+0009yU+000DU+000A"},
        {std::string("a\0b", 3), "aU+0000b"},
        {"\xC2\x85|\u2028|\uFEFF", "U+0085|U+2028|U+FEFF"},
        {"ab\xED\xB0\x80"
         "c",
         "abU+DC00c"},
        {"\xFF\xC3(", "\\xFF\\xC3("},
    };
    for (const auto& c : cases)
        EXPECT_EQ(greeting::ShownSafely(c.Text), c.Shown) << c.Shown;
}

TEST(GreetingLines, Cp1251BytesOfTheUpperHalf) {
    const struct {
        const char* Utf8;
        const char* Bytes;
    } cases[] = {
        {"Ёё", "\xA8\xB8"},   {"Аяж", "\xC0\xFF\xE6"}, {"№€", "\xB9\x88"},
        {"\xC2\xA0", "\xA0"}, {"Ґґ", "\xA5\xB4"},      {"Az~", "Az~"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(greeting::Utf8ToCp1251(c.Utf8), std::string(c.Bytes)) << c.Utf8;
    // Four different reasons to be refused: a letter the code page does not have, the control
    // character DEL, the code point of the unused byte, and a lead byte without its continuation.
    for (const char* outside : {"\xC3\xBC" /* ü */, "\x7F", "\xC2\x98" /* the code page's hole */, "\xC3"})
        EXPECT_FALSE(greeting::Utf8ToCp1251(outside)) << outside;
    // Every byte but the hole at 0x98 comes back from its code point.
    int mapped = 0;
    // The bound lies above U+2122, the highest code point in Windows-1251, so the loop meets every
    // character of the page.
    for (char32_t code = 0; code < 0x2200; ++code)
        if (const auto byte = greeting::ToCp1251(code)) {
            ++mapped;
            EXPECT_NE(*byte, 0x98);
        }
    // 95 printable ASCII characters from 0x20 to 0x7E, plus the 128 bytes of the upper half less
    // the hole. Two code points mapped to one byte, or an accepted control character, would raise
    // the count.
    EXPECT_EQ(mapped, 95 + 127);
}

// The rooms follow from where each card writes: card 1's lines rest at x = 300, y = 15 i in the 13-px
// cell; card 2 writes lines 1 to 199 at x = 512, y = 25 i + 10 in the 24-px cell.
TEST(GreetingLines, EachCardsRoomOnItsScreen) {
    const cards::Layout florrin = cards::LayoutOf(Card::Florrin);
    const cards::Layout penwyn = cards::LayoutOf(Card::Penwyn);
    EXPECT_EQ(greeting::WidthRoom(florrin), 500);
    EXPECT_EQ(greeting::LinesRoom(florrin), 40); // line 39 spans y = 585..597
    EXPECT_EQ(greeting::WidthRoom(penwyn), 512);
    EXPECT_EQ(greeting::LinesRoom(penwyn), 30); // line 29 spans y = 735..758
    const cards::Layout small = cards::LayoutOf(Card::Penwyn, 640, 480);
    EXPECT_EQ(greeting::WidthRoom(small), 128);
    EXPECT_EQ(greeting::LinesRoom(small), 18);
}

// The hook replaces the resource's lines before OnCreate and only in the memo named Memo1.
TEST(GreetingLines, PutLinesFillsMemo1BeforeOnCreate) {
    // Memo2 is created first and holds its own text, so a hook that took the first memo it met, or
    // all of them, would be noticed. OnCreate records what Memo1 holds at that moment.
    struct Form : vcl::TForm {
        explicit Form(vcl::TComponent* owner) : vcl::TForm(owner) {
            Other = CreateComponent<vcl::TMemo>("Memo2");
            Other->Lines.Add("keep");
            Memo1 = CreateComponent<vcl::TMemo>("Memo1");
            Memo1->Lines.Add("resource");
            OnCreate = [this](vcl::TObject*) { SeenAtCreate = Memo1->Lines[0]; };
        }
        vcl::TMemo* Memo1 = nullptr;
        vcl::TMemo* Other = nullptr;
        std::string SeenAtCreate;
    };
    vcl::TApplication application(std::make_unique<vcl::HeadlessBackend>());
    application.Initialize();
    // The hook must be in place before CreateForm, which is the call that loads the form and runs
    // it.
    application.OnFormLoaded = [](vcl::TForm& form) {
        EXPECT_TRUE(greeting::PutLines(form, {"", "Мои слова"}));
    };
    Form* form = nullptr;
    application.CreateForm(form);
    EXPECT_EQ(form->SeenAtCreate, "");
    // Two lines, not three: the resource's line is replaced and not added to.
    ASSERT_EQ(form->Memo1->Lines.Count(), 2);
    EXPECT_EQ(form->Memo1->Lines[1], "Мои слова");
    EXPECT_EQ(form->Other->Lines[0], "keep");

    // A form without a Memo1 has nowhere to put the lines, and PutLines reports that by returning
    // false.
    vcl::TForm bare(nullptr);
    EXPECT_FALSE(greeting::PutLines(bare, {"x"}));
}

} // namespace
