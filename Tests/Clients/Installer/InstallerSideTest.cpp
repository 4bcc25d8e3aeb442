/*
 * Tests the installer's Windows side against the live registry and file system. They cover the
 * machine-wide search for an incompatible installation, the records a local install must not
 * touch, the order and resilience of the post-install steps, the launch arguments built for the
 * client, and a whole sample installation run as its own process. Each test clears the machine
 * keys or the user records it touches before and after, through RemoveMachineKeys or
 * RemoveAllRecords. Rows within a test therefore start from nothing and never see another row's
 * values.
 */
#include "InstallerTestSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <shlobj.h>
#include <thread>

using namespace installer_testing;
using velmora::ClientInstaller;
using velmora::kResultFailure;
using velmora::kResultSuccess;

namespace
{

// The two keys the search reads. The rows show the first is consulted before the second, and a key
// counts as an installation only when it holds both CMDLINE and INSTALL_DIR.
constexpr char kFirstKey[] = "SOFTWARE\\Velmora Technologies, Inc\\Halcyne";
constexpr char kSecondKey[] = "Software\\Wow6432Node\\Velmora Technologies, Inc\\Halcyne";

// Deletes the parent trees of both keys, whether or not they exist. Results are ignored, so a
// clean machine is no error.
void RemoveMachineKeys()
{
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmora Technologies, Inc");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Wow6432Node\\Velmora Technologies, Inc");
}

TEST(FindIncompatibleVersion, LooksForAMachineWideInstallation)
{
    struct Key
    {
        const char* cmdline; // nullptr: value absent
        const char* installDir;
    };
    struct Row
    {
        const char* name;
        Key first;
        Key second;
        velmora::ResultCode result;
        std::string cmdline;
        std::string installDir;
    };
    // The rows pin the value-size limit at its boundary: 4094 characters are reported whole, while
    // 4095 are treated as if the key held no installation (success, both outputs empty).
    const std::string tooLong(4095, 'x'); // 4096 bytes with its NUL
    const std::string fits(4094, 'y');    // exactly 4095
    const Row rows[] = {
        {"no key", {nullptr, nullptr}, {nullptr, nullptr}, kResultSuccess, "", ""},
        {"second key only",
         {nullptr, nullptr},
         {"b.exe", "C:\\B"},
         kResultFailure,
         "b.exe",
         "C:\\B"},
        {"first key wins",
         {"a.exe", "C:\\A"},
         {"b.exe", "C:\\B"},
         kResultFailure,
         "a.exe",
         "C:\\A"},
        {"first lacks INSTALL_DIR",
         {"a.exe", nullptr},
         {nullptr, nullptr},
         kResultSuccess,
         "a.exe",
         ""},
        {"first lacks INSTALL_DIR, second complete",
         {"a.exe", nullptr},
         {"b.exe", "C:\\B"},
         kResultFailure,
         "b.exe",
         "C:\\B"},
        {"value too long for the buffer",
         {tooLong.c_str(), "C:\\A"},
         {nullptr, nullptr},
         kResultSuccess,
         "",
         ""},
        {"value that just fits",
         {fits.c_str(), "C:\\A"},
         {nullptr, nullptr},
         kResultFailure,
         fits,
         "C:\\A"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Cleared per row so that one row's values can never reach the next row's lookup.
        RemoveMachineKeys();
        const std::pair<const char*, Key> keys[] = {{kFirstKey, row.first},
                                                    {kSecondKey, row.second}};
        for (const auto& [keyName, key] : keys)
        {
            if (key.cmdline != nullptr)
            {
                WriteString(HKEY_LOCAL_MACHINE, keyName, "CMDLINE", key.cmdline);
            }
            if (key.installDir != nullptr)
            {
                WriteString(HKEY_LOCAL_MACHINE, keyName, "INSTALL_DIR", key.installDir);
            }
        }
        ClientInstaller installer;
        std::string cmdline = "stale";
        std::string installDir = "stale";
        // Here a failure result means a complete installation was found, not an error; that is why
        // GetErrorString stays empty in every row.
        EXPECT_EQ(row.result, installer.OSFindIncompatibleVersion(cmdline, installDir));
        EXPECT_EQ(row.cmdline, cmdline);
        EXPECT_EQ(row.installDir, installDir);
        EXPECT_EQ("", installer.GetErrorString());
    }
    RemoveMachineKeys();
}

// A CMDLINE stored as REG_DWORD is not read as text, so the key counts as lacking a command line.
TEST(FindIncompatibleVersion, IgnoresValuesThatAreNotStrings)
{
    RemoveMachineKeys();
    velmora::UniqueRegistryKey key;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kFirstKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    key.Receive(), nullptr);
    const DWORD number = 7;
    RegSetValueExA(key.Get(), "CMDLINE", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof(number));
    WriteString(HKEY_LOCAL_MACHINE, kFirstKey, "INSTALL_DIR", "C:\\A");
    ClientInstaller installer;
    std::string cmdline;
    std::string installDir;
    EXPECT_EQ(kResultSuccess, installer.OSFindIncompatibleVersion(cmdline, installDir));
    EXPECT_EQ("", cmdline);
    // Closes the handle before deleting the tree, so the key is not held open while it goes.
    key.Reset();
    RemoveMachineKeys();
}

// A local install has no records: each is neither written nor deleted, a
// real install's left as it is, and that is no failure.
TEST(LocalInstall, WritesAndDeletesNoRecord)
{
    using Operation = velmora::ResultCode (ClientInstaller::*)();
    // True only when both shortcut files exist, desktop at index 0 and menu at index 1.
    const auto linksThere = []
    {
        const std::vector<std::wstring> links = LinkFiles(L"Velmora Halcyne");
        return FileExists(links[0]) && FileExists(links[1]);
    };
    const auto entryThere = [] { return KeyExists(HKEY_CURRENT_USER, kEntryKey); };
    const auto schemeThere = [] { return KeyExists(HKEY_CURRENT_USER, kSchemeKey); };
    struct Row
    {
        const char* name;
        Operation create;
        Operation remove; // null: none
        std::function<bool()> there;
    };
    const Row rows[] = {
        {"the shortcuts", &ClientInstaller::CreateShortcuts, &ClientInstaller::DeleteShortcuts,
         linksThere},
        {"the uninstall entry", &ClientInstaller::CreateUninstallArea,
         &ClientInstaller::DeleteUninstallArea, entryThere},
        {"the URI scheme", &ClientInstaller::CreateURISchemeArea,
         &ClientInstaller::DeleteURISchemeArea, schemeThere},
        {"the post-install tasks", &ClientInstaller::OSPostInstallTasks, nullptr,
         [&] { return linksThere() || entryThere() || schemeThere(); }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        RemoveAllRecords();
        ClientInstaller local;
        local.SetLocalInstall(true);
        // A local install's create call still reports success while writing nothing.
        EXPECT_EQ(kResultSuccess, (local.*row.create)());
        EXPECT_FALSE(row.there()) << "written";
        if (row.remove != nullptr)
        {
            // A real installer writes the record first, so the local install's delete has
            // something it must leave in place.
            ClientInstaller real;
            ASSERT_EQ(kResultSuccess, (real.*row.create)());
            ASSERT_TRUE(row.there());
            EXPECT_EQ(kResultSuccess, (local.*row.remove)());
            EXPECT_TRUE(row.there()) << "the real install's deleted";
        }
        EXPECT_EQ("", local.GetErrorString());
    }
    RemoveAllRecords();
}

// Even without a root, and so without a base folder, OSPostInstallTasks returns success; an
// ordinary installer then writes the entry, the scheme and both links.
TEST(PostInstallTasks, WritesEveryRecordEvenWithoutABaseFolder)
{
    RemoveAllRecords();
    FailingRootInstaller failing;
    EXPECT_EQ(kResultSuccess, failing.OSPostInstallTasks()) << "failed steps are not passed on";

    ClientInstaller installer;
    EXPECT_EQ(kResultSuccess, installer.OSPostInstallTasks());
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kSchemeKey));
    for (const std::wstring& file : LinkFiles(L"Velmora Halcyne"))
    {
        EXPECT_TRUE(FileExists(file));
    }
    RemoveAllRecords();
}

TEST(PostInstallTasks, GoesOnAfterTheShortcutsFail)
{
    RemoveAllRecords();
    std::string message;
    // COM already multithreaded on this thread: the shortcuts cannot have
    // their single-threaded apartment.
    std::thread installerThread(
        [&message]
        {
            // Entering the multithreaded apartment first makes the shortcut step's COM setup fail
            // on this thread. The checks below then show that the failure is kept in the error
            // string while the later steps still run.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            ClientInstaller installer;
            installer.OSPostInstallTasks();
            message = installer.GetErrorString();
            CoUninitialize();
        });
    installerThread.join();
    EXPECT_EQ("Could not initialize shortcuts for client", message);
    EXPECT_FALSE(FileExists(LinkFiles(L"Velmora Halcyne")[0]));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kEntryKey)) << "the entry comes after the shortcuts";
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kSchemeKey)) << "the scheme comes last";
    RemoveAllRecords();
}

TEST(LaunchInfo, BuildsTheClientsArguments)
{
    constexpr std::uint32_t kTenZeroZeroOne = (10u << 24) | 1u;
    struct Row
    {
        const char* name;
        std::uint32_t address;
        std::uint16_t port;
        std::uint32_t id;
        bool addressOnly;
        std::vector<std::string> arguments;
    };
    const Row rows[] = {
        {"nothing", 0, 5000, 0, false, {}},
        {"address, port and id",
         kTenZeroZeroOne,
         5000,
         7,
         false,
         {"-ip", "10.0.0.1", "-port", "5000", "-identifyid", "7"}},
        {"address only",
         kTenZeroZeroOne,
         5000,
         7,
         true,
         {"-sdsaddress", "10.0.0.1", "-identifyid", "7"}},
        {"port 0",
         (192u << 24) | (168u << 16) | (10u << 8) | 5u,
         0,
         0,
         false,
         {"-ip", "192.168.10.5", "-port", "0"}},
        {"largest id and port",
         0xFFFFFFFF,
         65535,
         4294967295u,
         false,
         {"-ip", "255.255.255.255", "-port", "65535", "-identifyid", "4294967295"}},
        {"id only", 0, 1, 12, true, {"-identifyid", "12"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The launch path is built from the fixed root plus the client's folder and file name,
        // with no .exe extension.
        FixedRootInstaller installer("C:\\Root");
        installer.SetAddressOnlyLaunch(row.addressOnly);
        std::string path;
        std::vector<std::string> arguments = {"stale"};
        EXPECT_EQ(kResultSuccess,
                  installer.OSGetLaunchInfo(row.address, 0, row.port, row.id, path, arguments));
        EXPECT_EQ("C:\\Root\\HalcyneClient\\HalcyneClient", path);
        EXPECT_EQ(row.arguments, arguments);
    }

    // With no root, launch info still returns success. The path is then built on an empty base and
    // only the suffix remains, while the base-folder error is recorded.
    FailingRootInstaller failing;
    std::string path;
    std::vector<std::string> arguments;
    EXPECT_EQ(kResultSuccess, failing.OSGetLaunchInfo(0, 0, 0, 0, path, arguments));
    EXPECT_EQ("\\HalcyneClient", path);
    EXPECT_EQ("Could not get base directory", failing.GetErrorString());
}

TEST(SampleInstallation, LeavesACompleteInstallation)
{
    RemoveAllRecords();
    // Runs the sample installer as a separate process and waits up to 30000 ms; the test stops
    // unless it both finished and exited with 0.
    const auto outcome = testing_support::RunAndWait(
        testing_support::TestProgramDirectory() + L"\\sample_installation.exe", L"", 30000);
    ASSERT_TRUE(outcome.finished);
    ASSERT_EQ(0u, outcome.exitCode);

    ClientInstaller installer;
    std::string baseDir;
    installer.OSGetBaseInstallDir(baseDir);
    const std::wstring base = testing_support::Widen(baseDir);
    for (const wchar_t* file : {L"uninstall.exe", L"HalcyneClient.exe", L"logo.ico"})
    {
        EXPECT_TRUE(FileExists(base + L"\\" + file)) << testing_support::Narrow(file);
    }
    // The uninstall command quotes the uninstaller path and adds -copy. ReadValue returns REG_SZ
    // text with its terminating NUL, which StringBytes appends to the expectation.
    EXPECT_EQ(StringBytes("\"" + baseDir + "\\uninstall.exe\" -copy"),
              ReadValue(HKEY_CURRENT_USER, kEntryKey, "UninstallString").data);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, std::string(kSchemeKey) + "\\shell\\open\\command"));
    for (const std::wstring& file : LinkFiles(L"Velmora Halcyne"))
    {
        EXPECT_TRUE(FileExists(file));
    }
    // logo.ico is a real icon the shell can load.
    HICON icon = static_cast<HICON>(
        LoadImageW(nullptr, (base + L"\\logo.ico").c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    EXPECT_NE(nullptr, icon);
    if (icon != nullptr)
    {
        DestroyIcon(icon);
    }

    // Records are removed first and then the whole root tree, so the next test starts with no
    // installation on the machine.
    RemoveAllRecords();
    std::string root;
    installer.OSGetRootInstallDir(root);
    testing_support::RemoveTree(testing_support::Widen(root));
}

} // namespace
