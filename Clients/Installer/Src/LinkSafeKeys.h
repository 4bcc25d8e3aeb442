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
    // Of a prepared key, not of the keys below it: the key it is named in,
    // and its name there, to tell whether another key of that name stands.
    UniqueRegistryKey parent;
    std::wstring name;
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

    // The same in two steps, so that one call alone deletes the key itself:
    // first everything below it, then the key.
    LSTATUS DeleteBelow(PreparedKey& key);
    LSTATUS DeleteItself(PreparedKey& key);

    // Whether a key of a deleted key's name stands again: another program
    // deleted it and wrote it anew meanwhile, and the deletion through the
    // old handle said nothing of it (Wine answers success). A look that
    // cannot tell says no.
    bool WrittenAgain(PreparedKey& key);

private:
    LSTATUS OpenTree(HKEY parent, const std::wstring& name, PreparedKey& key, int depth);
    LSTATUS Subkeys(HKEY key, std::vector<std::wstring>& names);
    LSTATUS ConfirmedAbsent(HKEY hive, const std::wstring& path);
    LSTATUS StillListed(HKEY parent, const std::wstring& name);
    LSTATUS DeleteTree(PreparedKey& key, int depth);
    LSTATUS DeleteBelow(PreparedKey& key, int depth);

    RegistryCalls& calls;
};

} // namespace velmora
