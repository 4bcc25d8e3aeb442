#include "Src/FileSystemCalls.h"

#include <winternl.h>

#include <vector>

// The native open is the one call that opens a name relative to a folder's
// handle, so a folder renamed or swapped for a link meanwhile cannot redirect
// it. Not declared by every version of the headers.
extern "C" NTSTATUS NTAPI NtCreateFile(PHANDLE file, ACCESS_MASK access,
                                       POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK status,
                                       PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                                       ULONG shareAccess, ULONG disposition, ULONG options,
                                       PVOID extendedAttributes, ULONG extendedAttributesLength);
extern "C" ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);

namespace velmora
{

namespace
{

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ULONG kOpenExisting = 0x00000001;    // FILE_OPEN
constexpr ULONG kSynchronousIo = 0x00000020;   // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kCaseInsensitive = 0x00000040; // OBJ_CASE_INSENSITIVE
// UNICODE_STRING counts the bytes of a name in 16 bits.
constexpr size_t kLongestNativeName = 0xFFFF / sizeof(wchar_t);
constexpr NTSTATUS kBufferOverflow = static_cast<NTSTATUS>(0x80000005);
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);

} // namespace

HANDLE FileSystemCalls::Open(const std::wstring& path, DWORD access, DWORD flags)
{
    return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

HANDLE FileSystemCalls::OpenChild(HANDLE folder, const std::wstring& name, ACCESS_MASK access,
                                  ULONG options, bool exactName)
{
    if (name.size() > kLongestNativeName)
    {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING nativeName;
    nativeName.Buffer = const_cast<PWSTR>(name.c_str());
    nativeName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    nativeName.MaximumLength = nativeName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &nativeName, exactName ? 0 : kCaseInsensitive, folder,
                               nullptr);
    IO_STATUS_BLOCK status = {};
    HANDLE file = nullptr;
    const NTSTATUS result =
        NtCreateFile(&file, access | SYNCHRONIZE, &attributes, &status, nullptr, 0, kShareAll,
                     kOpenExisting, options | kSynchronousIo, nullptr, 0);
    if (result < 0)
    {
        SetLastError(RtlNtStatusToDosError(result));
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

bool FileSystemCalls::QueryInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                       void* information, DWORD size)
{
    return GetFileInformationByHandleEx(file, kind, information, size) != FALSE;
}

bool FileSystemCalls::SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                     DWORD size)
{
    return SetFileInformationByHandle(file, kind, information, size) != FALSE;
}

bool FileSystemCalls::QueryObjectName(HANDLE file, std::wstring& name)
{
    // Room for a path of MAX_PATH first, then for what the system says it
    // needs; a name longer than UNICODE_STRING can count is none.
    std::vector<BYTE> buffer(sizeof(UNICODE_STRING) + (MAX_PATH + 1) * sizeof(wchar_t));
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        ULONG needed = 0;
        const NTSTATUS status = NtQueryObject(file, ObjectNameInformation, buffer.data(),
                                              static_cast<ULONG>(buffer.size()), &needed);
        if (status >= 0)
        {
            const auto* info = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
            name.assign(info->Buffer, info->Length / sizeof(wchar_t));
            return true;
        }
        if ((status != kBufferOverflow && status != kInfoLengthMismatch) || needed <= buffer.size())
        {
            SetLastError(RtlNtStatusToDosError(status));
            return false;
        }
        buffer.resize(needed);
    }
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
}

} // namespace velmora
