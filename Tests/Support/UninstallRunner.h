#pragma once

#include <windows.h>

#include <string>

namespace testing_support
{

// What one run of an uninstall command did: the process started by the
// command (the copy phase) and the removal phase it started in turn.
struct UninstallRun
{
    bool started = false;
    // The registered command's own process: how it ended, when, and
    // whether the uninstall entry still stood the moment it had.
    DWORD copyExitCode = 0;
    ULONGLONG copyMs = 0;
    bool entryAtEnd = false;
    bool removalStarted = false;
    DWORD removalExitCode = 0;
    ULONGLONG removalMs = 0; // from the end of the copy phase to its own
    ULONGLONG totalMs = 0;   // from the start of the command
};

// Runs a command line as Windows runs an uninstall command, waits for it as
// its callers do and, when it started the removal phase
// (vel_cli_uninstall.exe), for that too.
UninstallRun RunUninstallCommand(const std::wstring& commandLine);

// The "UninstallString" of the client's uninstall entry, or empty.
std::wstring RegisteredCommand();

// Whether the client's uninstall entry is there.
bool UninstallEntryPresent();

} // namespace testing_support
