#pragma once

#include "Src/ClientInstallerBase.h"
#include "Src/FileSystemCalls.h"
#include "Src/RegistryCalls.h"
#include "Src/RemovalSettings.h"
#include "Src/ShellCalls.h"

#include <windows.h>

namespace velmora
{

class RecordsRemoval;

// The Windows installer: per-user install folders under the local
// application-data folder, the self-copy of the uninstaller, and the shell and
// registry records of an installation.
class ClientInstaller : public ClientInstallerBase
{
public:
    ClientInstaller();
    // Removes through the given calls, with the given link check and retry
    // bounds; the calls must outlive the installer.
    ClientInstaller(FileSystemCalls& fileSystem, RemovalSettings removalSettings);
    // The same, with the records' keys removed through the given calls.
    ClientInstaller(FileSystemCalls& fileSystem, RegistryCalls& registry,
                    RemovalSettings removalSettings);
    // The same, with the shell told through the given calls.
    ClientInstaller(FileSystemCalls& fileSystem, RegistryCalls& registry, ShellCalls& shell,
                    RemovalSettings removalSettings);
    ~ClientInstaller() override = default;
    ClientInstaller(const ClientInstaller&) = delete;
    ClientInstaller& operator=(const ClientInstaller&) = delete;

    ResultCode OSFindIncompatibleVersion(std::string& commandLine,
                                         std::string& installDir) override;
    ResultCode OSDeletePrevInstall() override;
    ResultCode OSPostInstallTasks() override;
    ResultCode OSGetRootInstallDir(std::string& folder) override;
    ResultCode OSGetBaseInstallDir(std::string& folder) override;
    ResultCode OSGetPreviousInstallDirs(std::vector<std::string>& folders) override;
    ResultCode OSGetBaseTempDir(std::string& folder) override;
    ResultCode OSGetLaunchInfo(std::uint32_t address, std::uint32_t unused, std::uint16_t port,
                               std::uint32_t identifyId, std::string& executablePath,
                               std::vector<std::string>& arguments) override;

    // Copies the uninstaller out of the install folder, starts the copy and
    // waits until the uninstall it runs has reached its end.
    ResultCode CopyUninstallerAndExecute();
    // The exit code the registered command ends with after
    // CopyUninstallerAndExecute returns (exit_code in WaitingCaller.h); the
    // removal usually ends that process with it first.
    DWORD CommandExitCode() const { return commandExitCode; }
    ResultCode CreateShortcuts();
    ResultCode DeleteShortcuts();
    ResultCode CreateUninstallArea();
    ResultCode DeleteUninstallArea();
    ResultCode CreateURISchemeArea();
    ResultCode DeleteURISchemeArea();
    // Each opens its records for their deletion in removal, which deletes
    // them later; a failure when one of them is there and cannot be opened
    // for it, with the message set.
    ResultCode PrepareShortcuts(RecordsRemoval& removal);
    ResultCode PrepareUninstallArea(RecordsRemoval& removal);
    ResultCode PrepareURISchemeArea(RecordsRemoval& removal);
    ResultCode HelperWriteValueReg(HKEY key, const std::string& name, const std::string& value);
    ResultCode HelperWriteValueRegDWORD(HKEY key, const std::string& name, DWORD value);

private:
    void RemoveAtOnce(ResultCode (ClientInstaller::*prepare)(RecordsRemoval&));

    FileSystemCalls ownFileSystem;
    FileSystemCalls& fileSystem;
    RegistryCalls ownRegistry;
    RegistryCalls& registry;
    ShellCalls ownShell;
    ShellCalls& shell;
    RemovalSettings removalSettings;
    DWORD commandExitCode = 0;
};

} // namespace velmora

// Window-enumeration callback: posts WM_QUIT to the thread of every top-level
// window that looks like the client's (its title names the product) and whose
// process path contains the base executable name passed as baseExeName (a
// NUL-terminated narrow string). Returns TRUE for every window.
BOOL CALLBACK SendQuitToClients(HWND window, LPARAM baseExeName);
