#include "Src/WaitingCaller.h"

#include <cwchar>
#include <string>
#include <vector>

namespace velmora
{

namespace
{

constexpr wchar_t kCallerVariable[] = L"VELMORA_HALCYNE_UNINSTALL_CALLER";
constexpr DWORD kCallerAccess =
    SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_DUP_HANDLE | PROCESS_QUERY_LIMITED_INFORMATION;
// A process ended by TerminateProcess is gone within milliseconds; one that
// is not by then is held by something else (a debugger), and uninstall.exe
// is then left with the emptied base folder rather than the run held up.
constexpr DWORD kCallerEndWaitMs = 10000;

std::wstring HandleText(HANDLE handle)
{
    return std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
}

bool HandleOfText(const wchar_t*& text, HANDLE& handle)
{
    wchar_t* end = nullptr;
    const unsigned long long value = std::wcstoull(text, &end, 10);
    if (end == text)
    {
        return false;
    }
    text = end;
    handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    return true;
}

} // namespace

CallerHandover::CallerHandover(HANDLE lock)
{
    HANDLE duplicated = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &duplicated,
                         kCallerAccess, TRUE, 0))
    {
        return;
    }
    self.Reset(duplicated);
    const std::wstring value = HandleText(self.Get()) + L" " + HandleText(lock);
    ready = SetEnvironmentVariableW(kCallerVariable, value.c_str()) != FALSE;
}

CallerHandover::~CallerHandover()
{
    SetEnvironmentVariableW(kCallerVariable, nullptr);
}

WaitingCaller WaitingCaller::FromEnvironment()
{
    WaitingCaller caller;
    std::vector<wchar_t> value(64, L'\0');
    const DWORD length =
        GetEnvironmentVariableW(kCallerVariable, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 || length >= value.size())
    {
        return caller;
    }
    // Read once: nothing this process starts is a removal's caller.
    SetEnvironmentVariableW(kCallerVariable, nullptr);
    const wchar_t* text = value.data();
    HANDLE process = nullptr;
    HANDLE lock = nullptr;
    if (!HandleOfText(text, process) || !HandleOfText(text, lock) || *text != L'\0')
    {
        return caller;
    }
    // Only a process handle is taken for the caller: a value that names
    // another handle of this process, or none, names no caller.
    if (GetProcessId(process) == 0 || GetProcessId(process) == GetCurrentProcessId())
    {
        return caller;
    }
    caller.process.Reset(process);
    caller.callerLock = lock;
    return caller;
}

bool WaitingCaller::End(DWORD exitCode)
{
    if (!process.Valid())
    {
        return true;
    }
    if (!ended)
    {
        ended = true;
        // Refused when it has ended already, as it may have when ended by
        // a log-off; the wait tells.
        TerminateProcess(process.Get(), exitCode);
    }
    return WaitForSingleObject(process.Get(), kCallerEndWaitMs) == WAIT_OBJECT_0;
}

} // namespace velmora
