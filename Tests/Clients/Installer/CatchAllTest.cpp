// The catch-all handlers of real operations: an exception thrown through a
// location operation leaves one crash-log line per operation it crosses,
// innermost first, each at its own handler, and comes out unchanged.
#include "FaultingCalls.h"
#include "InstallerTestSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <stdexcept>

using namespace installer_testing;
using testing_support::CrashLogWatch;

namespace
{

// Any operation that asks for the root install folder gets this exception instead of a folder.
class ThrowingRootInstaller : public velmora::ClientInstaller
{
public:
    velmora::ResultCode OSGetRootInstallDir(std::string&) override
    {
        throw std::runtime_error("root folder broke");
    }
};

// Makes the base temporary folder lookup throw, which is what the self-copy asks for.
class ThrowingTempInstaller : public velmora::ClientInstaller
{
public:
    velmora::ResultCode OSGetBaseTempDir(std::string&) override
    {
        throw std::runtime_error("temp folder broke");
    }
};

// message is the what() of the exception that escapes, and also the text every crash-log line must
// carry.
struct HandlerCase
{
    const char* name;
    std::function<void()> operation;
    const char* message;
    // The operations whose handlers the exception crosses, innermost first.
    std::vector<std::string> handlers;
};

// Each row runs under its own CrashLogWatch. The test catches the escaping runtime_error and
// checks that its message is unchanged. Then it matches every new crash-log line, in order,
// against the handler that row expects at that place.
TEST(CatchAll, RealOperationsLogEveryHandlerCrossedAndRethrow)
{
    // Handler lines are looked up in this source text. If it is empty, none of the line checks
    // could mean anything.
    const std::string source = testing_support::EmbeddedSource(L"CLIENT_INSTALLER_WINDOWS");
    ASSERT_FALSE(source.empty());
    const std::string prefix = "velmora::ClientInstaller::";
    const HandlerCase rows[] = {
        {"the self-copy",
         [] { ThrowingTempInstaller().CopyUninstallerAndExecute(); },
         "temp folder broke",
         {prefix + "CopyUninstallerAndExecute"}},
        {"the previous folders",
         []
         {
             std::vector<std::string> folders;
             ThrowingRootInstaller().OSGetPreviousInstallDirs(folders);
         },
         "root folder broke",
         {prefix + "OSGetBaseInstallDir", prefix + "OSGetPreviousInstallDirs"}},
        // The root is asked first for the uninstall lock.
        {"the removal",
         [] { ThrowingRootInstaller().OSDeletePrevInstall(); },
         "root folder broke",
         {prefix + "OSDeletePrevInstall"}},
        {"the records' preparation",
         []
         {
             testing_support::ScopedTempDirectory root(L"velmora");
             installer_testing::FaultingCalls calls;
             // The first registry key open throws, so the exception starts inside
             // PrepareUninstallArea, below OSDeletePrevInstall.
             calls.beforeCall = [](size_t, const installer_testing::CallRecord& record)
             {
                 if (record.kind == installer_testing::CallRecord::Kind::RegOpen)
                 {
                     throw std::runtime_error("registry broke");
                 }
             };
             FixedRootInstaller(root.NarrowPath(), calls, calls, {}).OSDeletePrevInstall();
         },
         "registry broke",
         {prefix + "PrepareUninstallArea", prefix + "OSDeletePrevInstall"}},
    };
    // Group 1 is the message, group 2 the source file, group 3 the line number.
    const std::regex format(R"(^.*: std::runtime_error: (.*), File: (.*) Line#:(\d+) Thread:\d+$)");
    for (const HandlerCase& row : rows)
    {
        SCOPED_TRACE(row.name);
        CrashLogWatch watch;
        // Stays empty if nothing is thrown, which fails the next check.
        std::string escaped;
        try
        {
            row.operation();
        }
        catch (const std::runtime_error& error)
        {
            escaped = error.what();
        }
        EXPECT_EQ(row.message, escaped) << "the same exception must come out";

        const std::vector<std::string> lines = watch.NewLines();
        // The count is asserted first, because the loop below indexes both vectors.
        ASSERT_EQ(row.handlers.size(), lines.size());
        for (size_t i = 0; i < lines.size(); ++i)
        {
            SCOPED_TRACE(row.handlers[i]);
            std::smatch match;
            ASSERT_TRUE(std::regex_match(lines[i], match, format)) << lines[i];
            EXPECT_EQ(row.message, match[1].str());
            // Named from the project's root, wherever it was built.
            EXPECT_EQ("Clients/Installer/Src/ClientInstallerWindows.cpp", match[2].str());
            // HandlerLine gives 0 when the source has no handler of that name.
            const int handler = testing_support::HandlerLine(source, row.handlers[i]);
            ASSERT_NE(0, handler) << "no handler of that name";
            EXPECT_EQ(handler, std::stoi(match[3].str()));
        }
    }
}

// The removal's guard swallows the exception. The operation returns a failure, sets its message
// and logs two lines.
TEST(CatchAll, AnExceptionInTheRemovalIsLoggedAtItsGuardAndEndsTheRunAsAFailure)
{
    const std::string source = testing_support::EmbeddedSource(L"CLIENT_INSTALLER_WINDOWS");
    const std::string guard =
        "VELMORA_CATCH_LOG_AND(\"velmora::ClientInstaller::OSDeletePrevInstall\"";
    const size_t at = source.find(guard);
    ASSERT_NE(std::string::npos, at) << "no guard around the removal";
    const int guardLine =
        1 + static_cast<int>(std::count(source.begin(), source.begin() + at, '\n'));

    testing_support::ScopedTempDirectory root(L"velmora");
    // The install folder must exist so that the removal makes a call inside it for the hook to
    // fault.
    CreateDirectoryW((root.Path() + L"\\HalcyneClient").c_str(), nullptr);
    // Memory runs out at the removal's first call in the install folders.
    installer_testing::FaultingCalls calls;
    calls.beforeCall = [](size_t, const installer_testing::CallRecord& record)
    {
        if (record.path.find(L"\\HalcyneClient") != std::wstring::npos)
        {
            // bad_alloc is no runtime_error, and its log line carries no message part, as the
            // format below expects.
            throw std::bad_alloc();
        }
    };
    FixedRootInstaller installer(root.NarrowPath(), calls, {});
    CrashLogWatch watch;
    EXPECT_EQ(velmora::kResultFailure, installer.OSDeletePrevInstall());
    EXPECT_EQ("Could not remove previous install directory", installer.GetErrorString());
    // The guard's line, then the one line of the stopped run.
    const std::vector<std::string> lines = watch.NewLines();
    ASSERT_EQ(2u, lines.size());
    const std::regex format(R"(^.*: std::bad_alloc, File: .* Line#:(\d+) Thread:\d+$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, format)) << lines[0];
    // The first line must come from the guard itself, not from a handler further in.
    EXPECT_EQ(guardLine, std::stoi(match[1].str()));
    // The second line tells the user that the removal stopped and what still remains.
    EXPECT_NE(std::string::npos, lines[1].find("NOTICE: Uninstall stopped removing the install "
                                               "folders: Could not remove previous install "
                                               "directory; the uninstall entry and uninstall.exe "
                                               "stay: run the uninstall again"))
        << lines[1];
}

} // namespace
