// The copy phase in-process, on folders of the test's own: what the copy is
// started with, and the two ways it can fail.
#include "InstallerTestSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <string>

using namespace installer_testing;
using testing_support::Narrow;
using testing_support::PlaceProgram;
using testing_support::ProcessesNamed;
using testing_support::ReadWholeFile;
using testing_support::ScopedTempDirectory;
using testing_support::Widen;
using velmora::kResultFailure;
using velmora::kResultSuccess;

namespace
{

// An installer whose base install folder and temporary folder are given.
class FixedFoldersInstaller : public velmora::ClientInstaller
{
public:
    FixedFoldersInstaller(std::string base, std::string temp)
        : base(std::move(base)), temp(std::move(temp))
    {
    }
    velmora::ResultCode OSGetBaseInstallDir(std::string& folder) override
    {
        folder = base;
        return kResultSuccess;
    }
    velmora::ResultCode OSGetBaseTempDir(std::string& folder) override
    {
        folder = temp;
        return kResultSuccess;
    }

private:
    std::string base;
    std::string temp;
};

std::wstring FullPath(const std::wstring& path)
{
    wchar_t full[MAX_PATH * 4] = {};
    GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
    std::wstring result = full;
    if (result.size() > 3 && result.back() == L'\\')
    {
        result.pop_back();
    }
    return result;
}

// A process created and never resumed, as one whose starter ended between
// the two is left; ended with the test.
class NeverResumed
{
public:
    explicit NeverResumed(const std::wstring& program)
    {
        PROCESS_INFORMATION created = {};
        if (testing_support::StartProcess(program, L"\"" + program + L"\"", CREATE_SUSPENDED,
                                          created))
        {
            process.Reset(created.hProcess);
            thread.Reset(created.hThread);
        }
    }
    ~NeverResumed()
    {
        if (process.Valid())
        {
            TerminateProcess(process.Get(), 9);
            WaitForSingleObject(process.Get(), 5000);
        }
    }
    NeverResumed(const NeverResumed&) = delete;
    NeverResumed& operator=(const NeverResumed&) = delete;

    bool Started() const { return process.Valid(); }
    bool Alive() const { return WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT; }

private:
    velmora::UniqueHandle process;
    velmora::UniqueHandle thread;
};

class CopyPhase : public testing::Test
{
protected:
    ScopedTempDirectory base{L"base"};
    ScopedTempDirectory temp{L"temp"};
    // With its trailing backslash, as Windows gives the temporary folder.
    FixedFoldersInstaller installer{base.NarrowPath(), temp.NarrowPath() + "\\"};
    const std::wstring copy = temp.Path() + L"\\vel_cli_uninstall.exe";
};

TEST_F(CopyPhase, StartsTheCopyBareInTheTemporaryFolderReplacingAnEarlierOne)
{
    const std::wstring probe = PlaceProgram(L"test_probe.exe", base.Path(), L"uninstall.exe");
    TouchFile(copy);
    const std::wstring report = temp.Path() + L"\\report.txt";
    testing_support::TemporaryVariable reportTo(L"HALCYNE_PROBE_REPORT", report);

    ASSERT_EQ(kResultSuccess, installer.CopyUninstallerAndExecute());
    EXPECT_EQ("", installer.GetErrorString());
    EXPECT_EQ(ReadWholeFile(probe), ReadWholeFile(copy)) << "the earlier copy was not replaced";
    const std::string text = testing_support::WaitForWholeFile(report);
    ASSERT_FALSE(text.empty()) << "the copy did not start";
    const size_t firstEnd = text.find('\n');
    const size_t secondEnd = text.find('\n', firstEnd + 1);
    const std::wstring commandLine = Widen(text.substr(0, firstEnd));
    const std::wstring folder = Widen(text.substr(firstEnd + 1, secondEnd - firstEnd - 1));

    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(commandLine.c_str(), &count);
    ASSERT_NE(nullptr, arguments);
    const std::wstring program = arguments[0];
    LocalFree(arguments);
    EXPECT_EQ(1, count) << "started with arguments: " << Narrow(commandLine);
    EXPECT_EQ(FullPath(copy), FullPath(program));
    EXPECT_EQ(FullPath(temp.Path()), FullPath(folder)) << "its working folder";
}

TEST_F(CopyPhase, FailuresLeaveTheirMessages)
{
    struct Row
    {
        const char* name;
        const char* installed; // content of the installed uninstall.exe; null: none
        const char* message;
    };
    const Row rows[] = {
        {"no installed uninstaller", nullptr, "Could not copy uninstaller"},
        {"an uninstaller that is no program", "not a program",
         "Could not put launch uninstall process"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        DeleteFileW((base.Path() + L"\\uninstall.exe").c_str());
        DeleteFileW(copy.c_str());
        if (row.installed != nullptr)
        {
            ASSERT_TRUE(
                testing_support::WriteWholeFile(base.Path() + L"\\uninstall.exe", row.installed));
        }
        FixedFoldersInstaller fresh(base.NarrowPath(), temp.NarrowPath() + "\\");
        testing_support::CrashLogWatch watch;
        EXPECT_EQ(kResultFailure, fresh.CopyUninstallerAndExecute());
        EXPECT_EQ(row.message, fresh.GetErrorString());
        // Both are expected failures, told by the error string alone.
        EXPECT_EQ(0u, watch.NewLines().size());
        EXPECT_EQ(row.installed != nullptr, FileExists(copy));
    }
}

// A copy that cannot take its name (an earlier removal phase still runs
// from it) fails with its message and leaves no program behind in the
// temporary folder.
TEST_F(CopyPhase, ACopyThatCannotTakeItsNameLeavesNothingBehind)
{
    PlaceProgram(L"test_probe.exe", base.Path(), L"uninstall.exe");
    ASSERT_TRUE(testing_support::WriteWholeFile(copy, "an earlier copy, running"));
    velmora::UniqueHandle running(CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(running.Valid());
    for (int run = 0; run < 3; ++run)
    {
        EXPECT_EQ(kResultFailure, installer.CopyUninstallerAndExecute());
        EXPECT_EQ("Could not copy uninstaller", installer.GetErrorString());
    }
    running.Reset();
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    velmora::UniqueFindHandle find(FindFirstFileW((temp.Path() + L"\\*").c_str(), &entry));
    ASSERT_TRUE(find.Valid());
    do
    {
        if (entry.cFileName != std::wstring(L".") && entry.cFileName != std::wstring(L".."))
        {
            names.push_back(entry.cFileName);
        }
    } while (FindNextFileW(find.Get(), &entry));
    EXPECT_EQ(std::vector<std::wstring>{L"vel_cli_uninstall.exe"}, names)
        << "a fresh copy was left behind";
    EXPECT_EQ("an earlier copy, running", ReadWholeFile(copy));
}

TEST_F(CopyPhase, ANamePlantedWhereTheCopyGoesIsReplacedNotWrittenThrough)
{
    ScopedTempDirectory documents(L"documents");
    const std::wstring document = documents.Path() + L"\\thesis.docx";
    const std::wstring installed = PlaceProgram(L"test_probe.exe", base.Path(), L"uninstall.exe");
    struct Row
    {
        const char* name;
        bool (*plant)(const std::wstring& link, const std::wstring& target);
    };
    const Row rows[] = {
        {"a hard link", [](const std::wstring& link, const std::wstring& target)
         { return CreateHardLinkW(link.c_str(), target.c_str(), nullptr) != FALSE; }},
        {"a symbolic link", testing_support::MakeUnixLink},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(testing_support::WriteWholeFile(document, "my thesis"));
        // A temporary folder of the row's own: nothing to clear before planting.
        ScopedTempDirectory rowTemp(L"temp");
        const std::wstring planted = rowTemp.Path() + L"\\vel_cli_uninstall.exe";
        ASSERT_TRUE(row.plant(planted, document));

        FixedFoldersInstaller fresh(base.NarrowPath(), rowTemp.NarrowPath() + "\\");
        EXPECT_EQ(kResultSuccess, fresh.CopyUninstallerAndExecute()) << fresh.GetErrorString();
        EXPECT_EQ("my thesis", ReadWholeFile(document)) << "written through the planted name";
        EXPECT_TRUE(ReadWholeFile(installed) == ReadWholeFile(planted))
            << "the copy is not the program";
    }
}

// A removal whose starter ended before resuming it will never run, and holds
// the copy's name for ever: ended, said so in the crash log, and replaced. One
// that runs is left to finish, and so is a program of the same name started
// from another file.
TEST_F(CopyPhase, ARemovalThatNeverRanIsEndedAndOneThatRunsIsLeftAlone)
{
    const std::wstring installed = PlaceProgram(L"test_probe.exe", base.Path(), L"uninstall.exe");
    ScopedTempDirectory elsewhere(L"elsewhere");
    const std::wstring sameName =
        PlaceProgram(L"test_client.exe", elsewhere.Path(), L"vel_cli_uninstall.exe");
    {
        SCOPED_TRACE("a removal that never ran");
        PlaceProgram(L"test_client.exe", temp.Path(), L"vel_cli_uninstall.exe");
        NeverResumed stale(copy);
        NeverResumed unrelated(sameName);
        ASSERT_TRUE(stale.Started() && unrelated.Started());
        testing_support::CrashLogWatch watch;
        EXPECT_EQ(kResultSuccess, installer.CopyUninstallerAndExecute())
            << installer.GetErrorString();
        EXPECT_FALSE(stale.Alive());
        EXPECT_TRUE(unrelated.Alive()) << "a program started from another file was ended";
        EXPECT_TRUE(ReadWholeFile(installed) == ReadWholeFile(copy)) << "the copy was not replaced";
        const auto lines = watch.NewLines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find("NOTICE: Ended removal process"));
        EXPECT_NE(std::string::npos, lines[0].find("never ran"));
    }
    {
        SCOPED_TRACE("a removal that runs");
        // The removal just started from the copy (the probe) ends at once.
        ASSERT_TRUE(testing_support::WaitUntil(
            [] { return testing_support::ProcessesNamed(L"vel_cli_uninstall.exe") == 0; }));
        PlaceProgram(L"test_client.exe", temp.Path(), L"vel_cli_uninstall.exe");
        testing_support::ChildProcess running(copy, L"--title Running", true);
        ASSERT_TRUE(running.Started());
        FixedFoldersInstaller fresh(base.NarrowPath(), temp.NarrowPath() + "\\");
        testing_support::CrashLogWatch watch;
        EXPECT_EQ(kResultFailure, fresh.CopyUninstallerAndExecute());
        EXPECT_EQ("Could not copy uninstaller", fresh.GetErrorString());
        EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), running.WaitForExit(0));
        EXPECT_EQ(0u, watch.NewLines().size());
    }
}

// Ended at any step of starting the removal (a log-off ends the copy phase
// there), the copy phase leaves a removal that runs or none at all: never one
// that sits created and never runs, holding the copy's name.
// A copy phase run from the copy's own file, where it cannot rename over it,
// looks for copies that never ran: it is one of the processes it lists, and
// must neither suspend its own thread nor count itself.
TEST_F(CopyPhase, ALookForCopiesThatNeverRanPassesOverItsOwnProcess)
{
    const auto outcome = testing_support::RunAndWait(
        testing_support::TestProgramDirectory() + L"\\stale_copies_of_itself.exe", L"", 30000);
    EXPECT_TRUE(outcome.finished) << "it suspended its own thread";
    EXPECT_EQ(0u, outcome.exitCode) << "copies that never ran, itself among them";
}

TEST_F(CopyPhase, EndedWhileStartingTheRemovalLeavesItRunningOrGone)
{
    const std::wstring name = L"removal_stand_in.exe";
    const std::wstring program = PlaceProgram(L"test_probe.exe", temp.Path(), name);
    enum class Runs
    {
        Never,
        Maybe,
        Always
    };
    struct Row
    {
        int steps;
        const char* name;
        Runs runs;
    };
    const Row rows[] = {
        {0, "ended once it is created", Runs::Never},
        {1, "ended once it is resumed", Runs::Maybe},
        {2, "ended once it is let go", Runs::Always},
        {3, "not ended", Runs::Always},
    };
    // The job given at creation (Windows 10 on), or joined right after:
    // where the attribute is refused, or the creation refuses it.
    for (const std::wstring mode : {L"", L" late-job", L" not-nested"})
    {
        SCOPED_TRACE(testing_support::Narrow(mode.empty() ? L"job at creation" : mode));
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.name);
            const std::wstring report = temp.Path() + L"\\report" + std::to_wstring(row.steps);
            testing_support::TemporaryVariable reportTo(L"HALCYNE_PROBE_REPORT", report);
            const auto outcome = testing_support::RunAndWait(
                testing_support::TestProgramDirectory() + L"\\ended_while_starting.exe",
                std::to_wstring(row.steps) + L" \"" + program + L"\" \"" + temp.Path() + L"\"" +
                    mode,
                10000);
            ASSERT_TRUE(outcome.finished);
            ASSERT_NE(2u, outcome.exitCode) << "a step of the start failed";
            testing_support::WaitUntil([&] { return ProcessesNamed(name) == 0; });
            EXPECT_EQ(0u, ProcessesNamed(name, true)) << "left neither running nor gone";
            if (row.runs != Runs::Maybe)
            {
                EXPECT_EQ(row.runs == Runs::Always, FileExists(report));
            }
            EXPECT_TRUE(DeleteFileW(program.c_str())) << "the program is still held";
            PlaceProgram(L"test_probe.exe", temp.Path(), name);
            DeleteFileW(report.c_str());
        }
    }
}

} // namespace
