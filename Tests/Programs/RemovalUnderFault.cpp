// The removal phase in a process of its own, ended at one call of its file
// system, as a log-off or a shutdown ends it:
//   removal_under_fault.exe CALL [LOG]
// ends itself at call CALL (0: never) and, when LOG is given, writes there
// the number of calls made and each call's path, one per line.
#include "FaultingFileSystemCalls.h"
#include "Src/ClientInstallerWindows.h"
#include "Support/TestSupport.h"

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
    {
        return 2;
    }
    installer_testing::Fault fault;
    fault.kind = installer_testing::Fault::Kind::Kill;
    fault.at = static_cast<size_t>(std::wcstoul(argv[1], nullptr, 10));
    installer_testing::FaultingFileSystemCalls calls(fault);
    {
        velmora::ClientInstaller installer(calls, velmora::RemovalSettings());
        installer.OSDeletePrevInstall();
    }
    if (argc >= 3)
    {
        std::string log = std::to_string(calls.Count()) + "\n";
        for (const std::wstring& path : calls.Calls())
        {
            log += testing_support::Narrow(path) + "\n";
        }
        testing_support::WriteWholeFile(argv[2], log);
    }
    return 0;
}
