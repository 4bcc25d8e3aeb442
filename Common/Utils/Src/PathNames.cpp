/*
 * Small path and name helpers over Win32: comparing names as the file system does, widening narrow
 * text, telling full paths from relative ones, splitting a path, moving between the plain and the
 * extended (\\?\) form, and asking Windows for full, temporary and final paths. The sizing helpers
 * share one pattern: a first call learns the size, a second fills the buffer, and a result that
 * does not fit the size learned becomes an empty string.
 */
#include "Utils/Src/PathNames.h"

#include <cwchar>

namespace velmora
{

bool SameNameIgnoringCase(const std::wstring& one, const std::wstring& other)
{
    // The lengths are passed explicitly, so both whole strings are compared rather than text up to
    // a first null; TRUE asks for case to be ignored.
    return CompareStringOrdinal(one.c_str(), static_cast<int>(one.size()), other.c_str(),
                                static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

std::wstring WidenWithCodePage(const std::string& text)
{
    if (text.empty())
    {
        return {};
    }
    // The first call only measures; when it fails the length is 0, the string stays empty and the
    // second call writes nothing.
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

namespace
{

template <typename Text> bool IsFullPathOf(const Text& path)
{
    // For example C:\x and \\server\share are full, while C:x, \x and C:/x are not.
    const bool driveRoot = path.size() >= 3 && path[1] == ':' && path[2] == '\\';
    return driveRoot || (path.size() >= 2 && path[0] == '\\' && path[1] == '\\');
}

} // namespace

bool IsFullPath(const std::string& path)
{
    return IsFullPathOf(path);
}

bool IsFullPath(const std::wstring& path)
{
    return IsFullPathOf(path);
}

bool SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& name)
{
    const size_t end = path.find_last_not_of(L'\\');
    const size_t separator = end == std::wstring::npos ? end : path.find_last_of(L'\\', end);
    if (separator == std::wstring::npos)
    {
        return false;
    }
    folder = path.substr(0, separator);
    // C:\file would otherwise split into C:, which names the drive's current folder, so the root's
    // backslash is put back to give C:\.
    if (!folder.empty() && folder.back() == L':')
    {
        folder += L'\\';
    }
    name = path.substr(separator + 1, end - separator);
    return true;
}

namespace
{
constexpr wchar_t kExtendedPrefix[] = L"\\\\?\\";
constexpr wchar_t kExtendedUncPrefix[] = L"\\\\?\\UNC\\";
constexpr wchar_t kUncPrefix[] = L"\\\\";
} // namespace

std::wstring ExtendedForm(const std::wstring& fullPath)
{
    if (fullPath.rfind(kExtendedPrefix, 0) == 0)
    {
        return fullPath;
    }
    return fullPath.rfind(kUncPrefix, 0) == 0
               ? kExtendedUncPrefix + fullPath.substr(wcslen(kUncPrefix))
               : kExtendedPrefix + fullPath;
}

std::wstring PlainForm(const std::wstring& path)
{
    // The UNC form is tried first because it also starts with \\?\; this way \\?\UNC\server\share
    // becomes \\server\share rather than UNC\server\share.
    if (path.rfind(kExtendedUncPrefix, 0) == 0)
    {
        return kUncPrefix + path.substr(wcslen(kExtendedUncPrefix));
    }
    return path.rfind(kExtendedPrefix, 0) == 0 ? path.substr(wcslen(kExtendedPrefix)) : path;
}

std::wstring FullPathName(const std::wstring& path)
{
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
    {
        return {};
    }
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    // The second call returns the length without its terminator; 0, or a length not below size
    // (the full form grew between the calls), leaves the result empty.
    full.resize(length != 0 && length < size ? length : 0);
    return full;
}

std::wstring TemporaryFolder()
{
    // Sized to what Windows asks for: a folder may pass MAX_PATH.
    std::wstring folder(MAX_PATH + 1, L'\0');
    DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    // When the buffer is too small, GetTempPathW returns the size it needs, terminator included,
    // so one retry is made with that size.
    if (length >= folder.size())
    {
        folder.assign(length + 1, L'\0');
        length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    }
    folder.resize(length != 0 && length < folder.size() ? length : 0);
    return folder;
}

std::wstring FinalPathOf(HANDLE entry)
{
    const DWORD size = GetFinalPathNameByHandleW(entry, nullptr, 0, FILE_NAME_NORMALIZED);
    if (size == 0)
    {
        return {};
    }
    std::wstring path(size, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(entry, path.data(), size, FILE_NAME_NORMALIZED);
    // A failing second call returns 0, and a longer path than measured returns at least size; both
    // end up empty.
    path.resize(length < size ? length : 0);
    return path;
}

bool SameFile(HANDLE one, HANDLE other)
{
    BY_HANDLE_FILE_INFORMATION first = {};
    BY_HANDLE_FILE_INFORMATION second = {};
    // The second handle is queried only if the first query succeeds; a failure of either gives
    // false rather than a comparison of zeroed records.
    return GetFileInformationByHandle(one, &first) && GetFileInformationByHandle(other, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

} // namespace velmora
