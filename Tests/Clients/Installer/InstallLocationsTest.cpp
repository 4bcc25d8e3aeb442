#include "InstallerTestSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <shlobj.h>

using installer_testing::FailingRootInstaller;
using testing_support::Narrow;
using velmora::ClientInstaller;
using velmora::kResultFailure;
using velmora::kResultSuccess;

namespace
{

std::string LocalAppData()
{
    wchar_t folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    return Narrow(folder);
}

TEST(InstallLocations, AreBuiltOnTheLocalApplicationDataFolder)
{
    ClientInstaller installer;
    const std::string root = LocalAppData() + "\\Velmora";
    ASSERT_NE("\\Velmora", root);

    std::string folder = "stale";
    EXPECT_EQ(kResultSuccess, installer.OSGetRootInstallDir(folder));
    EXPECT_EQ(root, folder);
    EXPECT_EQ(kResultSuccess, installer.OSGetBaseInstallDir(folder));
    EXPECT_EQ(root + "\\HalcyneClient", folder);

    std::vector<std::string> folders = {"stale"};
    EXPECT_EQ(kResultSuccess, installer.OSGetPreviousInstallDirs(folders));
    EXPECT_EQ((std::vector<std::string>{root + "\\HalcyneClient", root + "\\HalcyneClient_V2"}),
              folders);
    EXPECT_EQ("", installer.GetErrorString());
}

TEST(InstallLocations, LocalInstallUsesTheRelativeTempFolder)
{
    ClientInstaller installer;
    installer.SetLocalInstall(true);
    std::string folder;
    EXPECT_EQ(kResultSuccess, installer.OSGetRootInstallDir(folder));
    EXPECT_EQ(".\\.temp", folder);
    EXPECT_EQ(kResultSuccess, installer.OSGetBaseInstallDir(folder));
    EXPECT_EQ(".\\.temp\\HalcyneClient", folder);
    std::vector<std::string> folders;
    installer.OSGetPreviousInstallDirs(folders);
    EXPECT_EQ((std::vector<std::string>{".\\.temp\\HalcyneClient", ".\\.temp\\HalcyneClient_V2"}),
              folders);
}

TEST(InstallLocations, ANonAsciiLocalAppDataFolderComesBackAsUtf8)
{
    testing_support::ScopedTempDirectory temp(L"profile");
    const std::wstring local = temp.Path() + L"\\Jos\u00E9 \u00DCber\\AppData\\Local";
    SHCreateDirectoryExW(nullptr, local.c_str(), nullptr);
    installer_testing::RedirectedLocalAppData redirect(local);

    ClientInstaller installer;
    std::string root;
    EXPECT_EQ(kResultSuccess, installer.OSGetRootInstallDir(root));
    EXPECT_EQ(temp.NarrowPath() + "\\Jos\xC3\xA9 \xC3\x9C"
                                  "ber\\AppData\\Local\\Velmora",
              root);
}

TEST(InstallLocations, TempFolderKeepsItsTrailingBackslashAndIsUtf8)
{
    ClientInstaller installer;
    wchar_t expected[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, expected);
    std::string folder;
    EXPECT_EQ(kResultSuccess, installer.OSGetBaseTempDir(folder));
    EXPECT_EQ(Narrow(expected), folder);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ('\\', folder.back());
}

TEST(InstallLocations, TempFolderOutsideAsciiComesBackAsUtf8)
{
    installer_testing::TemporaryVariable tmp(L"TMP", L"C:\\users\\Jos\u00E9\\Temp");
    ClientInstaller installer;
    std::string folder;
    EXPECT_EQ(kResultSuccess, installer.OSGetBaseTempDir(folder));
    EXPECT_EQ("C:\\users\\Jos\xC3\xA9\\Temp\\", folder);
}

TEST(InstallLocations, ATempFolderThatIsNotValidUtf16FailsWhole)
{
    // An unpaired surrogate: strict conversion stops there, and the folder
    // before it is another folder.
    installer_testing::TemporaryVariable tmp(L"TMP", std::wstring(L"C:\\users\\ab") +
                                                         wchar_t(0xD800) + L"cd\\Temp");
    wchar_t given[MAX_PATH + 1] = {};
    ASSERT_NE(0u, GetTempPathW(MAX_PATH + 1, given)) << "Windows refused the folder itself";
    ClientInstaller installer;
    std::string folder = "stale";
    EXPECT_EQ(kResultFailure, installer.OSGetBaseTempDir(folder));
    EXPECT_EQ("", folder);
    EXPECT_EQ("Could not get temp directory", installer.GetErrorString());
}

TEST(InstallLocations, ATempFolderLongerThanWindowsAcceptsFailsOrComesBackWhole)
{
    const std::wstring longTmp = L"C:\\" + std::wstring(300, L'x');
    installer_testing::TemporaryVariable tmp(L"TMP", longTmp);
    const bool accepted = GetTempPathW(0, nullptr) != 0;
    ClientInstaller installer;
    std::string folder = "stale";
    if (accepted)
    {
        EXPECT_EQ(kResultSuccess, installer.OSGetBaseTempDir(folder));
        EXPECT_EQ("C:\\" + std::string(300, 'x') + "\\", folder);
    }
    else
    {
        // Wine refuses a TMP longer than MAX_PATH (ERROR_FILENAME_EXCED_RANGE).
        EXPECT_EQ(kResultFailure, installer.OSGetBaseTempDir(folder));
        EXPECT_EQ("", folder);
        EXPECT_EQ("Could not get temp directory", installer.GetErrorString());
    }
}

TEST(InstallLocations, AMissingLocalApplicationDataFolderFailsEveryLocation)
{
    testing_support::ScopedTempDirectory temp(L"profile");
    installer_testing::RedirectedLocalAppData redirect(temp.Path() + L"\\missing\\Local");
    ClientInstaller installer;
    std::string folder = "stale";
    EXPECT_EQ(kResultFailure, installer.OSGetRootInstallDir(folder));
    EXPECT_EQ("", folder);
    EXPECT_EQ("Could not get root directory", installer.GetErrorString());

    folder = "stale";
    EXPECT_EQ(kResultFailure, installer.OSGetBaseInstallDir(folder));
    EXPECT_EQ("", folder);
    EXPECT_EQ("Could not get base directory", installer.GetErrorString());

    std::vector<std::string> folders = {"stale"};
    EXPECT_EQ(kResultSuccess, installer.OSGetPreviousInstallDirs(folders));
    EXPECT_TRUE(folders.empty()) << "holds " << folders.size() << " folders";
}

TEST(InstallLocations, AFailingRootEmptiesEveryOutput)
{
    FailingRootInstaller installer;
    std::string folder = "stale";
    EXPECT_EQ(kResultFailure, installer.OSGetBaseInstallDir(folder));
    EXPECT_EQ("", folder);
    EXPECT_EQ("Could not get base directory", installer.GetErrorString());

    std::vector<std::string> folders = {"stale"};
    EXPECT_EQ(kResultSuccess, installer.OSGetPreviousInstallDirs(folders));
    EXPECT_TRUE(folders.empty());
    EXPECT_EQ("Could not get root directory", installer.GetErrorString());
}

} // namespace
