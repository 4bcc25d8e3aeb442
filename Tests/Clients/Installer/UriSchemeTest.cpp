/*
 * Tests that CreateURISchemeArea registers the halcynelaunch scheme under the current user's
 * Software\Classes and that DeleteURISchemeArea removes it. Each test drives a ClientInstaller, or
 * a variant with a fixed or failing root, and then reads the registry back. ExpectRegistration
 * holds the three expected values. The tests also cover registering twice, deleting a tree that
 * holds foreign keys, stopping at a failed step, launching through the shell, and an install root
 * that cannot be found.
 */
#include "InstallerTestSupport.h"

#include <gtest/gtest.h>
#include <shellapi.h>

using namespace installer_testing;
using velmora::ClientInstaller;
using velmora::kResultFailure;
using velmora::kResultSuccess;

namespace
{

class UriScheme : public RecordsTest
{
protected:
    // Checks the three values against baseDir. "URL Protocol" must be a REG_SZ whose data is only
    // the terminator, stored as exactly one wchar_t.
    static void ExpectRegistration(const std::string& baseDir)
    {
        const RegistryValue protocol = ReadValue(HKEY_CURRENT_USER, kSchemeKey, "URL Protocol");
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), protocol.type);
        EXPECT_EQ(std::string(1, '\0'), protocol.data) << "the NUL alone";
        EXPECT_EQ(sizeof(wchar_t), protocol.storedBytes) << "the NUL alone";

        const RegistryValue icon =
            ReadValue(HKEY_CURRENT_USER, std::string(kSchemeKey) + "\\DefaultIcon", "");
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), icon.type);
        EXPECT_EQ(StringBytes("HalcyneClient.exe,1"), icon.data);

        const RegistryValue command =
            ReadValue(HKEY_CURRENT_USER, std::string(kSchemeKey) + "\\shell\\open\\command", "");
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), command.type);
        // The executable path is quoted so that a base folder with blanks stays one argument, and
        // %1 receives the whole link.
        EXPECT_EQ(StringBytes("\"" + baseDir + "\\HalcyneClient.exe\" %1"), command.data);
    }
};

TEST_F(UriScheme, RegistersTheThreeValues)
{
    ClientInstaller installer;
    std::string baseDir;
    installer.OSGetBaseInstallDir(baseDir);
    EXPECT_EQ(kResultSuccess, installer.CreateURISchemeArea());
    ExpectRegistration(baseDir);
    // Only named values and subkeys are written, so the scheme key's default value is left unset.
    EXPECT_FALSE(ReadValue(HKEY_CURRENT_USER, kSchemeKey, "").found)
        << "the scheme key's own default value is not written";
}

TEST_F(UriScheme, RegisteringTwiceKeepsOneRegistrationWithBlanksQuoted)
{
    // The base folder is the root plus "\HalcyneClient", so "C:\My Programs\Velmora" becomes
    // "C:\My Programs\Velmora\HalcyneClient", blank included.
    FixedRootInstaller installer("C:\\My Programs\\Velmora");
    EXPECT_EQ(kResultSuccess, installer.CreateURISchemeArea());
    EXPECT_EQ(kResultSuccess, installer.CreateURISchemeArea());
    ExpectRegistration("C:\\My Programs\\Velmora\\HalcyneClient");
}

TEST_F(UriScheme, DeleteRemovesTheWholeTree)
{
    ClientInstaller installer;
    ASSERT_EQ(kResultSuccess, installer.CreateURISchemeArea());
    // This subkey was never written by the installer, so its removal shows the whole tree goes,
    // not just the installer's own keys.
    WriteString(HKEY_CURRENT_USER, std::string(kSchemeKey) + "\\shell\\edit\\command", "",
                "written by someone else");
    EXPECT_EQ(kResultSuccess, installer.DeleteURISchemeArea());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSchemeKey));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes"));

    // Deleting an absent tree still reports success.
    EXPECT_EQ(kResultSuccess, installer.DeleteURISchemeArea()) << "nothing there";
}

TEST_F(UriScheme, StopsAtTheFirstStepThatFails)
{
    // A volatile "shell" key: the command key below it cannot be created.
    CreateKey(HKEY_CURRENT_USER, kSchemeKey);
    velmora::UniqueRegistryKey shell;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_CURRENT_USER, (std::string(kSchemeKey) + "\\shell").c_str(), 0,
                              nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              shell.Receive(), nullptr));
    // Closing the handle leaves only the volatile key for the installer to meet.
    shell.Reset();
    ClientInstaller installer;
    EXPECT_EQ(kResultFailure, installer.CreateURISchemeArea());
    // The steps before the command key have already run and stay written, which shows the values
    // are written in that order and nothing is rolled back.
    EXPECT_TRUE(ReadValue(HKEY_CURRENT_USER, kSchemeKey, "URL Protocol").found);
    EXPECT_TRUE(ReadValue(HKEY_CURRENT_USER, std::string(kSchemeKey) + "\\DefaultIcon", "").found);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::string(kSchemeKey) + "\\shell\\open"));
}

TEST_F(UriScheme, TheShellStartsTheInstalledClientWithTheLink)
{
    testing_support::ScopedTempDirectory root(L"scheme");
    // A folder name with non-ASCII characters and a blank checks that the path survives narrowing
    // and the registry round trip.
    const std::wstring velmora =
        root.Path() + L"\\Jos\u00E9 \u0414\u043C\u0438\u0442\u0440\u0438\u0439";
    testing_support::PlaceProgram(L"test_probe.exe", velmora + L"\\HalcyneClient",
                                  L"HalcyneClient.exe");
    FixedRootInstaller installer(testing_support::Narrow(velmora));
    ASSERT_EQ(kResultSuccess, installer.CreateURISchemeArea());
    const std::wstring report = root.Path() + L"\\started.txt";
    testing_support::TemporaryVariable reportTo(L"HALCYNE_PROBE_REPORT", report);

    SHELLEXECUTEINFOW link = {};
    link.cbSize = sizeof(link);
    // NOCLOSEPROCESS returns hProcess so the test can wait for the client to finish, and NO_UI
    // keeps an unresolved scheme from raising a dialog.
    link.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    link.lpFile = L"halcynelaunch://join/42";
    link.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&link))
    {
        GTEST_SKIP() << "the shell did not resolve the scheme (error " << GetLastError()
                     << "): Wine's HKEY_CLASSES_ROOT does not merge the user's "
                        "Software\\Classes, where the registration lives";
    }
    velmora::UniqueHandle started(link.hProcess);
    ASSERT_TRUE(started.Valid());
    // The wait result is not checked; the report is read after at most 10 seconds either way.
    WaitForSingleObject(started.Get(), 10000);
    const std::string text = testing_support::ReadWholeFile(report);
    // Only the report's first line is compared: the quoted executable path followed by the link
    // substituted for %1.
    EXPECT_EQ("\"" + testing_support::Narrow(velmora) +
                  "\\HalcyneClient\\HalcyneClient.exe\" halcynelaunch://join/42",
              text.substr(0, text.find('\n')));
}

TEST_F(UriScheme, AMissingBaseFolderWritesNothing)
{
    FailingRootInstaller failing;
    // When the install root cannot be found, the call fails before any key is created.
    EXPECT_EQ(kResultFailure, failing.CreateURISchemeArea());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSchemeKey));
}

} // namespace
