#include "Src/LinkSafeKeys.h"
#include "Src/SystemErrors.h"
#include "Utils/Src/PathNames.h"

#include "Src/SeamCallsOnly.h"

#include <algorithm>

namespace velmora
{

namespace
{

// What deleting a key and what is below it through its handle needs.
constexpr REGSAM kKeyAccess = DELETE | KEY_ENUMERATE_SUB_KEYS;
constexpr REGSAM kParentAccess = KEY_ENUMERATE_SUB_KEYS;
// The registry nests keys no deeper than this.
constexpr int kDeepestKey = 512;

} // namespace

LinkSafeKeys::LinkSafeKeys(RegistryCalls& calls) : calls(calls)
{
}

LSTATUS LinkSafeKeys::Subkeys(HKEY key, std::vector<std::wstring>& names)
{
    names.clear();
    for (DWORD index = 0;; ++index)
    {
        std::wstring name;
        const LSTATUS status = calls.EnumKey(key, index, name);
        if (status == ERROR_NO_MORE_ITEMS)
        {
            return ERROR_SUCCESS;
        }
        if (status != ERROR_SUCCESS)
        {
            // Said of a key held open, "not found" is a failure to tell.
            return IsMissingEntry(static_cast<DWORD>(status)) ? ERROR_CANTREAD : status;
        }
        names.push_back(std::move(name));
    }
}

// A key listed below parent that then answered "not found": ERROR_SUCCESS
// when it has gone since (another program deleted it), a failure when the
// listing still has it, which then can never be opened.
LSTATUS LinkSafeKeys::StillListed(HKEY parent, const std::wstring& name)
{
    std::vector<std::wstring> names;
    const LSTATUS status = Subkeys(parent, names);
    if (status != ERROR_SUCCESS)
    {
        return status;
    }
    return std::find(names.begin(), names.end(), name) == names.end() ? ERROR_SUCCESS
                                                                      : ERROR_CANTOPEN;
}

// A key that answered "not found", looked at again from its parent's
// listing: ERROR_SUCCESS when it is indeed not there.
LSTATUS LinkSafeKeys::ConfirmedAbsent(HKEY hive, const std::wstring& path)
{
    // A key straight below the hive has the hive for its parent.
    std::wstring parentPath;
    std::wstring name;
    if (!SplitPath(path, parentPath, name))
    {
        parentPath.clear();
        name = path;
    }
    UniqueRegistryKey parent;
    LSTATUS status = calls.OpenKey(hive, parentPath, kParentAccess, kFollowLink, *parent.Receive());
    if (IsMissingEntry(static_cast<DWORD>(status)))
    {
        return parentPath.empty() ? ERROR_CANTREAD : ConfirmedAbsent(hive, parentPath);
    }
    std::vector<std::wstring> names;
    if (status != ERROR_SUCCESS || (status = Subkeys(parent.Get(), names)) != ERROR_SUCCESS)
    {
        return status;
    }
    for (const std::wstring& listed : names)
    {
        if (SameNameIgnoringCase(listed, name))
        {
            return ERROR_CANTOPEN; // listed, yet it cannot be opened
        }
    }
    return ERROR_SUCCESS;
}

LSTATUS LinkSafeKeys::Prepare(HKEY hive, const std::wstring& parentPath, const std::wstring& name,
                              std::optional<PreparedKey>& key)
{
    key.reset();
    UniqueRegistryKey parent;
    LSTATUS status = calls.OpenKey(hive, parentPath, kParentAccess, kFollowLink, *parent.Receive());
    if (IsMissingEntry(static_cast<DWORD>(status)))
    {
        return ConfirmedAbsent(hive, parentPath);
    }
    if (status != ERROR_SUCCESS)
    {
        return status;
    }
    PreparedKey prepared;
    status = OpenTree(parent.Get(), name, prepared, 0);
    if (IsMissingEntry(static_cast<DWORD>(status)))
    {
        return ConfirmedAbsent(hive, parentPath + L"\\" + name);
    }
    if (status == ERROR_SUCCESS)
    {
        prepared.parent = std::move(parent);
        prepared.name = name;
        key = std::move(prepared);
    }
    return status;
}

// The key name below parent opened on itself, and the keys below it the same
// way. A link opened so has no keys below it: what it points at is never
// listed, let alone deleted.
LSTATUS LinkSafeKeys::OpenTree(HKEY parent, const std::wstring& name, PreparedKey& key, int depth)
{
    if (depth > kDeepestKey)
    {
        return ERROR_BADKEY;
    }
    LSTATUS status = calls.OpenKey(parent, name, kKeyAccess, kLinkItself, *key.key.Receive());
    if (status != ERROR_SUCCESS)
    {
        return status;
    }
    std::vector<std::wstring> names;
    status = Subkeys(key.key.Get(), names);
    for (size_t index = 0; status == ERROR_SUCCESS && index < names.size(); ++index)
    {
        PreparedKey subkey;
        status = OpenTree(key.key.Get(), names[index], subkey, depth + 1);
        if (IsMissingEntry(static_cast<DWORD>(status)))
        {
            status = StillListed(key.key.Get(), names[index]);
            continue;
        }
        key.subkeys.push_back(std::move(subkey));
    }
    // Said of a key just listed, "not found" is no answer.
    return IsMissingEntry(static_cast<DWORD>(status)) ? ERROR_CANTREAD : status;
}

LSTATUS LinkSafeKeys::Delete(PreparedKey& key)
{
    return DeleteTree(key, 0);
}

LSTATUS LinkSafeKeys::DeleteBelow(PreparedKey& key)
{
    return DeleteBelow(key, 0);
}

// The keys below key, those prepared and those another program added since.
LSTATUS LinkSafeKeys::DeleteBelow(PreparedKey& key, int depth)
{
    for (PreparedKey& subkey : key.subkeys)
    {
        const LSTATUS status = DeleteTree(subkey, depth + 1);
        if (status != ERROR_SUCCESS)
        {
            return status;
        }
    }
    key.subkeys.clear();
    std::vector<std::wstring> names;
    LSTATUS status = Subkeys(key.key.Get(), names);
    for (size_t index = 0; status == ERROR_SUCCESS && index < names.size(); ++index)
    {
        PreparedKey added;
        status = OpenTree(key.key.Get(), names[index], added, depth + 1);
        if (status == ERROR_SUCCESS)
        {
            status = DeleteTree(added, depth + 1);
        }
        else if (IsMissingEntry(static_cast<DWORD>(status)))
        {
            status = StillListed(key.key.Get(), names[index]);
        }
    }
    return status;
}

LSTATUS LinkSafeKeys::DeleteItself(PreparedKey& key)
{
    const LSTATUS status = calls.DeleteKey(key.key.Get());
    return status == ERROR_KEY_DELETED ? ERROR_SUCCESS : status;
}

bool LinkSafeKeys::WrittenAgain(PreparedKey& key)
{
    UniqueRegistryKey standing;
    return calls.OpenKey(key.parent.Get(), key.name, KEY_ENUMERATE_SUB_KEYS, kLinkItself,
                         *standing.Receive()) == ERROR_SUCCESS;
}

LSTATUS LinkSafeKeys::DeleteTree(PreparedKey& key, int depth)
{
    LSTATUS status = ERROR_SUCCESS;
    for (PreparedKey& subkey : key.subkeys)
    {
        status = DeleteTree(subkey, depth + 1);
        if (status != ERROR_SUCCESS)
        {
            return status;
        }
    }
    status = calls.DeleteKey(key.key.Get());
    if (status != ERROR_SUCCESS && status != ERROR_KEY_DELETED)
    {
        // Refused for keys added below it since it was prepared.
        key.subkeys.clear();
        if (DeleteBelow(key, depth) == ERROR_SUCCESS)
        {
            status = calls.DeleteKey(key.key.Get());
        }
    }
    // A key another program deleted meanwhile is gone as well.
    return status == ERROR_KEY_DELETED ? ERROR_SUCCESS : status;
}

} // namespace velmora
