#include "Src/ClientInstallerWindows.h"

#include "Exceptions/Src/Exceptions.h"

namespace velmora
{

ClientInstaller::ClientInstaller()
try : ClientInstallerBase()
{
}
VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::ClientInstaller")

// Operations not built yet report failure rather than pretend to work.

ResultCode ClientInstaller::OSFindIncompatibleVersion(std::string& commandLine,
                                                      std::string& installDir)
{
    try
    {
        commandLine.clear();
        installDir.clear();
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::OSFindIncompatibleVersion")
}

ResultCode ClientInstaller::OSDeletePrevInstall()
{
    try
    {
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::OSDeletePrevInstall")
}

ResultCode ClientInstaller::OSPostInstallTasks()
{
    try
    {
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::OSPostInstallTasks")
}

ResultCode ClientInstaller::OSGetRootInstallDir(std::string& folder)
{
    try
    {
        folder.clear();
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::OSGetRootInstallDir")
}

ResultCode ClientInstaller::OSGetBaseInstallDir(std::string& folder)
{
    try
    {
        folder.clear();
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::OSGetBaseInstallDir")
}

ResultCode ClientInstaller::OSGetPreviousInstallDirs(std::vector<std::string>& folders)
{
    try
    {
        folders.clear();
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::OSGetPreviousInstallDirs")
}

ResultCode ClientInstaller::OSGetBaseTempDir(std::string& folder)
{
    try
    {
        folder.clear();
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::OSGetBaseTempDir")
}

ResultCode ClientInstaller::OSGetLaunchInfo(std::uint32_t, std::uint32_t, std::uint16_t,
                                            std::uint32_t, std::string& executablePath,
                                            std::vector<std::string>& arguments)
{
    try
    {
        executablePath.clear();
        arguments.clear();
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::OSGetLaunchInfo")
}

ResultCode ClientInstaller::CopyUninstallerAndExecute()
{
    try
    {
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::CopyUninstallerAndExecute")
}

ResultCode ClientInstaller::CreateShortcuts()
{
    try
    {
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::CreateShortcuts")
}

ResultCode ClientInstaller::DeleteShortcuts()
{
    try
    {
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::DeleteShortcuts")
}

ResultCode ClientInstaller::CreateUninstallArea()
{
    try
    {
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::CreateUninstallArea")
}

ResultCode ClientInstaller::DeleteUninstallArea()
{
    try
    {
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::DeleteUninstallArea")
}

ResultCode ClientInstaller::CreateURISchemeArea()
{
    try
    {
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::CreateURISchemeArea")
}

ResultCode ClientInstaller::DeleteURISchemeArea()
{
    try
    {
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::DeleteURISchemeArea")
}

ResultCode ClientInstaller::HelperWriteValueReg(HKEY, const std::string&, const std::string&)
{
    try
    {
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::HelperWriteValueReg")
}

ResultCode ClientInstaller::HelperWriteValueRegDWORD(HKEY, const std::string&, DWORD)
{
    try
    {
        return kResultFailure;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstaller::HelperWriteValueRegDWORD")
}

} // namespace velmora
