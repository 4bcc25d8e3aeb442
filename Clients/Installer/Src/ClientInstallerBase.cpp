/*
 * Holds the parts of the client installer that every platform shares: the fixed base executable
 * name, a check for an earlier install folder, and the stored error message. Each method logs and
 * rethrows any exception that escapes it. Only the existence check turns a failed file-system test
 * into a failure code.
 */
#include "Src/ClientInstallerBase.h"

#include "Exceptions/Src/Exceptions.h"

#include <Poco/File.h>

namespace velmora
{

namespace
{
constexpr char kBaseExeName[] = "HalcyneClient";
}

ClientInstallerBase::ClientInstallerBase()
try : localInstall(false), addressOnlyLaunch(false)
{
}
VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstallerBase::ClientInstallerBase")

ResultCode ClientInstallerBase::GetBaseExeName(std::string& name)
{
    try
    {
        name = kBaseExeName;
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstallerBase::GetBaseExeName")
}

ResultCode ClientInstallerBase::CheckIfPreviousInstallExists(const std::string& folder,
                                                             bool& exists)
{
    try
    {
        // Cleared first, so a failure return never leaves an earlier true behind.
        exists = false;
        Poco::File file(folder);
        bool found = false;
        try
        {
            found = file.exists();
        }
        // A test that throws, such as one denied access, sets the message and returns failure with
        // exists still false.
        VELMORA_CATCH_LOG_AND("velmora::ClientInstallerBase::CheckIfPreviousInstallExists",
                              SetErrorString("Could not check if previous install directory "
                                             "exists");
                              return kResultFailure)
        exists = found;
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstallerBase::CheckIfPreviousInstallExists")
}

ResultCode ClientInstallerBase::SetErrorString(const std::string& message)
{
    try
    {
        // Callers such as SetErrorString(GetErrorString()) pass errorString itself; the copy is
        // then skipped.
        if (&message != &errorString)
        {
            errorString = message;
        }
        return kResultSuccess;
    }
    VELMORA_CATCH_LOG_RETHROW("velmora::ClientInstallerBase::SetErrorString")
}

} // namespace velmora
