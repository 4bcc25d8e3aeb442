#pragma once

#include "Src/FileSystemCalls.h"
#include "Utils/Src/ScopedHandles.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora
{

// How a link to a file is told from a file before anything is deleted.
enum class FileLinkCheck
{
    // The reparse-point attribute, which Windows sets on every link.
    Attributes,
    // The attribute, and the final path of the opened entry against the path
    // it was found at: Wine shows a Unix link to a file as a plain file, and
    // deleting it by name deletes its target. Links are refused here, folder
    // links too: Wine cannot remove one without touching its target.
    FinalPath,
};

// The check this platform needs: FinalPath under Wine, Attributes elsewhere.
FileLinkCheck FileLinkCheckForThisPlatform();

// How long a transient failure (sharing violation, access denied, folder not
// yet empty) is retried: a scanner or an indexer holds a file for a moment,
// but a folder full of files held for good must not keep the user waiting.
// Both bounds count the attempts as well as the pauses between them.
struct RetryLimits
{
    DWORD entryMs = 2000; // for any one entry, from its first attempt
    DWORD runMs = 10000;  // for all entries of one run that needed a retry
};

// How one removal reaches the file system.
struct RemovalSettings
{
    FileLinkCheck linkCheck = FileLinkCheckForThisPlatform();
    RetryLimits limits;
};

// Deletes the install folders of one uninstall without ever reaching through
// a link: a link is removed as a link, or, where that cannot be done without
// touching its target, the removal fails there. No file outside the folders
// is written or has its attributes changed, hard links included. Read-only
// entries are removed too, names ending in a dot or a blank and paths past
// MAX_PATH are handled (every call takes an extended path), trees of any
// depth are walked without recursion, and an entry held open for a moment by
// a scanner or an indexer is retried for a bounded time.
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
    // and a last look that the base folder holds nothing but that file. A
    // folder that is not there is no failure; any other failure to tell is.
    // A file or link at the base folder's path is left for step 2. True when
    // step 2 may follow.
    bool RemoveAllButUninstaller(const std::vector<std::string>& foldersUtf8);

    // Step 2: the uninstall.exe step 1 kept, or a file or link standing at the
    // base folder's path; true when it is gone or there was none.
    bool RemoveUninstaller();

    // Step 3: whatever is left of the base folder; true when it is gone.
    bool RemoveEmptiedBaseFolder();

    // One file given by its full path, such as a shortcut: removed itself,
    // never through a link, without retries. True when it was there and is
    // gone now.
    bool RemoveSingleFile(const std::wstring& path);

    // A whole folder, or a file or link at its path, for callers outside an
    // uninstall run; true when it is gone.
    bool RemoveWhole(const std::string& folderUtf8);

private:
    // Where an entry must turn out to be when opened, if it is no link; none
    // when links are told by their attributes alone.
    using ExpectedPath = std::optional<std::wstring>;

    // What stands at an install folder's path.
    struct TopLevel
    {
        std::wstring path; // extended
        // INVALID_FILE_ATTRIBUTES when nothing stands there.
        DWORD attributes = INVALID_FILE_ATTRIBUTES;
        // A folder, and not a link to one elsewhere.
        bool realFolder = false;
        ExpectedPath finalPath;
    };

    // Which files named like uninstall.exe a walk of the base folder leaves.
    struct Kept
    {
        // Every one, whatever its case; else only the one named exactly name.
        bool everyVariant = false;
        std::wstring name;
        bool Matches(const WIN32_FIND_DATAW& entry) const;
    };

    DWORD Examine(const std::string& folderUtf8, TopLevel& top);
    bool LastLook();
    DWORD LookAtBaseFolder();
    template <typename Attempt> DWORD Retried(Attempt attempt);
    DWORD NextEntry(const std::wstring& folder, UniqueFindHandle& find, WIN32_FIND_DATAW& entry);
    DWORD ListFolder(const std::wstring& folder, std::vector<WIN32_FIND_DATAW>& entries);
    DWORD RemoveContents(const std::wstring& folder, const ExpectedPath& folderFinalPath,
                         const Kept& kept);
    DWORD EnterFolder(const std::wstring& folder, DWORD attributes, const ExpectedPath& expected,
                      ExpectedPath& finalPath, bool& isLink);
    DWORD RemoveFolderLink(const std::wstring& folder, DWORD attributes);
    DWORD RemoveFile(const std::wstring& path, DWORD attributes, const ExpectedPath& expected);
    DWORD DeleteThroughHandle(const std::wstring& path, DWORD attributes,
                              const ExpectedPath& expected, DWORD openFlags);
    DWORD DeleteReadOnly(HANDLE entry, DWORD attributes);
    DWORD SetDeleteDisposition(HANDLE entry, bool deleteIt);
    DWORD SetAttributesThrough(HANDLE entry, DWORD attributes);
    DWORD RemoveEmptyFolder(const std::wstring& folder);
    DWORD RemoveNotAFolder(const TopLevel& top);
    DWORD FinalPathOf(HANDLE entry, std::wstring& finalPath);
    DWORD CheckFinalPath(HANDLE entry, const ExpectedPath& expected, bool& isLink,
                         ExpectedPath& finalPath);
    DWORD FinalPathOfFolder(const std::wstring& folder, std::wstring& finalPath);
    DWORD ExpectedFinalPath(const std::wstring& path, ExpectedPath& expected);

    FileSystemCalls& calls;
    FileLinkCheck linkCheck;
    DWORD entryRetryMs;
    // Time left for retries in this run, shared by all entries.
    DWORD retryMsLeft;
    // Set once the file system refuses FileDispositionInfoEx (before Windows
    // 10 1809, and Wine): not asked again.
    bool dispositionExRefused = false;
    // The base folder of this run as the last look saw it, and the
    // uninstall.exe kept in it (no name when there is none).
    std::string baseFolderUtf8;
    TopLevel base;
    std::wstring keptUninstaller;
    DWORD keptAttributes = 0;
};

// The whole folder with everything below it, for callers outside an uninstall
// run; true when it is gone.
bool RemoveInstallFolder(const std::string& folderUtf8, RemovalSettings settings = {});

} // namespace velmora
