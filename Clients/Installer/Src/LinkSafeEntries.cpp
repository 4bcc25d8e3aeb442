#include "Src/LinkSafeEntries.h"
#include "Utils/Src/PathNames.h"

#include "Src/FileInformation.h"
#include "Src/SystemErrors.h"

#include "Src/SeamCallsOnly.h"

#include <type_traits>

namespace velmora
{

namespace
{

// What deleting an entry through its handle needs, read-only bit included.
constexpr DWORD kDeleteAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr DWORD kLookAccess = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr DWORD kHolderAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// A listing is read in batches of this size.
constexpr DWORD kListingBytes = 64 * 1024;

bool IsDotEntry(const std::wstring& name)
{
    return name == L"." || name == L"..";
}

// Wine reports a name that ends in dots or blanks without them; a link that
// differs only there points into its own folder, which goes anyway.
size_t LengthWithoutTrailingDotsAndBlanks(const std::wstring& path)
{
    const size_t last = path.find_last_not_of(L". ");
    return last == std::wstring::npos ? 0 : last + 1;
}

// The name a listed entry is opened by: its own, or, where it holds a
// character no Windows name may hold (so Unix tools made it), its short name.
// Either way the entry's own handle decides whether it is the one listed.
struct NameToOpen
{
    explicit NameToOpen(const ListedEntry& listed)
        : useShort(!listed.shortName.empty() &&
                   listed.name.find_first_of(L"\\/*?\"<>|") != std::wstring::npos),
          name(useShort ? listed.shortName : listed.name)
    {
    }
    bool useShort;
    const std::wstring& name;
};

// The entries of one batch of a listing whose entries are Info, but . and ..
template <typename Info>
void AddListed(const std::vector<BYTE>& batch, std::vector<ListedEntry>& entries)
{
    for (size_t offset = 0;;)
    {
        const auto* info = reinterpret_cast<const Info*>(batch.data() + offset);
        ListedEntry entry{std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t)),
                          (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                          {}};
        if constexpr (std::is_same_v<Info, FILE_ID_BOTH_DIR_INFO>)
        {
            entry.shortName.assign(info->ShortName, info->ShortNameLength / sizeof(wchar_t));
        }
        if (!IsDotEntry(entry.name))
        {
            entries.push_back(std::move(entry));
        }
        if (info->NextEntryOffset == 0)
        {
            return;
        }
        offset += info->NextEntryOffset;
    }
}

} // namespace

// Letter case counts: on a case-sensitive file system (Wine's host) a path
// that differs only in case is another entry, outside.
bool IsSameFinalPath(const std::wstring& found, const std::wstring& expected)
{
    return CompareStringOrdinal(
               found.c_str(), static_cast<int>(LengthWithoutTrailingDotsAndBlanks(found)),
               expected.c_str(), static_cast<int>(LengthWithoutTrailingDotsAndBlanks(expected)),
               FALSE) == CSTR_EQUAL;
}

const ListedEntry* FindListed(const std::vector<ListedEntry>& listing, const std::wstring& name)
{
    return FindListed(listing, name,
                      [&name](const ListedEntry& listed)
                      { return SameNameIgnoringCase(listed.name, name); });
}

FileLinkCheck FileLinkCheckForThisPlatform()
{
    // Wine's ntdll exports its version; Windows' does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    return wine ? FileLinkCheck::FinalPath : FileLinkCheck::Attributes;
}

LinkSafeEntries::LinkSafeEntries(FileSystemCalls& calls, FileLinkCheck linkCheck)
    : calls(calls), linkCheck(linkCheck)
{
}

// Where an opened entry really is, drive included: Wine names the target of a
// link here. The object's name rather than FileNameInfo, which Wine answers
// with two requests to its server instead of one, and without the drive;
// Wine's GetFinalPathNameByHandleW would do the same, but stops at MAX_PATH.
DWORD LinkSafeEntries::ObjectNameOf(HANDLE entry, std::wstring& finalPath)
{
    if (!calls.QueryObjectName(entry, finalPath))
    {
        return NeverMissing(GetLastError());
    }
    // A path that cannot be had is no path to compare with.
    return finalPath.empty() ? kRefusedLink : ERROR_SUCCESS;
}

DWORD LinkSafeEntries::OpenHolder(const std::wstring& path, Entry& holder)
{
    holder = Entry();
    holder.handle.Reset(calls.Open(path, kHolderAccess, FILE_FLAG_BACKUP_SEMANTICS));
    if (!holder.handle.Valid())
    {
        return GetLastError();
    }
    holder.kind = EntryKind::Folder;
    if (linkCheck != FileLinkCheck::FinalPath)
    {
        return ERROR_SUCCESS;
    }
    std::wstring finalPath;
    const DWORD error = ObjectNameOf(holder.handle.Get(), finalPath);
    holder.finalPath = std::move(finalPath);
    return error;
}

DWORD LinkSafeEntries::OpenChild(const Entry& folder, const std::wstring& name,
                                 const std::optional<ListedEntry>& listed, Entry& entry)
{
    entry = Entry();
    // The listing's kind picks the access a folder needs and lets the open
    // itself refuse the other kind; an entry nobody listed may be either.
    const bool listedFile = listed && !listed->folder;
    const bool listedFolder = listed && listed->folder;
    const ULONG options = kOpenEntryItself | (listedFile ? kOpenNonFolderOnly : 0) |
                          (listedFolder ? kOpenFolderOnly : 0);
    const DWORD access = listed ? kDeleteAccess : kLookAccess;
    if (listed)
    {
        // A short name is looked up ignoring case, as Windows gives it.
        const NameToOpen open(*listed);
        entry.handle.Reset(
            calls.OpenChild(folder.handle.Get(), open.name, access, options, !open.useShort));
    }
    else
    {
        entry.handle.Reset(calls.OpenChild(folder.handle.Get(), name, access, options, kAnyCase));
    }
    if (!entry.handle.Valid())
    {
        return GetLastError();
    }
    entry.deletable = listed.has_value();
    FinalPath expected;
    if (folder.finalPath)
    {
        // A name nobody listed is compared as the folder spells it: the
        // open found it whatever its case.
        std::wstring spelling = name;
        const DWORD error = listed ? ERROR_SUCCESS : ListedSpelling(folder, name, spelling);
        if (error != ERROR_SUCCESS)
        {
            entry.handle.Reset();
            return error;
        }
        expected = *folder.finalPath + L"\\" + spelling;
    }
    return Decide(entry, expected, listedFile);
}

DWORD LinkSafeEntries::DeleteOrOpen(const Entry& folder, const ListedEntry& listed, Entry& entry)
{
    entry = Entry();
    if (!listed.folder && linkCheck == FileLinkCheck::Attributes && dispositionExRefused)
    {
        // Where a deletion takes effect only when the last handle closes
        // anyway, the open itself can set it: opened on itself and as no
        // folder, the entry is a file or a link, and its name goes when this
        // handle closes. One call less than opening and marking it. A
        // read-only or held entry is refused here and decided below.
        const NameToOpen open(listed);
        UniqueHandle deleted(calls.OpenChild(folder.handle.Get(), open.name, kDeleteAccess,
                                             kOpenEntryItself | kOpenNonFolderOnly | kDeleteOnClose,
                                             !open.useShort));
        if (deleted.Valid())
        {
            return ERROR_SUCCESS;
        }
        const DWORD error = GetLastError();
        if (IsMissingEntry(error))
        {
            return error;
        }
    }
    const DWORD error = OpenChild(folder, listed.name, listed, entry);
    if (error != ERROR_SUCCESS || entry.kind == EntryKind::Folder)
    {
        return error;
    }
    return Delete(entry);
}

// How folder's listing spells name: the name itself when listed as it is,
// else the first entry that differs from it only in case.
DWORD LinkSafeEntries::ListedSpelling(const Entry& folder, const std::wstring& name,
                                      std::wstring& spelling)
{
    std::vector<ListedEntry> listing;
    const DWORD error = List(folder, listing);
    if (error != ERROR_SUCCESS)
    {
        return error;
    }
    const ListedEntry* found = FindListed(listing, name);
    if (found == nullptr)
    {
        return kRefusedLink; // opened, yet not there: nothing to tell it by
    }
    spelling = found->name;
    return ERROR_SUCCESS;
}

// What an open entry is, from its own handle: a folder, a file, or a link to
// remove as itself; refused where links cannot be removed safely.
DWORD LinkSafeEntries::Decide(Entry& entry, const FinalPath& expected, bool openedAsFile)
{
    // Opened as a file, it is one: a link to a file is deleted as the link,
    // so only the final-path check has more to tell about it.
    bool reparsePoint = false;
    if (!openedAsFile)
    {
        FILE_ATTRIBUTE_TAG_INFO tag = {};
        if (!calls.QueryInformation(entry.handle.Get(), FileAttributeTagInfo, &tag, sizeof(tag)))
        {
            return NeverMissing(GetLastError());
        }
        entry.attributes = tag.FileAttributes;
        // Only a tag that names another entry (a junction, a symbolic link)
        // makes a link; a folder a placeholder's or a filter's tag marks is
        // a folder to walk.
        reparsePoint = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                       IsReparseTagNameSurrogate(tag.ReparseTag);
        entry.kind = reparsePoint                                      ? EntryKind::Link
                     : (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Folder
                                                                       : EntryKind::File;
    }
    if (linkCheck != FileLinkCheck::FinalPath)
    {
        return ERROR_SUCCESS;
    }
    std::wstring finalPath;
    const DWORD error = ObjectNameOf(entry.handle.Get(), finalPath);
    if (error != ERROR_SUCCESS)
    {
        return error;
    }
    if (reparsePoint || !expected || !IsSameFinalPath(finalPath, *expected))
    {
        entry.handle.Reset();
        return kRefusedLink;
    }
    entry.finalPath = std::move(finalPath);
    return ERROR_SUCCESS;
}

DWORD LinkSafeEntries::List(const Entry& folder, std::vector<ListedEntry>& entries)
{
    entries.clear();
    // Through a handle of its own on the folder itself: Wine lists again what
    // a handle listed first, without what was added since.
    UniqueHandle listing(calls.OpenChild(folder.handle.Get(), L"", FILE_LIST_DIRECTORY,
                                         kOpenEntryItself | kOpenFolderOnly, kExactName));
    if (!listing.Valid())
    {
        return NeverMissing(GetLastError());
    }
    std::vector<BYTE> buffer(kListingBytes);
    for (bool first = true;;)
    {
        // The class every Windows from Vista on lists with; the other where
        // a file system refuses it (Windows before 8 has no other).
        const bool idBoth = !idBothListingRefused;
        const FILE_INFO_BY_HANDLE_CLASS batch =
            idBoth ? (first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo)
                   : (first ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo);
        if (!calls.QueryInformation(listing.Get(), batch, buffer.data(),
                                    static_cast<DWORD>(buffer.size())))
        {
            const DWORD error = GetLastError();
            if (first && idBoth && IsUnsupported(error))
            {
                idBothListingRefused = true; // and the first batch asked again
                continue;
            }
            return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : NeverMissing(error);
        }
        idBoth ? AddListed<FILE_ID_BOTH_DIR_INFO>(buffer, entries)
               : AddListed<FILE_FULL_DIR_INFO>(buffer, entries);
        first = false;
    }
}

DWORD LinkSafeEntries::SetAttributes(HANDLE entry, DWORD attributes)
{
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return NeverMissing(
        LastErrorUnless(calls.SetInformation(entry, FileBasicInfo, &basic, sizeof(basic))));
}

DWORD LinkSafeEntries::SetDisposition(HANDLE entry, DispositionClass kind, DWORD flags)
{
    if (kind == DispositionClass::Ex)
    {
        DispositionInfoEx disposition = {flags};
        return NeverMissing(LastErrorUnless(calls.SetInformation(
            entry, kFileDispositionInfoEx, &disposition, sizeof(disposition))));
    }
    DispositionInfo disposition = {
        static_cast<BOOLEAN>((flags & kDispositionDelete) != 0 ? TRUE : FALSE)};
    return NeverMissing(LastErrorUnless(
        calls.SetInformation(entry, FileDispositionInfo, &disposition, sizeof(disposition))));
}

DWORD LinkSafeEntries::MakeWritable(Entry& folder)
{
    if ((folder.attributes & FILE_ATTRIBUTE_READONLY) == 0)
    {
        return ERROR_SUCCESS;
    }
    const DWORD error =
        SetAttributes(folder.handle.Get(), folder.attributes & ~FILE_ATTRIBUTE_READONLY);
    if (error == ERROR_SUCCESS)
    {
        folder.attributes &= ~FILE_ATTRIBUTE_READONLY;
    }
    return error;
}

// A read-only entry where the bit must be cleared to delete it (before
// Windows 10 1809, and Wine), without changing the attributes of any other
// name of the same file: a hard link outside shares them. The attributes
// are the handle's own, not a listing's, which may be stale for such a file;
// exactly those are put back before the handle closes, and the deletion
// stays set. When the count of names cannot be read, the file is taken as
// shared.
DWORD LinkSafeEntries::DeleteReadOnly(Entry& entry, DeletionState& next)
{
    const HANDLE handle = entry.handle.Get();
    FILE_BASIC_INFO basic = {};
    if (!calls.QueryInformation(handle, FileBasicInfo, &basic, sizeof(basic)))
    {
        return NeverMissing(GetLastError());
    }
    const DWORD attributes = basic.FileAttributes;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0)
    {
        return ERROR_ACCESS_DENIED; // refused for another reason
    }
    FILE_STANDARD_INFO standard = {};
    const bool shared =
        !calls.QueryInformation(handle, FileStandardInfo, &standard, sizeof(standard)) ||
        standard.NumberOfLinks > 1;
    DWORD error = SetAttributes(handle, attributes & ~FILE_ATTRIBUTE_READONLY);
    if (error != ERROR_SUCCESS)
    {
        return error;
    }
    // Put back by a take-back, also of a deletion this call never set.
    next.attributesBeforeMark = attributes;
    error = SetDisposition(handle, DispositionClass::Plain, kDispositionDelete);
    if (!shared)
    {
        if (error != ERROR_SUCCESS && SetAttributes(handle, attributes) == ERROR_SUCCESS)
        {
            next.attributesBeforeMark.reset();
        }
        return error;
    }
    next.attributesBeforeMark.reset();
    // The other name must not keep the change: one failed attempt to put the
    // bit back is not the end, and an entry whose bit cannot be put back is
    // kept rather than deleted.
    DWORD restored = SetAttributes(handle, attributes);
    if (restored != ERROR_SUCCESS)
    {
        restored = SetAttributes(handle, attributes);
    }
    if (restored != ERROR_SUCCESS)
    {
        SetDisposition(handle, DispositionClass::Plain, 0);
        return restored;
    }
    return error;
}

DWORD LinkSafeEntries::MakeDeletable(Entry& entry)
{
    if (entry.deletable)
    {
        return ERROR_SUCCESS;
    }
    // A fresh handle on the same entry, opened through its own.
    const bool folder = entry.kind == EntryKind::Folder;
    UniqueHandle again(calls.OpenChild(entry.handle.Get(), L"", kDeleteAccess,
                                       kOpenEntryItself | (folder ? kOpenFolderOnly : 0),
                                       kExactName));
    if (!again.Valid())
    {
        return NeverMissing(GetLastError());
    }
    entry.handle = std::move(again);
    entry.deletable = true;
    return ERROR_SUCCESS;
}

// Where Windows 10 1809 on knows it, the mark ignores the read-only bit
// rather than clearing it.
DWORD LinkSafeEntries::MarkForDeletion(Entry& entry)
{
    // Only a mark without POSIX semantics is documented to be taken back.
    return Mark(entry, kDispositionDelete | kDispositionIgnoreReadOnly);
}

DWORD LinkSafeEntries::Mark(Entry& entry, DWORD exFlags)
{
    if (!entry.handle.Valid())
    {
        return ERROR_INVALID_HANDLE;
    }
    if (!entry.deletable || (entry.deletion.refused && entry.kind == EntryKind::Folder))
    {
        entry.deletable = false;
        const DWORD error = MakeDeletable(entry);
        if (error != ERROR_SUCCESS)
        {
            return error;
        }
    }
    DeletionState next;
    DWORD error = dispositionExRefused ? ERROR_NOT_SUPPORTED
                                       : MarkWithInfoEx(entry.handle.Get(), exFlags, next);
    if (dispositionExRefused)
    {
        error = MarkWithInfo(entry, next);
    }
    error = NeverMissing(error);
    next.marked = error == ERROR_SUCCESS;
    next.refused = !next.marked;
    Settle(entry, next);
    return error;
}

// The mark through FileDispositionInfoEx with flags. Refused as unknown (an
// older Windows, Wine), the class is never asked again in this run.
DWORD LinkSafeEntries::MarkWithInfoEx(HANDLE entry, DWORD flags, DeletionState& next)
{
    const DWORD error = SetDisposition(entry, DispositionClass::Ex, flags);
    dispositionExRefused = IsUnsupported(error);
    next.markedEx = !dispositionExRefused;
    return error;
}

// The mark through FileDispositionInfo, which a read-only file refuses: that
// one takes the way of DeleteReadOnly.
DWORD LinkSafeEntries::MarkWithInfo(Entry& entry, DeletionState& next)
{
    const DWORD error =
        SetDisposition(entry.handle.Get(), DispositionClass::Plain, kDispositionDelete);
    if (error == ERROR_ACCESS_DENIED && entry.kind != EntryKind::Folder)
    {
        // Refused for its read-only bit, if the handle says it has one.
        return DeleteReadOnly(entry, next);
    }
    return error;
}

DWORD LinkSafeEntries::TakeBackDeletion(Entry& entry)
{
    DeletionState next = entry.deletion;
    if (next.marked)
    {
        const DWORD error = SetDisposition(
            entry.handle.Get(), next.markedEx ? DispositionClass::Ex : DispositionClass::Plain, 0);
        if (error != ERROR_SUCCESS)
        {
            return error;
        }
        next.marked = false;
    }
    // Also after a mark that stopped half way, once the bit was cleared.
    DWORD error = ERROR_SUCCESS;
    if (next.attributesBeforeMark)
    {
        error = SetAttributes(entry.handle.Get(), *next.attributesBeforeMark);
        next.attributesBeforeMark.reset();
    }
    Settle(entry, next);
    return error;
}

void LinkSafeEntries::Release(Entry& entry)
{
    entry.handle.Reset();
    Settle(entry, {});
}

DWORD LinkSafeEntries::Delete(Entry& entry)
{
    // Never taken back: with POSIX semantics where Windows 10 1809 on knows
    // them, so that the name goes once this handle closes even while
    // another program holds the file, and its folder can go in this run.
    const DWORD error =
        Mark(entry, kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly);
    if (error == ERROR_SUCCESS)
    {
        Release(entry);
    }
    return error;
}

} // namespace velmora
