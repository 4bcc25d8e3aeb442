#include "Src/StopLine.h"

#include "Exceptions/Src/Exceptions.h"
#include "Src/ShortcutFiles.h"
#include "Utils/Src/PathNames.h"
#include "Utils/Src/TextConversion.h"

#include <shlobj.h>

#include <cwchar>

namespace velmora
{

namespace
{

struct UserFolder
{
    const wchar_t* variable;
    std::wstring path;
};

std::wstring WithoutTrailingSeparator(std::wstring path)
{
    while (path.size() > 3 && path.back() == L'\\')
    {
        path.pop_back();
    }
    return path;
}

// An entry as the shared log names it: one under this user's own folders by
// that folder's name (%LOCALAPPDATA%\…), the deepest that holds it, so that
// no account reading the log learns where this user's profile is or what
// it is called.
std::wstring SharedLogName(const std::wstring& entry)
{
    const UserFolder folders[] = {
        {L"%TEMP%", WithoutTrailingSeparator(TemporaryFolder())},
        {L"%LOCALAPPDATA%", WithoutTrailingSeparator(ShellFolder(CSIDL_LOCAL_APPDATA))},
        {L"%APPDATA%", WithoutTrailingSeparator(ShellFolder(CSIDL_APPDATA))},
        {L"%USERPROFILE%", WithoutTrailingSeparator(ShellFolder(CSIDL_PROFILE))},
    };
    const std::wstring plain = PlainForm(entry);
    const UserFolder* holder = nullptr;
    for (const UserFolder& folder : folders)
    {
        const bool holds = !folder.path.empty() && plain.size() > folder.path.size() &&
                           plain[folder.path.size()] == L'\\' &&
                           SameNameIgnoringCase(plain.substr(0, folder.path.size()), folder.path);
        if (holds && (holder == nullptr || folder.path.size() > holder->path.size()))
        {
            holder = &folder;
        }
    }
    return holder == nullptr ? entry : holder->variable + plain.substr(holder->path.size());
}

} // namespace

void WriteStopLine(const char* operation, const char* file, int line, const char* phase,
                   const RunStop& stop)
{
    std::string text = phase;
    if (*stop.step != '\0')
    {
        text += " " + std::string(stop.step);
    }
    text += ": " + stop.message;
    if (stop.failure.Failed())
    {
        std::string entryUtf8;
        WideToUtf8(SharedLogName(stop.failure.entry), entryUtf8, kStrictConversion);
        text += "; " + entryUtf8 + ": error " + std::to_string(stop.failure.error);
    }
    text += "; " + std::string(stop.advice);
    WriteCrashLogLine(GetCurrentThreadId(), operation, file, line, text, "NOTICE");
}

} // namespace velmora
