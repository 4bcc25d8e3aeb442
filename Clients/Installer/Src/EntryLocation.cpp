#include "Src/EntryLocation.h"

#include "Utils/Src/PathNames.h"

#include "Src/SeamCallsOnly.h"

namespace velmora
{

namespace
{

constexpr wchar_t kExtendedPrefix[] = L"\\\\?\\";
constexpr wchar_t kExtendedUncPrefix[] = L"\\\\?\\UNC\\";
constexpr wchar_t kUncPrefix[] = L"\\\\";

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
DWORD ConfirmedMissing(LinkSafeEntries& entries, const std::wstring& path)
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
    return error != ERROR_SUCCESS ? error : AbsentFromListing(entries, folder, name);
}

} // namespace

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
