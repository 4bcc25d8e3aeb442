#include "InstallerTestSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <optional>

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

// Every install location from where the root is: the user's local
// application data folder, wherever it is and whatever it is called, or the
// local install's relative folder; a root that cannot be had fails each of
// them, and the list of earlier folders is then empty.
TEST(InstallLocations, AreBuiltOnTheRoot)
{
    testing_support::ScopedTempDirectory temp(L"profile");
    struct Row
    {
        const char* name;
        std::wstring localAppData; // empty: the user's own
        bool made;                 // the redirected folder exists
        bool localInstall;
        std::optional<std::string> root; // none: no root can be had
    };
    const Row rows[] = {
        {"the local application data folder", L"", false, false, LocalAppData() + "\\Velmora"},
        {"a local install", L"", false, true, std::string(".\\.temp")},
        {"a folder outside ASCII", temp.Path() + L"\\Jos\u00E9 \u00DCber\\AppData\\Local", true,
         false,
         temp.NarrowPath() + "\\Jos\xC3\xA9 \xC3\x9C"
                             "ber\\AppData\\Local\\Velmora"},
        {"a missing folder", temp.Path() + L"\\missing\\Local", false, false, std::nullopt},
    };
    ASSERT_NE("\\Velmora", *rows[0].root);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        if (row.made)
        {
            ASSERT_EQ(ERROR_SUCCESS,
                      SHCreateDirectoryExW(nullptr, row.localAppData.c_str(), nullptr));
        }
        std::optional<installer_testing::RedirectedLocalAppData> redirect;
        if (!row.localAppData.empty())
        {
            redirect.emplace(row.localAppData);
        }
        ClientInstaller installer;
        installer.SetLocalInstall(row.localInstall);
        const std::string base = row.root ? *row.root + "\\HalcyneClient" : "";

        std::string folder = "stale";
        EXPECT_EQ(row.root ? kResultSuccess : kResultFailure,
                  installer.OSGetRootInstallDir(folder));
        EXPECT_EQ(row.root.value_or(""), folder);
        EXPECT_EQ(row.root ? "" : "Could not get root directory", installer.GetErrorString());

        folder = "stale";
        EXPECT_EQ(row.root ? kResultSuccess : kResultFailure,
                  installer.OSGetBaseInstallDir(folder));
        EXPECT_EQ(base, folder);
        EXPECT_EQ(row.root ? "" : "Could not get base directory", installer.GetErrorString());

        const std::vector<std::string> expected =
            row.root ? std::vector<std::string>{base, *row.root + "\\HalcyneClient_V2"}
                     : std::vector<std::string>();
        std::vector<std::string> folders = {"stale"};
        EXPECT_EQ(kResultSuccess, installer.OSGetPreviousInstallDirs(folders));
        EXPECT_EQ(expected, folders);
    }
}

// The temporary folder in UTF-8 with its trailing backslash, whatever its
// letters and length; one that does not convert whole fails whole, as the
// part before the fault is another folder.
TEST(InstallLocations, TheTempFolderComesBackWholeAsUtf8OrFails)
{
    wchar_t given[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, given);
    struct Row
    {
        const char* name;
        std::optional<std::wstring> tmp;   // none: as the session has it
        std::optional<std::string> folder; // none: a failure
        // Where Windows itself refuses the folder (Wine refuses a TMP longer
        // than MAX_PATH: ERROR_FILENAME_EXCED_RANGE), a failure too.
        bool mayBeRefused;
    };
    const Row rows[] = {
        {"as the session has it", std::nullopt, Narrow(given), false},
        {"outside ASCII", std::wstring(L"C:\\users\\Jos\u00E9\\Temp"),
         std::string("C:\\users\\Jos\xC3\xA9\\Temp\\"), false},
        // An unpaired surrogate.
        {"not valid UTF-16", std::wstring(L"C:\\users\\ab") + wchar_t(0xD800) + L"cd\\Temp",
         std::nullopt, false},
        {"longer than MAX_PATH", L"C:\\" + std::wstring(300, L'x'),
         "C:\\" + std::string(300, 'x') + "\\", true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::optional<installer_testing::TemporaryVariable> tmp;
        if (row.tmp)
        {
            tmp.emplace(L"TMP", *row.tmp);
        }
        ASSERT_TRUE(row.mayBeRefused || GetTempPathW(0, nullptr) != 0)
            << "Windows refused the folder itself";
        const bool succeeds = row.folder && GetTempPathW(0, nullptr) != 0;
        ClientInstaller installer;
        std::string folder = "stale";
        EXPECT_EQ(succeeds ? kResultSuccess : kResultFailure, installer.OSGetBaseTempDir(folder));
        EXPECT_EQ(succeeds ? *row.folder : "", folder);
        EXPECT_EQ(succeeds ? "" : "Could not get temp directory", installer.GetErrorString());
    }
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
