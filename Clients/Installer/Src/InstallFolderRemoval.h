#pragma once

#include "Src/FileSystemCalls.h"
#include "Src/LinkSafeEntries.h"
#include "Src/RetryBudget.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora
{

// How one removal reaches the file system.
struct RemovalSettings
{
    FileLinkCheck linkCheck = FileLinkCheckForThisPlatform();
    RetryLimits limits;
};

// What step 1 of an uninstall leaves for steps 2 and 3: the base folder, or
// what stands at its path, and the one uninstall.exe it kept, each open on
// itself, so the later steps act on what step 1 decided about.
struct KeptBaseFolder
{
    bool present = false; // something stands at the base folder's path
    Entry folder;         // the base folder, or the file or link in its place
    Entry uninstaller;    // its uninstall.exe; no handle when there is none
};

// Deletes the install folders of one uninstall without ever reaching through
// a link: a link is removed as a link, or, where that cannot be done without
// touching its target, the removal fails there. No file outside the folders
// is written or has its attributes changed, hard links included. Read-only
// entries are removed too, names ending in a dot or a blank and paths past
// MAX_PATH are handled, trees of any depth are walked without recursion,
// and an entry held open for a moment by a scanner or an indexer is retried
// for a bounded time.
//
// An uninstall takes three steps, in this order, so that a run that stops
// or dies keeps the base folder's uninstall.exe as long as its records stand:
//   1. RemoveAllButUninstaller: everything that can fail;
//   2. RemoveUninstaller: that one file, with no retry and no wait, after
//      which the caller removes the records at once;
//   3. RemoveEmptiedBaseFolder: the base folder and anything that appeared
//      in it meanwhile.
class InstallFolderRemoval
{
public:
    InstallFolderRemoval(FileSystemCalls& calls, RemovalSettings settings);

    // Step 1 over the install folders, the base folder first: the base
    // folder's entries except its own uninstall.exe, the other folders whole,
    // and then a last look that the base folder holds nothing but that file,
    // which is opened for step 2. A folder that is not there is no failure;
    // any other failure to tell is. A file or link at the base folder's path
    // is left for step 2. None when step 2 may not follow.
    std::optional<KeptBaseFolder>
    RemoveAllButUninstaller(const std::vector<std::string>& foldersUtf8);

    // Step 2: the uninstall.exe step 1 kept, or the file or link standing at
    // the base folder's path, deleted through the handle step 1 opened; true
    // when the file system took the deletion, or there was nothing to delete.
    bool RemoveUninstaller(KeptBaseFolder& base);

    // Step 3: whatever is left of the base folder; true when it is gone.
    bool RemoveEmptiedBaseFolder(KeptBaseFolder& base);

    // The entry step 2 deletes: the kept uninstall.exe, or the file or link
    // standing at the base folder's path; none when there is nothing.
    static Entry* UninstallerOf(KeptBaseFolder& base);

    // One file given by its full path, such as a shortcut, opened on itself
    // with delete access, retried within the bounds while another program
    // holds it. present says whether a file or link stands there; a folder
    // there is none of ours (ERROR_DIRECTORY).
    DWORD OpenSingleFile(const std::wstring& path, Entry& entry, bool& present);
    // The deletion of an open entry set, and taken back, through its handle.
    DWORD MarkForDeletion(Entry& entry);
    DWORD TakeBackDeletion(Entry& entry);

    // A whole folder, or a file or link at its path; true when it is gone.
    bool RemoveWhole(const std::string& folderUtf8);

private:
    DWORD Locate(const std::wstring& path, Entry& holder, Entry& entry, bool& present);
    DWORD ConfirmedMissing(const std::wstring& path);
    DWORD NotListed(const Entry& folder, const std::wstring& name);
    DWORD LocateUtf8(const std::string& pathUtf8, Entry& holder, Entry& entry, bool& present);
    bool LastLook(KeptBaseFolder& base);
    DWORD LookAtBaseFolder(KeptBaseFolder& base);

    LinkSafeEntries entries;
    RetryBudget budget;
};

// The whole folder with everything below it, for callers outside an uninstall
// run; true when it is gone.
bool RemoveInstallFolder(const std::string& folderUtf8, RemovalSettings settings = {});

} // namespace velmora
