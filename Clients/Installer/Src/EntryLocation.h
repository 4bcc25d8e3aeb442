#pragma once

#include "Src/LinkSafeEntries.h"
#include "Src/RetryBudget.h"

#include <windows.h>

#include <string>

namespace velmora
{

// Full and prefixed with \\?\ (\\?\UNC\ for a network path), so no call
// strips a trailing dot or blank or stops at MAX_PATH. Empty on failure.
std::wstring ExtendedPath(const std::wstring& path);

// What stands at a path: entry open on itself, through holder, the folder
// that holds it (not ours: a link on the way there is followed). Only "not
// found" means nothing does, and only when a second look from the folder
// above agrees; any other failure to tell is an error.
DWORD LocateEntry(LinkSafeEntries& entries, const std::wstring& path, Entry& holder, Entry& entry,
                  bool& present);

// One file given by its full path, such as a shortcut, opened on itself with
// delete access, retried within the budget while another program holds it.
// present says whether a file or link stands there; a folder there is none
// of ours (ERROR_DIRECTORY).
DWORD OpenSingleFile(LinkSafeEntries& entries, RetryBudget& budget, const std::wstring& path,
                     Entry& entry, bool& present);

} // namespace velmora
