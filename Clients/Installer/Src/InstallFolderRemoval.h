#pragma once

#include "Src/FolderWalk.h"
#include "Src/LinkSafeEntries.h"
#include "Src/RemovalFailure.h"
#include "Src/RemovalRun.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora
{

// What the removal of the folders leaves for the last step, after the entry:
// the base folder, or what stands at its path, and the one uninstall.exe it
// kept, each open on itself, so the later steps act on what was decided.
struct KeptBaseFolder
{
    bool present = false; // something stands at the base folder's path
    Entry folder;         // the base folder, or the file or link in its place
    Entry uninstaller;    // its uninstall.exe; no handle when there is none
};

// One look at what should be gone by now: an error that stops it, or
// whether something still stood there, to be looked at again.
struct FolderLook
{
    DWORD error = ERROR_SUCCESS;
    bool again = false;
};

// Deletes the install folders of one uninstall without ever reaching through
// a link: a link is removed as a link, or, where that cannot be done without
// touching its target, the removal fails there. No file outside the folders
// is written or has its attributes changed, hard links included. Read-only
// entries are removed too, names ending in a dot or a blank and paths past
// MAX_PATH are handled, trees of any depth are walked without recursion,
// and an entry held open for a moment by a scanner or an indexer is retried
// within the run's budget.
//
// Its part of an uninstall is three calls: RemoveAllButUninstaller before the
// commit of the records, then RemoveUninstaller, once the program running
// from uninstall.exe has ended, and RemoveEmptiedBaseFolder.
class InstallFolderRemoval
{
public:
    explicit InstallFolderRemoval(RemovalRun& run);

    // Everything of the install folders that can fail, the base folder first:
    // the base folder's entries except its own uninstall.exe, the other
    // folders whole, and then a last look that the base folder holds nothing
    // but that file, which is kept open for its deletion once the entry has
    // gone. A folder that is not there is no failure; any other failure to
    // tell is. A file or link at the base folder's path is kept the same
    // way. None on failure, with Failure() saying what failed.
    std::optional<KeptBaseFolder> RemoveAllButUninstaller(const std::vector<std::wstring>& folders);

    // The kept uninstall.exe, or the file or link standing at the base
    // folder's path, deleted through the handle the removal opened, within
    // the run's budget; true when it is gone or there was none.
    bool RemoveUninstaller(KeptBaseFolder& base);

    // Whatever is left of the base folder after that; true when it is gone.
    bool RemoveEmptiedBaseFolder(KeptBaseFolder& base);

    // The entry RemoveUninstaller deletes; none when there is nothing.
    static Entry* UninstallerOf(KeptBaseFolder& base);

    // A whole folder, or a file or link at its path; true when it is gone.
    bool RemoveWhole(const std::wstring& folder);

    // The first entry that could not be removed or told about, and why.
    const RemovalFailure& Failure() const { return failure; }

private:
    DWORD Locate(const std::wstring& folder, Entry& holder, Entry& entry, bool& present);
    DWORD RemoveContents(const std::wstring& path, const Entry& folder, const KeptFiles& kept);
    bool LastLook(KeptBaseFolder& base, const std::wstring& baseFolder);
    FolderLook LookAtBaseFolder(KeptBaseFolder& base);

    LinkSafeEntries& entries;
    RetryBudget& budget;
    RemovalFailure failure;
};

} // namespace velmora
