/*
 * Drives the removal sweeps. A Sweep lays out an install, its records, and files outside the
 * install folders, then runs the removal once cleanly to learn its calls. For each point it
 * arranges everything afresh, runs the removal faulted, ended or raced at that call, judges what
 * was left, and finishes the job. The records are written once through OSPostInstallTasks and
 * copied aside, so Arrange only copies them back. Point must follow CleanRun, whose calls give the
 * deletion window and attribute calls each point is judged against; Report prints the results and
 * resets them.
 */
#include "SweepDriver.h"

#include "Support/UninstallRunner.h"

#include <algorithm>
#include <cstdio>

namespace installer_testing
{

namespace
{

using testing_support::FileExists;
using testing_support::Narrow;
using testing_support::RemoveTree;
using testing_support::Widen;

// Short bounds: a failure that persists costs a point no more than this.
constexpr velmora::RetryLimits kSweepLimits{60, 300};
// The wait bound passed to RunAndWait for each phase run in a process of its own.
constexpr DWORD kPhaseTimeoutMs = 120000;

// The one change outside a run may leave where the sweep allows it: the
// bit the document shares with its hard link in the base folder, cleared.
constexpr char kSharedBitLost[] = "changed: \\thesis.docx (attributes 0x21 to 0x20); ";

// Where the records the installer wrote once are kept, to be put back for
// every point: writing them again through the shell costs more than a run.
constexpr wchar_t kSavedRecordsKey[] = L"Software\\HalcyneSweepSavedRecords";

// The root the installer itself reports, so base and previous are the folders the code under test
// works on.
std::wstring InstallRoot()
{
    std::string root;
    velmora::ClientInstaller().OSGetRootInstallDir(root);
    return Widen(root);
}

// Milliseconds from `from` to now, by the performance counter. For example, 30000 ticks at a
// frequency of 10000000 gives 1000.0 * 30000 / 10000000 = 3 ms.
double Milliseconds(LARGE_INTEGER from)
{
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(now.QuadPart - from.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

// Adds the time from its making to its end to a phase's total.
class PhaseTimer
{
public:
    explicit PhaseTimer(double& total) : total(total) { QueryPerformanceCounter(&start); }
    ~PhaseTimer() { total += Milliseconds(start); }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

private:
    // Refers to one of the totals in times, which must outlive the timer; each timed scope in
    // Point holds one timer.
    double& total;
    LARGE_INTEGER start;
};

// On failure the returned key is left empty; RegOpenKeyExW's result is not looked at here.
velmora::UniqueRegistryKey OpenKey(const std::wstring& path)
{
    velmora::UniqueRegistryKey key;
    RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, key.Receive());
    return key;
}

// The helper program that runs the removal in its own process, given the mode id and a call number
// on its command line.
std::wstring RemovalProgram()
{
    return testing_support::TestProgramDirectory() + L"\\removal_under_fault.exe";
}

} // namespace

Sweep::Sweep(std::string name, const RemovalMode& mode, Uninstaller uninstaller)
    : name(std::move(name)), mode(mode),
      uninstallerSource(uninstaller == Uninstaller::Real ? testing_support::UninstallExePath()
                        : uninstaller == Uninstaller::UnderFault
                            ? RemovalProgram()
                            : logs.Path() + L"\\uninstall.exe"),
      root(InstallRoot()), base(root + L"\\HalcyneClient"), previous(root + L"\\HalcyneClient_V2"),
      document(outside.Path() + L"\\thesis.docx"), linkedFolder(outside.Path() + L"\\linked"),
      emptyFolder(outside.Path() + L"\\empty"), paths(base, previous)
{
    if (uninstaller == Uninstaller::StandIn)
    {
        EXPECT_TRUE(testing_support::WriteWholeFile(uninstallerSource, "MZ stand-in"));
    }
    // The document outside is read-only, and the layout gives it a hard link in the base folder
    // that shares that bit; kSharedBitLost describes that bit cleared.
    EXPECT_TRUE(testing_support::WriteWholeFile(document, "my thesis"));
    EXPECT_TRUE(SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_READONLY));
    // linkedFolder, with one read-only file, and emptyFolder are the targets the race sweep links
    // install folders to.
    EXPECT_TRUE(CreateDirectoryW(linkedFolder.c_str(), nullptr));
    EXPECT_TRUE(CreateDirectoryW(emptyFolder.c_str(), nullptr));
    EXPECT_TRUE(testing_support::WriteWholeFile(linkedFolder + L"\\notes.txt", "notes"));
    const std::wstring signedFile = linkedFolder + L"\\signed.pdf";
    EXPECT_TRUE(testing_support::WriteWholeFile(signedFile, "signed"));
    EXPECT_TRUE(SetFileAttributesW(signedFile.c_str(), FILE_ATTRIBUTE_READONLY));
    // The install root's other entries, another program's.
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\Other").c_str(), nullptr);
    EXPECT_TRUE(testing_support::WriteWholeFile(root + L"\\Other\\keep.txt", "keep"));
    // Snapshots are taken after everything outside exists, so OutsideChanges reports only what a
    // run or a finish changes.
    outsideBefore = SnapshotOfTree(outside.Path());
    rootBefore = RootOthers();
    // Writes the records once and keeps copies for every Arrange.
    SaveRecords();
}

// Removes what the runs left, the live and saved records, and the root's other folder, then sets
// the two read-only files back to normal attributes.
Sweep::~Sweep()
{
    Clear();
    RemoveAllRecords();
    RegDeleteTreeW(HKEY_CURRENT_USER, kSavedRecordsKey);
    RemoveTree(root + L"\\Other");
    SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW((linkedFolder + L"\\signed.pdf").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Each call gives a new numbered folder under aside for a folder moved out of the way; Clear
// counts asideCount back down to remove them.
std::wstring Sweep::NextAsideFolder()
{
    return aside.Path() + L"\\" + std::to_wstring(++asideCount);
}

void Sweep::AddPlantedLink(const std::wstring& link)
{
    plantedLinks.push_back(link);
}

// Only links still present are removed, and the list is emptied either way, so a second call does
// nothing.
void Sweep::RemovePlantedLinks()
{
    for (const std::wstring& link : plantedLinks)
    {
        if (FileExists(link))
        {
            testing_support::RemoveUnixLink(link);
        }
    }
    plantedLinks.clear();
}

// The root's entries other than the two install folders, which runs are allowed to change.
TreeSnapshot Sweep::RootOthers() const
{
    return SnapshotOfTree(root, {L"HalcyneClient", L"HalcyneClient_V2"});
}

// Empty when nothing changed. Otherwise it holds Differences' text for the outside folder followed
// by the root's; Point compares the result with kSharedBitLost.
std::string Sweep::OutsideChanges() const
{
    return Differences(outsideBefore, SnapshotOfTree(outside.Path())) +
           Differences(rootBefore, RootOthers());
}

// Planted links are taken out before RemoveTree walks the install and aside folders that hold
// them.
void Sweep::Clear()
{
    RemovePlantedLinks();
    RemoveTree(base);
    RemoveTree(previous);
    // asideCount ends at 0, so NextAsideFolder numbers from 1 again at the next point.
    for (; asideCount > 0; --asideCount)
    {
        RemoveTree(aside.Path() + L"\\" + std::to_wstring(asideCount));
    }
    // Removing a hard link left behind clears the bit its outside name
    // shares: this cleanup's doing, put right before the next run.
    SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_READONLY);
}

// Writes the records through the installer and adds other tools' keys. It then copies the entry
// and scheme keys under kSavedRecordsKey and each link file into logs. The live records are
// removed at the end, so every point starts from PutBackRecords.
void Sweep::SaveRecords()
{
    RemoveAllRecords();
    ASSERT_EQ(velmora::kResultSuccess, velmora::ClientInstaller().OSPostInstallTasks());
    // Another tool's key below the entry, which goes with it, and below that
    // one whose name holds a NUL (made as the records are put back).
    WriteString(HKEY_CURRENT_USER, std::string(kEntryKey) + "\\Extra", "Owner", "another tool");
    // Another tool's keys deep in the scheme's tree.
    WriteString(HKEY_CURRENT_USER, std::string(kSchemeKey) + "\\shell\\open\\ddeexec\\Application",
                "", "another tool");
    // Earlier saved copies go first, so nothing from a previous sweep is copied back.
    RegDeleteTreeW(HKEY_CURRENT_USER, kSavedRecordsKey);
    for (const char* key : {kEntryKey, kSchemeKey})
    {
        const std::wstring saved = kSavedRecordsKey + (L"\\" + Widen(key));
        CreateKey(HKEY_CURRENT_USER, Narrow(saved));
        // RegCopyTreeW needs an open destination, hence the saved key is created and opened before
        // the copy.
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCopyTreeW(HKEY_CURRENT_USER, Widen(key).c_str(), OpenKey(saved).Get()));
    }
    for (size_t index = 0; index < paths.links.size(); ++index)
    {
        // Link files are saved by index and matched back to paths.links by the same index.
        ASSERT_TRUE(CopyFileW(paths.links[index].c_str(), SavedLink(index).c_str(), FALSE));
    }
    RemoveAllRecords();
}

std::wstring Sweep::SavedLink(size_t index) const
{
    return logs.Path() + L"\\link" + std::to_wstring(index) + L".lnk";
}

// Each live key is created and opened first as RegCopyTreeW's destination. The NUL-named key is
// then remade, and the links are copied back; CopyFileW with FALSE overwrites any link already
// there.
void Sweep::PutBackRecords()
{
    for (const char* key : {kEntryKey, kSchemeKey})
    {
        CreateKey(HKEY_CURRENT_USER, key);
        const velmora::UniqueRegistryKey written = OpenKey(Widen(key));
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCopyTreeW(HKEY_CURRENT_USER, (kSavedRecordsKey + (L"\\" + Widen(key))).c_str(),
                               written.Get()));
    }
    // Another tool's key whose name holds a NUL: no copy of the tree keeps
    // such a name, so it is made anew each time.
    ASSERT_TRUE(CreateKeyWithNul(HKEY_CURRENT_USER, std::string(kEntryKey) + "\\Extra",
                                 std::wstring(L"Other\0Tool", 10)));
    for (size_t index = 0; index < paths.links.size(); ++index)
    {
        ASSERT_TRUE(CopyFileW(SavedLink(index).c_str(), paths.links[index].c_str(), FALSE));
    }
}

// Clear and RemoveAllRecords leave nothing from the last point, PutBackRecords restores the
// records, and the layout is written last. The Windows modes' junction is registered as planted
// before the layout, so Clear removes it even if the layout stops partway.
void Sweep::Arrange()
{
    Clear();
    RemoveAllRecords();
    PutBackRecords();
    // A junction only where links are unlinked: Wine's mode refuses one for
    // good.
    const std::wstring linkTarget = mode.asWindows ? linkedFolder : L"";
    if (!linkTarget.empty())
    {
        AddPlantedLink(SweepFolderLink(base));
    }
    ASSERT_TRUE(LayOutSweepInstallation(base, previous, document, uninstallerSource, linkTarget));
}

// The sweep's own points run with the short kSweepLimits.
std::vector<CallRecord> Sweep::RunHere(const Fault& fault,
                                       std::function<void(size_t, const CallRecord&)> beforeCall)
{
    return RunWith(kSweepLimits, fault, std::move(beforeCall));
}

// The mode's calls are wrapped by FaultingCalls, which applies fault and hands beforeCall each
// call's number and record. The wrapper is given to the installer as both of its call interfaces
// before OSDeletePrevInstall runs. Returns every call made; lastRun keeps a one-line outcome for
// FinishRun's messages.
std::vector<CallRecord> Sweep::RunWith(velmora::RetryLimits limits, const Fault& fault,
                                       std::function<void(size_t, const CallRecord&)> beforeCall)
{
    ModeCalls modeCalls(mode);
    // Only the modes that answer as Windows have a WindowsAnswers; it is given the layout's
    // read-only folder.
    if (WindowsAnswers* windows = modeCalls.Windows())
    {
        windows->KeepReadOnlyFolder(SweepReadOnlyFolder(base));
    }
    FaultingCalls faulting(fault, modeCalls.Get());
    faulting.beforeCall = std::move(beforeCall);
    QuietShell shell;
    velmora::ClientInstaller installer(faulting, faulting, shell, {mode.check, limits});
    const velmora::ResultCode result = installer.OSDeletePrevInstall();
    lastRun = result == velmora::kResultSuccess
                  ? "succeeded"
                  : "failed with \"" + installer.GetErrorString() + "\"";
    lastRun += " after " + std::to_string(faulting.Count()) + " calls" +
               (faulting.Calls().empty() ? "" : ", the last " + faulting.Calls().back().Text());
    return faulting.Calls();
}

// Only the exit code is kept; the kill sweep expects kKilledExitCode.
DWORD Sweep::RunEndedAt(size_t at)
{
    return testing_support::RunAndWait(RemovalProgram(),
                                       Widen(mode.id) + L" " + std::to_wstring(at), kPhaseTimeoutMs)
        .exitCode;
}

// Call 0 and a log path: the program runs to the end and writes each call to the log, which is
// parsed into the call list the points refer to.
std::vector<CallRecord> Sweep::RunInItsOwnProcess()
{
    const std::wstring log = logs.Path() + L"\\calls.txt";
    const auto outcome = testing_support::RunAndWait(
        RemovalProgram(), Widen(mode.id) + L" 0 \"" + log + L"\"", kPhaseTimeoutMs);
    EXPECT_TRUE(outcome.finished && outcome.exitCode == 0)
        << "the removal's process ended with " << outcome.exitCode;
    return CallsOfLog(testing_support::ReadWholeFile(log));
}

// Both phases read their instructions from environment variables set only for this call.
// copyPhaseEnd is the copy phase's call to end at, 0 for none, and removalArguments are passed to
// the removal.
testing_support::UninstallRun Sweep::RunCommand(size_t copyPhaseEnd,
                                                const std::wstring& removalArguments)
{
    const testing_support::TemporaryVariable copyPhase(L"VELMORA_TEST_COPY_PHASE",
                                                       std::to_wstring(copyPhaseEnd).c_str());
    const testing_support::TemporaryVariable removal(L"VELMORA_TEST_REMOVAL",
                                                     removalArguments.c_str());
    return testing_support::RunUninstallCommand(testing_support::RegisteredCommand());
}

// The registered command's clean run. Both phases log their calls; the copy phase's lines become
// copyPhaseCalls, and the removal's log becomes the call list.
std::vector<CallRecord> Sweep::RunCommandLogged(std::vector<std::string>& copyPhaseCalls)
{
    const std::wstring copyPhaseLog = logs.Path() + L"\\copy-phase-calls.txt";
    const std::wstring removalLog = logs.Path() + L"\\calls.txt";
    const testing_support::TemporaryVariable copyPhase(L"VELMORA_TEST_COPY_PHASE",
                                                       (L"0 \"" + copyPhaseLog + L"\"").c_str());
    const testing_support::TemporaryVariable removal(
        L"VELMORA_TEST_REMOVAL", (Widen(mode.id) + L" 0 \"" + removalLog + L"\"").c_str());
    const testing_support::UninstallRun run =
        testing_support::RunUninstallCommand(testing_support::RegisteredCommand());
    EXPECT_TRUE(run.started && run.removalStarted && run.copyExitCode == 0 &&
                run.removalExitCode == 0)
        << "the command ended with " << run.copyExitCode << ", its removal with "
        << run.removalExitCode;
    copyPhaseCalls.clear();
    std::string names = testing_support::ReadWholeFile(copyPhaseLog);
    // Splits on newlines. For "a\nb\n", "a" spans 0 to 1 and "b" spans 2 to 3, then start reaches
    // 4, the size, and the loop stops with no empty last name.
    for (size_t start = 0, end = 0; start < names.size(); start = end + 1)
    {
        end = names.find('\n', start);
        end = end == std::string::npos ? names.size() : end;
        copyPhaseCalls.push_back(names.substr(start, end - start));
    }
    return CallsOfLog(testing_support::ReadWholeFile(removalLog));
}

// Requires the clean run to finish with the base folder gone and nothing outside changed. The
// deletion window and the shared-attribute calls taken here are what every later Point is judged
// against. Returns false on any failure, so the sweep stops before its points.
bool Sweep::CleanRun(const std::function<std::vector<CallRecord>()>& run)
{
    Arrange();
    if (testing::Test::HasFatalFailure())
    {
        return false;
    }
    calls = run();
    const InstallState state = InstallState::Of(paths);
    EXPECT_EQ(RunState::Finished, state.Decide()) << "the clean run: " << state.Describe();
    EXPECT_FALSE(state.baseFolder) << "the clean run left the base folder";
    EXPECT_EQ("", OutsideChanges()) << "the clean run changed something outside";
    // WindowOf gives the call numbers of the first record deletion, the entry's deletion and
    // uninstall.exe's deletion; the checks below require them strictly in that order, for example
    // 40, 45 and 52.
    window = WindowOf(calls, L"\\HalcyneClient");
    EXPECT_GT(window.commitFirst, 0u) << "no record was deleted";
    EXPECT_GT(window.entry, window.commitFirst) << "the uninstall entry was never deleted";
    EXPECT_GT(window.uninstaller, window.entry) << "uninstall.exe did not go after the entry";
    // The commit looks nothing up in the install folders and waits for
    // nothing there.
    EXPECT_EQ("", InstallFolderCallsIn(calls, window.commitFirst, window.entry, L"\\HalcyneClient"))
        << "install-folder calls while the records go";
    attributeWindow = SharedAttributeWindow(calls);
    return !testing::Test::HasFailure();
}

// An out-of-range at prints ? instead of a call's text.
std::string Sweep::CallText(size_t at) const
{
    return "call " + std::to_string(at) + " of " + std::to_string(calls.size()) + ": " +
           (at >= 1 && at <= calls.size() ? calls[at - 1].Text() : "?");
}

// Arranges afresh, runs, then judges the state left and what changed outside. It then calls
// release, finishes, and requires the job finished with nothing outside changed. A run that
// returns false, such as a race whose swap failed, is not counted as a point. Each phase's time is
// added to times. Returns false once any failure is recorded, which stops the calling sweep.
bool Sweep::Point(size_t at, const SweepAllowance& allowance, Finish finish,
                  const std::function<bool()>& run, const std::function<void()>& check,
                  const std::function<void()>& release)
{
    SCOPED_TRACE(allowance.copyPhaseCall.empty() ? CallText(at)
                                                 : "the copy phase's call " + std::to_string(at) +
                                                       ": " + allowance.copyPhaseCall);
    {
        PhaseTimer timer(times.arrange);
        Arrange();
    }
    // A fatal failure while arranging stops the sweep, since later points would start from a
    // broken layout.
    if (testing::Test::HasFatalFailure())
    {
        return false;
    }
    bool ran = false;
    {
        PhaseTimer timer(times.run);
        ran = run();
    }
    if (!ran)
    {
        return !testing::Test::HasFailure();
    }
    ++points;
    {
        PhaseTimer timer(times.check);
        const InstallState state = InstallState::Of(paths);
        const RunState decided = state.Decide();
        // The copy phase's own calls are reported as c1, c2, ...
        const std::string point = (allowance.copyPhaseCall.empty() ? "" : "c") + std::to_string(at);
        // States other than Finished are collected per state for Report; a finished state that
        // kept uninstall.exe is collected apart.
        if (decided != RunState::Finished)
        {
            endedAt[decided] += " " + point;
        }
        else if (state.uninstaller)
        {
            uninstallerLeftAt += " " + point;
        }
        // Never records without their program. Only once the records are
        // being deleted may some be gone, with the entry and uninstall.exe
        // kept; only once the entry has gone may uninstall.exe stay, alone
        // in the base folder, and an end right then always leaves it so.
        EXPECT_NE(RunState::Broken, decided) << state.Describe();
        if (!allowance.copyPhaseCall.empty())
        {
            // Let go only once it runs, the removal is ended with the copy
            // phase before that, and finishes after.
            EXPECT_TRUE(decided == RunState::Resumable ||
                        (decided == RunState::Finished && !state.baseFolder))
                << state.Describe();
        }
        else
        {
            // A call of the removal, told against the window its records go in.
            if (decided == RunState::Restartable)
            {
                EXPECT_TRUE(window.InCommit(at)) << state.Describe();
            }
            if (decided == RunState::Finished && state.baseFolder)
            {
                EXPECT_GT(at, window.entry)
                    << "the base folder was left before the entry went: " << state.Describe();
            }
            if (allowance.ended && at == window.entry + 1)
            {
                EXPECT_TRUE(decided == RunState::Finished && state.uninstaller)
                    << "ended right after the entry's deletion: " << state.Describe();
            }
        }
        const std::string changes = OutsideChanges();
        // The lost shared bit passes only where the allowance permits it, at a call the clean run
        // found touching that attribute, and only as the sole change. The bit is then set back so
        // the finish's check and later points start from the snapshot.
        const bool inAttributeWindow =
            allowance.sharedBitLost &&
            std::count(attributeWindow.begin(), attributeWindow.end(), at) != 0;
        if (inAttributeWindow && changes == kSharedBitLost)
        {
            sharedBitLostAt += " " + std::to_string(at);
            SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_READONLY);
        }
        else
        {
            EXPECT_EQ("", changes) << "something outside was changed";
        }
        if (check)
        {
            check();
        }
    }
    {
        PhaseTimer timer(times.finish);
        // release runs before the finish; the race sweep uses it in Wine's mode to remove the
        // links it kept.
        if (release)
        {
            release();
        }
        const std::string how = FinishRun(finish);
        const InstallState state = InstallState::Of(paths);
        EXPECT_EQ(RunState::Finished, state.Decide())
            << "finished " << how << ": " << state.Describe();
        EXPECT_FALSE(state.baseFolder) << "finished " << how << ": " << state.Describe();
        EXPECT_EQ("", OutsideChanges()) << "something outside was changed by the finish";
    }
    return !testing::Test::HasFailure();
}

// Does nothing if the first run already finished the job. A restartable state is finished by the
// registered command where the sweep asks for it, and anything else by a second in-process run.
// Returns the words used in failure messages.
std::string Sweep::FinishRun(Finish finish)
{
    const InstallState state = InstallState::Of(paths);
    if (state.Decide() == RunState::Finished && !state.baseFolder)
    {
        return "by the first run";
    }
    // Only the entry with its program is finished by the registered
    // command; a leftover uninstall.exe is by the removal itself.
    if (finish == Finish::RegisteredCommand && state.Decide() == RunState::Restartable)
    {
        const testing_support::UninstallRun run =
            testing_support::RunUninstallCommand(testing_support::RegisteredCommand());
        EXPECT_TRUE(run.removalStarted) << "the registered command no longer starts";
        return "by the registered command";
    }
    // The finish is no point of the sweep: it runs with the program's own
    // bounds, so that a loaded machine's slow moment cannot stop it.
    RunWith(velmora::RetryLimits(), {}, {});
    return "by a second run, which " + lastRun;
}

// Prints one line of results and one of times, then resets every counter, so the same Sweep can
// report again, as the race sweep does for each of its two targets.
void Sweep::Report(const std::string& what)
{
    auto list = [this](RunState state)
    {
        const auto found = endedAt.find(state);
        return found == endedAt.end() ? std::string(" none") : found->second;
    };
    std::printf("%s, %s, %s: %zu points of %zu calls; resumable after:%s; the entry and "
                "uninstall.exe kept without some other record after:%s (calls %zu to %zu "
                "delete the records, the entry last); records without their program after:%s; "
                "uninstall.exe left alone after:%s (call %zu deletes it); the shared read-only "
                "bit lost after:%s\n",
                name.c_str(), mode.name, what.c_str(), points, calls.size(),
                list(RunState::Resumable).c_str(), list(RunState::Restartable).c_str(),
                window.commitFirst, window.entry, list(RunState::Broken).c_str(),
                uninstallerLeftAt.empty() ? " none" : uninstallerLeftAt.c_str(), window.uninstaller,
                sharedBitLostAt.empty() ? " none" : sharedBitLostAt.c_str());
    // Per-point averages; with no points counted, each stays 0 instead of dividing by zero.
    const double each = points == 0 ? 0 : 1.0 / static_cast<double>(points);
    std::printf("%s, %s, %s: time in ms, in all (a point): arrange %.0f (%.1f), run %.0f (%.1f), "
                "check %.0f (%.1f), finish %.0f (%.1f)\n",
                name.c_str(), mode.name, what.c_str(), times.arrange, times.arrange * each,
                times.run, times.run * each, times.check, times.check * each, times.finish,
                times.finish * each);
    points = 0;
    endedAt.clear();
    uninstallerLeftAt.clear();
    sharedBitLostAt.clear();
    times = {};
}

} // namespace installer_testing
