#pragma once

#include <string>

namespace velmora
{

// Conversions between the UTF-16 text of Windows interfaces and the UTF-8 text
// the program keeps. mode 0 is strict; any other value is lenient and lets
// unpaired surrogates through (and, towards UTF-16, maps code points above
// U+10FFFF to U+FFFD). Both replace output and return true only when the whole
// input was converted; on failure output holds what came before the fault.

constexpr int kStrictConversion = 0;

bool WideToUtf8(const std::wstring& input, std::string& output, int mode);

bool Utf8ToWide(const std::string& input, std::wstring& output, int mode);

// Strict, with the result untested: as much of utf8 as converts. For text
// that is ours and ASCII, or a path named in a message.
std::wstring Utf8ToWideUnchecked(const std::string& utf8);

// Copy with a to z upper-cased and every other character unchanged: names
// compared as ASCII only, whatever the locale would fold.
std::string AsciiUpperCase(const std::string& text);
std::wstring AsciiUpperCase(const std::wstring& text);

} // namespace velmora
