#pragma once

#include "Src/LinkSafeEntries.h"
#include "Src/LinkSafeKeys.h"
#include "Src/RemovalFailure.h"
#include "Src/RemovalRun.h"
#include "Src/ShellCalls.h"

#include <windows.h>

#include <string>
#include <vector>

namespace velmora
{

// What a key of ours is to the rest of the system: a record like any other,
// an association the shell caches (told once it has gone), or the key that
// starts the program (the uninstall entry), which goes after every other.
enum class KeyRole
{
    Record,
    Association,
    StartsProgram,
};

// What a record is called when it fails: its own message, and the path or
// key it names.
struct RecordName
{
    std::string message;
    std::wstring entry;
};

// The records of an installation (its shortcut files and registry keys)
// removed in two steps, so that a record that cannot go is found out while
// the program it starts is still there. Each Prepare opens a record for its
// deletion, on itself, links included, a held shortcut retried within the
// run's budget; Commit then deletes all of them through those handles,
// looking nothing up and waiting for nothing.
class RecordsRemoval
{
public:
    RecordsRemoval(RemovalRun& run, ShellCalls& shell);

    // A shortcut file by its full path; present says whether one is there.
    // ERROR_DIRECTORY for a folder at its name, which is none of ours.
    DWORD PrepareShortcut(const std::wstring& path, const std::string& message, bool& present);

    // A key of ours with its tree: name below the key at parentPath of hive.
    LSTATUS PrepareKey(HKEY hive, const std::wstring& parentPath, const std::wstring& name,
                       KeyRole role, const std::string& message, bool& present);

    // Deletes everything prepared: the shortcuts, the keys that start
    // nothing, and last the key that starts the program (the program itself
    // is the caller's to delete, after it), so that the program never goes
    // while that key stands. The files' deletions are set through their
    // handles and take effect when those close, once the last key has gone;
    // a failure before that takes them back. True when everything went.
    // The shell is told: each shortcut unpinned as the commit starts, while
    // it is whole; each one's deletion once it has taken effect; and the
    // association's end once its key has gone, whatever follows.
    bool Commit();

    // The first record that failed, preparing or committing: its message,
    // and the entry and system error code.
    const std::string& FailedMessage() const { return failedMessage; }
    const RemovalFailure& Failure() const { return failure; }
    // Whether the commit got past the entry's deletion and no entry of its
    // name was written anew: from there the program is no longer started
    // by any record, and may go.
    bool EntryDeleted() const { return entryDeleted; }

private:
    struct Shortcut
    {
        Entry entry;
        RecordName name;
    };
    struct Key
    {
        PreparedKey key;
        RecordName name;
        KeyRole role;
    };

    bool CommitAll();

    void TakeBack(std::vector<Entry*>& marked);
    DWORD Failed(const RecordName& name, DWORD error);
    // Each false after taking back what was marked.
    bool Mark(Entry& entry, const RecordName& name, std::vector<Entry*>& marked);
    bool Delete(std::vector<Key>& group, std::vector<Entry*>& marked,
                LSTATUS (LinkSafeKeys::*deletion)(PreparedKey&) = &LinkSafeKeys::Delete);

    LinkSafeEntries& entries;
    RetryBudget& budget;
    LinkSafeKeys& keys;
    ShellCalls& shell;
    std::vector<Shortcut> shortcuts;
    std::vector<Key> preparedKeys;
    std::vector<Key> programKeys;
    std::string failedMessage;
    RemovalFailure failure;
    bool entryDeleted = false;
    bool associationDeleted = false;
};

} // namespace velmora
