#pragma once

#include "Src/LinkSafeEntries.h"
#include "Src/RetryBudget.h"

#include <string>

namespace velmora
{

// Which files of the walked folder itself (not of its subfolders) the walk
// leaves, by their listed names: the base folder's uninstall.exe.
struct KeptFiles
{
    // Every file named like uninstall.exe, whatever its case; else only the
    // one named exactly name, if any.
    bool everyUninstaller = false;
    std::wstring name;
    bool Matches(const ListedEntry& entry) const;

    static KeptFiles EveryUninstaller() { return {true, {}}; }
    static KeptFiles OnlyNamed(const std::wstring& exactName) { return {false, exactName}; }
    static KeptFiles None() { return {}; }
};

// The program the uninstall entry starts, as installed.
constexpr wchar_t kUninstallerName[] = L"uninstall.exe";

// Deletes everything below folder but what kept names, depth first; folder
// itself stays. The walk holds a handle on each folder it is in, lists it
// through that handle, opens each child relative to it and on itself,
// decides from the child's own handle and deletes through it: no name is
// looked up by a path, so a folder swapped for a link meanwhile is never
// entered. Walked with a stack of its own, so no depth of tree can exhaust
// the thread's stack. An entry gone meanwhile counts as removed. On failure
// failedAt is the entry the walk stopped at, relative to folder (empty for
// folder itself).
DWORD RemoveFolderContents(LinkSafeEntries& entries, RetryBudget& budget, const Entry& folder,
                           const KeptFiles& kept, std::wstring& failedAt);

} // namespace velmora
