#include "Src/InstallFolderRemoval.h"

#include "Src/EntryLocation.h"
#include "Src/FolderWalk.h"

#include "Src/SeamCallsOnly.h"

namespace velmora
{

namespace
{

bool LookAgain(const FolderLook& look)
{
    return look.again || IsTransientFailure(look.error);
}

// What a last look that found something standing reports.
DWORD Outcome(const FolderLook& look)
{
    return look.error != ERROR_SUCCESS ? look.error
           : look.again                ? ERROR_DIR_NOT_EMPTY
                                       : ERROR_SUCCESS;
}

} // namespace

InstallFolderRemoval::InstallFolderRemoval(RemovalRun& run)
    : entries(run.entries), budget(run.budget)
{
}

DWORD InstallFolderRemoval::Locate(const std::wstring& folder, Entry& holder, Entry& entry,
                                   bool& present)
{
    const std::wstring path = ExtendedPath(folder);
    if (path.empty())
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
InstallFolderRemoval::RemoveAllButUninstaller(const std::vector<std::wstring>& folders)
{
    KeptBaseFolder base;
    if (folders.empty())
    {
        return base;
    }
    const std::wstring& baseFolder = folders.front();
    Entry holder;
    if (failure.Note(baseFolder, Locate(baseFolder, holder, base.folder, base.present)) !=
        ERROR_SUCCESS)
    {
        return std::nullopt;
    }
    const bool realFolder = base.present && base.folder.kind == EntryKind::Folder;
    if (realFolder &&
        (failure.Note(baseFolder, entries.MakeWritable(base.folder)) != ERROR_SUCCESS ||
         RemoveContents(baseFolder, base.folder, KeptFiles::EveryUninstaller()) != ERROR_SUCCESS))
    {
        return std::nullopt;
    }
    for (size_t index = 1; index < folders.size(); ++index)
    {
        if (!RemoveWhole(folders[index]))
        {
            return std::nullopt;
        }
    }
    // Last, so that what appeared in the base folder meanwhile is seen too.
    if (realFolder && !LastLook(base, baseFolder))
    {
        return std::nullopt;
    }
    return base;
}

// The base folder holds nothing but the one uninstall.exe it keeps, the
// exact name the records start when there are several of its case (a
// case-sensitive folder), and that file is open on itself for its deletion.
// What is still there after the walk (a name deleted while another program
// holds it open, a helper's new file, a name the walk could not delete, the
// other case variants) is removed once more and looked at again, within the
// retry bounds; whatever still stands then stops the run.
bool InstallFolderRemoval::LastLook(KeptBaseFolder& base, const std::wstring& baseFolder)
{
    const FolderLook look = budget.RetriedWhile([&] { return LookAtBaseFolder(base); }, LookAgain);
    return failure.Note(baseFolder, Outcome(look)) == ERROR_SUCCESS;
}

// One look, again when something else had to be removed. Here "not found"
// is no success: the file was just listed.
FolderLook InstallFolderRemoval::LookAtBaseFolder(KeptBaseFolder& base)
{
    base.uninstaller = Entry();
    std::vector<ListedEntry> listing;
    DWORD error = entries.List(base.folder, listing);
    if (error != ERROR_SUCCESS)
    {
        return {NeverMissing(error)};
    }
    const ListedEntry* chosen = FindListed(
        listing, kUninstallerName,
        [](const ListedEntry& listed) { return KeptFiles::EveryUninstaller().Matches(listed); });
    if (listing.size() != (chosen != nullptr ? 1u : 0u))
    {
        std::wstring failedAt;
        error = RemoveFolderContents(entries, budget, base.folder,
                                     KeptFiles::OnlyNamed(chosen != nullptr ? chosen->name : L""),
                                     failedAt);
        return {NeverMissing(error), error == ERROR_SUCCESS};
    }
    if (chosen == nullptr)
    {
        return {};
    }
    error = entries.OpenChild(base.folder, chosen->name, *chosen, base.uninstaller);
    // Taken for a file by its listing, it must be one by its handle: a
    // folder in its place is not what the records start.
    return {error == ERROR_SUCCESS && base.uninstaller.kind == EntryKind::Folder
                ? ERROR_DIRECTORY
                : NeverMissing(error)};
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

bool InstallFolderRemoval::RemoveWhole(const std::wstring& folder)
{
    Entry holder;
    Entry entry;
    bool present = false;
    if (failure.Note(folder, Locate(folder, holder, entry, present)) != ERROR_SUCCESS)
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
        error = failure.Note(folder, entries.MakeWritable(entry));
        if (error == ERROR_SUCCESS)
        {
            error = RemoveContents(folder, entry, KeptFiles::None());
        }
    }
    if (error == ERROR_SUCCESS)
    {
        error = failure.Note(folder, budget.Retried([&] { return entries.Delete(entry); }));
    }
    if (error != ERROR_SUCCESS)
    {
        return false;
    }
    // Counted as done only when the folder is seen to be gone; a deletion
    // another program's handle holds up goes once that handle closes.
    const FolderLook look = budget.RetriedWhile(
        [&]
        {
            Entry after;
            const DWORD located = Locate(folder, holder, after, present);
            return FolderLook{NeverMissing(located), located == ERROR_SUCCESS && present};
        },
        LookAgain);
    return failure.Note(folder, Outcome(look)) == ERROR_SUCCESS;
}

} // namespace velmora
