#include "Src/InstallFolderRemoval.h"

#include "Utils/Src/ScopedHandles.h"
#include "Utils/Src/TextConversion.h"

#include <algorithm>
#include <vector>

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

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

bool IsTransient(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_DIR_NOT_EMPTY;
}

bool IsMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

DWORD LastErrorUnless(BOOL succeeded)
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

// Where an opened entry really is, from the volume's root: Wine names the
// target of a link here. Wine's GetFinalPathNameByHandleW would do the same,
// but stops at MAX_PATH.
std::wstring FinalPathOf(HANDLE handle)
{
    for (DWORD characters : {DWORD{MAX_PATH}, DWORD{32768}})
    {
        std::vector<BYTE> buffer(sizeof(FILE_NAME_INFO) + characters * sizeof(wchar_t));
        auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
        if (GetFileInformationByHandleEx(handle, FileNameInfo, info,
                                         static_cast<DWORD>(buffer.size())))
        {
            return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
        }
        if (GetLastError() != ERROR_MORE_DATA)
        {
            break;
        }
    }
    return {};
}

// Where a folder really is, links resolved; empty when it cannot be opened.
std::wstring FinalPathOfFolder(const std::wstring& folder)
{
    UniqueHandle handle(
        CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return handle.Valid() ? FinalPathOf(handle.Get()) : std::wstring();
}

// Wine reports a name that ends in dots or blanks without them; a link that
// differs only there points into its own folder, which goes anyway.
size_t LengthWithoutTrailingDotsAndBlanks(const std::wstring& path)
{
    const size_t last = path.find_last_not_of(L". ");
    return last == std::wstring::npos ? 0 : last + 1;
}

// Never true for a path that could not be had.
bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return !a.empty() && !b.empty() &&
           CompareStringOrdinal(a.c_str(), static_cast<int>(LengthWithoutTrailingDotsAndBlanks(a)),
                                b.c_str(), static_cast<int>(LengthWithoutTrailingDotsAndBlanks(b)),
                                TRUE) == CSTR_EQUAL;
}

// The final path an entry has when it is not a link: its folder's, a
// backslash and its own name.
std::wstring ExpectedFinalPath(const std::wstring& path)
{
    const size_t separator = path.find_last_of(L'\\');
    if (separator == std::wstring::npos)
    {
        return {};
    }
    const std::wstring folder = FinalPathOfFolder(path.substr(0, separator));
    return folder.empty() ? std::wstring() : folder + path.substr(separator);
}

} // namespace

FileLinkCheck FileLinkCheckForThisPlatform()
{
    // Wine's ntdll exports its version; Windows' does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    return wine ? FileLinkCheck::FinalPath : FileLinkCheck::Attributes;
}

InstallFolderRemoval::InstallFolderRemoval(FileLinkCheck linkCheck, RetryLimits limits)
    : linkCheck(linkCheck), entryRetryMs(limits.entryMs), retryMsLeft(limits.runMs)
{
}

// Repeats an attempt while it fails with a transient error, for at most
// entryRetryMs and the run's time left; the last error, or ERROR_SUCCESS. An
// entry that has gone meanwhile (a file another program held while it was
// being deleted) counts as removed.
template <typename Attempt> DWORD InstallFolderRemoval::Retried(Attempt attempt)
{
    auto once = [&attempt]
    {
        const DWORD error = attempt();
        return IsMissing(error) ? ERROR_SUCCESS : error;
    };
    DWORD error = once();
    const ULONGLONG start = GetTickCount64();
    DWORD pause = kFirstRetryPauseMs;
    while (error != ERROR_SUCCESS && IsTransient(error) && retryMsLeft > 0 &&
           GetTickCount64() - start < entryRetryMs)
    {
        const DWORD sleep = std::min(pause, retryMsLeft);
        Sleep(sleep);
        retryMsLeft -= sleep;
        pause = std::min(pause * 2, kLongestRetryPauseMs);
        error = once();
    }
    return error;
}

DWORD InstallFolderRemoval::RemoveFile(const std::wstring& path, DWORD attributes,
                                       const std::wstring& expectedFinalPath)
{
    if (linkCheck == FileLinkCheck::Attributes)
    {
        // A link's attribute is its own; deleting it leaves the target alone.
        if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        {
            SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        }
        return LastErrorUnless(DeleteFileW(path.c_str()));
    }

    // Checked and deleted through one handle, so the entry cannot change in
    // between; nothing is written through it before the check.
    UniqueHandle file(CreateFileW(path.c_str(),
                                  DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid())
    {
        return GetLastError();
    }
    if (!SamePath(FinalPathOf(file.Get()), expectedFinalPath))
    {
        return kRefusedLink;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY)
    {
        FILE_BASIC_INFO basic = {};
        const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
        basic.FileAttributes = writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(file.Get(), FileBasicInfo, &basic, sizeof(basic));
    }
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return LastErrorUnless(SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition,
                                                      sizeof(disposition)));
}

DWORD InstallFolderRemoval::RemoveFolderItself(const std::wstring& folder, bool isLink)
{
    if (isLink)
    {
        // A link is gone at once or not at all: nothing to wait for.
        return LastErrorUnless(RemoveDirectoryW(folder.c_str()));
    }
    return Retried([&] { return LastErrorUnless(RemoveDirectoryW(folder.c_str())); });
}

// folderFinalPath, where the folder really is, is what its entries are
// checked against; empty when links are told by their attributes.
DWORD InstallFolderRemoval::RemoveContents(const std::wstring& folder,
                                           const std::wstring& folderFinalPath, Keep keep)
{
    WIN32_FIND_DATAW entry;
    UniqueFindHandle find(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH));
    if (!find.Valid())
    {
        return GetLastError();
    }
    do
    {
        if (IsDotEntry(entry.cFileName))
        {
            continue;
        }
        const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (keep == Keep::Uninstaller && !isFolder && IsUninstallerName(entry.cFileName))
        {
            continue;
        }
        const std::wstring path = folder + L"\\" + entry.cFileName;
        const std::wstring expected =
            folderFinalPath.empty() ? std::wstring() : folderFinalPath + L"\\" + entry.cFileName;
        const DWORD attributes = entry.dwFileAttributes;
        const DWORD error = isFolder
                                ? RemoveFolderTree(path, attributes, expected)
                                : Retried([&] { return RemoveFile(path, attributes, expected); });
        if (error != ERROR_SUCCESS)
        {
            return error;
        }
    } while (FindNextFileW(find.Get(), &entry));
    const DWORD error = GetLastError();
    return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
}

DWORD InstallFolderRemoval::RemoveFolderTree(const std::wstring& folder, DWORD attributes,
                                             const std::wstring& expectedFinalPath)
{
    bool isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    std::wstring finalPath;
    if (!isLink && linkCheck == FileLinkCheck::FinalPath)
    {
        finalPath = FinalPathOfFolder(folder);
        isLink = !SamePath(finalPath, expectedFinalPath);
    }
    if (isLink)
    {
        // Windows removes only a junction or a directory link, never what it
        // points at. Wine removes the folder it points at when that is empty,
        // and cannot remove the link at all otherwise: refuse it there.
        return linkCheck == FileLinkCheck::FinalPath ? kRefusedLink
                                                     : RemoveFolderItself(folder, true);
    }
    if (attributes & FILE_ATTRIBUTE_READONLY)
    {
        SetFileAttributesW(folder.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    const DWORD error = RemoveContents(folder, finalPath, Keep::Nothing);
    return error != ERROR_SUCCESS ? error : RemoveFolderItself(folder, false);
}

// An entry named by the caller, not found in a walk: where it should be is
// worked out from its folder.
DWORD InstallFolderRemoval::RemoveNamedEntry(const std::wstring& path, DWORD attributes)
{
    const std::wstring expected =
        linkCheck == FileLinkCheck::FinalPath ? ExpectedFinalPath(path) : std::wstring();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    {
        return RemoveFolderTree(path, attributes, expected);
    }
    // Also a plain file where an install folder should be: it is in our
    // place, so it goes.
    return Retried([&] { return RemoveFile(path, attributes, expected); });
}

// An install folder's extended path and attributes, and whether it is a real
// folder (not a file, and not a link to a folder elsewhere).
struct InstallFolderRemoval::TopLevel
{
    std::wstring path;
    // Where the folder really is, when links are told by their final path.
    std::wstring finalPath;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    DWORD error = ERROR_SUCCESS;
    bool realFolder = false;
};

InstallFolderRemoval::TopLevel InstallFolderRemoval::Examine(const std::string& folderUtf8) const
{
    TopLevel top;
    std::wstring wide;
    if (!Utf8ToWide(folderUtf8, wide, 0) || (top.path = ExtendedPath(wide)).empty())
    {
        top.error = ERROR_INVALID_NAME;
        return top;
    }
    top.attributes = GetFileAttributesW(top.path.c_str());
    if (top.attributes == INVALID_FILE_ATTRIBUTES)
    {
        top.error = GetLastError();
        return top;
    }
    top.realFolder = (top.attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     !(top.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (top.realFolder && linkCheck == FileLinkCheck::FinalPath)
    {
        top.finalPath = FinalPathOfFolder(top.path);
        top.realFolder = SamePath(top.finalPath, ExpectedFinalPath(top.path));
    }
    return top;
}

// What stands at an install folder's path when it is not a real folder: true
// when nothing does, else the file or link is removed.
bool InstallFolderRemoval::RemoveNotAFolder(const TopLevel& top)
{
    if (top.error != ERROR_SUCCESS)
    {
        return IsMissing(top.error);
    }
    return RemoveNamedEntry(top.path, top.attributes) == ERROR_SUCCESS;
}

bool InstallFolderRemoval::RemoveAllButUninstaller(const std::string& folderUtf8)
{
    const TopLevel top = Examine(folderUtf8);
    if (top.error != ERROR_SUCCESS)
    {
        return IsMissing(top.error);
    }
    return !top.realFolder ||
           RemoveContents(top.path, top.finalPath, Keep::Uninstaller) == ERROR_SUCCESS;
}

bool InstallFolderRemoval::RemoveUninstaller(const std::string& folderUtf8)
{
    const TopLevel top = Examine(folderUtf8);
    if (top.error != ERROR_SUCCESS || !top.realFolder)
    {
        return RemoveNotAFolder(top);
    }
    const std::wstring uninstaller = top.path + L"\\" + kUninstallerName;
    const DWORD attributes = GetFileAttributesW(uninstaller.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        return IsMissing(GetLastError());
    }
    return RemoveNamedEntry(uninstaller, attributes) == ERROR_SUCCESS;
}

bool InstallFolderRemoval::RemoveEmptiedFolder(const std::string& folderUtf8)
{
    const TopLevel top = Examine(folderUtf8);
    if (top.error != ERROR_SUCCESS || !top.realFolder)
    {
        return RemoveNotAFolder(top);
    }
    if (top.attributes & FILE_ATTRIBUTE_READONLY)
    {
        SetFileAttributesW(top.path.c_str(), top.attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    return RemoveFolderItself(top.path, false) == ERROR_SUCCESS;
}

bool InstallFolderRemoval::RemoveWhole(const std::string& folderUtf8)
{
    return RemoveAllButUninstaller(folderUtf8) && RemoveUninstaller(folderUtf8) &&
           RemoveEmptiedFolder(folderUtf8);
}

bool RemoveInstallFolder(const std::string& folderUtf8, FileLinkCheck linkCheck)
{
    return InstallFolderRemoval(linkCheck).RemoveWhole(folderUtf8);
}

} // namespace velmora
