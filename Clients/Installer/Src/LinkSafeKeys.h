#pragma once

#include "Src/RegistryCalls.h"
#include "Utils/Src/ScopedHandles.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora
{

// One key of ours, open on itself for its deletion, with the keys below it.
struct PreparedKey
{
    // Opened with the open-link option: a registry link is the link itself,
    // deleted as such, and nothing of the key it points at is touched.
    UniqueRegistryKey key;
    std::vector<PreparedKey> subkeys;
};

// Registry keys removed the way the install folders are: each key opened
// relative to its parent's handle and on itself, links included, and
// deleted through its own handle, never looked up by name again.
class LinkSafeKeys
{
public:
    explicit LinkSafeKeys(RegistryCalls& calls);

    // The key name below the key at parentPath of hive, with its whole tree,
    // each key opened with delete access. The parent is not ours: a link on
    // the way to it is followed. None when the key is not there, which only
    // "not found" says, and only when the parent's listing agrees.
    LSTATUS Prepare(HKEY hive, const std::wstring& parentPath, const std::wstring& name,
                    std::optional<PreparedKey>& key);

    // A prepared key deleted through its handles, the keys below it first. A
    // key another program added below one meanwhile goes too, opened the
    // same way; nothing is retried or waited for.
    LSTATUS Delete(PreparedKey& key);

private:
    LSTATUS OpenTree(HKEY parent, const std::wstring& name, PreparedKey& key, int depth);
    LSTATUS Subkeys(HKEY key, std::vector<std::wstring>& names);
    LSTATUS ConfirmedAbsent(HKEY hive, const std::wstring& path);
    LSTATUS DeleteTree(PreparedKey& key, int depth);

    RegistryCalls& calls;
};

} // namespace velmora
