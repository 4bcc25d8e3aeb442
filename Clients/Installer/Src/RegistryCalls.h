#pragma once

#include <windows.h>

#include <string>

namespace velmora
{

// OpenKey's openLink.
constexpr bool kLinkItself = true;
constexpr bool kFollowLink = false;

// The registry calls the removal of the records makes, each as thin as the
// call it stands for and failing the same way (its status). They go through
// this one class so that a test can make any one of them fail or end the
// process there; the program uses it as it is.
class RegistryCalls
{
public:
    virtual ~RegistryCalls() = default;

    // RegOpenKeyExW of name below parent, a hive; below a key's handle
    // NtOpenKey with the name counted, a NUL in it kept. With openLink
    // (kLinkItself) a link key is opened itself (REG_OPTION_OPEN_LINK), not
    // the key it points at (kFollowLink).
    virtual LSTATUS OpenKey(HKEY parent, const std::wstring& name, REGSAM access, bool openLink,
                            HKEY& key);
    // RegEnumKeyExW: the name of the index-th subkey of key.
    virtual LSTATUS EnumKey(HKEY key, DWORD index, std::wstring& name);
    // NtDeleteKey: the key open as key itself, a link key as the link, when it
    // has no subkeys. The one call that deletes a key through its own handle:
    // every Win32 deletion opens it again by name, which follows a link.
    virtual LSTATUS DeleteKey(HKEY key);
};

} // namespace velmora
