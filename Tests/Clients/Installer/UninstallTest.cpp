// The whole uninstall, as Windows runs it: the registered command starts the
// copy phase, which starts the removal phase from the temporary folder.
#include "FaultingCalls.h"
#include "InstallerTestSupport.h"
#include "Support/TestSupport.h"
#include "Support/UninstallRunner.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include "Src/InstallFolderRemoval.h"
#include "Src/WaitingCaller.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

using namespace installer_testing;
using testing_support::ChildProcess;
using testing_support::CrashLogPath;
using testing_support::Narrow;
using testing_support::PlaceProgram;
using testing_support::RegisteredCommand;
using testing_support::RemoveTree;
using testing_support::RunUninstallCommand;
using testing_support::ScopedTempDirectory;
using testing_support::UninstallRun;
using testing_support::Widen;

namespace
{

constexpr DWORD kPhaseTimeoutMs = 60000;

class Uninstall : public testing::Test
{
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }

    void Clean()
    {
        RemoveAllRecords();
        RemoveTree(Root());
    }

    static std::wstring Root()
    {
        velmora::ClientInstaller installer;
        std::string root;
        installer.OSGetRootInstallDir(root);
        return Widen(root);
    }
    static std::wstring Base() { return Root() + L"\\HalcyneClient"; }
    // Where the copy phase puts the copy it starts.
    static std::wstring TemporaryCopy()
    {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        return std::wstring(temp) + L"vel_cli_uninstall.exe";
    }
    static std::wstring Previous() { return Root() + L"\\HalcyneClient_V2"; }

    static void Install(bool withPrevious)
    {
        const auto outcome = testing_support::RunAndWait(testing_support::TestProgramDirectory() +
                                                             L"\\sample_installation.exe",
                                                         withPrevious ? L"--previous" : L"", 30000);
        ASSERT_TRUE(outcome.finished);
        ASSERT_EQ(0u, outcome.exitCode) << "sample installation failed";
    }

    static bool RecordsPresent()
    {
        return KeyExists(HKEY_CURRENT_USER, kEntryKey) &&
               KeyExists(HKEY_CURRENT_USER, kSchemeKey) &&
               FileExists(LinkFiles(L"Velmora Halcyne")[0]) &&
               FileExists(LinkFiles(L"Velmora Halcyne")[1]);
    }

    // The two states every run must end in, and what is there for a message.
    static bool Finished() { return StateOf(Base(), Previous()) == RunState::Finished; }
    static bool Resumable() { return StateOf(Base(), Previous()) == RunState::Resumable; }
    static std::string Describe() { return installer_testing::Describe(Base(), Previous()); }

    // Finished, and with nothing holding it the base folder gone too.
    static void ExpectEverythingRemoved()
    {
        const InstallState state = InstallState::Of(Base(), Previous());
        EXPECT_EQ(RunState::Finished, state.Decide()) << state.Describe();
        EXPECT_FALSE(state.baseFolder) << state.Describe();
        EXPECT_TRUE(FileExists(Root())) << "the Velmora root folder is kept";
    }
};

TEST_F(Uninstall, RemovesEverythingWhenNoClientRuns)
{
    Install(true);
    WriteString(HKEY_CURRENT_USER, kEarlierEntryKey, "DisplayName", "Halcyne Client");
    TouchFile(LinkFiles(L"Halcyne Client")[0]);
    const std::string logBefore = testing_support::ReadWholeFile(CrashLogPath());

    const UninstallRun run = RunUninstallCommand(RegisteredCommand());
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.removalStarted) << "the copy phase started no removal";
    // The command ends when the uninstall has, the entry gone by then, and
    // says it finished; the removal's own exit code is the design's.
    EXPECT_EQ(velmora::exit_code::kFinished, run.copyExitCode);
    EXPECT_FALSE(run.entryAtEnd) << "the command ended before the uninstall did";
    EXPECT_EQ(1u, run.removalExitCode);
    EXPECT_LT(run.copyMs, 4000u) << "no client ran, so nothing was waited for";

    ExpectEverythingRemoved();
    EXPECT_TRUE(FileExists(TemporaryCopy()));
    EXPECT_EQ(logBefore, testing_support::ReadWholeFile(CrashLogPath())) << "a crash was logged";
}

TEST_F(Uninstall, AClientThatQuitsOnRequestEndsByItself)
{
    Install(false);
    ChildProcess client(Base() + L"\\HalcyneClient.exe", L"", true);
    ASSERT_TRUE(client.Started());
    const UninstallRun run = RunUninstallCommand(RegisteredCommand());
    ASSERT_TRUE(run.removalStarted);
    EXPECT_EQ(101u, client.WaitForExit(0)) << "its own exit code: no forced termination";
    ExpectEverythingRemoved();
}

TEST_F(Uninstall, AClientThatIgnoresTheRequestIsTerminated)
{
    Install(false);
    ScopedTempDirectory elsewhere(L"updater");
    ChildProcess client(Base() + L"\\HalcyneClient.exe", L"--ignore-quit", true);
    ChildProcess updater(
        PlaceProgram(L"test_probe.exe", elsewhere.Path(), L"HalcyneClientUpdater.exe"),
        L"--sleep 60000", false);
    const UninstallRun run = RunUninstallCommand(RegisteredCommand());
    ASSERT_TRUE(run.removalStarted);
    EXPECT_EQ(1u, client.WaitForExit(0)) << "terminated";
    // The command waits for all of it: the one-second start delay, then ten
    // polls of grace before the termination.
    EXPECT_GE(run.copyMs, 1000u + 10 * 500u - 100) << "terminated before ten polls of grace";
    EXPECT_LT(run.copyMs, 1000u + 20 * 500u + 2000);
    EXPECT_EQ(velmora::exit_code::kFinished, run.copyExitCode);
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), updater.WaitForExit(0))
        << "only whole names are terminated";
    ExpectEverythingRemoved();
}

TEST_F(Uninstall, WithoutTheInstalledUninstallerNothingIsRemoved)
{
    Install(false);
    DeleteFileW((Base() + L"\\uninstall.exe").c_str());
    const UninstallRun run =
        RunUninstallCommand(L"\"" + testing_support::UninstallExePath() + L"\" -copy");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(velmora::exit_code::kNoCopy, run.copyExitCode);
    EXPECT_FALSE(run.removalStarted) << "Could not copy uninstaller: nothing started";
    EXPECT_TRUE(FileExists(Base() + L"\\HalcyneClient.exe"));
    EXPECT_TRUE(RecordsPresent());
}

TEST_F(Uninstall, TheRemovalPhaseRunFromTheBaseFolderLeavesTheCommandToFinish)
{
    Install(true);
    const std::wstring command = RegisteredCommand();
    // Its own program file cannot be deleted while it runs, and no command
    // waits to end first: it stops before the records, which all stay with
    // that file, rather than leave it behind with no entry to run it.
    const auto outcome =
        testing_support::RunAndWait(Base() + L"\\uninstall.exe", L"", kPhaseTimeoutMs);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(1u, outcome.exitCode);
    EXPECT_EQ(RunState::Resumable, StateOf(Base(), Previous())) << Describe();
    EXPECT_FALSE(FileExists(Base() + L"\\HalcyneClient.exe")) << "the rest goes first";

    const UninstallRun run = RunUninstallCommand(command);
    ASSERT_TRUE(run.removalStarted) << "the registered command no longer starts";
    EXPECT_EQ(velmora::exit_code::kFinished, run.copyExitCode);
    ExpectEverythingRemoved();
}

// A program at the copy's name (an earlier copy still running, or one left
// suspended by a copy phase ended while starting it where Windows gives no
// job) is none of ours to end: the copy takes a fresh name beside it, and
// the uninstall finishes.
TEST_F(Uninstall, AProgramHoldingTheCopysNameNeitherBlocksNorIsEnded)
{
    struct Row
    {
        const char* name;
        DWORD creation;
    };
    const Row rows[] = {
        {"running", 0},
        {"suspended", CREATE_SUSPENDED},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Clean();
        Install(false);
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        const std::wstring copy = PlaceProgram(L"test_client.exe", temp, L"vel_cli_uninstall.exe");
        PROCESS_INFORMATION created = {};
        ASSERT_TRUE(testing_support::StartProcess(copy, L"\"" + copy + L"\" --title Earlier",
                                                  row.creation, created));
        velmora::UniqueHandle holder(created.hProcess);
        velmora::UniqueHandle thread(created.hThread);

        const UninstallRun run = RunUninstallCommand(RegisteredCommand());
        const bool alive = WaitForSingleObject(holder.Get(), 0) == WAIT_TIMEOUT;
        TerminateProcess(holder.Get(), 9);
        WaitForSingleObject(holder.Get(), 5000);
        EXPECT_TRUE(alive) << "a program that is none of ours was ended";
        ASSERT_TRUE(run.removalStarted) << "the registered command started nothing";
        EXPECT_EQ(velmora::exit_code::kFinished, run.copyExitCode);
        ExpectEverythingRemoved();
    }
}

// A removal that stops keeps the entry and its program: the command says so
// the moment it ends, with the entry still there.
TEST_F(Uninstall, AStoppedRemovalEndsTheCommandWithTheFailureCode)
{
    Install(false);
    const std::wstring held = Base() + L"\\logo.ico";
    velmora::UniqueHandle holder(CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.Valid());
    const UninstallRun run = RunUninstallCommand(RegisteredCommand());
    ASSERT_TRUE(run.removalStarted);
    EXPECT_EQ(velmora::exit_code::kStopped, run.copyExitCode);
    EXPECT_TRUE(run.entryAtEnd);
    EXPECT_EQ(RunState::Resumable, StateOf(Base(), Previous())) << Describe();
    holder.Reset();
    const UninstallRun again = RunUninstallCommand(RegisteredCommand());
    EXPECT_EQ(velmora::exit_code::kFinished, again.copyExitCode);
    ExpectEverythingRemoved();
}

// A second registered command while a removal runs (here waiting for a
// client that ignores the request to quit) changes nothing, says another
// uninstall runs, and ends with the code for it; the first finishes.
TEST_F(Uninstall, ASecondCommandWhileARemovalRunsChangesNothing)
{
    Install(false);
    ChildProcess client(Base() + L"\\HalcyneClient.exe", L"--ignore-quit", true);
    ASSERT_TRUE(client.Started());
    const std::wstring command = RegisteredCommand();
    UninstallRun first;
    std::thread running([&] { first = RunUninstallCommand(command); });
    // The first command holds the lock from before it starts the removal,
    // which takes it over; its client's grace lasts five seconds more.
    const bool removalSeen = testing_support::WaitUntil(
        [] { return testing_support::ProcessesNamed(L"vel_cli_uninstall.exe") == 1; });
    const std::string copyBefore = testing_support::ReadWholeFile(TemporaryCopy());
    testing_support::CrashLogWatch watch;
    const auto second =
        testing_support::RunAndWait(Base() + L"\\uninstall.exe", L"-copy", kPhaseTimeoutMs);
    const std::vector<std::string> lines = watch.NewLines();
    EXPECT_TRUE(RecordsPresent()) << "the second command changed the records";
    running.join();
    ASSERT_TRUE(removalSeen);
    EXPECT_EQ(velmora::exit_code::kAnotherRuns, second.exitCode);
    EXPECT_TRUE(copyBefore == testing_support::ReadWholeFile(TemporaryCopy()));
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("Another uninstall of the client is running; "
                                               "nothing was changed"))
        << lines[0];
    EXPECT_EQ(velmora::exit_code::kFinished, first.copyExitCode);
    ExpectEverythingRemoved();
}

// A caller that waits for the registered command and then installs afresh,
// as an upgrade does, keeps its fresh install whole, its client running:
// nothing of the uninstall is left to run by then.
TEST_F(Uninstall, AnInstallRightAfterTheCommandEndsStaysWhole)
{
    Install(true);
    ChildProcess oldClient(Base() + L"\\HalcyneClient.exe", L"", true);
    const auto command =
        testing_support::RunAndWait(Base() + L"\\uninstall.exe", L"-copy", kPhaseTimeoutMs);
    ASSERT_TRUE(command.finished);
    EXPECT_EQ(velmora::exit_code::kFinished, command.exitCode);
    Install(true);
    ChildProcess freshClient(Base() + L"\\HalcyneClient.exe", L"", true);
    ASSERT_TRUE(freshClient.Started());
    // Whatever of the removal still runs ends within moments; once none
    // runs, nothing is left that could touch the fresh install.
    testing_support::WaitUntil(
        [] { return testing_support::ProcessesNamed(L"vel_cli_uninstall.exe") == 0; });
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), freshClient.WaitForExit(0))
        << "the fresh client was ended";
    EXPECT_EQ(RunState::Resumable, StateOf(Base(), Previous()))
        << "the fresh install was touched: " << Describe();
    EXPECT_TRUE(FileExists(Previous()));
}

// The records read as Windows' own readers read them (UTF-16), and the whole
// uninstall started from them as the list of installed programs starts it.
TEST_F(Uninstall, WorksInProfilesNamedOutsideAscii)
{
    const std::wstring profiles[] = {
        L"Jos\u00E9 \u00DCber Test",                   // a blank and the code page's letters
        L"\u0414\u043C\u0438\u0442\u0440\u0438\u0439", // outside the code page
        L"\u738B\u5C0F\u660E",                         // CJK
    };
    for (const std::wstring& name : profiles)
    {
        SCOPED_TRACE(Narrow(name));
        const std::wstring profile = L"C:\\users\\" + name;
        const std::wstring localAppData = profile + L"\\AppData\\Local";
        const std::wstring temp = profile + L"\\Temp";
        SHCreateDirectoryExW(nullptr, localAppData.c_str(), nullptr);
        SHCreateDirectoryExW(nullptr, temp.c_str(), nullptr);
        {
            RedirectedLocalAppData redirect(localAppData);
            TemporaryVariable tmp(L"TMP", temp);
            TemporaryVariable tempVariable(L"TEMP", temp);
            ASSERT_EQ(localAppData + L"\\Velmora", Root());

            Install(false);
            const std::string base = Narrow(Base());
            EXPECT_EQ(StringBytes("\"" + base + "\""),
                      ReadValue(HKEY_CURRENT_USER, kEntryKey, "InstallLocation").data);
            EXPECT_EQ(StringBytes("\"" + base + "\\logo.ico\""),
                      ReadValue(HKEY_CURRENT_USER, kEntryKey, "DisplayIcon").data);
            EXPECT_EQ(
                StringBytes("\"" + base + "\\HalcyneClient.exe\" %1"),
                ReadValue(HKEY_CURRENT_USER, std::string(kSchemeKey) + "\\shell\\open\\command", "")
                    .data);
            const std::wstring command = RegisteredCommand();
            EXPECT_EQ(L"\"" + Base() + L"\\uninstall.exe\" -copy", command);

            const UninstallRun run = RunUninstallCommand(command);
            ASSERT_TRUE(run.started) << "the registered command does not start";
            ASSERT_TRUE(run.removalStarted);
            EXPECT_EQ(1u, run.removalExitCode);
            ExpectEverythingRemoved();
            EXPECT_TRUE(FileExists(temp + L"\\vel_cli_uninstall.exe"));
        }
        RemoveTree(profile);
    }
}

// An exception while the records go writes its crash line only once the
// deletions are taken back: a log-off while that line waits for the log's
// lock (held by a program that adds nothing) leaves the program with its
// entry, and the registered command finishes.
TEST_F(Uninstall, EndedWhileACrashLineAmongTheRecordsWaitsTheCommandFinishes)
{
    ScopedTempDirectory documents(L"documents");
    ScopedTempDirectory logs(L"logs");
    const std::wstring removal =
        testing_support::TestProgramDirectory() + L"\\removal_under_fault.exe";
    auto arrange = [&]
    {
        Clean();
        CreateDirectoryW(Root().c_str(), nullptr);
        ASSERT_EQ(velmora::kResultSuccess, velmora::ClientInstaller().OSPostInstallTasks());
        ASSERT_TRUE(LayOutSweepInstallation(Base(), Previous(), documents.Path() + L"\\thesis.docx",
                                            testing_support::UninstallExePath()));
    };
    ASSERT_TRUE(testing_support::WriteWholeFile(documents.Path() + L"\\thesis.docx", "thesis"));
    arrange();
    const std::wstring callLog = logs.Path() + L"\\calls.txt";
    ASSERT_EQ(0u,
              testing_support::RunAndWait(removal, L"Wine 0 \"" + callLog + L"\"", kPhaseTimeoutMs)
                  .exitCode);
    const RecordWindow window =
        WindowOf(CallsOfLog(testing_support::ReadWholeFile(callLog)), L"\\HalcyneClient");
    ASSERT_GT(window.entry, window.commitFirst);

    arrange();
    velmora::UniqueHandle log(CreateFileW(
        testing_support::CrashLogPath().c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(log.Valid());
    OVERLAPPED lockByte = {};
    lockByte.OffsetHigh = 0x7FFFFFFF;
    ASSERT_TRUE(LockFileEx(log.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockByte));
    const std::wstring reached = logs.Path() + L"\\reached.txt";
    {
        testing_support::ChildProcess child(
            removal, L"Wine t" + std::to_wstring(window.entry) + L" \"" + reached + L"\"", false);
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(testing_support::WaitUntil([&] { return FileExists(reached); }))
            << "the removal never reached the entry's deletion";
        // A holder whose log grows is waited for as long as it grows (30 s
        // at most): the crash line waits for the lock while the deletions,
        // a few calls, are taken back; the process is ended two seconds on,
        // with more than twenty to spare however busy the machine is.
        std::atomic<bool> growing{true};
        std::thread grower(
            [&]
            {
                while (growing)
                {
                    LARGE_INTEGER end = {};
                    SetFilePointerEx(log.Get(), end, nullptr, FILE_END);
                    DWORD written = 0;
                    WriteFile(log.Get(), "holder\r\n", 8, &written, nullptr);
                    Sleep(50);
                }
            });
        Sleep(2000);
        growing = false;
        grower.join();
        velmora::UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, child.Id()));
        ASSERT_TRUE(process.Valid());
        ASSERT_EQ(static_cast<DWORD>(STILL_ACTIVE), child.WaitForExit(0))
            << "it did not wait for the log";
        TerminateProcess(process.Get(), kKilledExitCode);
        child.WaitForExit(kPhaseTimeoutMs);
    }
    UnlockFileEx(log.Get(), 0, 1, 0, &lockByte);
    EXPECT_EQ(RunState::Restartable, StateOf(Base(), Previous())) << Describe();
    const UninstallRun run = RunUninstallCommand(RegisteredCommand());
    ASSERT_TRUE(run.removalStarted) << "the registered command no longer starts";
    EXPECT_EQ(RunState::Finished, StateOf(Base(), Previous())) << Describe();
}

// A Unix symbolic link to a directory, which Wine shows as a directory with
// the reparse-point attribute, as Windows shows a junction.
bool MakeDirectoryLink(const std::wstring& link, const std::wstring& target)
{
    const DWORD attributes = testing_support::MakeUnixLink(link, target)
                                 ? GetFileAttributesW(link.c_str())
                                 : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The failures the running test has recorded so far.
int FailuresSoFar()
{
    const testing::TestResult* result =
        testing::UnitTest::GetInstance()->current_test_info()->result();
    int failures = 0;
    for (int part = 0; part < result->total_part_count(); ++part)
    {
        failures += result->GetTestPartResult(part).failed() ? 1 : 0;
    }
    return failures;
}

// ---------------------------------------------------------------------------
// The field: what users' machines hold while the uninstall runs. Every run
// must leave the client either gone or resumable by the registered command.

enum class After
{
    Finished,
    Resumable
};

// What a scenario keeps alive while the uninstall runs.
struct Field
{
    std::vector<std::unique_ptr<ChildProcess>> programs;
    velmora::UniqueHandle held;
    std::unique_ptr<ScopedTempDirectory> outside;
    std::wstring outsideFile;
};

struct FieldScenario
{
    const char* name;
    // Lays out the scenario; returns why it cannot be laid out here (a link
    // Wine cannot make), or nothing when it is.
    std::function<std::string(Field&)> arrange;
    After firstRun;
    // Undoes what stopped the first run before the command runs again.
    std::function<void(Field&)> release;
    // What must hold after every run besides the promise.
    std::function<void(const Field&)> check;
};

class UninstallInTheField : public Uninstall
{
protected:
    static void StartHelper(Field& field, const std::wstring& arguments)
    {
        field.outside = std::make_unique<ScopedTempDirectory>(L"helper");
        // Its folder changed or its file opened before the uninstall starts.
        const testing_support::ReadyEvent ready;
        field.programs.push_back(std::make_unique<ChildProcess>(
            PlaceProgram(L"test_probe.exe", field.outside->Path(), L"ClientHelper.exe"),
            arguments + L" --ready " + ready.Name(), false));
        ASSERT_TRUE(field.programs.back()->Started());
        ASSERT_TRUE(ready.Wait()) << "the helper never got ready";
    }

    static void LayOutOddEntries(const std::wstring& folder)
    {
        for (const std::wstring& entry : testing_support::MakeOddEntries(folder).All())
        {
            ASSERT_TRUE(FileExists(entry)) << Narrow(entry);
        }
    }

    static void HoldWithoutDeleteSharing(Field& field, const std::wstring& file)
    {
        TouchFile(file);
        field.held.Reset(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(field.held.Valid());
    }

    // A document outside the install folders, in a folder of its own.
    static void WriteOutsideFile(Field& field)
    {
        field.outside = std::make_unique<ScopedTempDirectory>(L"documents");
        field.outsideFile = field.outside->Path() + L"\\letter.txt";
        ASSERT_TRUE(testing_support::WriteWholeFile(field.outsideFile, "dear user"));
    }

    static std::vector<FieldScenario> Scenarios()
    {
        // Links are unlinked where they are told by their attributes
        // (Windows), refused and kept where by their final path (Wine).
        const bool linksRefused =
            velmora::FileLinkCheckForThisPlatform() == velmora::FileLinkCheck::FinalPath;
        const After afterLink = linksRefused ? After::Resumable : After::Finished;
        auto nothing = [](Field&) {};
        auto noCheck = [](const Field&) {};
        auto outsideUntouched = [](const Field& field)
        {
            EXPECT_EQ("dear user", testing_support::ReadWholeFile(field.outsideFile))
                << "a file outside the install folders was touched";
        };
        return {
            {"no earlier folder",
             [](Field&) -> std::string
             { return RemoveTree(Previous()) ? "" : "could not remove it"; },
             After::Finished, nothing, noCheck},
            {"a helper whose current folder is the base folder",
             [](Field& field)
             {
                 StartHelper(field, L"--chdir \"" + Base() + L"\" --sleep 1500");
                 return "";
             },
             After::Finished, nothing, noCheck},
            {"a file held with delete sharing for a moment",
             [](Field& field)
             {
                 TouchFile(Base() + L"\\index.db");
                 StartHelper(field,
                             L"--hold \"" + Base() + L"\\index.db\" --share-delete 1 --sleep 1500");
                 return "";
             },
             After::Finished, nothing, noCheck},
            {"a file of the earlier folder held without delete sharing",
             [](Field& field)
             {
                 HoldWithoutDeleteSharing(field, Previous() + L"\\data\\held.bin");
                 return "";
             },
             After::Resumable, [](Field& field) { field.held.Reset(); }, noCheck},
            // The second run's copy must replace the first's, though the
            // installed uninstall.exe it is copied from is read-only: the copy
            // is never left read-only, for Windows refuses to rename over a
            // read-only name (Wine does not).
            {"a read-only uninstall.exe, and a file of the base folder held at first",
             [](Field& field)
             {
                 SetFileAttributesW((Base() + L"\\uninstall.exe").c_str(), FILE_ATTRIBUTE_READONLY);
                 HoldWithoutDeleteSharing(field, Base() + L"\\zz-data.bin");
                 return "";
             },
             After::Resumable, [](Field& field) { field.held.Reset(); },
             [](const Field&)
             {
                 const DWORD copy = GetFileAttributesW(TemporaryCopy().c_str());
                 ASSERT_NE(INVALID_FILE_ATTRIBUTES, copy) << "no copy in the temporary folder";
                 EXPECT_EQ(0u, copy & FILE_ATTRIBUTE_READONLY) << "the copy was left read-only";
             }},
            {"read-only files, folders and shortcuts",
             [](Field&)
             {
                 CreateDirectoryW((Base() + L"\\cache").c_str(), nullptr);
                 for (const std::wstring& file :
                      {Base() + L"\\settings.ini", Base() + L"\\cache\\index"})
                 {
                     TouchFile(file);
                     SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
                 }
                 SetFileAttributesW((Base() + L"\\cache").c_str(), FILE_ATTRIBUTE_READONLY);
                 for (const std::wstring& link : LinkFiles(L"Velmora Halcyne"))
                 {
                     SetFileAttributesW(link.c_str(), FILE_ATTRIBUTE_READONLY);
                 }
                 return "";
             },
             After::Finished, nothing, noCheck},
            {"names ending in a dot or a blank, and a path past MAX_PATH",
             [](Field&)
             {
                 LayOutOddEntries(Base());
                 LayOutOddEntries(Previous());
                 return "";
             },
             After::Finished, nothing, noCheck},
            {"a file in place of the earlier folder",
             [](Field&)
             {
                 RemoveTree(Previous());
                 TouchFile(Previous());
                 return "";
             },
             After::Finished, nothing, noCheck},
            {"a link to a file outside the install folders",
             [](Field& field) -> std::string
             {
                 WriteOutsideFile(field);
                 if (!testing_support::MakeUnixLink(Base() + L"\\letter.txt", field.outsideFile))
                 {
                     return "no file link can be made here";
                 }
                 return "";
             },
             afterLink, [](Field&) { testing_support::RemoveUnixLink(Base() + L"\\letter.txt"); },
             outsideUntouched},
            {"a link to a folder outside the install folders",
             [](Field& field) -> std::string
             {
                 WriteOutsideFile(field);
                 if (!MakeDirectoryLink(Base() + L"\\linked", field.outside->Path()))
                 {
                     return "no directory link can be made here";
                 }
                 return "";
             },
             afterLink, [](Field&) { testing_support::RemoveUnixLink(Base() + L"\\linked"); },
             outsideUntouched},
            {"an uninstall entry holding a subkey of another tool",
             [](Field&)
             {
                 CreateKey(HKEY_CURRENT_USER, std::string(kEntryKey) + "\\Extension");
                 WriteString(HKEY_CURRENT_USER,
                             std::string(kUninstallParentKey) + "\\Other Program", "DisplayName",
                             "Other Program");
                 return "";
             },
             After::Finished, nothing,
             [](const Field&)
             {
                 const std::string other = std::string(kUninstallParentKey) + "\\Other Program";
                 EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, other)) << "another program's entry";
                 RegDeleteTreeA(HKEY_CURRENT_USER, other.c_str());
             }},
        };
    }
};

TEST_F(UninstallInTheField, EveryRunFinishesOrCanBeRunAgain)
{
    std::vector<std::string> notLaidOut;
    const std::vector<FieldScenario> scenarios = Scenarios();
    for (const FieldScenario& scenario : scenarios)
    {
        SCOPED_TRACE(scenario.name);
        Clean();
        Install(true);
        Field field;
        const int failuresBefore = FailuresSoFar();
        const std::string cannot = scenario.arrange(field);
        if (FailuresSoFar() > failuresBefore)
        {
            // An arrangement that failed has said so; the other rows still run.
            continue;
        }
        if (!cannot.empty())
        {
            std::printf("row not run: %s: %s\n", scenario.name, cannot.c_str());
            notLaidOut.push_back(scenario.name);
            continue;
        }
        const std::wstring command = RegisteredCommand();
        UninstallRun run = RunUninstallCommand(command);
        ASSERT_TRUE(run.removalStarted);
        scenario.check(field);
        const bool stopped = scenario.firstRun == After::Resumable;
        EXPECT_EQ(stopped ? velmora::exit_code::kStopped : velmora::exit_code::kFinished,
                  run.copyExitCode);
        EXPECT_EQ(stopped, run.entryAtEnd);
        if (stopped)
        {
            EXPECT_TRUE(Resumable()) << "after the first run: " << Describe();
            scenario.release(field);
            run = RunUninstallCommand(command);
            ASSERT_TRUE(run.removalStarted) << "the registered command no longer starts";
            scenario.check(field);
        }
        EXPECT_TRUE(Finished()) << Describe();
        ExpectEverythingRemoved();
    }
    std::printf("field rows: %zu, of which not run here: %zu\n", scenarios.size(),
                notLaidOut.size());
}

} // namespace
