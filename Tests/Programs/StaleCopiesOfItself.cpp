// Looks for processes of its own file that never ran, as a copy phase run
// from the copy's own file does where it cannot rename over it. Exit code:
// how many it found; it must never count itself, nor suspend its own thread.
#include "Src/StaleProcesses.h"

#include <windows.h>

#include <string>

int wmain()
{
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const velmora::CopyPhaseTurn turn(30000);
    const velmora::StaleProcesses found = velmora::EndProcessesThatNeverRan(self, turn);
    return static_cast<int>(found.ended.size() + found.kept.size());
}
