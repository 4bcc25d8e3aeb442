#include "Src/FolderWalk.h"

#include "Utils/Src/TextConversion.h"

#include <vector>

#include "Src/SeamCallsOnly.h"

namespace velmora
{

namespace
{

// One folder of the walk: the folder the walk started in is not owned.
struct Level
{
    Entry owned;
    bool start = false;
    std::vector<ListedEntry> listing;
    size_t next = 0;
};

// True for uninstall.exe in any ASCII case, as everywhere else names are
// compared.
bool IsUninstallerName(const std::wstring& name)
{
    return AsciiUpperCase(name) == AsciiUpperCase(std::wstring(kUninstallerName));
}

// The entry each level is at, from the walked folder down.
std::wstring PathOfWalk(const std::vector<Level>& levels)
{
    std::wstring path;
    for (const Level& level : levels)
    {
        if (level.next > 0)
        {
            path += (path.empty() ? L"" : L"\\") + level.listing[level.next - 1].name;
        }
    }
    return path;
}

} // namespace

bool KeptFiles::Matches(const ListedEntry& entry) const
{
    if (entry.folder)
    {
        return false;
    }
    return everyUninstaller ? IsUninstallerName(entry.name) : !name.empty() && name == entry.name;
}

DWORD RemoveFolderContents(LinkSafeEntries& entries, RetryBudget& budget, const Entry& folder,
                           const KeptFiles& kept, std::wstring& failedAt)
{
    std::vector<Level> levels(1);
    levels.back().start = true;
    DWORD error = entries.List(folder, levels.back().listing);
    while (error == ERROR_SUCCESS)
    {
        Level& level = levels.back();
        if (level.next == level.listing.size())
        {
            if (level.start)
            {
                return ERROR_SUCCESS;
            }
            // Emptied: deleted through the handle the walk entered it by.
            Entry emptied = std::move(level.owned);
            levels.pop_back();
            error = budget.Retried([&] { return entries.Delete(emptied); });
            continue;
        }
        const ListedEntry& listed = level.listing[level.next++];
        if (level.start && kept.Matches(listed))
        {
            continue;
        }
        const Entry& parent = level.start ? folder : level.owned;
        Entry child;
        error = budget.Retried([&] { return entries.DeleteOrOpen(parent, listed, child); });
        if (error != ERROR_SUCCESS || !child.handle.Valid())
        {
            continue; // deleted, or gone meanwhile; a failure ends the walk
        }
        Level entered;
        entered.owned = std::move(child);
        error = entries.MakeWritable(entered.owned);
        if (error == ERROR_SUCCESS)
        {
            error = entries.List(entered.owned, entered.listing);
        }
        levels.push_back(std::move(entered));
    }
    failedAt = PathOfWalk(levels);
    return error;
}

} // namespace velmora
