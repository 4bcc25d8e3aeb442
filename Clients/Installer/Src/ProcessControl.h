#pragma once

#include "Src/ResultCode.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

namespace velmora
{

// Environment for a new process, ordered by name; empty inherits the caller's.
using EnvironmentMap = std::map<std::string, std::string>;

// Starting, waiting for, inspecting and terminating processes. Every operation
// reads the live system state and returns kResultSuccess or kResultFailure.
class IProcessControl
{
public:
    // Order matters: it is the virtual table.
    // Success once the started process is idle for input. What CreateProcessW
    // cannot start the shell opens (a document, a program that asks for
    // elevation), but never with an environment or detached, which the shell
    // cannot honour; a command line past 32,767 characters starts nothing.
    virtual ResultCode LaunchProcess(const std::string& programPath, std::uint32_t& processId,
                                     const std::string& arguments,
                                     const std::string& workingDirectory,
                                     const EnvironmentMap& environment, bool detached) = 0;
    // exitCode is 254 for a process still running when the time-out (-1: none) ends.
    virtual ResultCode WaitForProcess(std::uint32_t processId, std::uint32_t& exitCode,
                                      std::int32_t timeoutMs) = 0;
    virtual ResultCode LaunchProcessAndWait(const std::string& programPath, std::uint32_t& exitCode,
                                            const std::string& arguments,
                                            const std::string& workingDirectory,
                                            const EnvironmentMap& environment, bool detached,
                                            std::int32_t timeoutMs) = 0;
    virtual ResultCode TerminateProcessById(std::uint32_t processId) = 0;
    // Terminates every process whose executable name matches, with exit code
    // 1, through the handle its name was read from; fails only when the
    // process list cannot be read.
    virtual ResultCode TerminateProcessesByName(const std::string& executableName) = 0;
    virtual ResultCode KillProcess(std::uint32_t processId) = 0;
    // state: 0 when the id is in the process list, 5 when it is not.
    virtual ResultCode GetProcessState(std::uint32_t processId, std::int32_t& state) = 0;
    // processId: the first match in snapshot order, 0 when none. Never fails.
    virtual ResultCode IsProcessRunning(const std::string& executableName,
                                        std::uint32_t& processId) = 0;

protected:
    // Never destroyed through the interface.
    ~IProcessControl() = default;
};

class ProcessControl : public IProcessControl
{
public:
    ResultCode LaunchProcess(const std::string& programPath, std::uint32_t& processId,
                             const std::string& arguments, const std::string& workingDirectory,
                             const EnvironmentMap& environment, bool detached) override;
    ResultCode WaitForProcess(std::uint32_t processId, std::uint32_t& exitCode,
                              std::int32_t timeoutMs) override;
    ResultCode LaunchProcessAndWait(const std::string& programPath, std::uint32_t& exitCode,
                                    const std::string& arguments,
                                    const std::string& workingDirectory,
                                    const EnvironmentMap& environment, bool detached,
                                    std::int32_t timeoutMs) override;
    ResultCode TerminateProcessById(std::uint32_t processId) override;
    ResultCode TerminateProcessesByName(const std::string& executableName) override;
    ResultCode KillProcess(std::uint32_t processId) override;
    ResultCode GetProcessState(std::uint32_t processId, std::int32_t& state) override;
    ResultCode IsProcessRunning(const std::string& executableName,
                                std::uint32_t& processId) override;

protected:
    // OpenProcess by id, not inheritable: the one place process control turns
    // an id into a handle, so that a test can hand an id to another process
    // meanwhile.
    virtual HANDLE OpenById(std::uint32_t processId, DWORD access);
};

// The ids of every running process: the list read whole, however many
// there are. False when it cannot be read.
bool ReadProcessIds(std::vector<DWORD>& ids);

// Whether a running process's executable name (UTF-8) is the given one: equal
// after ASCII upper-casing, with or without ".EXE" on either side. No prefix
// or substring matches, and an empty given name matches nothing.
bool ExecutableNameMatches(const std::string& processName, const std::string& givenName);

} // namespace velmora
