/*
 * Converts text between UTF-16 wide strings and UTF-8, and upper-cases ASCII letters only. Mode 0
 * is strict and fails on any lone surrogate. Any other mode lets a lone surrogate through as its
 * own code point. Ill-formed or truncated UTF-8 fails in every mode. Both converters clear their
 * output first, so after a failure it holds only the text converted before the fault.
 */
#include "Utils/Src/TextConversion.h"

#include <cstdint>

namespace velmora
{

namespace
{

constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kHighSurrogateLast = 0xDBFF;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kLowSurrogateLast = 0xDFFF;
constexpr char32_t kMaxBmp = 0xFFFF;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(char32_t unit)
{
    return unit >= kHighSurrogateFirst && unit <= kHighSurrogateLast;
}

bool IsLowSurrogate(char32_t unit)
{
    return unit >= kLowSurrogateFirst && unit <= kLowSurrogateLast;
}

// The byte count follows the code point's range. For example, U+00E9 becomes 0xC3 (0xC0 | 0xE9 >>
// 6) then 0xA9 (0x80 | 0xE9 & 0x3F). Code points from U+10000 take four bytes.
void AppendUtf8(char32_t codePoint, std::string& output)
{
    if (codePoint < 0x80)
    {
        output += static_cast<char>(codePoint);
    }
    else if (codePoint < 0x800)
    {
        output += static_cast<char>(0xC0 | (codePoint >> 6));
        output += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        output += static_cast<char>(0xE0 | (codePoint >> 12));
        output += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        output += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else
    {
        output += static_cast<char>(0xF0 | (codePoint >> 18));
        output += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        output += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        output += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Number of continuation bytes announced by a lead byte.
int TrailingBytes(std::uint8_t lead)
{
    // Continuation bytes (0x80 to 0xBF) and ASCII both count as single bytes here; IsLegalUtf8
    // then rejects a continuation byte that stands as a lead.
    if (lead < 0xC0)
    {
        return 0;
    }
    if (lead < 0xE0)
    {
        return 1;
    }
    if (lead < 0xF0)
    {
        return 2;
    }
    return 3;
}

// Whether the sequence is well-formed UTF-8: no stray continuation byte as
// lead, no over-long form, nothing beyond U+10FFFF.
bool IsLegalUtf8(const std::uint8_t* sequence, int length)
{
    for (int i = 1; i < length; ++i)
    {
        if (sequence[i] < 0x80 || sequence[i] > 0xBF)
        {
            return false;
        }
    }
    const std::uint8_t lead = sequence[0];
    // 0xC0 and 0xC1 could only start over-long two-byte forms of ASCII, so they are refused along
    // with bare continuation bytes.
    if (lead >= 0x80 && lead < 0xC2)
    {
        return false;
    }
    if (lead > 0xF4)
    {
        return false;
    }
    if (length > 1)
    {
        const std::uint8_t second = sequence[1];
        // These second-byte limits refuse over-long three- and four-byte forms (E0 below A0, F0
        // below 90) and anything above U+10FFFF (F4 above 8F). Encoded surrogates (ED A0 and up)
        // pass here; the strict check after decoding catches them.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xF0 && second < 0x90) ||
            (lead == 0xF4 && second > 0x8F))
        {
            return false;
        }
    }
    return true;
}

} // namespace

bool WideToUtf8(const std::wstring& input, std::string& output, int mode)
{
    const bool strict = mode == 0;
    output.clear();
    for (size_t i = 0; i < input.size(); ++i)
    {
        // Cast through char16_t so the unit is read as unsigned, whatever the width of wchar_t.
        char32_t codePoint = static_cast<char16_t>(input[i]);
        if (IsHighSurrogate(codePoint))
        {
            const bool paired =
                i + 1 < input.size() && IsLowSurrogate(static_cast<char16_t>(input[i + 1]));
            if (paired)
            {
                const char32_t low = static_cast<char16_t>(input[i + 1]);
                // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The low
                // unit is consumed here by the extra ++i.
                codePoint = 0x10000 + ((codePoint - kHighSurrogateFirst) << 10) +
                            (low - kLowSurrogateFirst);
                ++i;
            }
            else if (strict)
            {
                return false;
            }
        }
        else if (IsLowSurrogate(codePoint) && strict)
        {
            return false;
        }
        // In lenient mode an unpaired surrogate reaches here unchanged and is written as a
        // three-byte sequence.
        AppendUtf8(codePoint, output);
    }
    return true;
}

bool Utf8ToWide(const std::string& input, std::wstring& output, int mode)
{
    const bool strict = mode == 0;
    output.clear();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    size_t i = 0;
    while (i < input.size())
    {
        const int trailing = TrailingBytes(bytes[i]);
        // A sequence whose announced continuation bytes run past the input's end fails, even in
        // lenient mode.
        if (i + trailing >= input.size())
        {
            return false;
        }
        if (!IsLegalUtf8(bytes + i, trailing + 1))
        {
            return false;
        }

        // The lead byte keeps only its payload bits (7, 5, 4 or 3), and each continuation byte
        // then shifts in six more.
        char32_t codePoint = trailing == 0   ? bytes[i]
                             : trailing == 1 ? bytes[i] & 0x1F
                             : trailing == 2 ? bytes[i] & 0x0F
                                             : bytes[i] & 0x07;
        for (int k = 1; k <= trailing; ++k)
        {
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
        }

        if (codePoint <= kMaxBmp)
        {
            const bool surrogate =
                codePoint >= kHighSurrogateFirst && codePoint <= kLowSurrogateLast;
            // Any decoded value from D800 to DFFF is a surrogate; strict mode refuses it and
            // lenient mode stores it as one unit.
            if (surrogate && strict)
            {
                return false;
            }
            output += static_cast<wchar_t>(codePoint);
        }
        else if (codePoint <= kMaxCodePoint)
        {
            const char32_t offset = codePoint - 0x10000;
            // For example, U+1F600 gives offset 0xF600, so the units are D800 + 0x3D = D83D and
            // DC00 + 0x200 = DE00.
            output += static_cast<wchar_t>(kHighSurrogateFirst + (offset >> 10));
            output += static_cast<wchar_t>(kLowSurrogateFirst + (offset & 0x3FF));
        }
        else if (strict)
        {
            return false;
        }
        else
        {
            output += static_cast<wchar_t>(kReplacementCharacter);
        }
        i += static_cast<size_t>(trailing) + 1;
    }
    return true;
}

std::wstring Utf8ToWideUnchecked(const std::string& utf8)
{
    std::wstring wide;
    // The result is thrown away, so bad input gives whatever prefix was converted before the
    // failure.
    Utf8ToWide(utf8, wide, kStrictConversion);
    return wide;
}

namespace
{

template <typename Text> Text AsciiUpper(const Text& text)
{
    Text upper = text;
    for (auto& c : upper)
    {
        // Only a to z change; every other unit, non-ASCII letters included, is copied as it is.
        if (c >= 'a' && c <= 'z')
        {
            c = static_cast<typename Text::value_type>(c - 'a' + 'A');
        }
    }
    return upper;
}

} // namespace

std::string AsciiUpperCase(const std::string& text)
{
    return AsciiUpper(text);
}

std::wstring AsciiUpperCase(const std::wstring& text)
{
    return AsciiUpper(text);
}

} // namespace velmora
