/*
 * Tests WideToUtf8 and Utf8ToWide in strict mode (0) and lenient mode (1). Well-formed text
 * converts the same way in both modes. Lenient mode passes unpaired surrogates through as their
 * three-byte encodings, while strict mode refuses them. Ill-formed UTF-8 is refused in both modes.
 * Each output starts as "stale", which shows that it is replaced rather than appended to. After a
 * failure, it holds what was converted before the offending unit.
 */
#include "Utils/Src/TextConversion.h"

#include <gtest/gtest.h>

#include <string>

using velmora::Utf8ToWide;
using velmora::WideToUtf8;

namespace
{

constexpr int kStrict = 0;
constexpr int kLenient = 1;

// Formats bytes for failure messages, for example "C3 A9 ". Four characters hold two hex digits, a
// space and the terminator.
std::string Hex(const std::string& bytes)
{
    std::string text;
    char piece[4];
    for (unsigned char c : bytes)
    {
        std::snprintf(piece, sizeof(piece), "%02X ", c);
        text += piece;
    }
    return text;
}

std::string HexWide(const std::wstring& units)
{
    std::string text;
    // Six characters hold four hex digits, a space and the terminator, which is enough for 16-bit
    // wchar_t units.
    char piece[6];
    for (wchar_t c : units)
    {
        std::snprintf(piece, sizeof(piece), "%04X ", static_cast<unsigned>(c));
        text += piece;
    }
    return text;
}

// Text that converts both ways without loss.
struct RoundTrip
{
    const char* name;
    std::wstring wide;
    std::string utf8;
};

TEST(TextConversion, WellFormedTextConvertsBothWays)
{
    const RoundTrip rows[] = {
        {"empty", L"", ""},
        {"ascii", L"HalcyneClient", "HalcyneClient"},
        {"two bytes", L"\u00E9", "\xC3\xA9"},
        {"three bytes", L"\u20AC", "\xE2\x82\xAC"},
        {"four bytes", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"path", L"C:\\Users\\Jos\u00E9\\AppData", "C:\\Users\\Jos\xC3\xA9\\AppData"},
        {"largest", L"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
    };
    for (const RoundTrip& row : rows)
    {
        SCOPED_TRACE(row.name);
        for (int mode : {kStrict, kLenient})
        {
            std::string utf8 = "stale";
            EXPECT_TRUE(WideToUtf8(row.wide, utf8, mode));
            EXPECT_EQ(row.utf8, utf8) << Hex(utf8);

            std::wstring wide = L"stale";
            EXPECT_TRUE(Utf8ToWide(row.utf8, wide, mode));
            EXPECT_EQ(row.wide, wide) << HexWide(wide);
        }
    }
}

struct WideCase
{
    const char* name;
    std::wstring input;
    int mode;
    bool result;
    std::string output;
};

TEST(TextConversion, WideToUtf8HandlesUnpairedSurrogatesByMode)
{
    // In lenient mode a lone surrogate encodes like any three-byte code point. For example, D83D
    // splits into the bits 1101, 100000 and 111101, giving ED A0 BD. Strict mode stops and keeps
    // only the text before the surrogate.
    const WideCase rows[] = {
        {"lone high at end, strict", L"ab\xD83D", kStrict, false, "ab"},
        {"lone high at end, lenient", L"ab\xD83D", kLenient, true, "ab\xED\xA0\xBD"},
        {"high before ascii, strict", L"a\xD83Dz", kStrict, false, "a"},
        {"high before ascii, lenient", L"a\xD83Dz", kLenient, true, "a\xED\xA0\xBDz"},
        {"lone low, strict", L"a\xDE00z", kStrict, false, "a"},
        {"lone low, lenient", L"a\xDE00z", kLenient, true, "a\xED\xB8\x80z"},
    };
    for (const WideCase& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::string output = "stale";
        EXPECT_EQ(row.result, WideToUtf8(row.input, output, row.mode));
        EXPECT_EQ(row.output, output) << Hex(output);
    }
}

struct NarrowCase
{
    const char* name;
    std::string input;
    int mode;
    bool result;
    std::wstring output;
};

TEST(TextConversion, Utf8ToWideRefusesIllFormedInput)
{
    // Lenient mode still refuses cut sequences, over-long forms, code points above 10FFFF (F4 90
    // 80 80 is 110000), lead bytes above F4, and stray or bad continuation bytes. Only an encoded
    // surrogate such as ED A0 80, which gives D800, passes in lenient mode.
    const NarrowCase rows[] = {
        {"cut two-byte sequence, strict", "ab\xC3", kStrict, false, L"ab"},
        {"cut two-byte sequence, lenient", "ab\xC3", kLenient, false, L"ab"},
        {"cut four-byte sequence", "a\xF0\x9F\x98", kLenient, false, L"a"},
        {"over-long slash, strict", "a\xC0\xAF", kStrict, false, L"a"},
        {"over-long slash, lenient", "a\xC0\xAF", kLenient, false, L"a"},
        {"over-long three bytes", "\xE0\x80\xAF", kLenient, false, L""},
        {"over-long four bytes", "\xF0\x80\x80\xAF", kLenient, false, L""},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", kLenient, false, L""},
        {"lead above F4", "\xF5\x80\x80\x80", kLenient, false, L""},
        {"stray continuation", "a\x80z", kLenient, false, L"a"},
        {"bad continuation", "a\xC3\x41z", kLenient, false, L"a"},
        {"encoded surrogate, strict", "a\xED\xA0\x80", kStrict, false, L"a"},
        {"encoded surrogate, lenient", "a\xED\xA0\x80", kLenient, true, L"a\xD800"},
    };
    for (const NarrowCase& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::wstring output = L"stale";
        EXPECT_EQ(row.result, Utf8ToWide(row.input, output, row.mode));
        EXPECT_EQ(row.output, output) << HexWide(output);
    }
}

} // namespace
