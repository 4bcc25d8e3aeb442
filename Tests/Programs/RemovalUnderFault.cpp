// The removal phase in a process of its own, ended at one call of its file
// system, as a log-off or a shutdown ends it:
//   removal_under_fault.exe MODE CALL [LOG]
// runs in the way the removal runs here whose id is MODE (installer_testing's
// kRemovalModes), ends itself at call CALL (0: never) and, when LOG is
// given, writes there each call made, one per line.
// CALL written tN throws at call N instead, after making the file LOG names,
// so that another process can end this one in what follows.
//
// Laid out as the installed uninstall.exe, it is the registered command too:
//   removal_under_fault.exe -copy
// is the copy phase, ended at its Windows call N where
// VELMORA_TEST_COPY_PHASE holds "N [LOG]" (LOG: each call's name, a line);
// the copy it starts, with no arguments, is the removal, with the arguments
// above taken from VELMORA_TEST_REMOVAL ("Wine 0" without it), where CALL
// written cN ends the waiting copy phase at call N and goes on.
#include "CountedWindowsCalls.h"
#include "FaultingCalls.h"
#include "InstallerTestSupport.h"
#include "Src/ClientInstallerWindows.h"
#include "Support/TestSupport.h"

#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

namespace
{

using namespace installer_testing;

std::wstring Variable(const wchar_t* name)
{
    std::vector<wchar_t> value(4096, L'\0');
    const DWORD length =
        GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    return length == 0 || length >= value.size() ? std::wstring() : std::wstring(value.data());
}

std::vector<std::wstring> Words(const std::wstring& text)
{
    std::vector<std::wstring> words;
    int count = 0;
    wchar_t** split = CommandLineToArgvW((L"x " + text).c_str(), &count);
    for (int i = 1; split != nullptr && i < count; ++i)
    {
        words.emplace_back(split[i]);
    }
    LocalFree(split);
    return words;
}

// The process handle the copy phase handed this removal, read without
// taking it: the removal itself takes it as it starts.
HANDLE WaitingCopyPhase()
{
    const std::wstring handover = Variable(L"VELMORA_HALCYNE_UNINSTALL_CALLER");
    return reinterpret_cast<HANDLE>(
        static_cast<std::uintptr_t>(std::wcstoull(handover.c_str(), nullptr, 10)));
}

int CopyPhase()
{
    const std::vector<std::wstring> words = Words(Variable(L"VELMORA_TEST_COPY_PHASE"));
    const size_t endAt = words.empty() ? 0 : std::wcstoul(words[0].c_str(), nullptr, 10);
    const CountedWindowsCalls counted(endAt, kKilledExitCode, words.size() > 1 ? words[1] : L"");
    if (counted.Redirected() == 0)
    {
        return 3;
    }
    velmora::ClientInstaller installer;
    installer.CopyUninstallerAndExecute();
    return static_cast<int>(installer.CommandExitCode());
}

int Removal(const std::vector<std::wstring>& arguments)
{
    if (arguments.size() < 2)
    {
        return 2;
    }
    const RemovalMode* mode = ModeOf(arguments[0]);
    if (mode == nullptr)
    {
        return 2;
    }
    const std::wstring& call = arguments[1];
    const bool throws = call[0] == L't';
    const bool endsCaller = call[0] == L'c';
    Fault fault;
    fault.kind = throws ? Fault::Kind::Throw : Fault::Kind::Kill;
    const size_t at = std::wcstoul(call.c_str() + (throws || endsCaller ? 1 : 0), nullptr, 10);
    fault.at = endsCaller ? 0 : at;
    const HANDLE copyPhase = endsCaller ? WaitingCopyPhase() : nullptr;
    ModeCalls modeCalls(*mode);
    if (WindowsAnswers* windows = modeCalls.Windows())
    {
        std::string base;
        velmora::ClientInstaller().OSGetBaseInstallDir(base);
        windows->KeepReadOnlyFolder(SweepReadOnlyFolder(testing_support::Widen(base)));
    }
    FaultingCalls calls(fault, modeCalls.Get());
    const std::wstring log = arguments.size() > 2 ? arguments[2] : L"";
    if (throws && !log.empty())
    {
        calls.beforeCall = [at, log](size_t made, const CallRecord&)
        {
            if (made == at)
            {
                testing_support::WriteWholeFile(log, "reached");
            }
        };
    }
    if (endsCaller)
    {
        // As a log-off ends the copy phase, the removal going on.
        calls.beforeCall = [at, copyPhase](size_t made, const CallRecord&)
        {
            if (made == at)
            {
                TerminateProcess(copyPhase, kKilledExitCode);
                WaitForSingleObject(copyPhase, INFINITE);
            }
        };
    }
    {
        QuietShell shell;
        velmora::ClientInstaller installer(calls, calls, shell,
                                           {mode->check, velmora::RetryLimits()});
        installer.OSDeletePrevInstall();
    }
    if (!log.empty() && !throws)
    {
        testing_support::WriteWholeFile(log, LogOf(calls.Calls()));
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::wstring> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && arguments[0] == L"-copy")
    {
        return CopyPhase();
    }
    if (arguments.empty())
    {
        const std::wstring given = Variable(L"VELMORA_TEST_REMOVAL");
        arguments = Words(given.empty() ? L"Wine 0" : given);
    }
    return Removal(arguments);
}
