#include "Src/RegistryCalls.h"

#include <winternl.h>

extern "C" NTSTATUS NTAPI NtDeleteKey(HANDLE key);
extern "C" NTSTATUS NTAPI NtOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
extern "C" ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);

namespace velmora
{

namespace
{

// The longest key name the registry allows, in characters, with its NUL.
constexpr DWORD kLongestKeyName = 256;

// HKEY_CLASSES_ROOT to HKEY_CURRENT_USER_LOCAL_SETTINGS: values the
// registry functions stand for a hive, no handle the native calls take.
bool IsPredefinedKey(HKEY key)
{
    const auto value = reinterpret_cast<ULONG_PTR>(key);
    return value >= reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT) &&
           value <= reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT) + 7;
}

} // namespace

LSTATUS RegistryCalls::OpenKey(HKEY parent, const std::wstring& name, REGSAM access, bool openLink,
                               HKEY& key)
{
    key = nullptr;
    const DWORD options = openLink ? REG_OPTION_OPEN_LINK : 0;
    if (IsPredefinedKey(parent))
    {
        return RegOpenKeyExW(parent, name.c_str(), options, access, &key);
    }
    // Below a key's handle the name is passed counted, as it was listed: a
    // name may hold a NUL (the native calls allow it), where a C string would
    // cut it and name another key or none.
    const size_t bytes = name.size() * sizeof(wchar_t);
    if (bytes > 0xFFFE)
    {
        return ERROR_INVALID_PARAMETER;
    }
    UNICODE_STRING counted = {static_cast<USHORT>(bytes), static_cast<USHORT>(bytes),
                              const_cast<wchar_t*>(name.data())};
    OBJECT_ATTRIBUTES attributes = {};
    InitializeObjectAttributes(&attributes, &counted,
                               OBJ_CASE_INSENSITIVE | (openLink ? OBJ_OPENLINK : 0), parent,
                               nullptr);
    HANDLE opened = nullptr;
    const NTSTATUS status = NtOpenKey(&opened, access, &attributes);
    if (status < 0)
    {
        return static_cast<LSTATUS>(RtlNtStatusToDosError(status));
    }
    key = static_cast<HKEY>(opened);
    return ERROR_SUCCESS;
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
