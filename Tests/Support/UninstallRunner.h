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
    DWORD copyExitCode = 0;
    ULONGLONG copyMs = 0;
    bool removalStarted = false;
    DWORD removalExitCode = 0;
    ULONGLONG removalMs = 0; // from the end of the copy phase
    ULONGLONG totalMs = 0;   // from the start of the command
};

// Runs a command line as Windows runs an uninstall command and, when it
// starts the removal phase (vel_cli_uninstall.exe), waits for that too.
UninstallRun RunUninstallCommand(const std::wstring& commandLine);

// The "UninstallString" of the client's uninstall entry, or empty.
std::wstring RegisteredCommand();

} // namespace testing_support
