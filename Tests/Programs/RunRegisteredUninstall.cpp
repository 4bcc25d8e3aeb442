// Runs the client's uninstall command exactly as registered, as Windows does
// from the list of installed programs, waits for it as its callers do, and
// for the removal phase it started, and reports both.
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
    // What its caller reads: the command's own end and exit code.
    const char* meaning = run.copyExitCode == 0      ? "finished"
                          : run.copyExitCode == 1618 ? "another uninstall is running"
                          : run.copyExitCode == 1603 ? "stopped: run the uninstall again"
                          : run.copyExitCode == 1632 ? "the copy could not be made or started"
                                                     : "unexpected";
    std::printf("registered command (uninstall.exe -copy): exit code %lu (%s) after %llu ms "
                "(1000 ms of it the removal's fixed start delay); the uninstall entry %s\n",
                run.copyExitCode, meaning, run.copyMs,
                run.entryAtEnd ? "still stands" : "was gone when it ended");
    if (!run.removalStarted)
    {
        std::printf("no removal phase was started\n");
        return 1;
    }
    std::printf("removal phase (vel_cli_uninstall.exe):    exit code %lu, ended %llu ms after the "
                "command\n",
                run.removalExitCode, run.removalMs);
    return 0;
}
