#pragma once

#include "Utils/Src/ScopedHandles.h"

#include <windows.h>

#include <string>
#include <vector>

namespace velmora
{

// The processes of an install: every process whose program file lies inside
// one of its folders, whatever its name (the client, a helper of it), and no
// other, a program of the same name elsewhere included. Each is held by a
// handle from the moment it is found, so that neither its id nor the ids of
// its threads can name another process meanwhile; it is asked to quit and
// ended through what that handle names.
class InstallProcesses
{
public:
    // folders: the install folders, as full paths; spared: processes never
    // to be taken for the install's (this one, the registered command that
    // waits for it from the base folder), held by the caller meanwhile.
    InstallProcesses(const std::vector<std::wstring>& folders, const std::vector<DWORD>& spared);

    // Looks at the running processes: each one of the install not held yet
    // is held and asked to quit, every thread of it that has a message queue
    // getting WM_QUIT, whatever windows it has. How many of those held still
    // run.
    size_t Look();
    // Ends every one held that still runs.
    void EndAll();

private:
    struct Held
    {
        DWORD id;
        UniqueHandle process;
    };

    bool IsHeld(DWORD id) const;
    bool IsInside(HANDLE process) const;
    static void AskToQuit(const std::vector<const Held*>& found);

    // The folders as their handles name them, each ending in a backslash.
    std::vector<std::wstring> folders;
    std::vector<DWORD> spared;
    std::vector<Held> held;
};

} // namespace velmora
