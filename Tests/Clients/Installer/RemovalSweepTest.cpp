// Every call of the removal swept, in each way the removal runs (Wine's own,
// and Windows' before and from 10 1809): made to fail with each kind of
// failure a machine gives, made to throw while the records go, raced by a
// folder swapped for a link just before it, and ended there with the
// process, as a log-off ends it. Whatever happens, the run ends finished or
// resumable (restartable once the records are being deleted), nothing
// outside the install folders changes, and the job is then finished: by a
// second run, or by the registered command where the process was ended.
#include "SweepDriver.h"

#include "Src/WaitingCaller.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace installer_testing;
namespace exit_code = velmora::exit_code;
using testing_support::FileExists;

namespace
{

bool IsBelow(const std::wstring& path, const std::wstring& folder)
{
    return path.size() > folder.size() + 1 &&
           CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size() + 1),
                                (folder + L"\\").c_str(), -1, TRUE) == CSTR_EQUAL;
}

struct FailureKind
{
    const char* name;
    const char* id;
    DWORD error;
    bool persists;
};

const FailureKind kFailureKinds[] = {
    {"a sharing violation that persists", "HeldForGood", ERROR_SHARING_VIOLATION, true},
    {"access denied", "AccessDenied", ERROR_ACCESS_DENIED, false},
    {"not found although present", "NotFound", ERROR_FILE_NOT_FOUND, false},
    {"listed but cannot be opened", "NotFoundForGood", ERROR_FILE_NOT_FOUND, true},
    {"a device error", "DeviceError", ERROR_IO_DEVICE, false},
    {"a device error that persists", "DeviceErrorForGood", ERROR_IO_DEVICE, true},
};

class FailureSweep : public testing::TestWithParam<std::tuple<RemovalMode, FailureKind>>
{
};

TEST_P(FailureSweep, EveryCallFailingLeavesTheRunFinishedOrResumable)
{
    const auto& [mode, kind] = GetParam();
    Sweep sweep("failure sweep", mode);
    ASSERT_TRUE(sweep.CleanRun([&] { return sweep.RunHere({}); }));
    // Where the bit a read-only hard link shares must be cleared to delete
    // it, a put-back that keeps failing cannot put it back: the one change
    // outside such a failure may make.
    const SweepAllowance allowance{false, kind.persists, {}};
    for (size_t at = 1; at <= sweep.Calls().size(); ++at)
    {
        const bool kept =
            sweep.Point(at, allowance, Finish::SecondRun,
                        [&]
                        {
                            sweep.RunHere({Fault::Kind::Fail, at, kind.error, kind.persists});
                            return true;
                        });
        if (!kept)
        {
            return;
        }
    }
    sweep.Report(kind.name);
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, FailureSweep,
    testing::Combine(testing::ValuesIn(kRemovalModes), testing::ValuesIn(kFailureKinds)),
    [](const testing::TestParamInfo<FailureSweep::ParamType>& info)
    { return std::string(std::get<0>(info.param).id) + "_" + std::get<1>(info.param).id; });

class ModeSweep : public testing::TestWithParam<RemovalMode>
{
};

// Memory that runs out while the records go: the exception leaves through
// the commit's handler, which takes the deletions back first, so the
// program never goes while the entry that starts it stays. Once the entry
// has gone (the look for one written anew), the program goes with it.
TEST_P(ModeSweep, AnExceptionAtAnyCallOfTheRecordsKeepsTheProgramWithItsEntry)
{
    Sweep sweep("exception sweep", GetParam());
    ASSERT_TRUE(sweep.CleanRun([&] { return sweep.RunHere({}); }));
    for (size_t at = sweep.Window().commitFirst; at <= sweep.Window().uninstaller; ++at)
    {
        const bool entryGone = at > sweep.Window().entry;
        const bool kept = sweep.Point(
            at, {}, Finish::SecondRun,
            [&]
            {
                sweep.RunHere({Fault::Kind::Throw, at});
                return true;
            },
            [&]
            {
                const RunState state = StateOf(sweep.Base(), sweep.Previous());
                if (entryGone)
                {
                    EXPECT_EQ(RunState::Finished, state)
                        << Describe(sweep.Base(), sweep.Previous());
                    return;
                }
                EXPECT_TRUE(state == RunState::Resumable || state == RunState::Restartable)
                    << Describe(sweep.Base(), sweep.Previous());
                // A deletion taken back puts back the bit it cleared.
                const DWORD attributes =
                    GetFileAttributesW((sweep.Base() + L"\\uninstall.exe").c_str());
                EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_READONLY)
                    << "uninstall.exe left writable";
            });
        if (!kept)
        {
            return;
        }
    }
    sweep.Report("an exception at each call of the records");
}

// Before a call that opens an entry in an install folder by its name, the
// folder it opens (or, for a file, the folder holding it) is swapped for a
// link to a folder outside. Where links are told by their final path (Wine)
// the link is refused and kept, and the finish removes it first, as its
// maker would; where by their attributes it is unlinked.
TEST_P(ModeSweep, AFolderSwappedForALinkBeforeAnyCallChangesNothingOutside)
{
    const RemovalMode& mode = GetParam();
    Sweep sweep("race sweep", mode);
    ASSERT_TRUE(sweep.CleanRun([&] { return sweep.RunHere({}); }));
    // Swaps the folder a call opens in for a link to target; false when the
    // call opens nothing in an install folder by its name.
    auto swapForLink = [&sweep](const CallRecord& call, const std::wstring& target)
    {
        if (call.kind != CallRecord::Kind::Child)
        {
            return false;
        }
        std::wstring folder = call.PlainPath();
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        {
            folder = folder.substr(0, folder.find_last_of(L'\\'));
        }
        if (!IsBelow(folder, sweep.Base()) && !IsBelow(folder, sweep.Previous()))
        {
            return false;
        }
        if (!MoveFileExW(folder.c_str(), sweep.NextAsideFolder().c_str(), 0))
        {
            return false;
        }
        sweep.AddPlantedLink(folder);
        return testing_support::MakeUnixLink(folder, target);
    };
    struct Target
    {
        const char* name;
        std::wstring folder;
    };
    const Target targets[] = {
        {"a link to a folder with files, one read-only", sweep.LinkedFolder()},
        // The one folder Wine removes through a link.
        {"a link to an empty folder", sweep.EmptyFolder()},
    };
    for (const Target& target : targets)
    {
        SCOPED_TRACE(target.name);
        for (size_t at = 1; at <= sweep.Calls().size(); ++at)
        {
            // Only a call that opens by a name can be raced.
            const CallRecord& call = sweep.Calls()[at - 1];
            if (call.kind != CallRecord::Kind::Child ||
                (!IsBelow(call.PlainPath(), sweep.Base()) &&
                 !IsBelow(call.PlainPath(), sweep.Previous())))
            {
                continue;
            }
            const bool kept = sweep.Point(
                at, {}, Finish::SecondRun,
                [&]
                {
                    bool swapped = false;
                    sweep.RunHere({},
                                  [&](size_t number, const CallRecord& record)
                                  {
                                      if (number == at)
                                      {
                                          swapped = swapForLink(record, target.folder);
                                      }
                                  });
                    return swapped;
                },
                {},
                [&]
                {
                    if (!mode.asWindows)
                    {
                        sweep.RemovePlantedLinks();
                    }
                });
            if (!kept)
            {
                return;
            }
        }
        sweep.Report(target.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Sweeps, ModeSweep, testing::ValuesIn(kRemovalModes), ModeParameterName);

// The kill sweep's points, dealt out round the calls: each slice is a test
// of its own, so that slices can run side by side, as every point starts a
// process of its own.
constexpr int kKillSlices = 6;

class KillSweep : public testing::TestWithParam<std::tuple<RemovalMode, int>>
{
};

// A log-off or a shutdown ends the removal phase at any call of its file
// system: every end leaves the client finished or resumable, never the
// records without their program, and uninstall.exe alone in the base folder
// only once the entry has gone; nothing
// outside the install folders changes; and the job is then finished: by the
// registered command, where the removal runs as this platform's and some
// records went with the entry and its program kept (a second run elsewhere:
// Wine's own removal could not take the junction laid out for Windows, and
// an uninstall.exe left without its entry can only be finished by the
// removal).
TEST_P(KillSweep, EndedAtAnyCallTheRegisteredCommandFinishes)
{
    const auto& [mode, slice] = GetParam();
    // Where the registered command finishes, it starts the real program.
    Sweep sweep("kill sweep", mode,
                mode.asWindows ? Sweep::Uninstaller::StandIn : Sweep::Uninstaller::Real);
    ASSERT_TRUE(sweep.CleanRun([&] { return sweep.RunInItsOwnProcess(); }));
    const Finish finish = mode.asWindows ? Finish::SecondRun : Finish::RegisteredCommand;
    for (size_t at = 1 + static_cast<size_t>(slice); at <= sweep.Calls().size(); at += kKillSlices)
    {
        const bool kept = sweep.Point(at, {true, true, {}}, finish,
                                      [&]
                                      {
                                          EXPECT_EQ(kKilledExitCode, sweep.RunEndedAt(at));
                                          return true;
                                      });
        if (!kept)
        {
            return;
        }
    }
    sweep.Report("ended at each call, slice " + std::to_string(slice + 1) + " of " +
                 std::to_string(kKillSlices));
}

INSTANTIATE_TEST_SUITE_P(Sweeps, KillSweep,
                         testing::Combine(testing::ValuesIn(kRemovalModes),
                                          testing::Range(0, kKillSlices)),
                         [](const testing::TestParamInfo<KillSweep::ParamType>& info)
                         {
                             return std::string(std::get<0>(info.param).id) + "_Slice" +
                                    std::to_string(std::get<1>(info.param) + 1);
                         });

// The registered command's points, dealt out in slices as the kill sweep's.
constexpr int kCommandSlices = 8;

class CommandKillSweep : public testing::TestWithParam<int>
{
};

// The registered command as a log-off or a shutdown meets it, in its two
// processes: the copy phase ended at each of its own Windows calls (the
// removal is let go only once it runs, so it never ran or runs whole), the
// copy phase ended at each call of the removal it waits for (the removal
// goes on and finishes), and the removal ended at each of its calls while
// the copy phase waits (which then ends with the failure code while the
// entry stands, with 0 once it has gone). Each end keeps the promise and is
// then finished. In the final-path mode alone: the copy phase and the
// removal's hand-over are the same in every mode.
TEST_P(CommandKillSweep, EndedAtAnyCallOfEitherPhaseTheUninstallFinishesOrRunsAgain)
{
    const RemovalMode& mode = kRemovalModes[0];
    const int slice = GetParam();
    Sweep sweep("command kill sweep", mode, Sweep::Uninstaller::UnderFault);
    std::vector<std::string> copyPhaseCalls;
    ASSERT_TRUE(sweep.CleanRun([&] { return sweep.RunCommandLogged(copyPhaseCalls); }));
    ASSERT_GT(copyPhaseCalls.size(), 10u) << "the copy phase's calls were not counted";
    const size_t entry = sweep.Window().entry;
    // The removal ends the copy phase between the entry's deletion and
    // uninstall.exe's.
    const size_t copyPhaseEnded = sweep.Window().uninstaller;

    enum class Ended
    {
        CopyPhaseAtItsCall,
        CopyPhaseAtARemovalCall,
        RemovalAtItsCall,
    };
    std::vector<std::pair<Ended, size_t>> points;
    for (size_t at = 1; at <= copyPhaseCalls.size(); ++at)
    {
        points.emplace_back(Ended::CopyPhaseAtItsCall, at);
    }
    for (size_t at = 1; at <= sweep.Calls().size(); ++at)
    {
        points.emplace_back(Ended::CopyPhaseAtARemovalCall, at);
        points.emplace_back(Ended::RemovalAtItsCall, at);
    }
    const std::wstring modeId = testing_support::Widen(mode.id);
    for (size_t index = static_cast<size_t>(slice); index < points.size(); index += kCommandSlices)
    {
        const auto [ended, at] = points[index];
        testing_support::UninstallRun run;
        bool kept = true;
        switch (ended)
        {
        case Ended::CopyPhaseAtItsCall:
        {
            SweepAllowance allowance;
            allowance.copyPhaseCall = copyPhaseCalls[at - 1];
            kept = sweep.Point(at, allowance, Finish::RegisteredCommand,
                               [&]
                               {
                                   run = sweep.RunCommand(at, modeId + L" 0");
                                   EXPECT_EQ(kKilledExitCode, run.copyExitCode);
                                   return true;
                               });
            break;
        }
        case Ended::CopyPhaseAtARemovalCall:
            kept = sweep.Point(
                at, {false, true, {}}, Finish::RegisteredCommand,
                [&]
                {
                    run = sweep.RunCommand(0, modeId + L" c" + std::to_wstring(at));
                    // Once the entry has gone, the removal has ended it
                    // with the code of a finished uninstall.
                    EXPECT_EQ(at < copyPhaseEnded ? kKilledExitCode : exit_code::kFinished,
                              run.copyExitCode);
                    EXPECT_TRUE(run.removalStarted && run.removalExitCode == 0)
                        << "the removal ended with " << run.removalExitCode;
                    return true;
                },
                [&]
                {
                    const InstallState state = InstallState::Of(sweep.Paths());
                    EXPECT_TRUE(state.Decide() == RunState::Finished && !state.baseFolder)
                        << "the removal did not go on to finish: " << state.Describe();
                });
            break;
        case Ended::RemovalAtItsCall:
            kept =
                sweep.Point(at, {true, true, {}}, Finish::RegisteredCommand,
                            [&]
                            {
                                run = sweep.RunCommand(0, modeId + L" " + std::to_wstring(at));
                                EXPECT_EQ(kKilledExitCode, run.removalExitCode);
                                EXPECT_EQ(at <= entry, run.entryAtEnd);
                                EXPECT_EQ(at <= entry ? exit_code::kStopped : exit_code::kFinished,
                                          run.copyExitCode);
                                return true;
                            });
            break;
        }
        if (!kept)
        {
            return;
        }
    }
    sweep.Report("slice " + std::to_string(slice + 1) + " of " + std::to_string(kCommandSlices));
}

INSTANTIATE_TEST_SUITE_P(Sweeps, CommandKillSweep, testing::Range(0, kCommandSlices),
                         [](const testing::TestParamInfo<int>& info)
                         { return "Slice" + std::to_string(info.param + 1); });

} // namespace
