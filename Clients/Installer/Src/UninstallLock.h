#pragma once

#include "Utils/Src/ScopedHandles.h"

#include <windows.h>

#include <string>

namespace velmora
{

// One removal of this install at a time. The lock is a handle on the install
// root (the "Velmora" folder in this user's local application data, which no
// other account can open) asking for the one right nobody else's handle on a
// folder asks for and keeping it from others: adding a file, with writing
// not shared. A second such handle is refused with a sharing violation; the
// handles that programs keep on a folder (a current folder, a watch) share
// writing and neither block it nor are blocked by it. It changes nothing,
// and goes with the process that holds it.
struct UninstallLock
{
    enum class State
    {
        Held,
        // Another removal of this install, or its copy phase, holds it.
        HeldByAnother,
        // No folder stands at the root (nothing on disk to guard), or it
        // could not be opened for another reason (error says which): the
        // run goes on, as it would without a lock.
        Unguarded,
    };

    State state = State::Unguarded;
    DWORD error = ERROR_SUCCESS;
    UniqueHandle handle;
};

// Takes the lock on the root folder at path root.
UninstallLock TakeUninstallLock(const std::wstring& root);

// The lock the registered command's process holds, taken over from it as
// callerLock (that handle's value there) through caller, a handle on that
// process allowing its handles to be duplicated: both then hold it, so it
// stays held whichever of the two ends first. What is duplicated must be a
// handle on the very folder at root; otherwise, or when the caller has gone,
// the lock is taken as TakeUninstallLock takes it.
UninstallLock TakeOverUninstallLock(HANDLE caller, HANDLE callerLock, const std::wstring& root);

} // namespace velmora
