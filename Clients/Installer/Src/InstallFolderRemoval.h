#pragma once

#include <windows.h>

#include <string>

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
struct RetryLimits
{
    DWORD entryMs = 2000; // for any one entry
    DWORD runMs = 10000;  // for all entries of one run together
};

// Deletes install folders without ever reaching through a link: a link is
// removed as a link, or, where that cannot be done without touching its
// target, the removal fails there. Read-only entries are removed too, names
// ending in a dot or a blank and paths past MAX_PATH are handled (every call
// takes an extended path), and an entry held open for a moment by a scanner
// or an indexer is retried for a bounded time. One object serves one
// uninstall run: the retries of all its calls share one time bound.
//
// The steps are separate so that a caller can put everything that may fail
// before the deletion of the base folder's uninstall.exe.
class InstallFolderRemoval
{
public:
    explicit InstallFolderRemoval(FileLinkCheck linkCheck = FileLinkCheckForThisPlatform(),
                                  RetryLimits limits = RetryLimits());

    // Everything in a real folder except its own uninstall.exe. A file or a
    // link at the folder's path is left for RemoveUninstaller; a missing
    // folder gives true.
    bool RemoveAllButUninstaller(const std::string& folderUtf8);

    // The folder's uninstall.exe; true when there is none. A file or a link at
    // the folder's path, which holds no uninstaller of ours, is removed here.
    bool RemoveUninstaller(const std::string& folderUtf8);

    // The folder itself once it has been emptied; true when it is gone.
    bool RemoveEmptiedFolder(const std::string& folderUtf8);

    // The three steps in order: the whole folder, or a file or link at its path.
    bool RemoveWhole(const std::string& folderUtf8);

private:
    enum class Keep
    {
        Nothing,
        Uninstaller
    };

    struct TopLevel;

    TopLevel Examine(const std::string& folderUtf8) const;
    bool RemoveNotAFolder(const TopLevel& top);
    template <typename Attempt> DWORD Retried(Attempt attempt);
    DWORD RemoveContents(const std::wstring& folder, const std::wstring& folderFinalPath,
                         Keep keep);
    DWORD RemoveFolderTree(const std::wstring& folder, DWORD attributes,
                           const std::wstring& expectedFinalPath);
    DWORD RemoveFile(const std::wstring& path, DWORD attributes,
                     const std::wstring& expectedFinalPath);
    DWORD RemoveFolderItself(const std::wstring& folder, bool isLink);
    DWORD RemoveNamedEntry(const std::wstring& path, DWORD attributes);

    FileLinkCheck linkCheck;
    DWORD entryRetryMs;
    // Time left for retries in this run, shared by all entries.
    DWORD retryMsLeft;
};

// The whole folder with everything below it, for callers outside an uninstall
// run; true when it is gone.
bool RemoveInstallFolder(const std::string& folderUtf8,
                         FileLinkCheck linkCheck = FileLinkCheckForThisPlatform());

} // namespace velmora
