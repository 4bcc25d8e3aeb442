// The removal sequence run in-process on install folders of the test's own,
// where its result, its error string and its timing can be seen.
#include "FaultingCalls.h"
#include "InstallerTestSupport.h"
#include "Src/ProcessControl.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <functional>
#include <memory>

using namespace installer_testing;
using testing_support::ChildProcess;
using testing_support::Narrow;
using testing_support::PlaceProgram;
using testing_support::ScopedTempDirectory;
using testing_support::WallClockMs;
using testing_support::Widen;
using velmora::kResultFailure;
using velmora::kResultSuccess;

namespace
{

class DeletePrevInstall : public RecordsTest
{
protected:
    ScopedTempDirectory root{L"velmora"};
    const std::wstring base = root.Path() + L"\\HalcyneClient";
    const std::wstring previous = root.Path() + L"\\HalcyneClient_V2";

    void LayOut(const std::wstring& folder)
    {
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW((folder + L"\\data").c_str(), nullptr);
        for (const wchar_t* file : {L"\\uninstall.exe", L"\\HalcyneClient.exe", L"\\data\\a.bin"})
        {
            TouchFile(folder + file);
        }
    }
};

TEST_F(DeletePrevInstall, RemovesFoldersAndRecordsWithoutWaitingWhenNoClientRuns)
{
    FixedRootInstaller installer(root.NarrowPath());
    ASSERT_EQ(kResultSuccess, installer.OSPostInstallTasks());
    LayOut(base);
    LayOut(previous);

    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(kResultSuccess, installer.OSDeletePrevInstall());
    EXPECT_LT(GetTickCount64() - start, 500u) << "one poll interval alone is 500 ms";
    EXPECT_FALSE(FileExists(base));
    EXPECT_FALSE(FileExists(previous));
    EXPECT_TRUE(FileExists(root.Path()));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSchemeKey));
    EXPECT_FALSE(FileExists(LinkFiles(L"Velmora Halcyne")[0]));
}

TEST_F(DeletePrevInstall, MissingFoldersAreSkipped)
{
    for (bool withPrevious : {true, false})
    {
        SCOPED_TRACE(withPrevious ? "only the earlier folder" : "no folder");
        FixedRootInstaller installer(root.NarrowPath());
        installer.OSPostInstallTasks();
        if (withPrevious)
        {
            LayOut(previous);
        }
        EXPECT_EQ(kResultSuccess, installer.OSDeletePrevInstall());
        EXPECT_FALSE(FileExists(previous));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
    }
}

TEST_F(DeletePrevInstall, AFileThatCannotBeDeletedStopsBeforeTheUninstallerAndTheRecords)
{
    struct Row
    {
        const char* name;
        std::wstring heldFile;
        bool baseRestGone; // what the base folder held besides uninstall.exe
        bool previousKept;
    };
    const Row rows[] = {
        {"in the base folder", base + L"\\data\\a.bin", false, true},
        {"in the earlier folder", previous + L"\\data\\a.bin", true, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        FixedRootInstaller installer(root.NarrowPath());
        installer.OSPostInstallTasks();
        LayOut(base);
        LayOut(previous);
        velmora::UniqueHandle holder(CreateFileW(row.heldFile.c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                                 nullptr));
        ASSERT_TRUE(holder.Valid());

        EXPECT_EQ(kResultFailure, installer.OSDeletePrevInstall());
        EXPECT_EQ("Could not remove previous install directory", installer.GetErrorString());
        EXPECT_TRUE(FileExists(base + L"\\uninstall.exe")) << "the uninstaller goes last";
        if (row.baseRestGone)
        {
            EXPECT_FALSE(FileExists(base + L"\\HalcyneClient.exe")) << "the base folder goes first";
        }
        if (row.previousKept)
        {
            EXPECT_TRUE(FileExists(previous)) << "later folders are not attempted";
        }
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kSchemeKey));
        EXPECT_TRUE(FileExists(LinkFiles(L"Velmora Halcyne")[0]));
        holder.Reset();
        installer.OSDeletePrevInstall();
    }
}

TEST_F(DeletePrevInstall, AnEmptiedBaseFolderStillHeldDoesNotKeepTheRecords)
{
    FixedRootInstaller installer(root.NarrowPath());
    installer.OSPostInstallTasks();
    LayOut(base);
    LayOut(previous);
    // As a helper's current folder holds it: open, without delete sharing.
    velmora::UniqueHandle holder(CreateFileW(base.c_str(), FILE_LIST_DIRECTORY,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(holder.Valid());

    // When each call was made: the records go one after the other, the
    // entry last, not after the held folder's retries.
    FaultingCalls calls;
    std::vector<ULONGLONG> madeAt;
    calls.beforeCall = [&madeAt](size_t, const CallRecord&) { madeAt.push_back(GetTickCount64()); };
    FixedRootInstaller timed(root.NarrowPath(), calls, calls, {});
    EXPECT_EQ(kResultSuccess, timed.OSDeletePrevInstall());
    // From the first record's deletion to the entry's, then uninstall.exe.
    const RecordWindow window = WindowOf(calls.Calls(), L"\\HalcyneClient");
    ASSERT_GT(window.commitFirst, 0u);
    ASSERT_GT(window.entry, window.commitFirst) << "the entry is not the last record to go";
    ASSERT_GT(window.uninstaller, window.entry) << "uninstall.exe went before the entry";
    EXPECT_LT(madeAt[window.entry - 1] - madeAt[window.commitFirst - 1], 100u)
        << "a wait while the records go";
    EXPECT_FALSE(FileExists(base + L"\\uninstall.exe"));
    EXPECT_FALSE(FileExists(base + L"\\data"));
    EXPECT_FALSE(FileExists(previous));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSchemeKey));
    EXPECT_FALSE(FileExists(LinkFiles(L"Velmora Halcyne")[0]));
    // Held without delete sharing, the emptied folder cannot go: it stays,
    // empty, as the one thing a finished run may leave.
    EXPECT_TRUE(testing_support::IsEmptyFolder(base)) << "not left empty";
}

TEST_F(DeletePrevInstall, WhatTheBaseFolderStillHoldsAfterItsWalkIsDealtWithBeforeTheRecords)
{
    struct Row
    {
        const char* name;
        // Puts something in the base folder that its walk does not take.
        std::function<bool(FaultingCalls&, const std::wstring& base)> arrange;
        RunState after;
    };
    // A helper's file, held without delete sharing until the row ends.
    auto helperFile = std::make_shared<velmora::UniqueHandle>();
    const Row rows[] = {
        // Looked at only before the earlier folder goes, it would be found
        // after uninstall.exe, with the records gone and the base folder kept.
        {"a file a helper writes and keeps open while the earlier folder goes",
         [helperFile](FaultingCalls& calls, const std::wstring& base)
         {
             calls.beforeCall = [base, helperFile](size_t, const CallRecord& call)
             {
                 if (!helperFile->Valid() &&
                     call.path.find(L"HalcyneClient_V2") != std::wstring::npos)
                 {
                     helperFile->Reset(CreateFileW((base + L"\\helper.lock").c_str(), GENERIC_WRITE,
                                                   FILE_SHARE_READ, nullptr, CREATE_NEW, 0,
                                                   nullptr));
                 }
             };
             return true;
         },
         RunState::Resumable},
        {"a file a helper writes while the earlier folder goes",
         [](FaultingCalls& calls, const std::wstring& base)
         {
             calls.beforeCall = [base, written = false](size_t, const CallRecord& call) mutable
             {
                 if (!written && call.path.find(L"HalcyneClient_V2") != std::wstring::npos)
                 {
                     written = testing_support::WriteWholeFile(base + L"\\helper.log", "x");
                 }
             };
             return true;
         },
         RunState::Finished},
        {"a second case of uninstall.exe, as a case-sensitive folder holds",
         [](FaultingCalls&, const std::wstring& base)
         { return testing_support::MakeUnixFile(base, L"UNINSTALL.EXE"); },
         RunState::Finished},
        // Wine lists them as they are and refuses to open them so; their
        // short names open them.
        {"names only Unix tools can make",
         [](FaultingCalls&, const std::wstring& base)
         {
             return testing_support::MakeUnixFile(base, L"back\\slash") &&
                    testing_support::MakeUnixFile(base, L"q?x") &&
                    testing_support::MakeUnixFile(base, L"x<y");
         },
         RunState::Finished},
        // Wine cannot delete a FIFO through a handle: the run stops before
        // uninstall.exe, for good under Wine.
        {"a FIFO",
         [](FaultingCalls&, const std::wstring& base)
         { return testing_support::MakeUnixFifo(base, L"pipe"); },
         RunState::Resumable},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        testing_support::RemoveTree(base);
        FixedRootInstaller(root.NarrowPath()).OSPostInstallTasks();
        LayOut(base);
        LayOut(previous);
        FaultingCalls calls;
        if (!row.arrange(calls, base))
        {
            ADD_FAILURE() << "could not be arranged here";
            continue;
        }
        FixedRootInstaller installer(root.NarrowPath(), calls, {});
        installer.OSDeletePrevInstall();
        EXPECT_EQ(row.after, StateOf(base, previous)) << Describe(base, previous);
        EXPECT_FALSE(FileExists(base) && row.after == RunState::Finished)
            << "the base folder was left";
        helperFile->Reset();
    }
}

TEST_F(DeletePrevInstall, AFolderThatCannotBeToldAbsentStopsBeforeTheUninstaller)
{
    struct Row
    {
        const char* name;
        std::function<std::unique_ptr<velmora::ClientInstaller>()> installer;
    };
    const std::string unusable = root.NarrowPath() + "\\bad<name";
    const Row rows[] = {
        {"the root cannot be had", [] { return std::make_unique<FailingRootInstaller>(); }},
        {"the test of a folder fails",
         [unusable] { return std::make_unique<FixedRootInstaller>(unusable); }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        FixedRootInstaller(root.NarrowPath()).OSPostInstallTasks();
        LayOut(base);
        EXPECT_EQ(kResultFailure, row.installer()->OSDeletePrevInstall());
        EXPECT_EQ(RunState::Resumable, StateOf(base, previous)) << Describe(base, previous);
    }
}

// The client run from the base folder, as the install runs it.
class ClientWaits : public DeletePrevInstall
{
protected:
    void SetUp() override
    {
        DeletePrevInstall::SetUp();
        LayOut(base);
        client = PlaceProgram(L"test_client.exe", base, L"HalcyneClient.exe");
    }
    ScopedTempDirectory elsewhere{L"client"};
    std::wstring client;
    // Generous for a loaded machine, yet well under one more poll.
    static constexpr ULONGLONG kMarginMs = 400;
};

TEST_F(ClientWaits, TheRemovalGoesOnWithinAPollOfTheLastClientQuitting)
{
    FixedRootInstaller installer(root.NarrowPath());
    // Ignores the request and quits by itself during the grace wait.
    ChildProcess running(client, L"--ignore-quit --exit-after-ms 1500", true);
    ASSERT_TRUE(running.Started());
    EXPECT_EQ(kResultSuccess, installer.OSDeletePrevInstall());
    const ULONGLONG returnedAt = WallClockMs();
    EXPECT_EQ(101u, running.WaitForExit(0)) << "it quit by itself, not terminated";
    const ULONGLONG endedAt = running.EndedAtMs();
    ASSERT_NE(0u, endedAt);
    EXPECT_LE(returnedAt - endedAt, 500 + kMarginMs) << "waited on after the client had gone";
    EXPECT_FALSE(FileExists(base));
}

TEST_F(ClientWaits, AStubbornClientGetsTenPollsThenIsTerminated)
{
    FixedRootInstaller installer(root.NarrowPath());
    ChildProcess running(client, L"--ignore-quit", true);
    ASSERT_TRUE(running.Started());
    const ULONGLONG calledAt = WallClockMs();
    EXPECT_EQ(kResultSuccess, installer.OSDeletePrevInstall());
    EXPECT_EQ(1u, running.WaitForExit(0)) << "terminated";
    const ULONGLONG endedAfter = running.EndedAtMs() - calledAt;
    EXPECT_GE(endedAfter, 10 * 500u - 100) << "terminated before ten polls of grace";
    EXPECT_LE(endedAfter, 10 * 500u + 1000);
}

// Settings a test client saved on quitting, line by line: whole, cut short
// by an end on the way, or never written.
size_t SavedSettingLines(const std::wstring& path)
{
    const std::string text = testing_support::ReadWholeFile(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}
constexpr size_t kWholeSettings = 22;
constexpr DWORD kExitWaitMs = 10000;

// Whatever windows a process of the install has, if any, it is asked to quit
// before anything is ended, and saves its settings whole: the quit message
// goes to its threads, not to windows picked by their titles.
TEST_F(ClientWaits, EveryProcessOfTheInstallIsAskedWhateverItsWindows)
{
    struct Row
    {
        const char* name;
        const wchar_t* program;
        const wchar_t* arguments;
    };
    const Row rows[] = {
        {"a window titled like the client's", L"HalcyneClient.exe", L""},
        {"only a message-only window", L"HalcyneClient.exe", L"--message-only"},
        {"a hidden window under another title", L"notes.exe", L"--title \"Untitled - Notes\""},
    };
    FixedRootInstaller installer(root.NarrowPath());
    std::vector<std::unique_ptr<ChildProcess>> running;
    for (const Row& row : rows)
    {
        const std::wstring program = PlaceProgram(L"test_client.exe", base, row.program);
        const std::wstring settings = elsewhere.Path() + L"\\" + Widen(row.name) + L".txt";
        running.push_back(std::make_unique<ChildProcess>(
            program, std::wstring(row.arguments) + L" --settings \"" + settings + L"\"", true));
        ASSERT_TRUE(running.back()->Started()) << row.name;
    }
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(kResultSuccess, installer.OSDeletePrevInstall());
    EXPECT_LT(GetTickCount64() - start, 5000u) << "a client was left to the termination";
    for (size_t i = 0; i < running.size(); ++i)
    {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(101u, running[i]->WaitForExit(kExitWaitMs)) << "not asked once, or ended";
        EXPECT_EQ(kWholeSettings,
                  SavedSettingLines(elsewhere.Path() + L"\\" + Widen(rows[i].name) + L".txt"));
    }
    EXPECT_FALSE(FileExists(base));
}

// A program of the client's name outside the install folders (a portable
// copy, or one in a folder whose name begins with the base folder's) is
// neither asked, nor waited for, nor ended.
TEST_F(ClientWaits, ASameNamedProgramElsewhereRunsOnUntouched)
{
    FixedRootInstaller installer(root.NarrowPath());
    const std::wstring folders[] = {elsewhere.Path() + L"\\PortableApps\\HalcyneClient",
                                    base + L"Portable"};
    std::vector<std::unique_ptr<ChildProcess>> running;
    for (const std::wstring& folder : folders)
    {
        running.push_back(std::make_unique<ChildProcess>(
            PlaceProgram(L"test_client.exe", folder, L"HalcyneClient.exe"),
            L"--settings \"" + folder + L"\\data.txt\"", true));
        ASSERT_TRUE(running.back()->Started());
    }
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(kResultSuccess, installer.OSDeletePrevInstall());
    EXPECT_LT(GetTickCount64() - start, 500u) << "waited for a program that is not ours";
    for (size_t i = 0; i < running.size(); ++i)
    {
        SCOPED_TRACE(Narrow(folders[i]));
        EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), running[i]->WaitForExit(0));
        EXPECT_FALSE(FileExists(folders[i] + L"\\data.txt")) << "asked to quit";
        velmora::ProcessControl().TerminateProcessById(running[i]->Id());
        running[i]->WaitForExit(kExitWaitMs);
    }
    EXPECT_FALSE(FileExists(base));
    testing_support::RemoveTree(base + L"Portable");
}

// A helper under a name of its own, run from the base folder and holding its
// program file there, is asked and, staying, ended: the run finishes.
TEST_F(ClientWaits, AHelperUnderAnotherNameIsAskedThenEnded)
{
    FixedRootInstaller installer(root.NarrowPath());
    const std::wstring asked = elsewhere.Path() + L"\\asked.txt";
    ChildProcess helper(PlaceProgram(L"test_client.exe", base, L"crash_reporter.exe"),
                        L"--ignore-quit --settings \"" + asked + L"\"", true);
    ASSERT_TRUE(helper.Started());
    EXPECT_EQ(kResultSuccess, installer.OSDeletePrevInstall());
    EXPECT_EQ(1u, helper.WaitForExit(kExitWaitMs)) << "ended";
    EXPECT_EQ(kWholeSettings, SavedSettingLines(asked)) << "asked before it was ended";
    EXPECT_FALSE(FileExists(base));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
}

// Its program file in the base folder is held while it runs, here by the
// test as well, so that the watchdog's race to start the next run before
// the file goes cannot decide the outcome: the run stops with everything
// kept, and finishes once the watchdog has stopped. Short retry bounds keep
// the held file's retries out of the polls' time.
TEST_F(ClientWaits, AClientThatKeepsComingBackIsTerminatedOnceThenLeftRunning)
{
    velmora::FileSystemCalls files;
    FixedRootInstaller installer(root.NarrowPath(), files,
                                 {velmora::FileLinkCheckForThisPlatform(), {300, 1000}});
    installer.OSPostInstallTasks();
    const std::wstring stopName =
        L"Local\\HalcyneRespawnerStop" + std::to_wstring(GetCurrentProcessId());
    velmora::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, stopName.c_str()));
    const std::wstring report = elsewhere.Path() + L"\\terminated.txt";
    ChildProcess watchdog(
        testing_support::TestProgramDirectory() + L"\\test_respawner.exe",
        L"\"" + PlaceProgram(L"test_probe.exe", base + L"\\probe", L"HalcyneProbe.exe") + L"\" " +
            stopName + L" \"" + report + L"\"",
        false);
    velmora::UniqueHandle programHeld(CreateFileW((base + L"\\probe\\HalcyneProbe.exe").c_str(),
                                                  GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(programHeld.Valid());
    ASSERT_TRUE(watchdog.Started());
    // Its first client is up before the removal starts.
    ASSERT_TRUE(testing_support::WaitUntil(
        [] { return testing_support::ProcessesNamed(L"HalcyneProbe.exe") != 0; }))
        << "the watchdog's client never came up";

    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(kResultFailure, installer.OSDeletePrevInstall());
    const ULONGLONG elapsed = GetTickCount64() - start;
    // The watchdog reports once its next client is let go, and has reported
    // every end it saw once it has stopped.
    ASSERT_FALSE(testing_support::WaitForWholeFile(report).empty()) << "never terminated";
    SetEvent(stop.Get());
    EXPECT_EQ(0u, watchdog.WaitForExit(10000));
    const std::string terminated = testing_support::ReadWholeFile(report);

    // Ten polls and the termination; ten more only where the ask right after
    // it finds a client: the one ended, not yet gone, or the watchdog's next,
    // already up. Which of the two comes first is the watchdog's race.
    EXPECT_GE(elapsed, 10 * 500u - 200) << "ten polls before the termination";
    EXPECT_LE(elapsed, 20 * 500u + 2500);
    // One termination step: the watchdog's next client may be let go while
    // that one sweep still goes, and end with the first (a busy machine shows
    // it), but a second step would come polls later.
    int count = 0;
    unsigned long long spanMs = 0;
    ASSERT_EQ(2, std::sscanf(terminated.c_str(), "%d %llu", &count, &spanMs)) << terminated;
    EXPECT_GE(count, 1) << "never terminated";
    EXPECT_LT(spanMs, 2500u) << "terminated in more than one step: " << terminated;
    EXPECT_EQ(RunState::Resumable, StateOf(base, previous)) << Describe(base, previous);
    programHeld.Reset();
    EXPECT_EQ(kResultSuccess, installer.OSDeletePrevInstall());
    EXPECT_FALSE(FileExists(base));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
}

} // namespace
