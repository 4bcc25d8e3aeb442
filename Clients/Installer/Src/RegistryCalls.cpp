#include "Src/RegistryCalls.h"

#include <winternl.h>

extern "C" NTSTATUS NTAPI NtDeleteKey(HANDLE key);
extern "C" ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);

namespace velmora
{

namespace
{

// The longest key name the registry allows, in characters, with its NUL.
constexpr DWORD kLongestKeyName = 256;

} // namespace

LSTATUS RegistryCalls::OpenKey(HKEY parent, const std::wstring& name, REGSAM access, bool openLink,
                               HKEY& key)
{
    key = nullptr;
    return RegOpenKeyExW(parent, name.c_str(), openLink ? REG_OPTION_OPEN_LINK : 0, access, &key);
}

LSTATUS RegistryCalls::EnumKey(HKEY key, DWORD index, std::wstring& name)
{
    wchar_t buffer[kLongestKeyName] = {};
    DWORD length = kLongestKeyName;
    const LSTATUS status =
        RegEnumKeyExW(key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
    name.assign(buffer, status == ERROR_SUCCESS ? length : 0);
    return status;
}

LSTATUS RegistryCalls::DeleteKey(HKEY key)
{
    const NTSTATUS status = NtDeleteKey(key);
    return status < 0 ? static_cast<LSTATUS>(RtlNtStatusToDosError(status)) : ERROR_SUCCESS;
}

} // namespace velmora
