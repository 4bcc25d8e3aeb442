#include "Src/InstallFolderRemoval.h"

#include "Src/EntryLocation.h"
#include "Src/FolderWalk.h"
#include "Utils/Src/TextConversion.h"

#include "Src/SeamCallsOnly.h"

namespace velmora
{

InstallFolderRemoval::InstallFolderRemoval(FileSystemCalls& calls, FileLinkCheck linkCheck,
                                           RetryBudget& budget)
    : entries(calls, linkCheck), budget(budget)
{
}

DWORD InstallFolderRemoval::LocateUtf8(const std::string& pathUtf8, Entry& holder, Entry& entry,
                                       bool& present)
{
    std::wstring wide;
    std::wstring path;
    if (!Utf8ToWide(pathUtf8, wide, kStrictConversion) || (path = ExtendedPath(wide)).empty())
    {
        present = false;
        return ERROR_INVALID_NAME;
    }
    return LocateEntry(entries, path, holder, entry, present);
}

// The contents of the folder at path, noting the entry a failure stopped at.
DWORD InstallFolderRemoval::RemoveContents(const std::wstring& path, const Entry& folder,
                                           const KeptFiles& kept)
{
    std::wstring failedAt;
    const DWORD error = RemoveFolderContents(entries, budget, folder, kept, failedAt);
    return failure.Note(failedAt.empty() ? path : path + L"\\" + failedAt, error);
}

std::optional<KeptBaseFolder>
InstallFolderRemoval::RemoveAllButUninstaller(const std::vector<std::string>& foldersUtf8)
{
    KeptBaseFolder base;
    if (foldersUtf8.empty())
    {
        return base;
    }
    const std::wstring path = Utf8ToWideUnchecked(foldersUtf8.front());
    Entry holder;
    if (failure.Note(path, LocateUtf8(foldersUtf8.front(), holder, base.folder, base.present)) !=
        ERROR_SUCCESS)
    {
        return std::nullopt;
    }
    const bool realFolder = base.present && base.folder.kind == EntryKind::Folder;
    if (realFolder &&
        (failure.Note(path, entries.MakeWritable(base.folder)) != ERROR_SUCCESS ||
         RemoveContents(path, base.folder, KeptFiles::EveryUninstaller()) != ERROR_SUCCESS))
    {
        return std::nullopt;
    }
    for (size_t index = 1; index < foldersUtf8.size(); ++index)
    {
        if (!RemoveWhole(foldersUtf8[index]))
        {
            return std::nullopt;
        }
    }
    // Last, so that what appeared in the base folder meanwhile is seen too.
    if (realFolder && !LastLook(base, path))
    {
        return std::nullopt;
    }
    return base;
}

// The base folder holds nothing but the one uninstall.exe it keeps, the
// exact name the records start when there are several of its case (a
// case-sensitive folder), and that file is open on itself for the commit. What
// is still there after the walk (a name deleted while another program holds
// it open, a helper's new file, a name the walk could not delete, the other
// case variants) is removed once more and looked at again, within the retry
// bounds; whatever still stands then stops the run.
bool InstallFolderRemoval::LastLook(KeptBaseFolder& base, const std::wstring& path)
{
    const DWORD error = budget.Retried(
        [&]
        {
            // Here "not found" is no success: the file was just listed.
            return NeverMissing(LookAtBaseFolder(base));
        });
    return failure.Note(path, error) == ERROR_SUCCESS;
}

// One look: ERROR_DIR_NOT_EMPTY when something else had to be removed again.
DWORD InstallFolderRemoval::LookAtBaseFolder(KeptBaseFolder& base)
{
    base.uninstaller = Entry();
    std::vector<ListedEntry> listing;
    DWORD error = entries.List(base.folder, listing);
    if (error != ERROR_SUCCESS)
    {
        return error;
    }
    const ListedEntry* chosen = nullptr;
    for (const ListedEntry& listed : listing)
    {
        if (KeptFiles::EveryUninstaller().Matches(listed) &&
            (chosen == nullptr || listed.name == kUninstallerName))
        {
            chosen = &listed;
        }
    }
    if (listing.size() != (chosen != nullptr ? 1u : 0u))
    {
        std::wstring failedAt;
        error = RemoveFolderContents(entries, budget, base.folder,
                                     KeptFiles::OnlyNamed(chosen != nullptr ? chosen->name : L""),
                                     failedAt);
        return error != ERROR_SUCCESS ? error : ERROR_DIR_NOT_EMPTY;
    }
    if (chosen == nullptr)
    {
        return ERROR_SUCCESS;
    }
    error = entries.OpenChild(base.folder, chosen->name, *chosen, base.uninstaller);
    // Taken for a file by its listing, it must be one by its handle: a
    // folder in its place is not what the records start.
    return error == ERROR_SUCCESS && base.uninstaller.kind == EntryKind::Folder ? ERROR_DIRECTORY
                                                                                : error;
}

Entry* InstallFolderRemoval::UninstallerOf(KeptBaseFolder& base)
{
    if (!base.present)
    {
        return nullptr;
    }
    if (base.folder.kind != EntryKind::Folder)
    {
        return &base.folder;
    }
    return base.uninstaller.handle.Valid() ? &base.uninstaller : nullptr;
}

bool InstallFolderRemoval::RemoveUninstaller(KeptBaseFolder& base)
{
    Entry* uninstaller = UninstallerOf(base);
    return uninstaller == nullptr ||
           budget.Retried([&] { return entries.Delete(*uninstaller); }) == ERROR_SUCCESS;
}

bool InstallFolderRemoval::RemoveEmptiedBaseFolder(KeptBaseFolder& base)
{
    if (!base.present || base.folder.kind != EntryKind::Folder)
    {
        return true; // nothing there, or removed with uninstall.exe
    }
    base.uninstaller = Entry();
    std::wstring failedAt;
    DWORD error = RemoveFolderContents(entries, budget, base.folder, KeptFiles::None(), failedAt);
    if (error == ERROR_SUCCESS)
    {
        error = budget.Retried([&] { return entries.Delete(base.folder); });
    }
    return error == ERROR_SUCCESS;
}

bool InstallFolderRemoval::RemoveWhole(const std::string& folderUtf8)
{
    const std::wstring path = Utf8ToWideUnchecked(folderUtf8);
    Entry holder;
    Entry entry;
    bool present = false;
    if (failure.Note(path, LocateUtf8(folderUtf8, holder, entry, present)) != ERROR_SUCCESS)
    {
        return false;
    }
    if (!present)
    {
        return true;
    }
    DWORD error = ERROR_SUCCESS;
    if (entry.kind == EntryKind::Folder)
    {
        error = failure.Note(path, entries.MakeWritable(entry));
        if (error == ERROR_SUCCESS)
        {
            error = RemoveContents(path, entry, KeptFiles::None());
        }
    }
    if (error == ERROR_SUCCESS)
    {
        error = failure.Note(path, budget.Retried([&] { return entries.Delete(entry); }));
    }
    if (error != ERROR_SUCCESS)
    {
        return false;
    }
    // Counted as done only when the folder is seen to be gone; a deletion
    // another program's handle holds up goes once that handle closes.
    return failure.Note(path, budget.Retried(
                                  [&]
                                  {
                                      Entry after;
                                      const DWORD located =
                                          LocateUtf8(folderUtf8, holder, after, present);
                                      return located != ERROR_SUCCESS ? NeverMissing(located)
                                             : present                ? ERROR_DIR_NOT_EMPTY
                                                                      : ERROR_SUCCESS;
                                  })) == ERROR_SUCCESS;
}

} // namespace velmora
