#pragma once

#include "Src/FileSystemCalls.h"
#include "Utils/Src/ScopedHandles.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora
{

// How a link is told from what it points at before anything is deleted.
enum class FileLinkCheck
{
    // What the entry's own handle reports (its reparse tag), as Windows
    // reports every link and junction.
    Attributes,
    // The final path of the opened entry against where it was opened: Wine
    // opens a Unix link's target whatever the open asks and reports it as a
    // plain entry, and deleting it deletes the target. Links are refused
    // here, folder links too: Wine cannot remove one without touching its
    // target.
    FinalPath,
};

// The check this platform needs: FinalPath under Wine, Attributes elsewhere.
FileLinkCheck FileLinkCheckForThisPlatform();

// What a link is refused with when it cannot be removed without touching its
// target.
constexpr DWORD kRefusedLink = ERROR_CANT_ACCESS_FILE;

// Whether the final path an opened entry reports is the path it was opened
// by, which tells a link where links are told by final paths.
bool IsSameFinalPath(const std::wstring& found, const std::wstring& expected);

// Where an entry is, its whole path with its drive, when links are told by final
// paths; none otherwise.
using FinalPath = std::optional<std::wstring>;

enum class EntryKind
{
    File,
    Folder,
    // A link or junction, removed as itself (never where links are refused).
    Link,
};

class LinkSafeEntries;

// Where an entry's deletion through its handle stands.
struct DeletionState
{
    // Marked for deletion through the handle, which goes when the handle
    // closes and can be taken back until then; how it was marked, to take
    // it back the same way.
    bool marked = false;
    bool markedEx = false;
    // A deletion was refused through the handle: Wine takes a later one on
    // the same handle without looking again whether a folder is empty.
    bool refused = false;
    // The attributes the read-only bit was cleared from to mark it, which a
    // taken-back deletion puts back.
    std::optional<DWORD> attributesBeforeMark;
};

// One entry of the file system, open on itself, with what its handle
// reported. Decisions about it are taken from here, and acts go through
// handle: its name is never looked up again. What it is (its handle, kind,
// attributes and final path) is read by anyone; where its deletion stands is changed only
// by the link-safe operations on it, in one place (Settle).
class Entry
{
public:
    UniqueHandle handle;
    EntryKind kind = EntryKind::File;
    DWORD attributes = 0; // as the handle reported them, where it was asked
    FinalPath finalPath;

private:
    friend class LinkSafeEntries;

    // Opened with delete access. An entry named by a path is opened without
    // it, as a helper's current folder may be held without delete sharing,
    // and opened again through handle when it is to go.
    bool deletable = false;
    DeletionState deletion;
};

// What a listing says of a child: its exact name, and which kind to open it
// as. Only a hint: the entry's own handle decides.
struct ListedEntry
{
    std::wstring name;
    bool folder = false;
    // Its short name, where the listing gives one: under Wine the only name
    // by which a name only Unix tools can make ("q?x", a backslash in it)
    // can be opened.
    std::wstring shortName;
};

// The entry of listing that like takes for name's: the one spelt exactly
// name, else the first one like takes; none when it takes none.
template <typename Like>
const ListedEntry* FindListed(const std::vector<ListedEntry>& listing, const std::wstring& name,
                              Like like)
{
    const ListedEntry* found = nullptr;
    for (const ListedEntry& listed : listing)
    {
        if (like(listed))
        {
            if (listed.name == name)
            {
                return &listed;
            }
            found = found != nullptr ? found : &listed;
        }
    }
    return found;
}

// The same for name in any letter case, as the file system compares names.
const ListedEntry* FindListed(const std::vector<ListedEntry>& listing, const std::wstring& name);

// The link-safe primitive of the removal: entries opened relative to their
// folder's handle and on themselves, decided from their own handle, and
// deleted through it.
class LinkSafeEntries
{
public:
    LinkSafeEntries(FileSystemCalls& calls, FileLinkCheck linkCheck);

    // A folder by its full path, as the folder holding an install folder:
    // not ours, so a link to it is followed. Opened to list it and to open
    // its children.
    DWORD OpenHolder(const std::wstring& path, Entry& holder);

    // The child name of folder, on itself. Its kind comes from its handle;
    // listed says what the listing reported (none: not listed, such as an
    // install folder named by a path), and exactName that name is the
    // listing's own. A link is refused where links are told by final paths.
    DWORD OpenChild(const Entry& folder, const std::wstring& name,
                    const std::optional<ListedEntry>& listed, Entry& entry);

    // A listed child deleted at once when it is a file or a link, as itself;
    // a folder is left open in entry, for the caller to enter.
    DWORD DeleteOrOpen(const Entry& folder, const ListedEntry& listed, Entry& entry);

    // Every entry of an open folder but . and .., from the start, through its
    // handle: any failure to list is an error, not an end.
    DWORD List(const Entry& folder, std::vector<ListedEntry>& entries);

    // A read-only folder made writable through its own handle, or Wine cannot
    // delete what it holds. Folders have no second name to share the bit.
    DWORD MakeWritable(Entry& folder);

    // A file, a link or an empty folder deleted through its handle, which is
    // closed once it is done (where the name goes only then).
    DWORD Delete(Entry& entry);

    // An entry opened without delete access opened again through its own
    // handle, with it.
    DWORD MakeDeletable(Entry& entry);

    // A deletion set through the handle and left open: the entry goes when
    // its handle closes, and until then TakeBackDeletion keeps it. Unlike
    // Delete's, it waits for every other program's handle to close too.
    DWORD MarkForDeletion(Entry& entry);
    // A deletion MarkForDeletion set, taken back, and the attributes it
    // cleared put back, also where it stopped before the deletion was set.
    DWORD TakeBackDeletion(Entry& entry);
    // A marked entry let go: its handle closes, and its deletion with it.
    void Release(Entry& entry);

private:
    DWORD Decide(Entry& entry, const FinalPath& expected, bool openedAsFile);
    DWORD ObjectNameOf(HANDLE entry, std::wstring& finalPath);
    DWORD ListedSpelling(const Entry& folder, const std::wstring& name, std::wstring& spelling);
    // The one way a deletion is set or taken back through a handle: with
    // FileDispositionInfoEx and its flags, or with the plain class, which
    // knows only whether the entry goes (kDispositionDelete).
    enum class DispositionClass
    {
        Plain,
        Ex,
    };
    DWORD SetDisposition(HANDLE entry, DispositionClass kind, DWORD flags);
    DWORD SetAttributes(HANDLE entry, DWORD attributes);
    // A deletion set through entry's handle; exFlags where FileDispositionInfoEx
    // is known, the plain disposition elsewhere.
    DWORD Mark(Entry& entry, DWORD exFlags);
    DWORD MarkWithInfoEx(HANDLE entry, DWORD flags, DeletionState& next);
    DWORD MarkWithInfo(Entry& entry, DeletionState& next);
    DWORD DeleteReadOnly(Entry& entry, DeletionState& next);
    static void Settle(Entry& entry, const DeletionState& now) { entry.deletion = now; }

    FileSystemCalls& calls;
    FileLinkCheck linkCheck;
    // Set once the file system refuses FileDispositionInfoEx (before Windows
    // 10 1809, and Wine): not asked again.
    bool dispositionExRefused = false;
    // Set once the file system refuses FileIdBothDirectoryInfo: listed with
    // FileFullDirectoryInfo from then on.
    bool idBothListingRefused = false;
};

} // namespace velmora
