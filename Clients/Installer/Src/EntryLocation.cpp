#include "Src/EntryLocation.h"

#include "Utils/Src/PathNames.h"

#include "Src/SeamCallsOnly.h"

#include <algorithm>
#include <cwchar>

namespace velmora
{

namespace
{

// A name that answered "not found" looked for in folder's listing:
// ERROR_SUCCESS when it is absent from it, ERROR_FILE_INVALID when it is
// listed (a name that cannot be opened).
DWORD AbsentFromListing(LinkSafeEntries& entries, const Entry& folder, const std::wstring& name)
{
    std::vector<ListedEntry> listing;
    const DWORD error = entries.List(folder, listing);
    if (error != ERROR_SUCCESS)
    {
        return error;
    }
    return FindListed(listing, name) != nullptr ? ERROR_FILE_INVALID : ERROR_SUCCESS;
}

// Whether an extended path names a volume's root, \\?\C:\ or
// \\?\UNC\server\share, above which there is no folder to look in.
bool IsVolumeRoot(const std::wstring& path)
{
    const std::wstring plain = PlainForm(path);
    const size_t end = plain.find_last_not_of(L'\\');
    const std::wstring trimmed = end == std::wstring::npos ? L"" : plain.substr(0, end + 1);
    if (trimmed.rfind(L"\\\\", 0) == 0)
    {
        return std::count(trimmed.begin() + 2, trimmed.end(), L'\\') <= 1;
    }
    return trimmed.size() <= 2;
}

// A folder that answered "not found" when opened by its path, looked at
// again from the nearest folder above it that is there: ERROR_SUCCESS when
// it is indeed not there. A volume whose very root answers "not found" (a
// drive letter no longer mapped, a share that is gone) cannot be reached,
// and says nothing of what it held.
DWORD ConfirmedMissing(LinkSafeEntries& entries, const std::wstring& path)
{
    for (std::wstring missing = path;;)
    {
        std::wstring above;
        std::wstring name;
        if (IsVolumeRoot(missing))
        {
            return ERROR_DEV_NOT_EXIST;
        }
        if (!SplitPath(missing, above, name))
        {
            return ERROR_FILE_INVALID;
        }
        Entry folder;
        const DWORD error = entries.OpenHolder(above, folder);
        if (!IsMissingEntry(error))
        {
            return error != ERROR_SUCCESS ? error : AbsentFromListing(entries, folder, name);
        }
        missing = above;
    }
}

} // namespace

std::wstring ExtendedPath(const std::wstring& path)
{
    if (PlainForm(path) != path)
    {
        return path; // extended already
    }
    const std::wstring full = FullPathName(path);
    return full.empty() ? full : ExtendedForm(full);
}

DWORD LocateEntry(LinkSafeEntries& entries, const std::wstring& path, Entry& holder, Entry& entry,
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
        return ConfirmedMissing(entries, holderPath);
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
    return AbsentFromListing(entries, holder, name);
}

DWORD OpenSingleFile(LinkSafeEntries& entries, RetryBudget& budget, const std::wstring& path,
                     Entry& entry, bool& present)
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
            DWORD error = LocateEntry(entries, extended, holder, entry, present);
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

} // namespace velmora
