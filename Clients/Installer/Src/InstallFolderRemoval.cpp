#include "Src/InstallFolderRemoval.h"

#include "Utils/Src/TextConversion.h"

#include <algorithm>
#include <cwchar>

namespace velmora
{

namespace
{

constexpr wchar_t kUninstallerName[] = L"uninstall.exe";
constexpr wchar_t kExtendedPrefix[] = L"\\\\?\\";
constexpr wchar_t kExtendedUncPrefix[] = L"\\\\?\\UNC\\";
constexpr wchar_t kUncPrefix[] = L"\\\\";

constexpr DWORD kFirstRetryPauseMs = 10;
constexpr DWORD kLongestRetryPauseMs = 200;

// What a link is refused with when it cannot be removed without touching its
// target.
constexpr DWORD kRefusedLink = ERROR_CANT_ACCESS_FILE;

// Every open acts on the entry itself, never on what a link points at.
constexpr DWORD kOpenEntryItself = FILE_FLAG_OPEN_REPARSE_POINT;
constexpr DWORD kOpenFolderItself = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
constexpr DWORD kDeleteAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// FileDispositionInfoEx, which the headers name only when building for
// Windows 10 alone; the program also runs on Windows 7 and asks at run time.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

bool IsDotEntry(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

wchar_t AsciiUpper(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Names are compared with ASCII upper-casing only, as everywhere else.
bool IsUninstallerName(const wchar_t* name)
{
    const wchar_t* expected = kUninstallerName;
    for (; *name != L'\0' && *expected != L'\0'; ++name, ++expected)
    {
        if (AsciiUpper(*name) != AsciiUpper(*expected))
        {
            return false;
        }
    }
    return *name == L'\0' && *expected == L'\0';
}

bool IsFolder(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsTransient(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_DIR_NOT_EMPTY;
}

bool IsMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// What a file system answers for an information class it does not know.
bool IsUnsupported(DWORD error)
{
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION;
}

DWORD LastErrorUnless(bool succeeded)
{
    return succeeded ? ERROR_SUCCESS : GetLastError();
}

// Full and prefixed with \\?\ (\\?\UNC\ for a network path), so no call
// strips a trailing dot or blank or stops at MAX_PATH. Empty on failure.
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

// Wine reports a name that ends in dots or blanks without them; a link that
// differs only there points into its own folder, which goes anyway.
size_t LengthWithoutTrailingDotsAndBlanks(const std::wstring& path)
{
    const size_t last = path.find_last_not_of(L". ");
    return last == std::wstring::npos ? 0 : last + 1;
}

bool SamePath(const std::wstring& found, const std::wstring& expected)
{
    return CompareStringOrdinal(
               found.c_str(), static_cast<int>(LengthWithoutTrailingDotsAndBlanks(found)),
               expected.c_str(), static_cast<int>(LengthWithoutTrailingDotsAndBlanks(expected)),
               TRUE) == CSTR_EQUAL;
}

std::wstring Child(const std::wstring& folder, const wchar_t* name)
{
    return folder + L"\\" + name;
}

} // namespace

FileLinkCheck FileLinkCheckForThisPlatform()
{
    // Wine's ntdll exports its version; Windows' does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    return wine ? FileLinkCheck::FinalPath : FileLinkCheck::Attributes;
}

bool InstallFolderRemoval::Kept::Matches(const WIN32_FIND_DATAW& entry) const
{
    if (IsFolder(entry.dwFileAttributes))
    {
        return false;
    }
    return everyVariant ? IsUninstallerName(entry.cFileName)
                        : !name.empty() && name == entry.cFileName;
}

InstallFolderRemoval::InstallFolderRemoval(FileSystemCalls& calls, RemovalSettings settings)
    : calls(calls), linkCheck(settings.linkCheck), entryRetryMs(settings.limits.entryMs),
      retryMsLeft(settings.limits.runMs)
{
}

// Repeats an attempt while it fails with a transient error, until the
// entry's deadline or the run's, both counted from the first attempt; the
// last error, or ERROR_SUCCESS. An entry that has gone meanwhile (a file
// another program held while it was being deleted) counts as removed.
template <typename Attempt> DWORD InstallFolderRemoval::Retried(Attempt attempt)
{
    auto once = [&attempt]
    {
        const DWORD error = attempt();
        return IsMissing(error) ? ERROR_SUCCESS : error;
    };
    const ULONGLONG start = GetTickCount64();
    DWORD error = once();
    if (error == ERROR_SUCCESS || !IsTransient(error))
    {
        return error;
    }
    const ULONGLONG bound = std::min<ULONGLONG>(entryRetryMs, retryMsLeft);
    DWORD pause = kFirstRetryPauseMs;
    for (ULONGLONG spent = GetTickCount64() - start; spent < bound;
         spent = GetTickCount64() - start)
    {
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, bound - spent)));
        pause = std::min(pause * 2, kLongestRetryPauseMs);
        error = once();
        if (error == ERROR_SUCCESS || !IsTransient(error))
        {
            break;
        }
    }
    const ULONGLONG spent = GetTickCount64() - start;
    retryMsLeft = spent >= retryMsLeft ? 0 : retryMsLeft - static_cast<DWORD>(spent);
    return error;
}

// Where an opened entry really is, from the volume's root: Wine names the
// target of a link here. Wine's GetFinalPathNameByHandleW would do the same,
// but stops at MAX_PATH.
DWORD InstallFolderRemoval::FinalPathOf(HANDLE entry, std::wstring& finalPath)
{
    for (DWORD characters : {DWORD{MAX_PATH}, DWORD{32768}})
    {
        std::vector<BYTE> buffer(sizeof(FILE_NAME_INFO) + characters * sizeof(wchar_t));
        auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
        if (calls.QueryInformation(entry, FileNameInfo, info, static_cast<DWORD>(buffer.size())))
        {
            finalPath.assign(info->FileName, info->FileNameLength / sizeof(wchar_t));
            // A path that cannot be had is no path to compare with.
            return finalPath.empty() ? kRefusedLink : ERROR_SUCCESS;
        }
        if (GetLastError() != ERROR_MORE_DATA)
        {
            return GetLastError();
        }
    }
    return ERROR_FILENAME_EXCED_RANGE;
}

// Whether an opened entry is where expected says it must be: isLink when it
// is somewhere else, and finalPath where it really is when it is not.
// Nothing is checked without expected.
DWORD InstallFolderRemoval::CheckFinalPath(HANDLE entry, const ExpectedPath& expected, bool& isLink,
                                           ExpectedPath& finalPath)
{
    if (!expected)
    {
        return ERROR_SUCCESS;
    }
    std::wstring path;
    const DWORD error = FinalPathOf(entry, path);
    if (error != ERROR_SUCCESS)
    {
        return error;
    }
    isLink = !SamePath(path, *expected);
    if (!isLink)
    {
        finalPath = std::move(path);
    }
    return ERROR_SUCCESS;
}

DWORD InstallFolderRemoval::FinalPathOfFolder(const std::wstring& folder, std::wstring& finalPath)
{
    UniqueHandle handle(calls.Open(folder, FILE_READ_ATTRIBUTES, kOpenFolderItself));
    return handle.Valid() ? FinalPathOf(handle.Get(), finalPath) : GetLastError();
}

// The final path an entry has when it is not a link: its folder's, a
// backslash and its own name. None when links are told by their attributes.
DWORD InstallFolderRemoval::ExpectedFinalPath(const std::wstring& path, ExpectedPath& expected)
{
    expected.reset();
    if (linkCheck != FileLinkCheck::FinalPath)
    {
        return ERROR_SUCCESS;
    }
    const size_t separator = path.find_last_of(L'\\');
    if (separator == std::wstring::npos)
    {
        return ERROR_INVALID_NAME;
    }
    std::wstring folder;
    const DWORD error = FinalPathOfFolder(path.substr(0, separator), folder);
    if (error == ERROR_SUCCESS)
    {
        expected = folder + path.substr(separator);
    }
    return error;
}

DWORD InstallFolderRemoval::SetAttributesThrough(HANDLE entry, DWORD attributes)
{
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return LastErrorUnless(calls.SetInformation(entry, FileBasicInfo, &basic, sizeof(basic)));
}

DWORD InstallFolderRemoval::SetDeleteDisposition(HANDLE entry, bool deleteIt)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = deleteIt ? TRUE : FALSE;
    return LastErrorUnless(
        calls.SetInformation(entry, FileDispositionInfo, &disposition, sizeof(disposition)));
}

// A read-only entry, deleted without changing the attributes of any other
// name of the same file (a hard link outside shares them).
DWORD InstallFolderRemoval::DeleteReadOnly(HANDLE entry, DWORD attributes)
{
    if (!dispositionExRefused)
    {
        // Windows 10 1809 and later: the read-only bit is ignored rather than
        // cleared, and the name goes at once even while another program holds
        // the file.
        FILE_DISPOSITION_INFO_EX disposition = {};
        disposition.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                            FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
        if (calls.SetInformation(entry, kFileDispositionInfoEx, &disposition, sizeof(disposition)))
        {
            return ERROR_SUCCESS;
        }
        const DWORD error = GetLastError();
        if (!IsUnsupported(error))
        {
            return error;
        }
        dispositionExRefused = true;
    }

    // Elsewhere the bit must be cleared first. A file with other names gets
    // it back before the handle closes; the deletion stays set. When the
    // count of names cannot be read, the file is taken as shared.
    FILE_STANDARD_INFO standard = {};
    const bool shared =
        !calls.QueryInformation(entry, FileStandardInfo, &standard, sizeof(standard)) ||
        standard.NumberOfLinks > 1;
    DWORD error = SetAttributesThrough(entry, attributes & ~FILE_ATTRIBUTE_READONLY);
    if (error != ERROR_SUCCESS)
    {
        return error;
    }
    error = SetDeleteDisposition(entry, true);
    if (!shared)
    {
        return error;
    }
    // The other name must not keep the change: one failed attempt to put the
    // bit back is not the end, and an entry whose bit cannot be put back is
    // kept rather than deleted.
    DWORD restored = SetAttributesThrough(entry, attributes);
    if (restored != ERROR_SUCCESS)
    {
        restored = SetAttributesThrough(entry, attributes);
    }
    if (restored != ERROR_SUCCESS)
    {
        SetDeleteDisposition(entry, false);
        return restored;
    }
    return error;
}

// Decided and done through one handle opened on the entry itself, so the
// entry cannot change in between and nothing reaches through a link; in the
// final-path mode nothing is written before the check.
DWORD InstallFolderRemoval::DeleteThroughHandle(const std::wstring& path, DWORD attributes,
                                                const ExpectedPath& expected, DWORD openFlags)
{
    UniqueHandle entry(calls.Open(path, kDeleteAccess, openFlags));
    if (!entry.Valid())
    {
        return GetLastError();
    }
    bool isLink = false;
    ExpectedPath finalPath;
    const DWORD error = CheckFinalPath(entry.Get(), expected, isLink, finalPath);
    if (error != ERROR_SUCCESS || isLink)
    {
        return isLink ? kRefusedLink : error;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY)
    {
        return DeleteReadOnly(entry.Get(), attributes);
    }
    return SetDeleteDisposition(entry.Get(), true);
}

DWORD InstallFolderRemoval::RemoveFile(const std::wstring& path, DWORD attributes,
                                       const ExpectedPath& expected)
{
    if (!expected && !(attributes & FILE_ATTRIBUTE_READONLY))
    {
        // By name is enough, and cheapest: deleting a name never touches
        // another name or a link's target on Windows.
        return LastErrorUnless(calls.DeleteName(path));
    }
    return DeleteThroughHandle(path, attributes, expected, kOpenEntryItself);
}

// Windows removes only a junction or a directory link, never what it points
// at. Wine removes the folder it points at when that is empty, and cannot
// remove the link at all otherwise: refused there. A link is gone at once or
// not at all: nothing to wait for.
DWORD InstallFolderRemoval::RemoveFolderLink(const std::wstring& folder, DWORD attributes)
{
    if (linkCheck == FileLinkCheck::FinalPath)
    {
        return kRefusedLink;
    }
    return DeleteThroughHandle(folder, attributes, std::nullopt, kOpenFolderItself);
}

// Tells whether a folder found in a walk is a link and, for a real folder,
// where it really is; a read-only real folder is made writable, or Wine
// cannot delete what it holds.
DWORD InstallFolderRemoval::EnterFolder(const std::wstring& folder, DWORD attributes,
                                        const ExpectedPath& expected, ExpectedPath& finalPath,
                                        bool& isLink)
{
    finalPath.reset();
    isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (isLink || (!expected && !readOnly))
    {
        return ERROR_SUCCESS;
    }
    UniqueHandle handle(calls.Open(
        folder, FILE_READ_ATTRIBUTES | (readOnly ? FILE_WRITE_ATTRIBUTES : 0), kOpenFolderItself));
    if (!handle.Valid())
    {
        return GetLastError();
    }
    const DWORD error = CheckFinalPath(handle.Get(), expected, isLink, finalPath);
    if (error != ERROR_SUCCESS || isLink)
    {
        return error;
    }
    return readOnly ? SetAttributesThrough(handle.Get(), attributes & ~FILE_ATTRIBUTE_READONLY)
                    : ERROR_SUCCESS;
}

DWORD InstallFolderRemoval::RemoveEmptyFolder(const std::wstring& folder)
{
    return Retried([&] { return LastErrorUnless(calls.RemoveFolder(folder)); });
}

// The next entry of a folder's listing, the first when find is not open yet;
// ERROR_NO_MORE_FILES at the end, and for a folder gone meanwhile.
DWORD InstallFolderRemoval::NextEntry(const std::wstring& folder, UniqueFindHandle& find,
                                      WIN32_FIND_DATAW& entry)
{
    if (find.Valid())
    {
        return LastErrorUnless(calls.FindNext(find.Get(), entry));
    }
    find.Reset(calls.FindFirst(folder + L"\\*", entry));
    if (find.Valid())
    {
        return ERROR_SUCCESS;
    }
    const DWORD error = GetLastError();
    return IsMissing(error) ? ERROR_NO_MORE_FILES : error;
}

// Everything below folder but what kept matches, depth first; the folder
// itself stays. Walked with a stack of its own, so no depth of tree can
// exhaust the thread's stack.
DWORD InstallFolderRemoval::RemoveContents(const std::wstring& folder,
                                           const ExpectedPath& folderFinalPath, const Kept& kept)
{
    struct Level
    {
        std::wstring path;
        ExpectedPath finalPath;
        UniqueFindHandle find;
    };
    std::vector<Level> levels;
    levels.push_back(Level{folder, folderFinalPath, UniqueFindHandle()});
    WIN32_FIND_DATAW entry;
    while (!levels.empty())
    {
        Level& level = levels.back();
        DWORD error = NextEntry(level.path, level.find, entry);
        if (error == ERROR_NO_MORE_FILES)
        {
            // The folder is empty now; the one the walk started in stays.
            const std::wstring emptied = level.path;
            levels.pop_back();
            error = levels.empty() ? ERROR_SUCCESS : RemoveEmptyFolder(emptied);
            if (error != ERROR_SUCCESS)
            {
                return error;
            }
            continue;
        }
        if (error != ERROR_SUCCESS)
        {
            return error;
        }
        if (IsDotEntry(entry.cFileName) || (&level == &levels.front() && kept.Matches(entry)))
        {
            continue;
        }
        const std::wstring path = Child(level.path, entry.cFileName);
        ExpectedPath expected;
        if (level.finalPath)
        {
            expected = Child(*level.finalPath, entry.cFileName);
        }
        const DWORD attributes = entry.dwFileAttributes;
        if (!IsFolder(attributes))
        {
            error = Retried([&] { return RemoveFile(path, attributes, expected); });
            if (error != ERROR_SUCCESS)
            {
                return error;
            }
            continue;
        }
        ExpectedPath finalPath;
        bool isLink = false;
        error = EnterFolder(path, attributes, expected, finalPath, isLink);
        if (IsMissing(error))
        {
            continue; // gone meanwhile
        }
        if (error == ERROR_SUCCESS && isLink)
        {
            error = RemoveFolderLink(path, attributes);
        }
        if (error != ERROR_SUCCESS)
        {
            return error;
        }
        if (!isLink)
        {
            levels.push_back(Level{path, std::move(finalPath), UniqueFindHandle()});
        }
    }
    return ERROR_SUCCESS;
}

// Every entry of a folder but . and .., strictly: any failure to list is an
// error, not an end.
DWORD InstallFolderRemoval::ListFolder(const std::wstring& folder,
                                       std::vector<WIN32_FIND_DATAW>& entries)
{
    entries.clear();
    WIN32_FIND_DATAW entry;
    UniqueFindHandle find(calls.FindFirst(folder + L"\\*", entry));
    if (!find.Valid())
    {
        return GetLastError();
    }
    do
    {
        if (!IsDotEntry(entry.cFileName))
        {
            entries.push_back(entry);
        }
    } while (calls.FindNext(find.Get(), entry));
    const DWORD error = GetLastError();
    return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
}

// What stands at an install folder's path. Only "not found" means nothing
// does, and only when a listing of its parent agrees; any other failure to
// tell is an error.
DWORD InstallFolderRemoval::Examine(const std::string& folderUtf8, TopLevel& top)
{
    top = TopLevel();
    std::wstring wide;
    if (!Utf8ToWide(folderUtf8, wide, 0) || (top.path = ExtendedPath(wide)).empty())
    {
        return ERROR_INVALID_NAME;
    }
    top.attributes = calls.Attributes(top.path);
    if (top.attributes == INVALID_FILE_ATTRIBUTES)
    {
        const DWORD error = GetLastError();
        if (!IsMissing(error))
        {
            return error;
        }
        WIN32_FIND_DATAW entry;
        UniqueFindHandle find(calls.FindFirst(top.path, entry));
        if (!find.Valid())
        {
            const DWORD listError = GetLastError();
            return IsMissing(listError) ? ERROR_SUCCESS : listError;
        }
        top.attributes = entry.dwFileAttributes;
    }
    if (!IsFolder(top.attributes))
    {
        return ERROR_SUCCESS;
    }
    ExpectedPath expected;
    if (const DWORD error = ExpectedFinalPath(top.path, expected); error != ERROR_SUCCESS)
    {
        return error;
    }
    bool isLink = false;
    const DWORD error = EnterFolder(top.path, top.attributes, expected, top.finalPath, isLink);
    top.realFolder = !isLink;
    return error;
}

// A file or a link standing where an install folder should be: it is in our
// place, so it goes, as a link, never through one.
DWORD InstallFolderRemoval::RemoveNotAFolder(const TopLevel& top)
{
    if (IsFolder(top.attributes))
    {
        return RemoveFolderLink(top.path, top.attributes);
    }
    ExpectedPath expected;
    if (const DWORD error = ExpectedFinalPath(top.path, expected); error != ERROR_SUCCESS)
    {
        return error;
    }
    return RemoveFile(top.path, top.attributes, expected);
}

bool InstallFolderRemoval::RemoveAllButUninstaller(const std::vector<std::string>& foldersUtf8)
{
    baseFolderUtf8.clear();
    base = TopLevel();
    keptUninstaller.clear();
    if (foldersUtf8.empty())
    {
        return true;
    }
    baseFolderUtf8 = foldersUtf8.front();
    if (Examine(baseFolderUtf8, base) != ERROR_SUCCESS)
    {
        return false;
    }
    if (base.realFolder &&
        RemoveContents(base.path, base.finalPath, Kept{true, {}}) != ERROR_SUCCESS)
    {
        return false;
    }
    for (size_t index = 1; index < foldersUtf8.size(); ++index)
    {
        if (!RemoveWhole(foldersUtf8[index]))
        {
            return false;
        }
    }
    return LastLook();
}

// The base folder holds nothing but the one uninstall.exe it keeps, the
// exact name the records start when there are several of its case (a
// case-sensitive folder). What is still there after the walk (a name
// deleted while another program holds it open, a helper's new file, a name
// the walk could not delete, the other case variants) is removed once more
// and looked at again, within the retry bounds; whatever still stands then
// stops the run.
bool InstallFolderRemoval::LastLook()
{
    return Retried(
               [this]
               {
                   // Here "not found" is no success: the folder was just seen.
                   const DWORD error = LookAtBaseFolder();
                   return IsMissing(error) ? ERROR_FILE_INVALID : error;
               }) == ERROR_SUCCESS;
}

// One look: ERROR_DIR_NOT_EMPTY when something else had to be removed again.
DWORD InstallFolderRemoval::LookAtBaseFolder()
{
    DWORD error = Examine(baseFolderUtf8, base);
    keptUninstaller.clear();
    if (error != ERROR_SUCCESS || !base.realFolder)
    {
        return error;
    }
    std::vector<WIN32_FIND_DATAW> entries;
    error = ListFolder(base.path, entries);
    if (error != ERROR_SUCCESS)
    {
        return error;
    }
    const WIN32_FIND_DATAW* chosen = nullptr;
    for (const WIN32_FIND_DATAW& entry : entries)
    {
        if (Kept{true, {}}.Matches(entry) &&
            (chosen == nullptr || std::wcscmp(entry.cFileName, kUninstallerName) == 0))
        {
            chosen = &entry;
        }
    }
    if (chosen != nullptr)
    {
        keptUninstaller = chosen->cFileName;
        keptAttributes = chosen->dwFileAttributes;
    }
    if (entries.size() == (chosen != nullptr ? 1u : 0u))
    {
        return ERROR_SUCCESS;
    }
    error = RemoveContents(base.path, base.finalPath, Kept{false, keptUninstaller});
    return error != ERROR_SUCCESS ? error : ERROR_DIR_NOT_EMPTY;
}

bool InstallFolderRemoval::RemoveUninstaller()
{
    if (base.attributes == INVALID_FILE_ATTRIBUTES)
    {
        return true;
    }
    DWORD error = ERROR_SUCCESS;
    if (!base.realFolder)
    {
        error = RemoveNotAFolder(base);
    }
    else if (!keptUninstaller.empty())
    {
        ExpectedPath expected;
        if (base.finalPath)
        {
            expected = Child(*base.finalPath, keptUninstaller.c_str());
        }
        error = RemoveFile(Child(base.path, keptUninstaller.c_str()), keptAttributes, expected);
    }
    return error == ERROR_SUCCESS || IsMissing(error);
}

bool InstallFolderRemoval::RemoveEmptiedBaseFolder()
{
    return baseFolderUtf8.empty() || RemoveWhole(baseFolderUtf8);
}

bool InstallFolderRemoval::RemoveSingleFile(const std::wstring& path)
{
    const std::wstring extended = ExtendedPath(path);
    if (extended.empty())
    {
        return false;
    }
    const DWORD attributes = calls.Attributes(extended);
    if (attributes == INVALID_FILE_ATTRIBUTES || IsFolder(attributes))
    {
        return false; // none there, or none of ours
    }
    ExpectedPath expected;
    if (ExpectedFinalPath(extended, expected) != ERROR_SUCCESS)
    {
        return false;
    }
    return RemoveFile(extended, attributes, expected) == ERROR_SUCCESS;
}

bool InstallFolderRemoval::RemoveWhole(const std::string& folderUtf8)
{
    TopLevel top;
    if (Examine(folderUtf8, top) != ERROR_SUCCESS)
    {
        return false;
    }
    if (top.attributes == INVALID_FILE_ATTRIBUTES)
    {
        return true;
    }
    const bool removed = top.realFolder
                             ? RemoveContents(top.path, top.finalPath, Kept{}) == ERROR_SUCCESS &&
                                   RemoveEmptyFolder(top.path) == ERROR_SUCCESS
                             : Retried([&] { return RemoveNotAFolder(top); }) == ERROR_SUCCESS;
    // A removal that ended in "not found" counts as done only when the folder
    // is seen to be gone.
    TopLevel after;
    return removed && Examine(folderUtf8, after) == ERROR_SUCCESS &&
           after.attributes == INVALID_FILE_ATTRIBUTES;
}

bool RemoveInstallFolder(const std::string& folderUtf8, RemovalSettings settings)
{
    FileSystemCalls calls;
    return InstallFolderRemoval(calls, settings).RemoveWhole(folderUtf8);
}

} // namespace velmora
