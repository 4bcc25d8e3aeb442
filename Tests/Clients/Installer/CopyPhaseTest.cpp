// The copy phase in-process, on folders of the test's own: what the copy is
// started with, and the two ways it can fail.
#include "InstallerTestSupport.h"
#include "Support/TestSupport.h"
#include "Utils/Src/TextConversion.h"

#include <gtest/gtest.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include "Src/UninstallerCopy.h"
#include "Src/WaitingCaller.h"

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
            processId = created.dwProcessId;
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
    DWORD ProcessId() const { return processId; }

private:
    velmora::UniqueHandle process;
    velmora::UniqueHandle thread;
    DWORD processId = 0;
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

TEST_F(CopyPhase, FailuresLeaveTheirMessagesAndOneLine)
{
    struct Row
    {
        const char* name;
        const char* installed; // content of the installed uninstall.exe; null: none
        std::string baseFolder;
        const char* message;
        std::wstring entry; // the entry the line names
        DWORD error;
    };
    const Row rows[] = {
        {"no installed uninstaller", nullptr, base.NarrowPath(), "Could not copy uninstaller",
         base.Path() + L"\\uninstall.exe", ERROR_FILE_NOT_FOUND},
        {"an uninstaller that is no program", "not a program", base.NarrowPath(),
         "Could not put launch uninstall process", FullPath(copy), ERROR_BAD_EXE_FORMAT},
        // Cut short inside a character: converted, it would name another
        // file. The entry is named as far as it reads.
        {"a base folder that is not UTF-8", "not a program", base.NarrowPath() + "\xC3",
         "Could not copy uninstaller",
         velmora::Utf8ToWideUnchecked(base.NarrowPath() + "\xC3\\uninstall.exe"),
         ERROR_NO_UNICODE_TRANSLATION},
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
        FixedFoldersInstaller fresh(row.baseFolder, temp.NarrowPath() + "\\");
        testing_support::CrashLogWatch watch;
        EXPECT_EQ(kResultFailure, fresh.CopyUninstallerAndExecute());
        EXPECT_EQ(row.message, fresh.GetErrorString());
        EXPECT_EQ(velmora::exit_code::kNoCopy, fresh.CommandExitCode());
        // Expected failures: no exception line, the phase's one line, its
        // entry named by the user's temporary folder that holds it.
        const std::vector<std::string> lines = watch.NewLines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(
            std::string::npos,
            lines[0].find("NOTICE: Uninstall copy phase stopped: " + std::string(row.message) +
                          "; " + NamedInTheLog(row.entry) + ": error " + std::to_string(row.error) +
                          "; nothing was removed: run the uninstall again"))
            << lines[0];
        EXPECT_EQ(row.installed != nullptr && row.error != ERROR_NO_UNICODE_TRANSLATION,
                  FileExists(copy));
    }
}

// The names in folder, "." and ".." aside.
std::vector<std::wstring> NamesIn(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    testing_support::UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    while (find.Valid())
    {
        if (entry.cFileName != std::wstring(L".") && entry.cFileName != std::wstring(L".."))
        {
            names.push_back(entry.cFileName);
        }
        if (!FindNextFileW(find.Get(), &entry))
        {
            break;
        }
    }
    return names;
}

// A copy whose name another program holds and no removal of ours runs from
// (another account's leftover copy in a shared temporary folder, held or
// read-only) takes a fresh name of its own and starts from there, run after
// run; what holds the usual name is left as it is. Wine replaces a read-only
// file by a rename, which Windows refuses: a holder that shares no deleting
// gives the refusal both give.
TEST_F(CopyPhase, ACopyWhoseNameIsTakenStartsUnderAFreshName)
{
    const std::wstring probe = PlaceProgram(L"test_probe.exe", base.Path(), L"uninstall.exe");
    ASSERT_TRUE(testing_support::WriteWholeFile(copy, "another account's copy"));
    velmora::UniqueHandle holder(CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.Valid());
    std::vector<std::wstring> startedFrom;
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::wstring report = temp.Path() + L"\\report" + std::to_wstring(run) + L".txt";
        testing_support::TemporaryVariable reportTo(L"HALCYNE_PROBE_REPORT", report);
        ASSERT_EQ(kResultSuccess, installer.CopyUninstallerAndExecute())
            << installer.GetErrorString();
        const std::string text = testing_support::WaitForWholeFile(report);
        ASSERT_FALSE(text.empty()) << "the copy did not start";
        int count = 0;
        wchar_t** arguments =
            CommandLineToArgvW(Widen(text.substr(0, text.find('\n'))).c_str(), &count);
        ASSERT_NE(nullptr, arguments);
        const std::wstring program = FullPath(arguments[0]);
        LocalFree(arguments);
        const size_t separator = program.find_last_of(L'\\');
        const std::wstring name = program.substr(separator + 1);
        EXPECT_EQ(FullPath(temp.Path()), program.substr(0, separator));
        EXPECT_EQ(0u, name.rfind(L"vel_cli_uninstall.", 0)) << Narrow(name);
        EXPECT_EQ(L".exe", name.substr(name.size() - 4));
        EXPECT_NE(L"vel_cli_uninstall.exe", name);
        EXPECT_TRUE(ReadWholeFile(probe) == ReadWholeFile(program))
            << "the copy is not the program";
        startedFrom.push_back(name);
        testing_support::WaitUntil([] { return ProcessesNamed(L"test_probe.exe") == 0; });
    }
    EXPECT_NE(startedFrom[0], startedFrom[1]) << "a fresh name is one run's own";
    EXPECT_EQ("another account's copy", ReadWholeFile(copy));
}

// A program left suspended at the copy's name (its copy phase ended between
// creating and resuming it where Windows gives no job) holds only that copy:
// the copy phase takes a fresh name beside it and lets it be.
TEST_F(CopyPhase, AProgramLeftSuspendedAtTheCopysNameIsLetBe)
{
    PlaceProgram(L"test_probe.exe", base.Path(), L"uninstall.exe");
    PlaceProgram(L"test_client.exe", temp.Path(), L"vel_cli_uninstall.exe");
    NeverResumed suspended(copy);
    ASSERT_TRUE(suspended.Started());
    const std::string before = ReadWholeFile(copy);
    ASSERT_EQ(kResultSuccess, installer.CopyUninstallerAndExecute()) << installer.GetErrorString();
    EXPECT_TRUE(suspended.Alive()) << "a process that is none of ours to end was ended";
    EXPECT_TRUE(before == ReadWholeFile(copy));
    EXPECT_EQ(2u, NamesIn(temp.Path()).size()) << "the fresh copy beside it";
}

// From the moment its name is taken until the removal has been created from
// it, the copy is held so that no other program can rename it, delete it or
// open it to be deleted, and so start another program under its name.
TEST_F(CopyPhase, TheCopyIsHeldAtItsNameForItsStart)
{
    const std::wstring installed = PlaceProgram(L"test_probe.exe", base.Path(), L"uninstall.exe");
    std::wstring started;
    velmora::UniqueHandle held;
    std::wstring failedAt;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              velmora::CopyUninstaller(installed, copy, started, held, failedAt))
        << Narrow(failedAt);
    ASSERT_TRUE(held.Valid());
    EXPECT_EQ(FullPath(copy), FullPath(started));
    const std::wstring aside = temp.Path() + L"\\aside.exe";
    struct Row
    {
        const char* name;
        bool (*act)(const std::wstring& copy, const std::wstring& aside);
    };
    const Row rows[] = {
        {"renamed", [](const std::wstring& copy, const std::wstring& aside)
         { return MoveFileExW(copy.c_str(), aside.c_str(), 0) != FALSE; }},
        {"deleted", [](const std::wstring& copy, const std::wstring&)
         { return DeleteFileW(copy.c_str()) != FALSE; }},
        {"opened for deletion",
         [](const std::wstring& copy, const std::wstring&)
         {
             const velmora::UniqueHandle opened(CreateFileW(copy.c_str(), DELETE,
                                                            FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                            nullptr, OPEN_EXISTING, 0, nullptr));
             return opened.Valid();
         }},
        {"opened for writing",
         [](const std::wstring& copy, const std::wstring&)
         {
             const velmora::UniqueHandle opened(
                 CreateFileW(copy.c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr));
             return opened.Valid();
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.act(copy, aside)) << "done while the copy is held";
        EXPECT_TRUE(FileExists(copy));
    }
    held.Reset();
    EXPECT_TRUE(MoveFileExW(copy.c_str(), aside.c_str(), 0)) << "still held once let go";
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

// Ended at any step of starting the removal (a log-off ends the copy phase
// there), the copy phase leaves a removal that runs or none at all: never one
// that sits created and never runs, holding the copy's name.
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
