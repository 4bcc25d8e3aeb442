#pragma once

#include "Utils/Src/ScopedHandles.h"

#include <windows.h>

#include <functional>
#include <string>

namespace velmora
{

// Whether the folder open as folder belongs to an account the log may be
// written for: this user, SYSTEM or the Administrators.
using FolderOwnerCheck = std::function<bool(HANDLE folder)>;
bool OwnedByThisUserOrTheSystem(HANDLE folder);
// The same decision from the owner's SID.
bool TrustedOwner(PSID owner);

// The crash log in directory, the shared maker's folder, opened (created when
// missing) for appending: read access for its lock, append access without
// write access, shared for reading and writing. Refused when the folder or the log is a link or
// junction (told from its opened handle: its reparse attribute, and its final path, where Wine
// hides a link), or the folder belongs to another account that ownerTrusted refuses: any account
// may create that folder or a file in it first, and this user's line must not land where another
// account points. No handle when refused or not opened. The folder is held open without delete
// sharing while the log is opened, so it cannot be swapped meanwhile.
UniqueHandle OpenCrashLog(const std::string& directory,
                          const FolderOwnerCheck& ownerTrusted = OwnedByThisUserOrTheSystem);

} // namespace velmora
