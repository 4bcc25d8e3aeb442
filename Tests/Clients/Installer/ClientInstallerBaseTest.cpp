/*
 * Exercises the base ClientInstaller without overrides. It checks a fresh object's defaults and
 * its two flags, then CheckIfPreviousInstallExists on real entries in a temporary folder, and last
 * how the error message is kept. Every test builds its own installer. The message checks show that
 * only a failure sets the message, and that nothing afterwards clears it.
 */
#include "Src/ClientInstallerWindows.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

using testing_support::ScopedTempDirectory;
using velmora::ClientInstaller;
using velmora::kResultFailure;
using velmora::kResultSuccess;

namespace
{

TEST(ClientInstallerBase, FreshObjectHasNoErrorAndBothFlagsOff)
{
    ClientInstaller installer;
    EXPECT_EQ("", installer.GetErrorString());
    EXPECT_FALSE(installer.IsLocalInstall());
    EXPECT_FALSE(installer.IsAddressOnlyLaunch());

    // The name is preset to "stale" so the check proves GetBaseExeName overwrites it.
    std::string name = "stale";
    EXPECT_EQ(kResultSuccess, installer.GetBaseExeName(name));
    EXPECT_EQ("HalcyneClient", name);
}

TEST(ClientInstallerBase, FlagsCanBeSetByTheClientsInstaller)
{
    ClientInstaller installer;
    installer.SetLocalInstall(true);
    installer.SetAddressOnlyLaunch(true);
    EXPECT_TRUE(installer.IsLocalInstall());
    EXPECT_TRUE(installer.IsAddressOnlyLaunch());
}

TEST(ClientInstallerBase, CheckIfPreviousInstallExists)
{
    ScopedTempDirectory temp(L"exists");
    const std::string folder = temp.NarrowPath();
    // The handle is closed at once. The file only has to exist for the "existing file" row.
    CloseHandle(CreateFileW((temp.Path() + L"\\file.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));

    struct Row
    {
        const char* name;
        std::string path;
        velmora::ResultCode result;
        bool exists;
    };
    const Row rows[] = {
        {"existing folder", folder, kResultSuccess, true},
        {"existing file", folder + "\\file.txt", kResultSuccess, true},
        {"missing folder", folder + "\\missing", kResultSuccess, false},
        {"missing parent", folder + "\\missing\\deeper", kResultSuccess, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ClientInstaller installer;
        // The preset message and the inverted flag prove that the call writes exists and leaves
        // the message alone.
        installer.SetErrorString("earlier");
        bool exists = !row.exists;
        EXPECT_EQ(row.result, installer.CheckIfPreviousInstallExists(row.path, exists));
        EXPECT_EQ(row.exists, exists);
        EXPECT_EQ("earlier", installer.GetErrorString()) << "a working test sets no message";
    }
}

// Like every inner guard, it writes what escaped the test as a crash line.
TEST(ClientInstallerBase, CheckIfPreviousInstallExistsFailsOnAnEmptyPath)
{
    ClientInstaller installer;
    bool exists = true;
    testing_support::CrashLogWatch watch;
    // An empty path fails the check and resets exists to false. The message and the one crash line
    // come from its guard.
    EXPECT_EQ(kResultFailure, installer.CheckIfPreviousInstallExists("", exists));
    EXPECT_FALSE(exists);
    EXPECT_EQ("Could not check if previous install directory exists", installer.GetErrorString());
    EXPECT_EQ(1u, watch.NewLines().size()) << "the guard wrote no crash line";
}

TEST(ClientInstallerBase, FindsAFolderWithCharactersOutsideAscii)
{
    ScopedTempDirectory temp(L"exists");
    ASSERT_TRUE(CreateDirectoryW((temp.Path() + L"\\Jos\u00E9 \u20AC").c_str(), nullptr));
    ClientInstaller installer;
    bool exists = false;
    EXPECT_EQ(kResultSuccess, installer.CheckIfPreviousInstallExists(
                                  temp.NarrowPath() + "\\Jos\xC3\xA9 \xE2\x82\xAC", exists));
    EXPECT_TRUE(exists);
}

TEST(ClientInstallerBase, SetErrorStringWithItsOwnStringChangesNothing)
{
    ClientInstaller installer;
    installer.SetErrorString("Could not get temp directory");
    // The argument refers to the stored message itself, and the call must neither fail nor alter
    // it.
    EXPECT_EQ(kResultSuccess, installer.SetErrorString(installer.GetErrorString()));
    EXPECT_EQ("Could not get temp directory", installer.GetErrorString());
}

TEST(ClientInstallerBase, ASuccessAfterAFailureKeepsTheFailuresMessage)
{
    ScopedTempDirectory temp(L"exists");
    ClientInstaller installer;
    bool exists = false;
    ASSERT_EQ(kResultFailure, installer.CheckIfPreviousInstallExists("", exists));
    ASSERT_EQ(kResultSuccess, installer.CheckIfPreviousInstallExists(temp.NarrowPath(), exists));
    EXPECT_TRUE(exists);
    // The later success leaves the failure's message in place.
    EXPECT_EQ("Could not check if previous install directory exists", installer.GetErrorString());
}

} // namespace
