#pragma once

#include <string>
#include <vector>

namespace velmora
{

// The client's shortcut names, on the desktop and in the programs menu.
constexpr wchar_t kShortcutName[] = L"Velmora Halcyne";
constexpr wchar_t kEarlierShortcutName[] = L"Halcyne Client";

// A special folder by its CSIDL, as the shell names it; empty when it cannot
// be resolved, so no path is built from it.
std::wstring ShellFolder(int csidl);

// One link file with the message its failed removal leaves; no path when its
// folder could not be resolved.
struct ShortcutFile
{
    std::wstring path;
    const char* failureMessage;
};

// Both names in both folders, in the order they are removed: each name on
// the desktop, then in the programs menu.
std::vector<ShortcutFile> ShortcutFiles();

} // namespace velmora
