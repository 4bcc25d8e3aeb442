#pragma once

#include "Utils/Src/ScopedHandles.h"

#include <windows.h>

#include <string>

namespace velmora
{

// The operation whose lines the copy's making writes in the crash log.
constexpr char kCopyPhaseOperation[] = "velmora::ClientInstaller::CopyUninstallerAndExecute";

// The uninstaller's copy written, named and held for its start. Copies
// source through a file of its own: created new under a name nobody can
// foresee, shared with readers alone, written and renamed over destination
// through its handle, so no name another program plants meanwhile is
// followed. Writable, whatever the source's attributes, so the next run can
// replace it. started is where that file then is, read from its handle. The
// start must open the file by its path, which the writing handle (write
// access) would refuse: held is then opened on that place itself, with
// neither write nor delete sharing, and compared with the file written, so
// the name stays the copy's until the start has mapped it. On failure before
// the name is taken the fresh file is deleted through its handle. Returns
// ERROR_SUCCESS, or the system's error code with failedAt the entry it
// concerns.
DWORD CopyUninstaller(const std::wstring& source, const std::wstring& destination,
                      std::wstring& started, UniqueHandle& held, std::wstring& failedAt);

} // namespace velmora
