// Entry point of uninstall.exe. Started with "-copy" (the registered uninstall
// command) it copies itself out of the install folder and starts the copy;
// started otherwise it removes the installed client.
#include "Src/ClientInstallerWindows.h"
#include "Src/RemovalStart.h"

#include "Exceptions/Src/Exceptions.h"

#include <windows.h>

#include <string>

namespace
{
constexpr char kCopyOption[] = "-copy";
constexpr DWORD kRemovalStartDelayMs = 1000;
constexpr int kExitCode = 1;
} // namespace

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previousInstance*/, LPSTR commandLine,
                   int /*showCommand*/)
{
    try
    {
        const std::string commandLineText(commandLine != nullptr ? commandLine : "");
        velmora::ClientInstaller installer;

        // A plain substring search: the option may sit anywhere in the text.
        if (commandLineText.find(kCopyOption, 0) != std::string::npos)
        {
            installer.CopyUninstallerAndExecute();
        }
        else
        {
            // Said first: a copy phase looking for removals that never ran
            // then leaves this one alone, whatever it sees of its threads.
            const velmora::RemovalStartedSign started;
            // Gives the copy phase's process time to exit and release the
            // installed uninstall.exe before the folder is removed.
            Sleep(kRemovalStartDelayMs);
            installer.OSDeletePrevInstall();
        }
        return kExitCode;
    }
    VELMORA_CATCH_LOG_RETHROW("WinMain")
}
