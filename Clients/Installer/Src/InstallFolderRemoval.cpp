#include "Src/InstallFolderRemoval.h"
#include "Utils/Src/PathNames.h"

#include "Src/FolderWalk.h"
#include "Utils/Src/TextConversion.h"

#include "Src/FileSystemCallsOnly.h"

namespace velmora
{

namespace
{

constexpr wchar_t kExtendedPrefix[] = L"\\\\?\\";
constexpr wchar_t kExtendedUncPrefix[] = L"\\\\?\\UNC\\";
constexpr wchar_t kUncPrefix[] = L"\\\\";

// Full and prefixed with \\?\ (\\?\UNC\ for a network path), so no call
// strips a trailing dot or blank or stops at MAX_PATH. Empty on failure.
std::wstring ExtendedPath(const std::wstring& path)
{
    if (path.rfind(kExtendedPrefix, 0) == 0)
    {
        return path;
    }
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
    {
        return {};
    }
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
    {
        return {};
    }
    full.resize(length);
    if (full.rfind(kUncPrefix, 0) == 0)
    {
        return kExtendedUncPrefix + full.substr(2);
    }
    return kExtendedPrefix + full;
}

// A path split into the folder holding it and its name; false when it names
// no folder. The folder keeps its backslash only where it is a drive's root.
bool SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& name)
{
    const size_t end = path.find_last_not_of(L'\\');
    const size_t separator = end == std::wstring::npos ? end : path.find_last_of(L'\\', end);
    if (separator == std::wstring::npos)
    {
        return false;
    }
    folder = path.substr(0, separator);
    if (!folder.empty() && folder.back() == L':')
    {
        folder += L'\\';
    }
    name = path.substr(separator + 1, end - separator);
    return true;
}

} // namespace

InstallFolderRemoval::InstallFolderRemoval(FileSystemCalls& calls, RemovalSettings settings)
    : entries(calls, settings.linkCheck), budget(settings.limits)
{
}

// Whether folder's listing holds name: ERROR_SUCCESS when it does not,
// ERROR_FILE_INVALID when it does (a name that cannot be opened).
DWORD InstallFolderRemoval::NotListed(const Entry& folder, const std::wstring& name)
{
    std::vector<ListedEntry> listing;
    const DWORD error = entries.List(folder, listing);
    if (error != ERROR_SUCCESS)
    {
        return error;
    }
    for (const ListedEntry& listed : listing)
    {
        if (SameNameIgnoringCase(listed.name, name))
        {
            return ERROR_FILE_INVALID;
        }
    }
    return ERROR_SUCCESS;
}

// A folder that answered "not found" when opened by its path, looked at
// again from the folder above it: ERROR_SUCCESS when it is indeed not there.
DWORD InstallFolderRemoval::ConfirmedMissing(const std::wstring& path)
{
    std::wstring above;
    std::wstring name;
    if (!SplitPath(path, above, name))
    {
        return ERROR_FILE_INVALID;
    }
    Entry folder;
    const DWORD error = entries.OpenHolder(above, folder);
    if (IsMissingEntry(error))
    {
        return ERROR_SUCCESS; // the folder above is not there either
    }
    return error != ERROR_SUCCESS ? error : NotListed(folder, name);
}

// What stands at a path: entry open on itself, through holder, the folder
// that holds it. Only "not found" means nothing does, and only when a second
// look from the folder above agrees; any other failure to tell is an error.
DWORD InstallFolderRemoval::Locate(const std::wstring& path, Entry& holder, Entry& entry,
                                   bool& present)
{
    present = false;
    std::wstring holderPath;
    std::wstring name;
    if (!SplitPath(path, holderPath, name))
    {
        return ERROR_INVALID_NAME;
    }
    DWORD error = entries.OpenHolder(holderPath, holder);
    if (IsMissingEntry(error))
    {
        return ConfirmedMissing(holderPath);
    }
    if (error != ERROR_SUCCESS)
    {
        return error;
    }
    error = entries.OpenChild(holder, name, std::nullopt, entry);
    if (!IsMissingEntry(error))
    {
        present = error == ERROR_SUCCESS;
        return error;
    }
    return NotListed(holder, name);
}

DWORD InstallFolderRemoval::LocateUtf8(const std::string& pathUtf8, Entry& holder, Entry& entry,
                                       bool& present)
{
    std::wstring wide;
    std::wstring path;
    if (!Utf8ToWide(pathUtf8, wide, 0) || (path = ExtendedPath(wide)).empty())
    {
        present = false;
        return ERROR_INVALID_NAME;
    }
    return Locate(path, holder, entry, present);
}

std::optional<KeptBaseFolder>
InstallFolderRemoval::RemoveAllButUninstaller(const std::vector<std::string>& foldersUtf8)
{
    KeptBaseFolder base;
    if (foldersUtf8.empty())
    {
        return base;
    }
    Entry holder;
    if (LocateUtf8(foldersUtf8.front(), holder, base.folder, base.present) != ERROR_SUCCESS)
    {
        return std::nullopt;
    }
    const bool realFolder = base.present && base.folder.kind == EntryKind::Folder;
    if (realFolder &&
        (entries.MakeWritable(base.folder) != ERROR_SUCCESS ||
         RemoveFolderContents(entries, budget, base.folder, KeptFiles{true, {}}) != ERROR_SUCCESS))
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
    if (realFolder && !LastLook(base))
    {
        return std::nullopt;
    }
    return base;
}

// The base folder holds nothing but the one uninstall.exe it keeps, the
// exact name the records start when there are several of its case (a
// case-sensitive folder), and that file is open on itself for step 2. What
// is still there after the walk (a name deleted while another program holds
// it open, a helper's new file, a name the walk could not delete, the other
// case variants) is removed once more and looked at again, within the retry
// bounds; whatever still stands then stops the run.
bool InstallFolderRemoval::LastLook(KeptBaseFolder& base)
{
    return budget.Retried(
               [&]
               {
                   // Here "not found" is no success: the file was just listed.
                   return NeverMissing(LookAtBaseFolder(base));
               }) == ERROR_SUCCESS;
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
        if (KeptFiles{true, {}}.Matches(listed) &&
            (chosen == nullptr || listed.name == kUninstallerName))
        {
            chosen = &listed;
        }
    }
    if (listing.size() != (chosen != nullptr ? 1u : 0u))
    {
        error = RemoveFolderContents(entries, budget, base.folder,
                                     KeptFiles{false, chosen != nullptr ? chosen->name : L""});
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
    return uninstaller == nullptr || entries.Delete(*uninstaller) == ERROR_SUCCESS;
}

bool InstallFolderRemoval::RemoveEmptiedBaseFolder(KeptBaseFolder& base)
{
    if (!base.present || base.folder.kind != EntryKind::Folder)
    {
        return true; // nothing there, or removed with step 2
    }
    base.uninstaller = Entry();
    DWORD error = RemoveFolderContents(entries, budget, base.folder, KeptFiles{});
    if (error == ERROR_SUCCESS)
    {
        error = budget.Retried([&] { return entries.Delete(base.folder); });
    }
    return error == ERROR_SUCCESS;
}

DWORD InstallFolderRemoval::OpenSingleFile(const std::wstring& path, Entry& entry, bool& present)
{
    present = false;
    const std::wstring extended = ExtendedPath(path);
    if (extended.empty())
    {
        return ERROR_INVALID_NAME;
    }
    return budget.Retried(
        [&]
        {
            Entry holder;
            entry = Entry();
            DWORD error = Locate(extended, holder, entry, present);
            if (error != ERROR_SUCCESS || !present)
            {
                return error;
            }
            if (entry.kind == EntryKind::Folder)
            {
                present = false;
                entry = Entry();
                return static_cast<DWORD>(ERROR_DIRECTORY);
            }
            // Opened now with delete access, which a program holding it
            // without delete sharing refuses until it lets go.
            error = entries.MakeDeletable(entry);
            return error == ERROR_SUCCESS ? error : NeverMissing(error);
        });
}

DWORD InstallFolderRemoval::MarkForDeletion(Entry& entry)
{
    return entries.MarkForDeletion(entry);
}

DWORD InstallFolderRemoval::TakeBackDeletion(Entry& entry)
{
    return entries.TakeBackDeletion(entry);
}

bool InstallFolderRemoval::RemoveWhole(const std::string& folderUtf8)
{
    Entry holder;
    Entry entry;
    bool present = false;
    if (LocateUtf8(folderUtf8, holder, entry, present) != ERROR_SUCCESS)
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
        error = entries.MakeWritable(entry);
        if (error == ERROR_SUCCESS)
        {
            error = RemoveFolderContents(entries, budget, entry, KeptFiles{});
        }
    }
    if (error == ERROR_SUCCESS)
    {
        error = budget.Retried([&] { return entries.Delete(entry); });
    }
    if (error != ERROR_SUCCESS)
    {
        return false;
    }
    // Counted as done only when the folder is seen to be gone; a deletion
    // another program's handle holds up goes once that handle closes.
    return budget.Retried(
               [&]
               {
                   Entry after;
                   const DWORD located = LocateUtf8(folderUtf8, holder, after, present);
                   return located != ERROR_SUCCESS ? NeverMissing(located)
                          : present                ? ERROR_DIR_NOT_EMPTY
                                                   : ERROR_SUCCESS;
               }) == ERROR_SUCCESS;
}

bool RemoveInstallFolder(const std::string& folderUtf8, RemovalSettings settings)
{
    FileSystemCalls calls;
    return InstallFolderRemoval(calls, settings).RemoveWhole(folderUtf8);
}

} // namespace velmora
