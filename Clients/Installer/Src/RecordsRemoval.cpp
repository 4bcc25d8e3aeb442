#include "Src/RecordsRemoval.h"

#include <exception>
#include <optional>

#include "Src/FileSystemCallsOnly.h"

namespace velmora
{

RecordsRemoval::RecordsRemoval(FileSystemCalls& files, RegistryCalls& registry,
                               RemovalSettings settings)
    : files(files, settings), keys(registry)
{
}

DWORD RecordsRemoval::PrepareShortcut(const std::wstring& path, bool& present)
{
    Entry entry;
    const DWORD error = files.OpenSingleFile(path, entry, present);
    if (error == ERROR_SUCCESS && present)
    {
        shortcuts.push_back(std::move(entry));
    }
    return error;
}

LSTATUS RecordsRemoval::PrepareKey(HKEY hive, const std::wstring& parentPath,
                                   const std::wstring& name, bool startsProgram, bool& present)
{
    std::optional<PreparedKey> key;
    const LSTATUS status = keys.Prepare(hive, parentPath, name, key);
    present = key.has_value();
    if (key)
    {
        (startsProgram ? programKeys : preparedKeys).push_back(std::move(*key));
    }
    return status;
}

// Taken back last marked first; a take-back that fails is tried once more,
// with no wait.
void RecordsRemoval::TakeBack(std::vector<Entry*>& marked)
{
    for (auto entry = marked.rbegin(); entry != marked.rend(); ++entry)
    {
        if (files.TakeBackDeletion(**entry) != ERROR_SUCCESS)
        {
            files.TakeBackDeletion(**entry);
        }
    }
    marked.clear();
}

// Listed before it is marked: a mark that fails or throws half way is
// taken back with the others.
bool RecordsRemoval::Mark(Entry& entry, std::vector<Entry*>& marked)
{
    marked.push_back(&entry);
    if (files.MarkForDeletion(entry) != ERROR_SUCCESS)
    {
        TakeBack(marked);
        return false;
    }
    return true;
}

bool RecordsRemoval::Delete(std::vector<PreparedKey>& group, std::vector<Entry*>& marked,
                            LSTATUS (LinkSafeKeys::*deletion)(PreparedKey&))
{
    for (PreparedKey& key : group)
    {
        if ((keys.*deletion)(key) != ERROR_SUCCESS)
        {
            TakeBack(marked);
            return false;
        }
    }
    return true;
}

bool RecordsRemoval::Commit(Entry* program)
{
    std::vector<Entry*> marked;
    marked.reserve(shortcuts.size() + 1);
    // An exception must not close a marked handle and so delete the program
    // while its records stand: the deletions are taken back first, and the
    // exception goes on to the caller's handler. Once the entry is gone they
    // stand, or the program would stay without its entry.
    bool entryGone = false;
    try
    {
        for (Entry& shortcut : shortcuts)
        {
            if (!Mark(shortcut, marked))
            {
                return false;
            }
        }
        // Everything below the entry goes before uninstall.exe is marked, so
        // that one call alone lies between the mark and the entry's deletion.
        if (!Delete(preparedKeys, marked) ||
            !Delete(programKeys, marked, &LinkSafeKeys::DeleteBelow) ||
            (program != nullptr && !Mark(*program, marked)) ||
            !Delete(programKeys, marked, &LinkSafeKeys::DeleteItself))
        {
            return false;
        }
        entryGone = true;
        // An entry another program deleted and wrote anew meanwhile stands
        // with its program.
        for (PreparedKey& key : programKeys)
        {
            if (keys.WrittenAgain(key))
            {
                TakeBack(marked);
                return false;
            }
        }
    }
    catch (...)
    {
        const std::exception_ptr escaped = std::current_exception();
        if (!entryGone)
        {
            TakeBack(marked);
        }
        std::rethrow_exception(escaped);
    }
    for (Entry* entry : marked)
    {
        entry->handle.Reset();
        entry->marked = false;
    }
    shortcuts.clear();
    preparedKeys.clear();
    programKeys.clear();
    return true;
}

} // namespace velmora
