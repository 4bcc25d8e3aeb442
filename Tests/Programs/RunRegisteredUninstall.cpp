// Runs the client's uninstall command exactly as registered, as Windows does
// from the list of installed programs, waits for the removal phase it starts,
// and reports both phases.
#include "Support/TestSupport.h"
#include "Support/UninstallRunner.h"

#include <cstdio>

int main()
{
    const std::wstring command = testing_support::RegisteredCommand();
    if (command.empty())
    {
        std::printf("no uninstall entry is registered\n");
        return 1;
    }
    std::printf("running the registered command: %s\n", testing_support::Narrow(command).c_str());
    const testing_support::UninstallRun run = testing_support::RunUninstallCommand(command);
    if (!run.started)
    {
        std::printf("the command could not be started\n");
        return 1;
    }
    std::printf("copy phase (uninstall.exe -copy):       exit code %lu after %llu ms\n",
                run.copyExitCode, run.copyMs);
    if (!run.removalStarted)
    {
        std::printf("no removal phase was started\n");
        return 1;
    }
    std::printf("removal phase (vel_cli_uninstall.exe):  exit code %lu after %llu ms more "
                "(1000 ms of it the fixed start delay)\n",
                run.removalExitCode, run.removalMs);
    return 0;
}
