/*
 * Exercises velmora::ProcessControl and the executable-name rule against real child processes:
 * copies of test programs placed under chosen names, then started, found by name or id, waited for
 * and ended. Most tests place a program with PlaceProgram in a ScopedTempDirectory and start it
 * through ChildProcess or LaunchProcess. They then read back what it wrote or how it exited.
 * Launch tests give the probe a report file, where it writes its command line, working folder and
 * environment lines for ReadReport to split. Shell tests write machine-wide registry keys for a
 * file type, an App Paths entry or a URI scheme, and delete them afterwards.
 */
#include "Src/ProcessControl.h"
#include "InstallerTestSupport.h"
#include "Support/TestSupport.h"

#include "Utils/Src/ProcessList.h"
#include <gtest/gtest.h>

#include <sstream>

using installer_testing::WriteString;
using testing_support::ChildProcess;
using testing_support::Narrow;
using testing_support::PlaceProgram;
using testing_support::ScopedTempDirectory;
using velmora::EnvironmentMap;
using velmora::kResultFailure;
using velmora::kResultSuccess;
using velmora::ProcessControl;

namespace
{

// Upper bound, in milliseconds, on each wait for a process the test ended or expects to end.
constexpr DWORD kExitWaitMs = 10000;

TEST(ExecutableNameRule, MatchesWholeNamesWithOrWithoutExe)
{
    struct Row
    {
        const char* given;
        const char* process;
        bool matches;
    };
    // Matching ignores the case of a to z and an optional .exe on either side, but the name must
    // be whole. A prefix, a suffix, a dropped letter, a doubled .exe or another extension never
    // match. An empty given name matches nothing, not even an empty process name. Where bytes
    // outside a to z differ, the names don't match.
    const Row rows[] = {
        {"HalcyneClient", "HalcyneClient.exe", true},
        {"HalcyneClient", "HALCYNECLIENT.EXE", true},
        {"HalcyneClient", "halcyneclient", true},
        {"HalcyneClient.exe", "HalcyneClient", true},
        {"HALCYNECLIENT.EXE", "halcyneclient.exe", true},
        {"HalcyneClient", "HalcyneClientUpdater.exe", false},
        {"HalcyneClient", "MyHalcyneClient.exe", false},
        {"HalcyneClient", "HalcyneClien.exe", false},
        {"HalcyneClient", "HalcyneClient.exe.exe", false},
        {"HalcyneClient", "HalcyneClient.com", false},
        {"Jos\xC3\xA9", "JOS\xC3\x89.EXE", false}, // only a to z change case
        {"Jos\xC3\xA9", "JOS\xC3\xA9.EXE", true},
        {"", "HalcyneClient.exe", false},
        {"", "", false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.given) + " / " + row.process);
        // The process image name is passed first and the given name second, the reverse of the Row
        // order.
        EXPECT_EQ(row.matches, velmora::ExecutableNameMatches(row.process, row.given));
    }
}

// Ids of the running processes that match, in snapshot order.
std::vector<DWORD> SnapshotMatches(const std::string& name)
{
    std::vector<DWORD> ids;
    for (const velmora::ListedProcess& process : velmora::ListProcesses())
    {
        // Narrow converts the wide image name so that the same rule ProcessControl uses decides
        // the match.
        if (velmora::ExecutableNameMatches(Narrow(process.image), name))
        {
            ids.push_back(process.id);
        }
    }
    return ids;
}

TEST(IsProcessRunning, ReportsTheFirstMatchInSnapshotOrder)
{
    ScopedTempDirectory temp(L"running");
    ProcessControl control;
    // Preset to 99 to show that a search without a match still returns success and writes 0 to the
    // id.
    std::uint32_t id = 99;
    EXPECT_EQ(kResultSuccess, control.IsProcessRunning("HalcyneProbe", id));
    EXPECT_EQ(0u, id);

    // Each copy goes in its own subfolder, a or b, so two files whose names differ only in case
    // can exist side by side.
    const std::wstring probe =
        PlaceProgram(L"test_probe.exe", temp.Path() + L"\\a", L"HalcyneProbe.exe");
    ChildProcess first(probe, L"--sleep 30000", false);
    ASSERT_TRUE(first.Started());
    // A lowercase name without .exe still finds the single running copy.
    EXPECT_EQ(kResultSuccess, control.IsProcessRunning("halcyneprobe", id));
    EXPECT_EQ(first.Id(), id);

    ChildProcess second(PlaceProgram(L"test_probe.exe", temp.Path() + L"\\b", L"HALCYNEPROBE.EXE"),
                        L"--sleep 30000", false);
    ASSERT_TRUE(second.Started());
    // Snapshot order, not start order, decides which of the two copies is reported, so the test
    // reads that order itself instead of assuming the first started comes first.
    const std::vector<DWORD> matches = SnapshotMatches("HalcyneProbe");
    ASSERT_EQ(2u, matches.size());
    EXPECT_EQ(kResultSuccess, control.IsProcessRunning("HalcyneProbe.exe", id));
    EXPECT_EQ(matches.front(), id);
}

TEST(TerminateProcessesByName, EndsEveryMatchAndNothingElse)
{
    ScopedTempDirectory temp(L"terminate");
    // Three case variants of one name, each in its own numbered folder, plus an updater below
    // whose name only begins with the same text and must survive.
    const std::wstring names[] = {L"HalcyneClient.exe", L"halcyneclient.exe", L"HALCYNECLIENT.EXE"};
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (size_t i = 0; i < 3; ++i)
    {
        clients.push_back(std::make_unique<ChildProcess>(
            PlaceProgram(L"test_probe.exe", temp.Path() + L"\\" + std::to_wstring(i), names[i]),
            L"--sleep 60000", false));
        ASSERT_TRUE(clients.back()->Started());
    }
    ChildProcess updater(
        PlaceProgram(L"test_probe.exe", temp.Path() + L"\\u", L"HalcyneClientUpdater.exe"),
        L"--sleep 60000", false);

    ProcessControl control;
    // One call with the bare name is expected to end all three variants.
    EXPECT_EQ(kResultSuccess, control.TerminateProcessesByName("HalcyneClient"));
    for (const auto& client : clients)
    {
        // An exit code of 1 is what these tests expect from a process ended by the control.
        EXPECT_EQ(1u, client->WaitForExit(kExitWaitMs));
    }
    // A zero-millisecond wait that still yields STILL_ACTIVE shows the updater was left running.
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), updater.WaitForExit(0));
    std::uint32_t id = 0;
    // The result is ignored; an id of 0 means no matching process is left in the snapshot.
    control.IsProcessRunning("HalcyneClient", id);
    EXPECT_EQ(0u, id);
}

// Between the name check and the termination, the checked program may end and
// its id be handed to another. This control behaves as if that had happened
// to the client's id: opened by it a second time, it names an innocent
// program, so only a termination through the handle the name was read from
// ends the client.
class IdsHandedOnToAnother : public ProcessControl
{
public:
    IdsHandedOnToAnother(std::uint32_t client, std::uint32_t innocent)
        : client(client), innocent(innocent)
    {
    }

protected:
    // The first open of the client's id reaches the real client. Every later open returns a handle
    // to the innocent program instead, so a control that reopened by id after reading the name
    // would end the wrong program.
    HANDLE OpenById(std::uint32_t processId, DWORD access) override
    {
        // The post-increment makes the comparison see 0 on the first open only; opens of other ids
        // are never counted.
        const bool handedOn = processId == client && opensOfTheClient++ > 0;
        return ProcessControl::OpenById(handedOn ? innocent : processId, access);
    }

private:
    std::uint32_t client;
    std::uint32_t innocent;
    // Number of times the client's id has been opened so far.
    int opensOfTheClient = 0;
};

TEST(TerminateProcessesByName, EndsTheProgramItCheckedAndNoOtherThatTakesItsId)
{
    ScopedTempDirectory temp(L"terminate");
    ChildProcess client(PlaceProgram(L"test_probe.exe", temp.Path(), L"HalcyneClient.exe"),
                        L"--sleep 60000", false);
    ChildProcess innocent(PlaceProgram(L"test_probe.exe", temp.Path(), L"Notes.exe"),
                          L"--sleep 60000", false);
    ASSERT_TRUE(client.Started() && innocent.Started());
    // Its module name can be read only once its loader has run.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&]
        {
            std::uint32_t found = 0;
            // A plain ProcessControl polls here and the redirecting one is built only afterwards,
            // so that one's first open of the client is the one made during termination.
            ProcessControl().IsProcessRunning("HalcyneClient", found);
            return found == client.Id();
        }))
        << "the client's name never became readable";
    IdsHandedOnToAnother control(client.Id(), innocent.Id());
    EXPECT_EQ(kResultSuccess, control.TerminateProcessesByName("HalcyneClient"));
    EXPECT_EQ(1u, client.WaitForExit(kExitWaitMs)) << "the checked program was not ended";
    // The innocent program must still be running, showing that no handle reopened by id was used
    // to terminate.
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), innocent.WaitForExit(0))
        << "the program that took the id was ended";
    // Ends the innocent program, which the redirect kept alive, directly by its id.
    ProcessControl().TerminateProcessById(innocent.Id());
}

TEST(WaitForProcess, ReportsExitCodesAndTimeOuts)
{
    ScopedTempDirectory temp(L"wait");
    const std::wstring probe = PlaceProgram(L"test_probe.exe", temp.Path(), L"probe.exe");
    ProcessControl control;

    ChildProcess running(probe, L"--sleep 30000", false);
    std::uint32_t code = 0;
    // With a 100 ms limit on a program sleeping 30 s, the wait still succeeds but reports 254, the
    // code for still running.
    EXPECT_EQ(kResultSuccess, control.WaitForProcess(running.Id(), code, 100));
    EXPECT_EQ(254u, code) << "still running";

    std::int32_t state = -1;
    EXPECT_EQ(kResultSuccess, control.GetProcessState(running.Id(), state));
    // State 0 is what a running process reports.
    EXPECT_EQ(0, state);
    // The exit code of 1 checked next is what KillProcess leaves.
    EXPECT_EQ(kResultSuccess, control.KillProcess(running.Id()));
    EXPECT_EQ(1u, running.WaitForExit(kExitWaitMs));

    struct Row
    {
        const wchar_t* exitArgument;
        std::uint32_t reported;
    };
    // Each probe sleeps 200 ms, then exits with the given code. Exit codes 7 and 0 come back
    // unchanged. An exit code of 259, equal to STILL_ACTIVE, comes back as 254, the same as for a
    // process still running.
    for (const Row& row : {Row{L"7", 7}, Row{L"259", 254}, Row{L"0", 0}})
    {
        SCOPED_TRACE(Narrow(row.exitArgument));
        ChildProcess ended(probe, std::wstring(L"--sleep 200 --exit ") + row.exitArgument, false);
        // Preset to a value no row expects, so a code left over from the previous row can't pass.
        code = 12345;
        // A limit of -1 waits with no time-out.
        EXPECT_EQ(kResultSuccess, control.WaitForProcess(ended.Id(), code, -1));
        EXPECT_EQ(row.reported, code);
    }
}

TEST(WaitForProcess, FailsForAnIdThatDoesNotExist)
{
    // Process ids are multiples of four; this one is never handed out in a test run.
    constexpr std::uint32_t kNoSuchProcess = 0x7FFFFFF0;
    ProcessControl control;
    std::uint32_t code = 77;
    EXPECT_EQ(kResultFailure, control.WaitForProcess(kNoSuchProcess, code, 100));
    // A failed wait leaves the caller's code untouched.
    EXPECT_EQ(77u, code);
    EXPECT_EQ(kResultFailure, control.TerminateProcessById(kNoSuchProcess));
    EXPECT_EQ(kResultFailure, control.KillProcess(kNoSuchProcess));
    std::int32_t state = -1;
    // Unlike the calls above, GetProcessState succeeds for a missing id and reports state 5.
    EXPECT_EQ(kResultSuccess, control.GetProcessState(kNoSuchProcess, state));
    EXPECT_EQ(5, state);
}

// What a probe wrote about how it was started.
struct ProbeReport
{
    // First line of the report: the command line as the probe received it.
    std::string commandLine;
    // Second line: the probe's working folder.
    std::string folder;
    // Each remaining line is one environment entry.
    std::vector<std::string> environment;
};

// Splits the report into lines in the order the probe writes them; if the file is short, the later
// fields stay empty.
ProbeReport ReadReport(const std::wstring& path)
{
    ProbeReport report;
    std::istringstream lines(testing_support::ReadWholeFile(path));
    std::getline(lines, report.commandLine);
    std::getline(lines, report.folder);
    for (std::string line; std::getline(lines, line);)
    {
        report.environment.push_back(line);
    }
    return report;
}

TEST(LaunchProcess, StartsWithTheGivenCommandLineFolderAndEnvironment)
{
    ScopedTempDirectory temp(L"launch");
    // The blank in the folder name tests that the program path is quoted on the command line.
    const std::string probe =
        Narrow(PlaceProgram(L"test_probe.exe", temp.Path() + L"\\with blanks", L"probe.exe"));
    const std::string reportFile = temp.NarrowPath() + "\\report.txt";
    const std::string workFolder = temp.NarrowPath() + "\\work";
    // The working folder must exist before the launch; whether it was created is not checked.
    CreateDirectoryA(workFolder.c_str(), nullptr);
    ProcessControl control;

    // A program without a message queue never becomes idle for input: the
    // launch reports failure, but the program has started.
    std::uint32_t id = 0;
    EXPECT_EQ(kResultFailure, control.LaunchProcess(probe, id, "--report \"" + reportFile + "\"",
                                                    workFolder, {{"B", "2"}, {"A", "1"}}, false));
    std::uint32_t code = 1;
    // ASSERT, because the report is complete only once the probe has exited.
    ASSERT_EQ(kResultSuccess, control.WaitForProcess(id, code, kExitWaitMs));
    EXPECT_EQ(0u, code);
    const ProbeReport report = ReadReport(testing_support::Widen(reportFile));
    // Expected form: the program path in quotes, one blank, then the arguments unchanged.
    EXPECT_EQ("\"" + probe + "\" --report \"" + reportFile + "\"", report.commandLine)
        << "the path with blanks is one quoted argument";
    EXPECT_EQ(workFolder, report.folder);
    // Entries added by the loader are dropped, so only the passed variables are compared. No
    // parent variables are expected, because a given environment replaces the inherited one.
    std::vector<std::string> ours;
    for (const std::string& entry : report.environment)
    {
        // Wine's loader adds its own variables and the system folders.
        const bool addedByWine = entry.rfind("WINE", 0) == 0 ||
                                 entry.rfind("SystemDrive=", 0) == 0 ||
                                 entry.rfind("SystemRoot=", 0) == 0;
        if (!addedByWine)
        {
            ours.push_back(entry);
        }
    }
    // B=2 was passed before A=1 yet is expected after it, in sorted order.
    EXPECT_EQ((std::vector<std::string>{"A=1", "B=2"}), ours);
}

TEST(LaunchProcess, StartsAProgramInAFolderOutsideAscii)
{
    ScopedTempDirectory temp(L"launch");
    // A folder name with blanks and characters from several scripts, to test wide conversion of
    // the program, folder and report paths.
    const std::wstring folder =
        temp.Path() + L"\\Jos\u00E9 \u0414\u043C\u0438\u0442\u0440\u0438\u0439 \u738B";
    const std::string probe = Narrow(PlaceProgram(L"test_probe.exe", folder, L"probe.exe"));
    const std::string reportFile = Narrow(folder) + "\\report \xC3\xA9.txt";
    struct Row
    {
        const char* name;
        EnvironmentMap environment;
    };
    // The second row passes a UTF-8 value outside ASCII, which the probe must report back as the
    // exact name=value bytes.
    const Row rows[] = {
        {"inheriting the environment", {}},
        {"with an environment",
         {{"PROFILE_NAME", "\xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9"}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Removes the previous row's report so that a stale file can't satisfy this row.
        DeleteFileW(testing_support::Widen(reportFile).c_str());
        ProcessControl control;
        std::uint32_t id = 0;
        // The return value is ignored: the probe never becomes idle, so only the id matters.
        control.LaunchProcess(probe, id, "--report \"" + reportFile + "\"", Narrow(folder),
                              row.environment, false);
        ASSERT_NE(0u, id) << "not started";
        std::uint32_t code = 1;
        ASSERT_EQ(kResultSuccess, control.WaitForProcess(id, code, kExitWaitMs));
        EXPECT_EQ(0u, code);
        const ProbeReport report = ReadReport(testing_support::Widen(reportFile));
        EXPECT_EQ("\"" + probe + "\" --report \"" + reportFile + "\"", report.commandLine);
        EXPECT_EQ(Narrow(folder), report.folder);
        // Only the entries passed in are looked for, so the inheriting row checks none.
        for (const auto& [name, value] : row.environment)
        {
            EXPECT_NE(report.environment.end(),
                      std::find(report.environment.begin(), report.environment.end(),
                                name + "=" + value));
        }
    }
}

TEST(LaunchProcess, EmptyArgumentsAndInheritedEnvironment)
{
    ScopedTempDirectory temp(L"launch");
    const std::string probe = Narrow(PlaceProgram(L"test_probe.exe", temp.Path(), L"probe.exe"));
    ProcessControl control;
    std::uint32_t id = 0;
    // An empty argument string leaves the trailing blank. The probe, given
    // no arguments, reports to the file its inherited environment names.
    const std::string reportFile = temp.NarrowPath() + "\\report.txt";
    // The child gets a copy of the parent's environment when it is created, so the variable can be
    // removed right after the call.
    SetEnvironmentVariableA("HALCYNE_PROBE_REPORT", reportFile.c_str());
    control.LaunchProcess(probe, id, "", "", {}, true);
    SetEnvironmentVariableA("HALCYNE_PROBE_REPORT", nullptr);
    ASSERT_NE(0u, id);
    std::uint32_t code = 1;
    EXPECT_EQ(kResultSuccess, control.WaitForProcess(id, code, kExitWaitMs));
    EXPECT_EQ(0u, code);
    EXPECT_EQ("\"" + probe + "\" ", ReadReport(testing_support::Widen(reportFile)).commandLine);

    SetEnvironmentVariableA("HALCYNE_INHERITED", "yes");
    // This run passes the report path itself and sets HALCYNE_INHERITED first. With an empty
    // environment map, the child's report must contain that variable.
    control.LaunchProcess(probe, id, "--report " + reportFile, "", {}, true);
    // Overwrites the same report file, so the lines read next come from this run.
    control.WaitForProcess(id, code, kExitWaitMs);
    SetEnvironmentVariableA("HALCYNE_INHERITED", nullptr);
    const ProbeReport report = ReadReport(testing_support::Widen(reportFile));
    EXPECT_NE(
        report.environment.end(),
        std::find(report.environment.begin(), report.environment.end(), "HALCYNE_INHERITED=yes"));
}

TEST(LaunchProcess, AWindowedProgramIsWaitedForUntilIdle)
{
    ScopedTempDirectory temp(L"launch");
    const std::string client =
        Narrow(PlaceProgram(L"test_client.exe", temp.Path(), L"Windowed.exe"));
    ProcessControl control;
    std::uint32_t id = 0;
    // A windowed program reaches input idle, so this launch returns success.
    EXPECT_EQ(kResultSuccess, control.LaunchProcess(client, id, "--title Windowed", "", {}, false));
    ASSERT_NE(0u, id);
    std::int32_t state = -1;
    control.GetProcessState(id, state);
    EXPECT_EQ(0, state) << "running";
    EXPECT_EQ(kResultSuccess, control.TerminateProcessById(id));
}

TEST(LaunchProcess, ASlowStartFailsWhileTheProgramRuns)
{
    ScopedTempDirectory temp(L"launch");
    const std::string client = Narrow(PlaceProgram(L"test_client.exe", temp.Path(), L"Slow.exe"));
    ProcessControl control;
    std::uint32_t id = 0;
    const ULONGLONG start = GetTickCount64();
    // The client delays its start by 15 s. The launch gives up and fails before then, and the 9500
    // ms lower bound shows it waited at least that long first.
    EXPECT_EQ(kResultFailure,
              control.LaunchProcess(client, id, "--start-delay-ms 15000", "", {}, false));
    EXPECT_GE(GetTickCount64() - start, 9500u);
    ASSERT_NE(0u, id);
    std::int32_t state = -1;
    control.GetProcessState(id, state);
    EXPECT_EQ(0, state) << "still running after the failed launch";
    control.TerminateProcessById(id);
}

// A file type of our own, opened by the windowed test program placed as
// Viewer.exe, and a document of that type in a folder outside the code page.
// Registered machine-wide: Wine's HKEY_CLASSES_ROOT does not merge the
// user's classes.
class RegisteredDocument
{
public:
    // Places the viewer and maps the .halcynetest extension to the prog id. It then points the
    // prog id's open command at the quoted viewer path and creates an empty document in a
    // subfolder named outside ASCII.
    explicit RegisteredDocument(const std::wstring& folder)
    {
        const std::wstring client = PlaceProgram(L"test_client.exe", folder, L"Viewer.exe");
        velmora::UniqueRegistryKey key;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\.halcynetest", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr);
        // 21 bytes: the 20 characters of the prog id name plus the terminating NUL that REG_SZ
        // data carries.
        RegSetValueExA(key.Get(), "", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>("HalcyneTest.Document"), 21);
        const std::string command = "\"" + Narrow(client) + "\" --title Document";
        RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                        (kProgId + std::string("\\shell\\open\\command")).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr);
        // size + 1 counts the NUL that ends the command string.
        RegSetValueExA(key.Get(), "", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>(command.size() + 1));
        const std::wstring documentFolder =
            folder + L"\\\u0414\u043C\u0438\u0442\u0440\u0438\u0439";
        CreateDirectoryW(documentFolder.c_str(), nullptr);
        path = Narrow(documentFolder) + "\\notes.halcynetest";
        // Creates or truncates an empty document; the handle is closed at once.
        CloseHandle(CreateFileW(testing_support::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, 0, nullptr));
    }
    // Removes both registry trees written by the constructor.
    ~RegisteredDocument()
    {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Classes\\.halcynetest");
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kProgId);
    }
    const std::string& Path() const { return path; }
    // The id of the viewer the shell started for it, 0 when none runs.
    static std::uint32_t RunningViewer()
    {
        ProcessControl control;
        std::uint32_t id = 0;
        // Matching by name means any running Viewer.exe counts, not only one the shell started for
        // this document.
        control.IsProcessRunning("Viewer", id);
        return id;
    }

private:
    // Includes the Software\Classes prefix, so it is used directly under HKEY_LOCAL_MACHINE.
    static constexpr char kProgId[] = "Software\\Classes\\HalcyneTest.Document";
    std::string path;
};

TEST(LaunchProcess, HandsADocumentToTheShell)
{
    ScopedTempDirectory temp(L"launch");
    RegisteredDocument document(temp.Path());
    ProcessControl control;
    std::uint32_t id = 0;
    // Given a document path and empty arguments, the reported id is that of the program the shell
    // started, checked against the running Viewer.
    EXPECT_EQ(kResultSuccess, control.LaunchProcess(document.Path(), id, "", "", {}, false));
    ASSERT_NE(0u, id);
    EXPECT_EQ(id, RegisteredDocument::RunningViewer())
        << "the shell started the registered program";
    control.TerminateProcessById(id);
}

// A name only the shell resolves reaches it: a program registered under App
// Paths by its name alone, and a URI of a registered scheme. Registered
// machine-wide, as Wine's shell reads only those.
TEST(LaunchProcess, HandsWhatOnlyTheShellResolvesToTheShell)
{
    ScopedTempDirectory temp(L"launch");
    const std::string probe = Narrow(PlaceProgram(L"test_probe.exe", temp.Path(), L"probe.exe"));
    const std::string report = temp.NarrowPath() + "\\report.txt";
    constexpr char kAppPath[] =
        "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\halcyneprobe.exe";
    constexpr char kScheme[] = "Software\\Classes\\halcyneprobe";
    // The App Paths entry maps the bare name to the probe's full path. The scheme key, with an
    // empty URL Protocol value and an open command, makes halcyneprobe: a URI scheme whose %1
    // receives the whole URI.
    WriteString(HKEY_LOCAL_MACHINE, kAppPath, "", probe);
    WriteString(HKEY_LOCAL_MACHINE, kScheme, "URL Protocol", "");
    WriteString(HKEY_LOCAL_MACHINE, std::string(kScheme) + "\\shell\\open\\command", "",
                "\"" + probe + "\" --report \"" + report + "\" \"%1\"");
    struct Row
    {
        const char* name;
        std::string program;
        std::string arguments;
        std::string expected;
    };
    // The App Paths row passes its marker as an argument. The URI row passes no arguments, and the
    // registered command puts the URI into the command line.
    const Row rows[] = {
        {"a name under App Paths", "halcyneprobe.exe", "--report \"" + report + "\" apppath",
         "apppath"},
        {"a URI", "halcyneprobe:open-this", "", "halcyneprobe:open-this"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        DeleteFileW(testing_support::Widen(report).c_str());
        ProcessControl control;
        std::uint32_t id = 0;
        // The return value and id are ignored; only what the started probe wrote decides the row.
        control.LaunchProcess(row.program, id, row.arguments, "", {}, false);
        const std::string started =
            testing_support::WaitForWholeFile(testing_support::Widen(report));
        // Only the first line, the command line, is searched for the marker.
        EXPECT_NE(std::string::npos, started.substr(0, started.find('\n')).find(row.expected))
            << "the shell did not start it: " << started;
    }
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kAppPath);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kScheme);
}

// What the shell cannot mend stays a failure: nothing starts, in our folder
// or elsewhere.
TEST(LaunchProcess, WhatTheShellCannotHonourStartsNothing)
{
    ScopedTempDirectory temp(L"launch");
    const std::string probe = Narrow(PlaceProgram(L"test_probe.exe", temp.Path(), L"probe.exe"));
    const std::string report = temp.NarrowPath() + "\\report.txt";
    RegisteredDocument document(temp.Path());
    const std::string missingFolder = temp.NarrowPath() + "\\missing";
    struct Row
    {
        const char* name;
        std::string program;
        std::string folder;
        EnvironmentMap environment;
        bool detached;
    };
    // Three rows use a missing working folder. Two hand the document to the shell while also
    // asking for an environment or a detached start. Each row must fail, leave the id 0 and start
    // nothing.
    const Row rows[] = {
        {"a program in a missing working folder", probe, missingFolder, {}, false},
        {"... with an environment", probe, missingFolder, {{"A", "1"}}, false},
        {"... detached", probe, missingFolder, {}, true},
        {"a document with an environment", document.Path(), "", {{"A", "1"}}, false},
        {"a document detached", document.Path(), "", {}, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        DeleteFileW(testing_support::Widen(report).c_str());
        ProcessControl control;
        std::uint32_t id = 0;
        EXPECT_EQ(kResultFailure,
                  control.LaunchProcess(row.program, id, "--report \"" + report + "\"", row.folder,
                                        row.environment, row.detached));
        EXPECT_EQ(0u, id);
        // A start, by the process or by the shell, is made before the call
        // returns: nothing to wait for.
        EXPECT_EQ(0u, testing_support::ProcessesNamed(L"probe.exe")) << "the probe ran after all";
        EXPECT_FALSE(testing_support::FileExists(testing_support::Widen(report)))
            << "the probe ran after all";
        // A viewer that was found is ended so it can't affect the next row.
        const std::uint32_t viewer = RegisteredDocument::RunningViewer();
        EXPECT_EQ(0u, viewer) << "the shell opened the document after all";
        if (viewer != 0)
        {
            control.TerminateProcessById(viewer);
        }
    }
}

TEST(LaunchProcess, ACommandLineLongerThanWindowsTakesStartsNothing)
{
    ScopedTempDirectory temp(L"launch");
    const std::string probe = Narrow(PlaceProgram(L"test_probe.exe", temp.Path(), L"probe.exe"));
    const std::string report = temp.NarrowPath() + "\\report.txt";
    // "probe" --report "report" --pad xxx...: 32,766 characters, the most
    // Windows takes with the NUL, then one more.
    const std::string head = "--report \"" + report + "\" --pad ";
    // 3 counts the two quotes around the program and the blank after them. For example, a
    // 60-character probe path and a 50-character head give fixed = 113 and a pad of 32653 x's, so
    // the whole line is 32766 characters.
    const size_t fixed = probe.size() + 3 + head.size();
    for (const size_t length : {size_t{32766}, size_t{32767}})
    {
        SCOPED_TRACE(length);
        DeleteFileW(testing_support::Widen(report).c_str());
        const std::string arguments = head + std::string(length - fixed, 'x');
        ProcessControl control;
        // A caller's stale id does not survive a launch that fails early.
        std::uint32_t id = 4242;
        control.LaunchProcess(probe, id, arguments, "", {}, false);
        if (length == 32766)
        {
            ASSERT_NE(0u, id);
            std::uint32_t code = 1;
            control.WaitForProcess(id, code, kExitWaitMs);
            const ProbeReport started = ReadReport(testing_support::Widen(report));
            // The probe reports the line as it received it, so an equal size shows it arrived
            // whole.
            EXPECT_EQ(length, started.commandLine.size()) << "cut short";
        }
        else
        {
            EXPECT_EQ(0u, id);
            EXPECT_EQ(0u, testing_support::ProcessesNamed(L"probe.exe")) << "started after all";
            EXPECT_FALSE(testing_support::FileExists(testing_support::Widen(report)))
                << "started after all";
        }
    }
}

// Text that is not UTF-8, wherever it is, would name another program,
// folder or argument: nothing starts, and no process is reported.
TEST(LaunchProcess, TextThatIsNotUtf8StartsNothingAndReportsNoProcess)
{
    ScopedTempDirectory temp(L"launch");
    const std::string probe = Narrow(PlaceProgram(L"test_probe.exe", temp.Path(), L"probe.exe"));
    const std::string report = temp.NarrowPath() + "\\report.txt";
    const std::string arguments = "--report \"" + report + "\"";
    struct Row
    {
        const char* name;
        std::string program;
        std::string arguments;
        std::string folder;
        EnvironmentMap environment;
    };
    // Each row breaks exactly one input with a cut-short multi-byte sequence, a byte that never
    // occurs in UTF-8, or a lone high byte in an environment value.
    const Row rows[] = {
        {"the program, cut short", probe + "\xC3", arguments, "", {}},
        {"the program, a stray byte", temp.NarrowPath() + "\\probe\xff.exe", arguments, "", {}},
        {"an argument", probe, arguments + " \xff", "", {}},
        {"the folder", probe, arguments, temp.NarrowPath() + "\xC3", {}},
        {"the environment", probe, arguments, "", {{"PROFILE_NAME", "Jos\xE9"}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ProcessControl control;
        std::uint32_t id = 4242;
        EXPECT_EQ(kResultFailure, control.LaunchProcess(row.program, id, row.arguments, row.folder,
                                                        row.environment, false));
        // Preset to 4242, so 0 here shows the failed launch cleared the caller's id.
        EXPECT_EQ(0u, id);
        // A probe started all the same either runs still or, before it
        // ended, wrote its report: looked at in that order, no wait needed.
        EXPECT_EQ(0u, testing_support::ProcessesNamed(L"probe.exe")) << "started after all";
        EXPECT_FALSE(testing_support::FileExists(testing_support::Widen(report)))
            << "started after all";
    }
}

TEST(LaunchProcessAndWait, ReturnsTheChildsExitCode)
{
    ScopedTempDirectory temp(L"launch");
    const std::string client = Narrow(PlaceProgram(L"test_client.exe", temp.Path(), L"Quits.exe"));
    ProcessControl control;
    std::uint32_t code = 0;
    // With a 10 s limit, the client quits on its own after 300 ms and its exit code is returned.
    EXPECT_EQ(kResultSuccess, control.LaunchProcessAndWait(client, code, "--quit-after-ms 300", "",
                                                           {}, false, 10000));
    EXPECT_EQ(101u, code) << "one quit, from its own timer";

    // With no quit timer and a 100 ms limit, the call still succeeds and reports 254.
    EXPECT_EQ(kResultSuccess, control.LaunchProcessAndWait(client, code, "", "", {}, false, 100));
    EXPECT_EQ(254u, code) << "still running at the time-out";
    std::uint32_t running = 0;
    // LaunchProcessAndWait returns no id, so the client still running is found by name and then
    // ended.
    control.IsProcessRunning("Quits", running);
    EXPECT_EQ(kResultSuccess, control.TerminateProcessById(running));
}

} // namespace
