#pragma once

#include "Src/ResultCode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora
{

// Where the client is installed and how it is added to or removed from the
// machine. The OS operations are what each platform supplies.
class ClientInstallerBase
{
public:
    ClientInstallerBase();
    virtual ~ClientInstallerBase() = default;

    // Order matters: it is the virtual table shared with the client's installer.
    virtual ResultCode OSFindIncompatibleVersion(std::string& commandLine,
                                                 std::string& installDir) = 0;
    virtual ResultCode OSDeletePrevInstall() = 0;
    virtual ResultCode OSPostInstallTasks() = 0;
    virtual ResultCode OSGetRootInstallDir(std::string& folder) = 0;
    virtual ResultCode OSGetBaseInstallDir(std::string& folder) = 0;
    virtual ResultCode OSGetPreviousInstallDirs(std::vector<std::string>& folders) = 0;
    virtual ResultCode OSGetBaseTempDir(std::string& folder) = 0;
    virtual ResultCode OSGetLaunchInfo(std::uint32_t address, std::uint32_t unused,
                                       std::uint16_t port, std::uint32_t identifyId,
                                       std::string& executablePath,
                                       std::vector<std::string>& arguments) = 0;

    // Always 0; the name is "HalcyneClient".
    ResultCode GetBaseExeName(std::string& name);

    // 0 with exists filled in; the failure code when the test itself failed.
    ResultCode CheckIfPreviousInstallExists(const std::string& folder, bool& exists);

    // Always 0.
    ResultCode SetErrorString(const std::string& message);

    // For the client's installer; the uninstaller leaves both flags false and
    // never reads the error string.
    void SetLocalInstall(bool value) { localInstall = value; }
    void SetAddressOnlyLaunch(bool value) { addressOnlyLaunch = value; }
    bool IsLocalInstall() const { return localInstall; }
    bool IsAddressOnlyLaunch() const { return addressOnlyLaunch; }
    const std::string& GetErrorString() const { return errorString; }

protected:
    bool localInstall;
    bool addressOnlyLaunch;
    std::string errorString;
};

} // namespace velmora
