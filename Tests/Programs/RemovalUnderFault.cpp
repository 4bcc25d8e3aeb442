// The removal phase in a process of its own, ended at one call of its file
// system, as a log-off or a shutdown ends it:
//   removal_under_fault.exe MODE CALL [LOG]
// runs in the way the removal runs here whose id is MODE (installer_testing's
// kRemovalModes), ends itself at call CALL (0: never) and, when LOG is
// given, writes there each call made, one per line.
// CALL written tN throws at call N instead, after making the file LOG names,
// so that another process can end this one in what follows.
#include "FaultingCalls.h"
#include "InstallerTestSupport.h"
#include "Src/ClientInstallerWindows.h"
#include "Support/TestSupport.h"

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    using namespace installer_testing;
    if (argc < 3)
    {
        return 2;
    }
    const RemovalMode* mode = ModeOf(argv[1]);
    if (mode == nullptr)
    {
        return 2;
    }
    Fault fault;
    const bool throws = argv[2][0] == L't';
    fault.kind = throws ? Fault::Kind::Throw : Fault::Kind::Kill;
    fault.at = static_cast<size_t>(std::wcstoul(argv[2] + (throws ? 1 : 0), nullptr, 10));
    ModeCalls modeCalls(*mode);
    if (WindowsAnswers* windows = modeCalls.Windows())
    {
        std::string base;
        velmora::ClientInstaller().OSGetBaseInstallDir(base);
        windows->KeepReadOnlyFolder(SweepReadOnlyFolder(testing_support::Widen(base)));
    }
    FaultingCalls calls(fault, modeCalls.Get());
    if (throws && argc >= 4)
    {
        const std::wstring reached = argv[3];
        calls.beforeCall = [&fault, reached](size_t call, const CallRecord&)
        {
            if (call == fault.at)
            {
                testing_support::WriteWholeFile(reached, "reached");
            }
        };
    }
    {
        velmora::ClientInstaller installer(calls, calls, {mode->check, velmora::RetryLimits()});
        installer.OSDeletePrevInstall();
    }
    if (argc >= 4 && !throws)
    {
        testing_support::WriteWholeFile(argv[3], LogOf(calls.Calls()));
    }
    return 0;
}
