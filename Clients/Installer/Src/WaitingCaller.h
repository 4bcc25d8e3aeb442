#pragma once

#include "Utils/Src/ScopedHandles.h"

#include <windows.h>

#include <cstdint>

namespace velmora
{

// The registered command's process (the copy phase) waits for the removal it
// started, and its end tells whoever started it that the uninstall is done,
// its exit code how it ended. The copy phase hands the removal a handle on
// itself, inherited and named in an environment variable with the value of
// the uninstall lock's handle in the copy phase; the removal ends the copy
// phase with the uninstall's exit code once the uninstall entry has gone or
// the run has stopped, and waits for that end before it deletes the
// uninstall.exe the copy phase runs from.

// The exit codes the registered command ends with.
namespace exit_code
{
// The uninstall finished.
constexpr DWORD kFinished = ERROR_SUCCESS;
// The removal stopped: the uninstall entry and the uninstall.exe it starts
// stay, and running the uninstall again finishes it.
constexpr DWORD kStopped = ERROR_INSTALL_FAILURE;
// Another removal of this install runs; nothing was changed.
constexpr DWORD kAnotherRuns = ERROR_INSTALL_ALREADY_RUNNING;
// The copy in the temporary folder could not be made or started; nothing
// was removed.
constexpr DWORD kNoCopy = ERROR_INSTALL_TEMP_UNWRITABLE;
} // namespace exit_code

// The copy phase's half, for as long as the removal is being started: an
// inheritable handle on this process that may end it, wait for it and
// duplicate its handles, and the variable that names it and lock to the
// process started meanwhile. The variable is cleared again at its end.
class CallerHandover
{
public:
    explicit CallerHandover(HANDLE lock);
    ~CallerHandover();
    CallerHandover(const CallerHandover&) = delete;
    CallerHandover& operator=(const CallerHandover&) = delete;

    bool Ready() const { return ready; }
    // The one handle the removal is to inherit.
    HANDLE Inherited() const { return self.Get(); }

private:
    UniqueHandle self;
    bool ready = false;
};

// The removal's half: the caller the environment names, when a copy phase
// started this process.
class WaitingCaller
{
public:
    // The caller named in this process's environment, whose variable is
    // cleared; none when there is none, or it names no process.
    static WaitingCaller FromEnvironment();

    WaitingCaller() = default;
    WaitingCaller(WaitingCaller&&) = default;
    WaitingCaller& operator=(WaitingCaller&&) = default;

    bool Present() const { return process.Valid(); }
    HANDLE Process() const { return process.Get(); }
    // The lock's handle as the caller holds it.
    HANDLE CallerLock() const { return callerLock; }

    // Ends the caller with exitCode, the first time it is asked, and waits a
    // bounded time for it to have gone; true when it has (or there is none).
    bool End(DWORD exitCode);

private:
    UniqueHandle process;
    HANDLE callerLock = nullptr;
    bool ended = false;
};

} // namespace velmora
