#include "Src/ProcessControl.h"

#include "Utils/Src/ProcessList.h"
#include "Utils/Src/ScopedHandles.h"
#include "Utils/Src/TextConversion.h"

#include <windows.h>

#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <vector>

namespace velmora
{

namespace
{

constexpr DWORD kInitialProcessIdCount = 1024;
constexpr DWORD kInputIdleTimeoutMs = 10000;
constexpr DWORD kStillActiveReportedAs = 254;
constexpr DWORD kTerminatedExitCode = 1;
constexpr std::int32_t kStateRunning = 0;
constexpr std::int32_t kStateNotFound = 5;
constexpr DWORD kNameQueryAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE;
constexpr char kExeEnding[] = ".EXE";
// Windows takes a command line of at most this many characters, its NUL
// included; a longer one would be cut short or refused.
constexpr size_t kLongestCommandLine = 32767;

// Whether what CreateProcessW could not start goes to the shell, which
// opens what only it resolves: a document, a program that asks for
// elevation, a name registered under App Paths, a URL or a URI. Not with an
// environment or detached, which the shell cannot honour, and not with a
// working folder that is not there: the shell would start the program in
// ours instead.
bool ShellMayOpen(const std::wstring& directory, const EnvironmentMap& environment, bool detached)
{
    if (!environment.empty() || detached)
    {
        return false;
    }
    if (directory.empty())
    {
        return true;
    }
    const DWORD attributes = GetFileAttributesW(directory.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Quoted unless it already is: unquoted, a path with blanks would name a
// shorter program followed by arguments.
std::wstring QuotedProgramPath(const std::wstring& path)
{
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"')
    {
        return path;
    }
    return L"\"" + path + L"\"";
}

// name=value NUL for each entry in map order, then one closing NUL, in UTF-16
// so values outside the code page arrive whole; false when an entry is not
// valid UTF-8.
bool EnvironmentBlock(const EnvironmentMap& environment, std::vector<wchar_t>& block)
{
    block.clear();
    for (const auto& [name, value] : environment)
    {
        std::wstring entry;
        if (!Utf8ToWide(name + "=" + value, entry, kStrictConversion))
        {
            return false;
        }
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return true;
}

} // namespace

bool ReadProcessIds(std::vector<DWORD>& ids)
{
    ids.assign(kInitialProcessIdCount, 0);
    for (;;)
    {
        DWORD bytes = 0;
        const DWORD capacity = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        if (!EnumProcesses(ids.data(), capacity, &bytes))
        {
            return false;
        }
        if (bytes < capacity)
        {
            ids.resize(bytes / sizeof(DWORD));
            return true;
        }
        ids.assign(ids.size() * 2, 0);
    }
}

bool ExecutableNameMatches(const std::string& processName, const std::string& givenName)
{
    if (givenName.empty())
    {
        return false;
    }
    const std::string process = AsciiUpperCase(processName);
    const std::string given = AsciiUpperCase(givenName);
    return process == given || process + kExeEnding == given || process == given + kExeEnding;
}

ResultCode ProcessControl::LaunchProcess(const std::string& programPath, std::uint32_t& processId,
                                         const std::string& arguments,
                                         const std::string& workingDirectory,
                                         const EnvironmentMap& environment, bool detached)
{
    processId = 0;
    // Windows takes these as UTF-16; text that is not valid UTF-8 starts nothing.
    std::wstring program;
    std::wstring wideArguments;
    std::wstring wideDirectory;
    std::vector<wchar_t> environmentBlock;
    if (!Utf8ToWide(programPath, program, kStrictConversion) ||
        !Utf8ToWide(arguments, wideArguments, kStrictConversion) ||
        !Utf8ToWide(workingDirectory, wideDirectory, kStrictConversion) ||
        (!environment.empty() && !EnvironmentBlock(environment, environmentBlock)))
    {
        return kResultFailure;
    }
    std::wstring commandLine = QuotedProgramPath(program) + L" " + wideArguments;
    if (commandLine.size() + 1 > kLongestCommandLine)
    {
        return kResultFailure;
    }
    const wchar_t* directory = wideDirectory.empty() ? nullptr : wideDirectory.c_str();
    DWORD flags = detached ? DETACHED_PROCESS : 0;
    if (!environmentBlock.empty())
    {
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created = {};
    UniqueHandle process;
    UniqueHandle thread;
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags,
                       environmentBlock.empty() ? nullptr : environmentBlock.data(), directory,
                       &startup, &created))
    {
        process.Reset(created.hProcess);
        thread.Reset(created.hThread);
        processId = created.dwProcessId;
    }
    else
    {
        if (!ShellMayOpen(wideDirectory, environment, detached))
        {
            return kResultFailure;
        }
        SHELLEXECUTEINFOW shell = {};
        shell.cbSize = sizeof(shell);
        shell.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
        shell.lpVerb = L"open";
        shell.lpFile = program.c_str();
        shell.lpParameters = wideArguments.c_str();
        shell.lpDirectory = directory;
        shell.nShow = SW_SHOW;
        const BOOL opened = ShellExecuteExW(&shell);
        process.Reset(shell.hProcess);
        processId = process.Valid() ? GetProcessId(process.Get()) : 0;
        if (!opened)
        {
            return kResultFailure;
        }
    }
    if (!process.Valid())
    {
        return kResultFailure;
    }
    return WaitForInputIdle(process.Get(), kInputIdleTimeoutMs) == 0 ? kResultSuccess
                                                                     : kResultFailure;
}

ResultCode ProcessControl::WaitForProcess(std::uint32_t processId, std::uint32_t& exitCode,
                                          std::int32_t timeoutMs)
{
    UniqueHandle process(OpenById(processId, SYNCHRONIZE | PROCESS_QUERY_INFORMATION));
    if (!process.Valid())
    {
        return kResultFailure;
    }
    WaitForSingleObject(process.Get(), timeoutMs == -1 ? INFINITE : static_cast<DWORD>(timeoutMs));
    DWORD code = 0;
    if (!GetExitCodeProcess(process.Get(), &code))
    {
        return kResultFailure;
    }
    exitCode = code == STILL_ACTIVE ? kStillActiveReportedAs : code;
    return kResultSuccess;
}

ResultCode ProcessControl::LaunchProcessAndWait(const std::string& programPath,
                                                std::uint32_t& exitCode,
                                                const std::string& arguments,
                                                const std::string& workingDirectory,
                                                const EnvironmentMap& environment, bool detached,
                                                std::int32_t timeoutMs)
{
    std::uint32_t processId = 0;
    if (LaunchProcess(programPath, processId, arguments, workingDirectory, environment, detached) !=
        kResultSuccess)
    {
        return kResultFailure;
    }
    return WaitForProcess(processId, exitCode, timeoutMs);
}

ResultCode ProcessControl::TerminateProcessById(std::uint32_t processId)
{
    UniqueHandle process(OpenById(processId, PROCESS_TERMINATE));
    if (!process.Valid())
    {
        return kResultFailure;
    }
    return TerminateProcess(process.Get(), kTerminatedExitCode) ? kResultSuccess : kResultFailure;
}

ResultCode ProcessControl::TerminateProcessesByName(const std::string& executableName)
{
    std::vector<DWORD> ids;
    if (!ReadProcessIds(ids))
    {
        return kResultFailure;
    }
    for (DWORD id : ids)
    {
        // Checked and terminated through one handle: an id reused after the
        // check can never be hit.
        UniqueHandle process(OpenById(id, kNameQueryAccess));
        if (!process.Valid())
        {
            continue;
        }
        wchar_t baseName[MAX_PATH] = {};
        GetModuleBaseNameW(process.Get(), nullptr, baseName, MAX_PATH);
        std::string name;
        WideToUtf8(baseName, name, kStrictConversion);
        if (ExecutableNameMatches(name, executableName))
        {
            // One that refuses is passed over; the others still end.
            TerminateProcess(process.Get(), kTerminatedExitCode);
        }
    }
    return kResultSuccess;
}

ResultCode ProcessControl::KillProcess(std::uint32_t processId)
{
    return TerminateProcessById(processId);
}

ResultCode ProcessControl::GetProcessState(std::uint32_t processId, std::int32_t& state)
{
    std::vector<DWORD> ids;
    if (!ReadProcessIds(ids))
    {
        return kResultFailure;
    }
    const bool found = std::find(ids.begin(), ids.end(), processId) != ids.end();
    state = found ? kStateRunning : kStateNotFound;
    return kResultSuccess;
}

ResultCode ProcessControl::IsProcessRunning(const std::string& executableName,
                                            std::uint32_t& processId)
{
    processId = 0;
    for (const ListedProcess& process : ListProcesses())
    {
        std::string name;
        WideToUtf8(process.image, name, kStrictConversion);
        if (ExecutableNameMatches(name, executableName))
        {
            processId = process.id;
            break;
        }
    }
    return kResultSuccess;
}

HANDLE ProcessControl::OpenById(std::uint32_t processId, DWORD access)
{
    return OpenProcess(access, FALSE, processId);
}

} // namespace velmora
