// The records of an installation: opened for their deletion before the
// program they start goes, so that one that cannot go stops the run while
// everything is still there, and deleted without reaching through a link,
// in the registry as in the file system.
#include "FaultingCalls.h"
#include "InstallerTestSupport.h"
#include "Src/FileInformation.h"
#include "Support/TestSupport.h"
#include "Utils/Src/PathNames.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <regex>
#include <thread>

using namespace installer_testing;
using testing_support::FileExists;
using testing_support::ScopedTempDirectory;
using velmora::kResultFailure;
using velmora::kResultSuccess;

namespace
{

constexpr char kOtherVendorKey[] = "Software\\OtherVendor\\Settings";
constexpr velmora::RetryLimits kShortLimits{300, 1000};

std::wstring CurrentUserSid()
{
    velmora::UniqueHandle token;
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened))
    {
        return {};
    }
    token.Reset(opened);
    std::vector<BYTE> buffer(256);
    DWORD size = static_cast<DWORD>(buffer.size());
    wchar_t* text = nullptr;
    if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    {
        return {};
    }
    const std::wstring sid = text;
    LocalFree(text);
    return sid;
}

// A registry link at linkPath to targetPath, both below HKEY_CURRENT_USER,
// as another program can make one below any key the user may write.
bool MakeRegistryLink(const std::string& linkPath, const std::string& targetPath)
{
    velmora::UniqueRegistryKey link;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, testing_support::Widen(linkPath).c_str(), 0, nullptr,
                        REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr,
                        link.Receive(), nullptr) != ERROR_SUCCESS)
    {
        return false;
    }
    const std::wstring target =
        L"\\Registry\\User\\" + CurrentUserSid() + L"\\" + testing_support::Widen(targetPath);
    return RegSetValueExW(link.Get(), L"SymbolicLinkValue", 0, REG_LINK,
                          reinterpret_cast<const BYTE*>(target.data()),
                          static_cast<DWORD>(target.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// Removes such a link itself, never what it points at.
void RemoveRegistryLink(const std::string& linkPath)
{
    velmora::RegistryCalls registry;
    HKEY link = nullptr;
    if (registry.OpenKey(HKEY_CURRENT_USER, testing_support::Widen(linkPath), DELETE, true, link) ==
        ERROR_SUCCESS)
    {
        registry.DeleteKey(link);
        RegCloseKey(link);
    }
}

// The links of this and the earlier version that are there now.
std::vector<std::wstring> PresentLinks()
{
    std::vector<std::wstring> links;
    for (const wchar_t* name : {L"Velmora Halcyne", L"Halcyne Client"})
    {
        for (const std::wstring& link : LinkFiles(name))
        {
            if (FileExists(link))
            {
                links.push_back(link);
            }
        }
    }
    return links;
}

// The uninstall entry's key as the faulting calls name it.
std::wstring EntryKeyPath()
{
    return L"HKCU\\" + testing_support::Widen(kUninstallParentKey) + L"\\Velmora HalcyneClient";
}

// Whether folder lists name with exactly this case now.
bool ListedNow(const std::wstring& folder, const std::wstring& name)
{
    WIN32_FIND_DATAW entry;
    testing_support::UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!find.Valid())
    {
        return false;
    }
    do
    {
        if (name == entry.cFileName)
        {
            return true;
        }
    } while (FindNextFileW(find.Get(), &entry));
    return false;
}

// The same, waited for: what Unix tools make shows up a moment later.
bool ListedExactly(const std::wstring& folder, const std::wstring& name)
{
    return testing_support::WaitUntil([&] { return ListedNow(folder, name); });
}

class RecordsRemoval : public RecordsTest
{
protected:
    ScopedTempDirectory root{L"velmora"};
    const std::wstring base = root.Path() + L"\\HalcyneClient";
    const std::wstring previous = root.Path() + L"\\HalcyneClient_V2";
    ScopedTempDirectory documents{L"documents"};
    const std::wstring document = documents.Path() + L"\\thesis.docx";

    void SetUp() override
    {
        RecordsTest::SetUp();
        ASSERT_TRUE(testing_support::WriteWholeFile(document, "my thesis"));
    }

    void TearDown() override
    {
        testing_support::RemoveTree(base);
        testing_support::RemoveTree(previous);
        RecordsTest::TearDown();
    }

    void Install()
    {
        testing_support::RemoveTree(base);
        testing_support::RemoveTree(previous);
        RemoveAllRecords();
        ASSERT_EQ(kResultSuccess, FixedRootInstaller(root.NarrowPath()).OSPostInstallTasks());
        ASSERT_TRUE(
            LayOutSweepInstallation(base, previous, document, testing_support::UninstallExePath()));
    }

    // What a stopped run leaves, the next plain run finishes.
    void ExpectTheNextRunFinishes()
    {
        EXPECT_EQ(kResultSuccess, FixedRootInstaller(root.NarrowPath()).OSDeletePrevInstall());
        EXPECT_EQ(RunState::Finished, StateOf(base, previous)) << Describe(base, previous);
    }
};

// The other vendor's key, its value and its subkey, as one text.
std::string OtherVendorSettings()
{
    return std::string(KeyExists(HKEY_CURRENT_USER, kOtherVendorKey) ? "key; " : "no key; ") +
           ReadValue(HKEY_CURRENT_USER, kOtherVendorKey, "Theme").data + "; " +
           (KeyExists(HKEY_CURRENT_USER, std::string(kOtherVendorKey) + "\\Profiles")
                ? "subkey"
                : "no subkey");
}

TEST_F(RecordsRemoval, ARegistryLinkBelowOurKeysIsDeletedAsALink)
{
    struct Row
    {
        const char* name;
        std::string link;
    };
    const Row rows[] = {
        {"below the uninstall entry", std::string(kEntryKey) + "\\Plugins"},
        {"below the URI scheme", std::string(kSchemeKey) + "\\shell\\Settings"},
        {"below the earlier entry", std::string(kEarlierEntryKey) + "\\Settings"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Install();
        WriteString(HKEY_CURRENT_USER, kOtherVendorKey, "Theme", "dark");
        CreateKey(HKEY_CURRENT_USER, std::string(kOtherVendorKey) + "\\Profiles");
        const std::string before = OtherVendorSettings();
        ASSERT_EQ("key; dark" + std::string(1, '\0') + "; subkey", before);
        ASSERT_TRUE(MakeRegistryLink(row.link, kOtherVendorKey));
        ASSERT_EQ("dark", ReadValue(HKEY_CURRENT_USER, row.link, "Theme").data.substr(0, 4))
            << "the link does not lead to the other vendor's key";

        FixedRootInstaller installer(root.NarrowPath());
        EXPECT_EQ(kResultSuccess, installer.OSDeletePrevInstall());
        EXPECT_EQ(before, OtherVendorSettings()) << "the other vendor's key was changed";
        EXPECT_EQ(RunState::Finished, StateOf(base, previous)) << Describe(base, previous);
        RemoveRegistryLink(row.link);
        RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\OtherVendor");
    }
}

TEST_F(RecordsRemoval, OurOwnKeyThatIsALinkGoesAsTheLink)
{
    WriteString(HKEY_CURRENT_USER, kOtherVendorKey, "Theme", "dark");
    CreateKey(HKEY_CURRENT_USER, std::string(kOtherVendorKey) + "\\Profiles");
    const std::string before = OtherVendorSettings();
    ASSERT_TRUE(MakeRegistryLink(kSchemeKey, kOtherVendorKey));
    EXPECT_EQ(kResultSuccess, FixedRootInstaller(root.NarrowPath()).DeleteURISchemeArea());
    EXPECT_EQ(before, OtherVendorSettings());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSchemeKey)) << "the link stayed";
    RemoveRegistryLink(kSchemeKey);
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\OtherVendor");
}

// Another program adds keys below ours after they were opened: they go
// too, with no wait.
TEST_F(RecordsRemoval, KeysAddedBelowOursMeanwhileGoToo)
{
    Install();
    FaultingCalls calls;
    bool added = false;
    calls.beforeCall = [&added](size_t, const CallRecord& record)
    {
        if (!added && record.kind == CallRecord::Kind::RegDelete)
        {
            added = true;
            WriteString(HKEY_CURRENT_USER, std::string(kSchemeKey) + "\\Added\\Deeper", "Note",
                        "x");
            WriteString(HKEY_CURRENT_USER, std::string(kEntryKey) + "\\Added", "Note", "x");
        }
    };
    FixedRootInstaller installer(root.NarrowPath(), calls, calls,
                                 {velmora::FileLinkCheckForThisPlatform(), kShortLimits});
    EXPECT_EQ(kResultSuccess, installer.OSDeletePrevInstall()) << installer.GetErrorString();
    ASSERT_TRUE(added);
    EXPECT_EQ(RunState::Finished, StateOf(base, previous)) << Describe(base, previous);
}

// Some tools write key names that hold a NUL; such a key below the entry goes
// with it, as listed, and the run finishes.
TEST_F(RecordsRemoval, AKeyWhoseNameHoldsANulGoesWithTheEntry)
{
    Install();
    const std::string extra = std::string(kEntryKey) + "\\Extra";
    ASSERT_TRUE(CreateKeyWithNul(HKEY_CURRENT_USER, extra, std::wstring(L"Other\0Tool", 10)));
    FixedRootInstaller installer(root.NarrowPath());
    EXPECT_EQ(kResultSuccess, installer.OSDeletePrevInstall()) << installer.GetErrorString();
    EXPECT_EQ(RunState::Finished, StateOf(base, previous)) << Describe(base, previous);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
}

// An administrator's policy or a security tool narrows who may delete the
// entry. Wine grants delete access whatever the key's access list says (one
// that allows only reading refuses writing there, yet grants deleting), so
// the refusal Windows gives every open of the entry for deletion comes from
// the seam.
TEST_F(RecordsRemoval, AnEntryThatCannotBeDeletedStopsTheRunBeforeAnythingGoes)
{
    Install();
    FaultingCalls calls;
    calls.RefuseEvery({CallRecord::Kind::RegOpen, FileBasicInfo, EntryKeyPath()},
                      ERROR_ACCESS_DENIED);
    FixedRootInstaller installer(root.NarrowPath(), calls, calls,
                                 {velmora::FileLinkCheckForThisPlatform(), kShortLimits});
    EXPECT_EQ(kResultFailure, installer.OSDeletePrevInstall());
    EXPECT_EQ("Could not delete previous uninstall entry", installer.GetErrorString());
    EXPECT_EQ(RunState::Resumable, StateOf(base, previous)) << Describe(base, previous);
    EXPECT_TRUE(FileExists(base + L"\\HalcyneClient.exe")) << "the install was not kept whole";
    EXPECT_TRUE(FileExists(previous));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kEarlierEntryKey));
    EXPECT_TRUE(FileExists(LinkFiles(L"Halcyne Client")[1]));

    ExpectTheNextRunFinishes();
}

// Another program deletes the entry and writes it again with the same
// command while the removal runs: the entry it wrote keeps its program, and
// the next run finishes.
TEST_F(RecordsRemoval, AnEntryWrittenAgainMeanwhileKeepsItsProgram)
{
    const struct
    {
        const char* name;
        bool rightBeforeTheEntrysDeletion;
    } rows[] = {
        {"as the commit starts", false},
        {"right before the entry's own deletion", true},
    };
    const std::wstring entry = L"\\Velmora HalcyneClient";
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        Install();
        const std::string command =
            ReadValue(HKEY_CURRENT_USER, kEntryKey, "UninstallString").data.c_str();
        ASSERT_FALSE(command.empty());
        FaultingCalls calls;
        bool written = false;
        calls.beforeCall = [&](size_t, const CallRecord& call)
        {
            const bool entrysOwn =
                call.path.size() >= entry.size() &&
                call.path.compare(call.path.size() - entry.size(), entry.size(), entry) == 0;
            if (written || call.kind != CallRecord::Kind::RegDelete ||
                (row.rightBeforeTheEntrysDeletion && !entrysOwn))
            {
                return;
            }
            RegDeleteTreeW(HKEY_CURRENT_USER, testing_support::Widen(kEntryKey).c_str());
            WriteString(HKEY_CURRENT_USER, kEntryKey, "UninstallString", command);
            written = true;
        };
        FixedRootInstaller installer(root.NarrowPath(), calls, calls,
                                     {velmora::FileLinkCheckForThisPlatform(), kShortLimits});
        testing_support::CrashLogWatch watch;
        EXPECT_EQ(kResultFailure, installer.OSDeletePrevInstall());
        EXPECT_TRUE(written);
        // The failing record's own message, and the run's one line naming it.
        EXPECT_EQ("Could not delete previous uninstall entry", installer.GetErrorString());
        const std::vector<std::string> lines = watch.NewLines();
        ASSERT_EQ(1u, lines.size());
        // Deleted under the commit's handle (1018), or written anew (183).
        const std::regex stopped(
            "^.*: NOTICE: Uninstall stopped committing the records: Could not delete previous "
            "uninstall entry; Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall"
            "\\\\Velmora HalcyneClient: error (1018|183); the uninstall entry and uninstall.exe "
            "stay: run the uninstall again, File: .*");
        EXPECT_TRUE(std::regex_match(lines[0], stopped)) << lines[0];
        EXPECT_STREQ(command.c_str(),
                     ReadValue(HKEY_CURRENT_USER, kEntryKey, "UninstallString").data.c_str());
        EXPECT_TRUE(FileExists(base + L"\\uninstall.exe")) << "the entry starts nothing";

        ExpectTheNextRunFinishes();
    }
}

TEST_F(RecordsRemoval, AShortcutHeldWithoutDeleteSharingStopsTheRunUntilItIsReleased)
{
    Install();
    const std::wstring desktopLink = LinkFiles(L"Velmora Halcyne")[0];
    velmora::UniqueHandle holder(CreateFileW(desktopLink.c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.Valid());
    velmora::FileSystemCalls files;
    FixedRootInstaller installer(root.NarrowPath(), files,
                                 {velmora::FileLinkCheckForThisPlatform(), kShortLimits});
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(kResultFailure, installer.OSDeletePrevInstall());
    const ULONGLONG spent = GetTickCount64() - start;
    EXPECT_GE(spent, 250u) << "the held link was not retried";
    EXPECT_LT(spent, 2000u) << "the retry bound was not kept";
    EXPECT_EQ("Could not delete previous desktop client link", installer.GetErrorString());
    EXPECT_EQ(RunState::Resumable, StateOf(base, previous)) << Describe(base, previous);
    EXPECT_TRUE(FileExists(base + L"\\HalcyneClient.exe")) << "the install was not kept whole";

    holder.Reset();
    ExpectTheNextRunFinishes();
}

// Held for a moment only, as a scanner holds it, the link goes in the same
// run.
TEST_F(RecordsRemoval, AShortcutHeldForAMomentIsRetried)
{
    Install();
    const std::wstring menuLink = LinkFiles(L"Velmora Halcyne")[1];
    HANDLE holder = CreateFileW(menuLink.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    HANDLE wait = nullptr;
    ASSERT_TRUE(CreateTimerQueueTimer(
        &wait, nullptr, [](void* handle, BOOLEAN) { CloseHandle(static_cast<HANDLE>(handle)); },
        holder, 150, 0, WT_EXECUTEONLYONCE));
    EXPECT_EQ(kResultSuccess, FixedRootInstaller(root.NarrowPath()).OSDeletePrevInstall());
    DeleteTimerQueueTimer(nullptr, wait, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RunState::Finished, StateOf(base, previous)) << Describe(base, previous);
}

// Memory runs out at the look for an entry written anew, past the entry's
// deletion: the program goes with the entry, and the run's line does not
// send the user to run again what is gone.
TEST_F(RecordsRemoval, AnExceptionPastTheEntrysDeletionSaysTheEntryIsGone)
{
    Install();
    FaultingCalls calls;
    bool entryDeleted = false;
    calls.beforeCall = [&entryDeleted](size_t, const CallRecord& record)
    {
        const std::wstring entry = L"\\Velmora HalcyneClient";
        const bool entrysOwn =
            record.path.size() >= entry.size() &&
            record.path.compare(record.path.size() - entry.size(), entry.size(), entry) == 0;
        if (entryDeleted && record.kind == CallRecord::Kind::RegOpen && entrysOwn)
        {
            throw std::bad_alloc();
        }
        entryDeleted = entryDeleted || (record.kind == CallRecord::Kind::RegDelete && entrysOwn);
    };
    FixedRootInstaller installer(root.NarrowPath(), calls, calls,
                                 {velmora::FileLinkCheckForThisPlatform(), kShortLimits});
    testing_support::CrashLogWatch watch;
    EXPECT_EQ(kResultFailure, installer.OSDeletePrevInstall());
    ASSERT_TRUE(entryDeleted);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
    EXPECT_FALSE(FileExists(base + L"\\uninstall.exe"));
    const std::vector<std::string> lines = watch.NewLines();
    ASSERT_EQ(2u, lines.size()) << "the guard's line and the run's";
    EXPECT_NE(std::string::npos, lines[1].find("Uninstall stopped committing the records: "))
        << lines[1];
    EXPECT_NE(std::string::npos, lines[1].find("the uninstall entry and uninstall.exe are gone"))
        << lines[1];
}

// One run draws on one retry budget: a shortcut held for two seconds and a
// file held for good wait, together, no longer than the run's bound (two
// budgets would wait two seconds and then the file's whole bound), and the
// run's one line names the file that stopped it and the system's error.
TEST_F(RecordsRemoval, AShortcutAndAFileHeldShareTheRunsOneBound)
{
    Install();
    const std::wstring held = base + L"\\held.dat";
    TouchFile(held);
    velmora::UniqueHandle file(CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.Valid());
    velmora::UniqueHandle link(CreateFileW(LinkFiles(L"Velmora Halcyne")[0].c_str(), GENERIC_READ,
                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(link.Valid());
    std::thread release(
        [&link]
        {
            Sleep(2000);
            link.Reset();
        });
    velmora::FileSystemCalls calls;
    FixedRootInstaller installer(root.NarrowPath(), calls,
                                 {velmora::FileLinkCheckForThisPlatform(), {6000, 4000}});
    testing_support::CrashLogWatch watch;
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(kResultFailure, installer.OSDeletePrevInstall());
    const ULONGLONG spent = GetTickCount64() - start;
    release.join();
    EXPECT_GE(spent, 3800u) << "the file was not retried for what was left of the run";
    EXPECT_LT(spent, 5000u) << "more than the run's one bound";
    EXPECT_EQ("Could not remove previous install directory", installer.GetErrorString());
    const std::vector<std::string> lines = watch.NewLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("Uninstall stopped removing the install folders: "
                                               "Could not remove previous install directory; "))
        << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("held.dat: error 32;")) << lines[0];
    EXPECT_TRUE(FileExists(base + L"\\uninstall.exe"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
}

// A shortcut folder that is gone, one the system cannot name at all (its
// value empty), or one named by a relative path holds no shortcut of ours:
// the run goes on without it, and a relative path is never taken from the
// current folder.
TEST_F(RecordsRemoval, AShellFolderThatIsGoneOrCannotBeNamedHoldsNoShortcut)
{
    ScopedTempDirectory shell(L"shell");
    ScopedTempDirectory current(L"current");
    const std::wstring gone = shell.Path() + L"\\gone";
    const std::wstring planted = current.Path() + L"\\relative\\Velmora Halcyne.lnk";
    ASSERT_TRUE(CreateDirectoryW((current.Path() + L"\\relative").c_str(), nullptr));
    ASSERT_TRUE(testing_support::WriteWholeFile(planted, "someone's file"));
    wchar_t before[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW(current.Path().c_str()));
    // Asked before the desktop moves: asking creates the folder.
    const std::wstring programsLink = LinkFiles(L"Velmora Halcyne")[1];
    for (const std::wstring& desktop : {gone, std::wstring(), std::wstring(L"relative")})
    {
        SCOPED_TRACE(testing_support::Narrow(L"desktop \"" + desktop + L"\""));
        Install();
        testing_support::RedirectedShellFolder redirected(HKEY_CURRENT_USER, L"Desktop", desktop);
        FixedRootInstaller installer(root.NarrowPath());
        EXPECT_EQ(kResultSuccess, installer.OSDeletePrevInstall()) << installer.GetErrorString();
        EXPECT_FALSE(FileExists(gone));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
        EXPECT_FALSE(FileExists(programsLink));
        EXPECT_TRUE(FileExists(planted)) << "a file in the current folder went";
    }
    SetCurrentDirectoryW(before);
}

// The line a stopped phase leaves names its own place (the operation's
// source module and the line that wrote it, as a catch-all site does), the
// failing record's own message, and the entry and error the system gave:
// read from real failures.
TEST_F(RecordsRemoval, AStoppedPhasesLineNamesItsPlaceMessageAndEntry)
{
    const std::string source = testing_support::EmbeddedSource(L"CLIENT_INSTALLER_WINDOWS");
    ASSERT_FALSE(source.empty());
    // The lines of the stop-line call just before text in the source.
    const auto writerLines = [&source](const std::string& text)
    {
        const size_t at = source.find(text);
        const size_t call =
            at == std::string::npos ? at : source.rfind("VELMORA_WRITE_STOP_LINE(", at);
        const int first =
            call == std::string::npos
                ? 0
                : 1 + static_cast<int>(std::count(source.begin(), source.begin() + call, '\n'));
        const int last =
            at == std::string::npos
                ? 0
                : 1 + static_cast<int>(std::count(source.begin(), source.begin() + at, '\n'));
        return std::make_pair(first, last);
    };
    struct Row
    {
        const char* name;
        std::wstring held;
        bool copyPhase;
        const char* message;
        const char* writtenBefore;
    };
    const Row rows[] = {
        {"a held link", LinkFiles(L"Velmora Halcyne")[0], false,
         "Uninstall stopped preparing the records: Could not delete previous desktop client link",
         "caller.End(exit_code::kStopped);"},
        {"a held file", base + L"\\HalcyneClient.exe", false,
         "Uninstall stopped removing the install folders: Could not remove previous install "
         "directory",
         "caller.End(exit_code::kStopped);"},
        {"a refused copy", base + L"\\uninstall.exe", true,
         "Uninstall copy phase stopped: Could not copy uninstaller",
         "\"Uninstall copy phase stopped\", stop"},
    };
    const std::regex format(R"(^.*: NOTICE: (.*), File: (.*) Line#:(\d+) Thread:\d+$)");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Install();
        // As where no earlier version left links: each missing one sets its
        // message too, the menu's last.
        for (const std::wstring& earlier : LinkFiles(L"Halcyne Client"))
        {
            DeleteFileW(earlier.c_str());
        }
        // Held without sharing deletion, and the copy's source without
        // sharing writing either, as a scanner or an editor holds them.
        velmora::UniqueHandle holder(CreateFileW(row.held.c_str(), GENERIC_READ,
                                                 row.copyPhase ? 0 : FILE_SHARE_READ, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder.Valid());
        FaultingCalls calls;
        FixedRootInstaller installer(root.NarrowPath(), calls, calls,
                                     {velmora::FileLinkCheckForThisPlatform(), kShortLimits});
        testing_support::CrashLogWatch watch;
        EXPECT_EQ(kResultFailure, row.copyPhase ? installer.CopyUninstallerAndExecute()
                                                : installer.OSDeletePrevInstall());
        const std::vector<std::string> lines = watch.NewLines();
        holder.Reset();
        ASSERT_EQ(1u, lines.size());
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[0], match, format)) << lines[0];
        const std::string text = match[1].str();
        EXPECT_EQ(0u, text.find(row.message)) << text;
        // The entry by the user's folder that holds it, never by the
        // profile's own path: every account reads the log.
        std::wstring folder;
        std::wstring name;
        ASSERT_TRUE(velmora::SplitPath(row.held, folder, name));
        const size_t entry = text.find("\\" + testing_support::Narrow(name) + ": error 32; ");
        ASSERT_NE(std::string::npos, entry) << "the entry and the system's error: " << text;
        EXPECT_EQ(0, text.compare(text.rfind("; ", entry) + 2, 1, "%")) << text;
        wchar_t profile[MAX_PATH] = {};
        SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile);
        EXPECT_EQ(std::string::npos, text.find(testing_support::Narrow(profile))) << text;
        EXPECT_EQ("Clients/Installer/Src/ClientInstallerWindows.cpp", match[2].str());
        const auto [first, last] = writerLines(row.writtenBefore);
        ASSERT_NE(0, first) << "no stop line written there";
        const int line = std::stoi(match[3].str());
        EXPECT_TRUE(line >= first && line <= last)
            << "line " << line << ", not the call at " << first << " to " << last;
    }
}

// A shortcut folder named as Windows reads it, with forward slashes or
// rooted on the current drive, holds the shortcut that is there: it goes.
TEST_F(RecordsRemoval, AShellFolderWithForwardSlashesOrRootedOnTheDriveHoldsItsShortcut)
{
    const std::wstring link = LinkFiles(L"Velmora Halcyne")[0];
    std::wstring desktop;
    std::wstring name;
    ASSERT_TRUE(velmora::SplitPath(link, desktop, name));
    std::wstring slashes = desktop;
    std::replace(slashes.begin(), slashes.end(), L'\\', L'/');
    // The rooted name is on the drive of the current folder.
    wchar_t before[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW(root.Path().c_str()));
    ASSERT_EQ(std::towlower(root.Path()[0]), std::towlower(desktop[0])) << "another drive";
    for (const std::wstring& named : {slashes, desktop.substr(2)})
    {
        SCOPED_TRACE(testing_support::Narrow(named));
        Install();
        ASSERT_TRUE(FileExists(link));
        {
            testing_support::RedirectedShellFolder redirected(HKEY_CURRENT_USER, L"Desktop", named);
            EXPECT_EQ(kResultSuccess, FixedRootInstaller(root.NarrowPath()).OSDeletePrevInstall());
        }
        EXPECT_FALSE(FileExists(link)) << "the link stayed";
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
    }
    SetCurrentDirectoryW(before);
}

// The shell's calls in order, each with what stood when it came.
class RecordingShell : public velmora::ShellCalls
{
public:
    struct Call
    {
        std::string what;
        std::wstring path;
        bool fileThere;
        bool entryThere;
        bool schemeThere;
        bool earlierFolderThere;
    };
    explicit RecordingShell(std::wstring earlierFolder) : earlierFolder(std::move(earlierFolder)) {}
    std::vector<Call> calls;

    bool Unpin(const std::wstring& link) override
    {
        Note("unpin", link);
        return true;
    }
    void Deleted(const std::wstring& path) override { Note("deleted", path); }
    void AssociationsChanged() override { Note("associations changed", L""); }

private:
    void Note(const char* what, const std::wstring& path)
    {
        calls.push_back({what, path, !path.empty() && FileExists(path),
                         KeyExists(HKEY_CURRENT_USER, kEntryKey),
                         KeyExists(HKEY_CURRENT_USER, kSchemeKey), FileExists(earlierFolder)});
    }
    std::wstring earlierFolder;
};

// The shell is told, and only by the commit: each link unpinned while it is
// still whole and its program's folders are gone, its deletion once it has
// taken effect, the association once the scheme has gone (even where the
// entry then stays), and nothing by a run that stops before the commit.
TEST_F(RecordsRemoval, TheShellIsToldOfWhatTheCommitRemoved)
{
    struct Row
    {
        const char* name;
        bool entryRefused;
        bool fileHeld;
    };
    const Row rows[] = {
        {"a finished run", false, false},
        {"the entry cannot be deleted", true, false},
        {"a file held in the base folder", false, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Install();
        const std::vector<std::wstring> links = PresentLinks();
        ASSERT_FALSE(links.empty());
        FaultingCalls calls;
        if (row.entryRefused)
        {
            calls.RefuseEvery({CallRecord::Kind::RegDelete, FileBasicInfo, EntryKeyPath()},
                              ERROR_ACCESS_DENIED);
        }
        velmora::UniqueHandle held(
            row.fileHeld ? CreateFileW((base + L"\\HalcyneClient.exe").c_str(), GENERIC_READ,
                                       FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)
                         : INVALID_HANDLE_VALUE);
        RecordingShell shell(previous);
        FixedRootInstaller installer(root.NarrowPath(), calls, calls, shell,
                                     {velmora::FileLinkCheckForThisPlatform(), kShortLimits});
        const bool finished = !row.entryRefused && !row.fileHeld;
        EXPECT_EQ(finished ? kResultSuccess : kResultFailure, installer.OSDeletePrevInstall());
        held.Reset();

        std::vector<std::wstring> unpinned;
        std::vector<std::wstring> deleted;
        size_t associations = 0;
        for (const RecordingShell::Call& call : shell.calls)
        {
            SCOPED_TRACE(call.what + " " + testing_support::Narrow(call.path));
            if (call.what == "unpin")
            {
                EXPECT_TRUE(deleted.empty()) << "unpinned after a deletion was told";
                EXPECT_TRUE(call.fileThere && call.entryThere) << "not while the link is whole";
                EXPECT_FALSE(call.earlierFolderThere) << "before the commit";
                unpinned.push_back(call.path);
            }
            else if (call.what == "deleted")
            {
                EXPECT_FALSE(call.fileThere || call.entryThere) << "before it took effect";
                deleted.push_back(call.path);
            }
            else
            {
                EXPECT_FALSE(call.schemeThere) << "before the scheme went";
                EXPECT_FALSE(call.earlierFolderThere) << "before the commit";
                ++associations;
            }
        }
        EXPECT_EQ(row.fileHeld ? std::vector<std::wstring>() : links, unpinned);
        EXPECT_EQ(finished ? links : std::vector<std::wstring>(), deleted);
        EXPECT_EQ(row.fileHeld ? 0u : 1u, associations);
        EXPECT_EQ(kResultSuccess, FixedRootInstaller(root.NarrowPath()).OSDeletePrevInstall());
    }
}

// A take-back of a link's deletion that is refused once, as a scanner
// opening the link at that moment makes it: the refused one is asked again.
class FirstTakeBackRefused : public FaultingCalls
{
public:
    using FaultingCalls::FaultingCalls;
    size_t refused = 0;

    bool SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                        DWORD size) override
    {
        const bool takeBack = (kind == FileDispositionInfo &&
                               !static_cast<velmora::DispositionInfo*>(information)->deleteIt) ||
                              (kind == velmora::kFileDispositionInfoEx &&
                               (static_cast<velmora::DispositionInfoEx*>(information)->Flags &
                                velmora::kDispositionDelete) == 0);
        if (takeBack && refused == 0)
        {
            ++refused;
            SetLastError(ERROR_SHARING_VIOLATION);
            return false;
        }
        return FaultingCalls::SetInformation(file, kind, information, size);
    }
};

// The commit stops at the entry with every link marked, and the first
// take-back is refused: the links stay with the entry, and the next run
// finishes.
TEST_F(RecordsRemoval, ALinkWhoseTakeBackIsRefusedOnceStaysWithTheEntry)
{
    Install();
    const std::vector<std::wstring> links = PresentLinks();
    ASSERT_FALSE(links.empty());
    FirstTakeBackRefused calls;
    calls.RefuseEvery({CallRecord::Kind::RegDelete, FileBasicInfo, EntryKeyPath()},
                      ERROR_ACCESS_DENIED);
    FixedRootInstaller installer(root.NarrowPath(), calls, calls,
                                 {velmora::FileLinkCheckForThisPlatform(), kShortLimits});
    EXPECT_EQ(kResultFailure, installer.OSDeletePrevInstall());
    EXPECT_EQ(1u, calls.refused) << "no take-back was asked";
    for (const std::wstring& link : links)
    {
        EXPECT_TRUE(FileExists(link)) << testing_support::Narrow(link) << " went with its entry";
    }
    EXPECT_EQ(RunState::Restartable, StateOf(base, previous)) << Describe(base, previous);
    ExpectTheNextRunFinishes();
}

// Answers for every open below one folder as Windows answers for a share
// that is offline: "the network path was not found".
class OfflineShare : public velmora::FileSystemCalls
{
public:
    explicit OfflineShare(std::wstring folder) : folder(std::move(folder)) {}
    HANDLE Open(const std::wstring& path, DWORD access, DWORD flags) override
    {
        const std::wstring plain = velmora::PlainForm(path);
        if (plain.size() >= folder.size() &&
            velmora::SameNameIgnoringCase(plain.substr(0, folder.size()), folder))
        {
            SetLastError(ERROR_BAD_NETPATH);
            return INVALID_HANDLE_VALUE;
        }
        return FileSystemCalls::Open(path, access, flags);
    }

private:
    std::wstring folder;
};

// A shell folder that is there but cannot be reached (a share that is
// offline, a drive no longer mapped) may well hold a shortcut of ours: the
// run stops at the preparation with nothing deleted, its line naming the
// folder, and finishes once the folder answers again.
TEST_F(RecordsRemoval, AShellFolderThatCannotBeReachedStopsTheRunWithNothingDeleted)
{
    ScopedTempDirectory shell(L"shell");
    const std::wstring offline = shell.Path() + L"\\offline";
    ASSERT_TRUE(CreateDirectoryW(offline.c_str(), nullptr));
    struct Row
    {
        const char* name;
        std::wstring desktop;
        bool throughTheSeam;
    };
    const Row rows[] = {
        {"a drive letter no longer mapped (Wine's own answer)", L"Q:\\Users\\me\\Desktop", false},
        {"a share that is not there (Wine's own answer)", L"\\\\offline-host\\share\\Desktop",
         false},
        {"a share that is offline (Windows' answer)", offline, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Install();
        testing_support::CrashLogWatch watch;
        {
            testing_support::RedirectedShellFolder redirected(HKEY_CURRENT_USER, L"Desktop",
                                                              row.desktop);
            OfflineShare calls(offline);
            std::unique_ptr<FixedRootInstaller> installer =
                row.throughTheSeam
                    ? std::make_unique<FixedRootInstaller>(
                          root.NarrowPath(), calls,
                          velmora::RemovalSettings{velmora::FileLinkCheckForThisPlatform(),
                                                   velmora::RetryLimits()})
                    : std::make_unique<FixedRootInstaller>(root.NarrowPath());
            EXPECT_EQ(kResultFailure, installer->OSDeletePrevInstall());
        }
        // Told with the desktop back where the install put its link.
        EXPECT_EQ(RunState::Resumable, StateOf(base, previous)) << Describe(base, previous);
        const std::vector<std::string> lines = watch.NewLines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find("preparing the records")) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find("Could not delete previous desktop client link"))
            << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find("; " + NamedInTheLog(row.desktop) + ": error "))
            << lines[0];
    }
    // Back, the desktop holds the link, and the run finishes.
    Install();
    EXPECT_EQ(kResultSuccess, FixedRootInstaller(root.NarrowPath()).OSDeletePrevInstall());
    EXPECT_FALSE(FileExists(LinkFiles(L"Velmora Halcyne")[0]));
}

// On a case-sensitive file system a path that differs only in letter case
// is another file, outside: a link there is refused, never followed.
TEST_F(RecordsRemoval, ALinkIntoALookAlikePathIsRefused)
{
    if (velmora::FileLinkCheckForThisPlatform() != velmora::FileLinkCheck::FinalPath)
    {
        GTEST_SKIP() << "links are told by their final paths only under Wine";
    }
    // Each look-alike made first, through Windows, and the real folder
    // beside it after, with Unix tools: Windows alone cannot make the
    // second case of a name.
    ScopedTempDirectory shell(L"shell");
    const std::wstring desktop = shell.Path() + L"\\Desktop";
    const std::wstring otherLink = shell.Path() + L"\\DESKTOP\\Velmora Halcyne.lnk";
    ASSERT_TRUE(CreateDirectoryW((shell.Path() + L"\\DESKTOP").c_str(), nullptr));
    ASSERT_TRUE(testing_support::WriteWholeFile(otherLink, "another link"));
    ASSERT_TRUE(testing_support::MakeUnixFolders(shell.Path(), L"Desktop"));
    ASSERT_TRUE(ListedExactly(shell.Path(), L"Desktop"));
    testing_support::RedirectedShellFolder redirected(HKEY_CURRENT_USER, L"Desktop", desktop);
    ScopedTempDirectory local(L"local");
    const std::wstring otherNotes = local.Path() + L"\\VELMORA\\HalcyneClient\\notes.txt";
    ASSERT_TRUE(CreateDirectoryW((local.Path() + L"\\VELMORA").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((local.Path() + L"\\VELMORA\\HalcyneClient").c_str(), nullptr));
    ASSERT_TRUE(testing_support::WriteWholeFile(otherNotes, "another program's notes"));
    ASSERT_TRUE(testing_support::MakeUnixFolders(local.Path(), L"Velmora"));
    ASSERT_TRUE(ListedExactly(local.Path(), L"Velmora"));
    const std::wstring ownRoot = local.Path() + L"\\Velmora";
    const std::wstring ownBase = ownRoot + L"\\HalcyneClient";
    const std::wstring ownPrevious = ownRoot + L"\\HalcyneClient_V2";

    struct Row
    {
        const char* name;
        std::wstring link;
        std::wstring target;
    };
    const Row rows[] = {
        {"at the desktop link", desktop + L"\\Velmora Halcyne.lnk",
         L"../DESKTOP/Velmora Halcyne.lnk"},
        {"in the base folder", ownBase + L"\\notes.txt", L"../../VELMORA/HalcyneClient/notes.txt"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        testing_support::RemoveTree(ownBase);
        testing_support::RemoveTree(ownPrevious);
        RemoveAllRecords();
        FixedRootInstaller installer(testing_support::Narrow(ownRoot));
        ASSERT_EQ(kResultSuccess, installer.OSPostInstallTasks());
        ASSERT_TRUE(LayOutSweepInstallation(ownBase, ownPrevious, document,
                                            testing_support::UninstallExePath()));
        if (FileExists(row.link))
        {
            ASSERT_TRUE(DeleteFileW(row.link.c_str()));
        }
        ASSERT_TRUE(testing_support::MakeRelativeUnixLink(row.link, row.target));
        EXPECT_EQ(kResultFailure, installer.OSDeletePrevInstall());
        EXPECT_EQ("another link", testing_support::ReadWholeFile(otherLink));
        EXPECT_EQ("another program's notes", testing_support::ReadWholeFile(otherNotes));
        EXPECT_EQ(RunState::Resumable, StateOf(ownBase, ownPrevious))
            << Describe(ownBase, ownPrevious);
        testing_support::RemoveUnixLink(row.link);
    }
    testing_support::RemoveTree(ownBase);
    testing_support::RemoveTree(ownPrevious);
}

} // namespace
