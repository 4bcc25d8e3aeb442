#include "Src/RecordsRemoval.h"

#include "Utils/Src/PathNames.h"

#include "Src/EntryLocation.h"

#include <exception>
#include <optional>

#include "Src/SeamCallsOnly.h"

namespace velmora
{

RecordsRemoval::RecordsRemoval(RemovalRun& run, ShellCalls& shell)
    : entries(run.entries), budget(run.budget), keys(run.keys), shell(shell)
{
}

DWORD RecordsRemoval::Failed(const RecordName& name, DWORD error)
{
    if (!failure.Failed() && error != ERROR_SUCCESS)
    {
        failedMessage = name.message;
    }
    return failure.Note(name.entry, error);
}

DWORD RecordsRemoval::PrepareShortcut(const std::wstring& path, const std::string& message,
                                      bool& present)
{
    Shortcut shortcut{Entry(), {message, path}};
    const DWORD error = OpenSingleFile(entries, budget, path, shortcut.entry, present);
    // A folder at a link's name is none of ours, and no failure of the run;
    // a folder that cannot be reached is what the line names.
    std::wstring folder;
    std::wstring name;
    if (IsUnreachable(error) && SplitPath(path, folder, name))
    {
        Failed({message, folder}, error);
    }
    else if (error != ERROR_DIRECTORY)
    {
        Failed(shortcut.name, error);
    }
    if (error == ERROR_SUCCESS && present)
    {
        shortcuts.push_back(std::move(shortcut));
    }
    return error;
}

LSTATUS RecordsRemoval::PrepareKey(HKEY hive, const std::wstring& parentPath,
                                   const std::wstring& name, KeyRole role,
                                   const std::string& message, bool& present)
{
    std::optional<PreparedKey> key;
    const LSTATUS status = keys.Prepare(hive, parentPath, name, key);
    present = key.has_value();
    const RecordName recordName{message, parentPath + L"\\" + name};
    if (key)
    {
        (role == KeyRole::StartsProgram ? programKeys : preparedKeys)
            .push_back({std::move(*key), recordName, role});
    }
    return static_cast<LSTATUS>(Failed(recordName, static_cast<DWORD>(status)));
}

// Taken back last marked first; a take-back that fails is tried once more,
// with no wait.
void RecordsRemoval::TakeBack(std::vector<Entry*>& marked)
{
    for (auto entry = marked.rbegin(); entry != marked.rend(); ++entry)
    {
        if (entries.TakeBackDeletion(**entry) != ERROR_SUCCESS)
        {
            entries.TakeBackDeletion(**entry);
        }
    }
    marked.clear();
}

// Listed before it is marked: a mark that fails or throws half way is
// taken back with the others.
bool RecordsRemoval::Mark(Entry& entry, const RecordName& name, std::vector<Entry*>& marked)
{
    marked.push_back(&entry);
    if (Failed(name, entries.MarkForDeletion(entry)) != ERROR_SUCCESS)
    {
        TakeBack(marked);
        return false;
    }
    return true;
}

bool RecordsRemoval::Delete(std::vector<Key>& group, std::vector<Entry*>& marked,
                            LSTATUS (LinkSafeKeys::*deletion)(PreparedKey&))
{
    for (Key& key : group)
    {
        if (Failed(key.name, static_cast<DWORD>((keys.*deletion)(key.key))) != ERROR_SUCCESS)
        {
            TakeBack(marked);
            return false;
        }
        associationDeleted = associationDeleted || key.role == KeyRole::Association;
    }
    return true;
}

bool RecordsRemoval::Commit()
{
    // As the shell asks: each pin off before its link goes. A link kept by
    // a failure after this keeps its name, unpinned.
    for (const Shortcut& shortcut : shortcuts)
    {
        shell.Unpin(shortcut.name.entry);
    }
    const bool committed = CommitAll();
    // Told however the commit ended: a key that went is gone for good.
    if (associationDeleted)
    {
        associationDeleted = false;
        shell.AssociationsChanged();
    }
    return committed;
}

bool RecordsRemoval::CommitAll()
{
    std::vector<Entry*> marked;
    marked.reserve(shortcuts.size());
    // An exception must not close a marked handle and so delete a shortcut
    // while the entry stands: the deletions are taken back first, and the
    // exception goes on to the caller's handler. Once the entry is gone they
    // stand.
    try
    {
        for (Shortcut& shortcut : shortcuts)
        {
            if (!Mark(shortcut.entry, shortcut.name, marked))
            {
                return false;
            }
        }
        // The entry's own subkeys (another tool's among them) first, then
        // the entry itself, the last record to go.
        if (!Delete(preparedKeys, marked) ||
            !Delete(programKeys, marked, &LinkSafeKeys::DeleteBelow) ||
            !Delete(programKeys, marked, &LinkSafeKeys::DeleteItself))
        {
            return false;
        }
        entryDeleted = true;
        // An entry another program deleted and wrote anew meanwhile stands
        // with its program.
        for (Key& key : programKeys)
        {
            if (keys.WrittenAgain(key.key))
            {
                Failed(key.name, ERROR_ALREADY_EXISTS);
                entryDeleted = false; // one of its name stands, with its program
                TakeBack(marked);
                return false;
            }
        }
    }
    catch (...)
    {
        const std::exception_ptr escaped = std::current_exception();
        if (!entryDeleted)
        {
            TakeBack(marked);
        }
        std::rethrow_exception(escaped);
    }
    for (Entry* entry : marked)
    {
        entries.Release(*entry);
    }
    for (const Shortcut& shortcut : shortcuts)
    {
        shell.Deleted(shortcut.name.entry);
    }
    shortcuts.clear();
    preparedKeys.clear();
    programKeys.clear();
    return true;
}

} // namespace velmora
