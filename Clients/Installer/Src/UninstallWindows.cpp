// Entry point of uninstall.exe. Started with "-copy" (the registered uninstall
// command) it copies itself out of the install folder, starts the copy and
// waits for the uninstall to reach its end, which its exit code tells;
// started otherwise it removes the installed client.
#include "Src/ClientInstallerWindows.h"

#include "Exceptions/Src/Exceptions.h"

#include <windows.h>

#include <string>

namespace
{
constexpr char kCopyOption[] = "-copy";
constexpr DWORD kRemovalStartDelayMs = 1000;
// The removal phase's own; the registered command's tells the outcome.
constexpr int kRemovalExitCode = 1;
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
            return static_cast<int>(installer.CommandExitCode());
        }
        else
        {
            // A pause for the copy phase to let go of the installed
            // uninstall.exe; kept, though the copy phase waits and
            // uninstall.exe goes only once it has ended.
            Sleep(kRemovalStartDelayMs);
            installer.OSDeletePrevInstall();
        }
        return kRemovalExitCode;
    }
    VELMORA_CATCH_LOG_RETHROW("WinMain")
}
