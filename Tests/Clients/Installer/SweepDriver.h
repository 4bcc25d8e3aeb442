#pragma once

#include "CallRecord.h"
#include "FaultingCalls.h"
#include "InstallerTestSupport.h"
#include "Support/TestSupport.h"
#include "Support/UninstallRunner.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace installer_testing
{

// What a sweep allows a run it changed on purpose to leave, beyond the
// promise every run keeps (finished, resumable, or restartable once the
// records are being deleted; nothing outside changed).
struct SweepAllowance
{
    // The process was ended (not failed): ended right after the entry's
    // deletion, it must leave uninstall.exe alone in the base folder, which
    // shows that the file goes after the entry.
    bool ended = false;
    // A failure that persists, or the end of the process, between clearing
    // the read-only bit a hard link shares and putting it back.
    bool sharedBitLost = false;
    // The point is the copy phase's own Windows call of that name, not a
    // call of the removal: the removal never ran, or ran whole.
    std::string copyPhaseCall;
};

// How a swept run is finished: by the removal again in this process, or by
// the registered command, the real program in its two phases, wherever the
// run left the entry with its program and some other record gone (where
// every record stands as installed, the command starts as it does after an
// install, and a second run finishes the job at a third of the cost).
enum class Finish
{
    SecondRun,
    RegisteredCommand,
};

// One sweep of every call of the removal in one of the ways it runs:
//   - the installation (both install folders with plain, read-only and
//     hidden files, a read-only folder, a hard link to a read-only document
//     outside, and where links are unlinked a junction to a folder outside;
//     the shortcuts, the uninstall entries and the URI scheme) laid out
//     afresh in the install root for every point, beside another program's
//     folder there and a documents folder outside;
//   - one clean run, which must finish and change nothing outside, gives
//     the calls and the windows where the records go;
//   - every point is run, checked against the promise, finished, and
//     checked finished with nothing outside changed;
//   - the points, the states they ended in and the time each phase took
//     are printed.
class Sweep
{
public:
    // What uninstall.exe is: the real program where a run must start it, a
    // stand-in of a few bytes where the sweep only removes it (copying the
    // program for every point was a third of a point's arrangement), or
    // removal_under_fault.exe where the registered command is ended at a
    // call of either of its phases.
    enum class Uninstaller
    {
        Real,
        StandIn,
        UnderFault,
    };
    Sweep(std::string name, const RemovalMode& mode,
          Uninstaller uninstaller = Uninstaller::StandIn);
    ~Sweep();
    Sweep(const Sweep&) = delete;
    Sweep& operator=(const Sweep&) = delete;

    const std::wstring& Base() const { return base; }
    const std::wstring& Previous() const { return previous; }
    const InstallPaths& Paths() const { return paths; }
    // A folder outside with files, one read-only, and an empty one.
    const std::wstring& LinkedFolder() const { return linkedFolder; }
    const std::wstring& EmptyFolder() const { return emptyFolder; }
    // Where a racer moves what it swaps out; and a link it planted, to be
    // removed as a link when the sweep clears up.
    std::wstring NextAsideFolder();
    void AddPlantedLink(const std::wstring& link);
    // Removes the planted links that are still there.
    void RemovePlantedLinks();

    // Lays the installation out afresh.
    void Arrange();
    // The removal in this process, in this sweep's mode, with one fault.
    std::vector<CallRecord> RunHere(const Fault& fault,
                                    std::function<void(size_t, const CallRecord&)> beforeCall = {});
    // The removal phase in a process of its own, ended at call `at` (with a
    // Kill fault); its exit code.
    DWORD RunEndedAt(size_t at);
    // The same with no fault; the calls it made.
    std::vector<CallRecord> RunInItsOwnProcess();
    // The registered command, uninstall.exe being removal_under_fault.exe:
    // its copy phase ended at its Windows call copyPhaseEnd (0: never), its
    // removal run with removalArguments ("MODE CALL", CALL written cN to end
    // the copy phase at call N).
    testing_support::UninstallRun RunCommand(size_t copyPhaseEnd,
                                             const std::wstring& removalArguments);
    // The same with no fault: the Windows calls the copy phase made, by
    // name, and the calls of the removal it waited for.
    std::vector<CallRecord> RunCommandLogged(std::vector<std::string>& copyPhaseCalls);

    // The clean run (arranged, run, checked finished with nothing outside
    // changed) giving the calls. False, with the failure recorded, when it
    // did not finish or its calls give no window for the records.
    bool CleanRun(const std::function<std::vector<CallRecord>()>& run);
    const std::vector<CallRecord>& Calls() const { return calls; }
    const RecordWindow& Window() const { return window; }
    std::string CallText(size_t at) const;

    // One point: arranges, runs the removal changed at call `at` (run: false
    // when nothing could be changed there, and the point does not count),
    // checks the promise and then `check`, undoes with `release` what the
    // sweep did of its own, finishes, and checks the job finished. False
    // once the test has failed, to stop the sweep at its first failing point.
    bool Point(size_t at, const SweepAllowance& allowance, Finish finish,
               const std::function<bool()>& run, const std::function<void()>& check = {},
               const std::function<void()>& release = {});

    // Prints the points run since the last report, the calls where each
    // state other than "finished" was seen, and where the time went.
    void Report(const std::string& what);

private:
    // The installer's records, written once through the shell and saved;
    // put back from there for every point.
    void SaveRecords();
    void PutBackRecords();
    std::wstring SavedLink(size_t index) const;
    std::string OutsideChanges() const;
    TreeSnapshot RootOthers() const;
    void Clear();
    // The removal in this process with these retry bounds.
    std::vector<CallRecord> RunWith(velmora::RetryLimits limits, const Fault& fault,
                                    std::function<void(size_t, const CallRecord&)> beforeCall);
    // Finishes the job; how, for a failure message.
    std::string FinishRun(Finish finish);

    std::string name;
    const RemovalMode& mode;
    testing_support::ScopedTempDirectory outside{L"documents"};
    testing_support::ScopedTempDirectory aside{L"aside"};
    testing_support::ScopedTempDirectory logs{L"logs"};
    std::wstring uninstallerSource;
    std::wstring root;
    std::wstring base;
    std::wstring previous;
    std::wstring document;
    std::wstring linkedFolder;
    std::wstring emptyFolder;
    InstallPaths paths;
    TreeSnapshot outsideBefore;
    TreeSnapshot rootBefore;
    std::vector<std::wstring> plantedLinks;
    size_t asideCount = 0;

    std::vector<CallRecord> calls;
    // How the last run in this process ended, for a failure message.
    std::string lastRun;
    RecordWindow window;
    std::vector<size_t> attributeWindow;

    size_t points = 0;
    std::map<RunState, std::string> endedAt;
    std::string sharedBitLostAt;
    std::string uninstallerLeftAt;
    struct Times
    {
        double arrange = 0;
        double run = 0;
        double check = 0;
        double finish = 0;
    } times;
};

// A removal mode's id as the name of a GoogleTest parameter.
inline std::string ModeParameterName(const testing::TestParamInfo<RemovalMode>& info)
{
    return info.param.id;
}

} // namespace installer_testing
