// Every call of the removal swept, in each way the removal runs (Wine's own,
// and Windows' before and from 10 1809): made to fail with each kind of
// failure a machine gives, and raced by a folder swapped for a link just
// before it. Whatever happens, the run ends finished or resumable and
// nothing outside the install folders changes; after a failure a second
// run finishes.
#include "FaultingFileSystemCalls.h"
#include "InstallerTestSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace installer_testing;
using testing_support::FileExists;
using testing_support::RemoveTree;
using testing_support::ScopedTempDirectory;

namespace
{

// Short bounds: a failure that persists costs the sweep no more than this.
constexpr velmora::RetryLimits kSweepLimits{60, 300};

constexpr wchar_t kExtendedPrefix[] = L"\\\\?\\";

// The path a recorded call acts on, as Win32 takes it.
std::wstring PathOfCall(const std::wstring& call)
{
    std::wstring path = call.substr(call.find(L' ') + 1);
    return path.rfind(kExtendedPrefix, 0) == 0 ? path.substr(4) : path;
}

bool IsBelow(const std::wstring& path, const std::wstring& folder)
{
    return path.size() > folder.size() + 1 &&
           CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size() + 1),
                                (folder + L"\\").c_str(), -1, TRUE) == CSTR_EQUAL;
}

struct RunRecord
{
    size_t count = 0;
    std::vector<std::wstring> calls;
};

class RemovalSweep : public RecordsTest
{
protected:
    ScopedTempDirectory root{L"velmora"};
    ScopedTempDirectory outside{L"documents"};
    ScopedTempDirectory aside{L"aside"};
    const std::wstring base = root.Path() + L"\\HalcyneClient";
    const std::wstring previous = root.Path() + L"\\HalcyneClient_V2";
    const std::wstring document = outside.Path() + L"\\thesis.docx";
    const std::wstring linked = outside.Path() + L"\\linked";
    const std::wstring empty = outside.Path() + L"\\empty";
    TreeSnapshot outsideBefore;
    TreeSnapshot rootBefore;
    // Links the tests made in the install folders, removed as links.
    std::vector<std::wstring> links;
    size_t asideCount = 0;

    void SetUp() override
    {
        RecordsTest::SetUp();
        ASSERT_TRUE(testing_support::WriteWholeFile(document, "my thesis"));
        ASSERT_TRUE(SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(CreateDirectoryW(linked.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(empty.c_str(), nullptr));
        ASSERT_TRUE(testing_support::WriteWholeFile(linked + L"\\notes.txt", "notes"));
        ASSERT_TRUE(testing_support::WriteWholeFile(linked + L"\\signed.pdf", "signed"));
        ASSERT_TRUE(
            SetFileAttributesW((linked + L"\\signed.pdf").c_str(), FILE_ATTRIBUTE_READONLY));
        // The install root's other entries, another program's.
        ASSERT_TRUE(CreateDirectoryW((root.Path() + L"\\Other").c_str(), nullptr));
        ASSERT_TRUE(testing_support::WriteWholeFile(root.Path() + L"\\Other\\keep.txt", "keep"));
        outsideBefore = SnapshotOfTree(outside.Path());
        rootBefore = RootOthers();
    }

    void TearDown() override
    {
        Clear();
        SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_NORMAL);
        SetFileAttributesW((linked + L"\\signed.pdf").c_str(), FILE_ATTRIBUTE_NORMAL);
        RecordsTest::TearDown();
    }

    TreeSnapshot RootOthers() const
    {
        return SnapshotOfTree(root.Path(), {L"HalcyneClient", L"HalcyneClient_V2"});
    }

    std::string OutsideChanges() const
    {
        return Differences(outsideBefore, SnapshotOfTree(outside.Path())) +
               Differences(rootBefore, RootOthers());
    }

    void Clear()
    {
        for (const std::wstring& link : links)
        {
            if (FileExists(link))
            {
                testing_support::RemoveUnixLink(link);
            }
        }
        links.clear();
        RemoveTree(base);
        RemoveTree(previous);
        for (; asideCount > 0; --asideCount)
        {
            RemoveTree(aside.Path() + L"\\" + std::to_wstring(asideCount));
        }
        // Removing a hard link left behind clears the bit its outside name
        // shares: this cleanup's doing, put right before the next run.
        SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_READONLY);
    }

    void Arrange(const RemovalMode& mode)
    {
        Clear();
        RemoveAllRecords();
        ASSERT_EQ(velmora::kResultSuccess,
                  FixedRootInstaller(root.NarrowPath()).OSPostInstallTasks());
        // A junction only where links are unlinked: Wine's mode refuses one
        // for good.
        const std::wstring linkTarget = mode.asWindows ? linked : L"";
        if (!linkTarget.empty())
        {
            links.push_back(SweepFolderLink(base));
        }
        ASSERT_TRUE(LayOutSweepInstallation(base, previous, document,
                                            testing_support::UninstallExePath(), linkTarget));
    }

    RunRecord RemoveWith(const RemovalMode& mode, Fault fault,
                         std::function<void(size_t, const std::wstring&)> beforeCall = {})
    {
        ModeCalls modeCalls(mode);
        if (WindowsAnswers* windows = modeCalls.Windows())
        {
            windows->KeepReadOnlyFolder(SweepReadOnlyFolder(base));
        }
        FaultingFileSystemCalls calls(fault, modeCalls.Get());
        calls.beforeCall = std::move(beforeCall);
        FixedRootInstaller installer(root.NarrowPath(), calls, calls, {mode.check, kSweepLimits});
        installer.OSDeletePrevInstall();
        return {calls.Count(), calls.Calls()};
    }

    // A clean run: finished, nothing outside changed; what it called.
    RunRecord CleanRun(const RemovalMode& mode)
    {
        Arrange(mode);
        RunRecord clean = RemoveWith(mode, {});
        EXPECT_EQ(RunState::Finished, StateOf(base, previous)) << Describe(base, previous);
        EXPECT_EQ("", OutsideChanges()) << "the clean run changed something outside";
        return clean;
    }

    // Before a call that opens an entry in an install folder by its name, the
    // folder it opens (or, for a file, the folder holding it) swapped for a
    // link to target. False when the call opens nothing there.
    bool SwapForLink(const std::wstring& call, const std::wstring& target)
    {
        if (call.rfind(L"child ", 0) != 0)
        {
            return false;
        }
        std::wstring folder = PathOfCall(call);
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        {
            folder = folder.substr(0, folder.find_last_of(L'\\'));
        }
        if (!IsBelow(folder, base) && !IsBelow(folder, previous))
        {
            return false;
        }
        const std::wstring away = aside.Path() + L"\\" + std::to_wstring(++asideCount);
        if (!MoveFileExW(folder.c_str(), away.c_str(), 0))
        {
            --asideCount;
            return false;
        }
        links.push_back(folder);
        return testing_support::MakeUnixLink(folder, target);
    }
};

TEST_F(RemovalSweep, EveryCallFailingLeavesTheRunFinishedOrResumable)
{
    struct Kind
    {
        const char* name;
        DWORD error;
        bool persists;
    };
    const Kind kinds[] = {
        {"a sharing violation that persists", ERROR_SHARING_VIOLATION, true},
        {"access denied", ERROR_ACCESS_DENIED, false},
        {"not found although present", ERROR_FILE_NOT_FOUND, false},
        {"listed but cannot be opened", ERROR_FILE_NOT_FOUND, true},
        {"a device error", ERROR_IO_DEVICE, false},
        {"a device error that persists", ERROR_IO_DEVICE, true},
    };
    for (const RemovalMode& mode : kRemovalModes)
    {
        SCOPED_TRACE(mode.name);
        const RunRecord clean = CleanRun(mode);
        ASSERT_FALSE(HasFailure());
        const RecordWindow window = WindowOf(clean.calls, L"\\HalcyneClient");
        ASSERT_GT(window.first, 1u);
        ASSERT_GE(window.last, window.first);
        ASSERT_EQ("", InstallFolderCallsIn(clean.calls, window, L"\\HalcyneClient"));
        ASSERT_GT(window.commitFirst, 0u);
        ASSERT_LE(window.commitFirst, window.first);
        const std::vector<size_t> attributeWindow = SharedAttributeWindow(clean.calls);

        size_t points = 0;
        for (const Kind& kind : kinds)
        {
            SCOPED_TRACE(kind.name);
            std::string restartableAt;
            std::string attributesLostAt;
            for (size_t at = 1; at <= clean.count; ++at)
            {
                SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(clean.count) +
                             ": " + testing_support::Narrow(clean.calls[at - 1]));
                Arrange(mode);
                RemoveWith(mode, {Fault::Kind::Fail, at, kind.error, kind.persists});
                ++points;
                // Never records without their program. Only once the
                // records are being deleted may some of them be gone, the
                // uninstall entry and uninstall.exe kept.
                const RunState state = StateOf(base, previous);
                EXPECT_NE(RunState::Broken, state) << Describe(base, previous);
                if (state == RunState::Restartable)
                {
                    restartableAt += " " + std::to_string(at);
                    EXPECT_TRUE(window.InCommit(at)) << Describe(base, previous);
                }
                // Where the bit a read-only hard link shares must be cleared
                // to delete it, a put-back that keeps failing cannot put it
                // back: the one change outside that such a failure may make.
                const bool inAttributeWindow =
                    kind.persists &&
                    std::count(attributeWindow.begin(), attributeWindow.end(), at) != 0;
                const std::string changes = OutsideChanges();
                if (inAttributeWindow && changes.rfind("changed: \\thesis.docx (attributes 0x21 "
                                                       "to 0x20); ",
                                                       0) == 0)
                {
                    attributesLostAt += " " + std::to_string(at);
                    SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_READONLY);
                }
                else
                {
                    EXPECT_EQ("", changes) << "something outside was changed";
                }

                RemoveWith(mode, {});
                EXPECT_EQ(RunState::Finished, StateOf(base, previous))
                    << "the second run: " << Describe(base, previous);
                if (HasFailure())
                {
                    return;
                }
            }
            std::printf("failure sweep, %s, %s: %zu calls; the entry and uninstall.exe kept "
                        "without some other record after a failure at:%s (calls %zu to %zu "
                        "remove the records); the shared read-only bit lost after a failure "
                        "at:%s\n",
                        mode.name, kind.name, clean.count,
                        restartableAt.empty() ? " none" : restartableAt.c_str(), window.commitFirst,
                        window.last, attributesLostAt.empty() ? " none" : attributesLostAt.c_str());
        }
        std::printf("failure sweep, %s: %zu points\n", mode.name, points);
    }
}

// Memory that runs out while the records go: the exception leaves through
// the commit's handler, which takes the deletions back first, so the
// program never goes while the entry that starts it stays.
TEST_F(RemovalSweep, AnExceptionAtAnyCallOfTheRecordsKeepsTheProgramWithItsEntry)
{
    for (const RemovalMode& mode : kRemovalModes)
    {
        SCOPED_TRACE(mode.name);
        const RunRecord clean = CleanRun(mode);
        ASSERT_FALSE(HasFailure());
        const RecordWindow window = WindowOf(clean.calls, L"\\HalcyneClient");
        ASSERT_GT(window.commitFirst, 0u);
        for (size_t at = window.commitFirst; at <= window.last; ++at)
        {
            SCOPED_TRACE("call " + std::to_string(at) + ": " +
                         testing_support::Narrow(clean.calls[at - 1]));
            Arrange(mode);
            RemoveWith(mode, {Fault::Kind::Throw, at});
            const RunState state = StateOf(base, previous);
            EXPECT_TRUE(state == RunState::Resumable || state == RunState::Restartable)
                << Describe(base, previous);
            // A deletion taken back puts back the bit it cleared.
            const DWORD attributes = GetFileAttributesW((base + L"\\uninstall.exe").c_str());
            EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_READONLY) << "uninstall.exe left writable";
            RemoveWith(mode, {});
            EXPECT_EQ(RunState::Finished, StateOf(base, previous)) << Describe(base, previous);
            if (HasFailure())
            {
                return;
            }
        }
    }
}

TEST_F(RemovalSweep, AFolderSwappedForALinkBeforeAnyCallChangesNothingOutside)
{
    struct Target
    {
        const char* name;
        std::wstring folder;
    };
    const Target targets[] = {
        {"a link to a folder with files, one read-only", linked},
        // The one folder Wine removes through a link.
        {"a link to an empty folder", empty},
    };
    for (const RemovalMode& mode : kRemovalModes)
    {
        SCOPED_TRACE(mode.name);
        const RunRecord clean = CleanRun(mode);
        ASSERT_FALSE(HasFailure());
        size_t points = 0;
        for (const Target& target : targets)
        {
            SCOPED_TRACE(target.name);
            size_t ends[4] = {};
            for (size_t at = 1; at <= clean.count; ++at)
            {
                // Only a call that opens by a name can be raced.
                const std::wstring& call = clean.calls[at - 1];
                if (call.rfind(L"child ", 0) != 0 ||
                    (!IsBelow(PathOfCall(call), base) && !IsBelow(PathOfCall(call), previous)))
                {
                    continue;
                }
                SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(clean.count) +
                             ": " + testing_support::Narrow(call));
                Arrange(mode);
                bool swapped = false;
                RemoveWith(mode, {},
                           [&](size_t call, const std::wstring& record)
                           {
                               if (call == at)
                               {
                                   swapped = SwapForLink(record, target.folder);
                               }
                           });
                if (!swapped)
                {
                    continue;
                }
                ++points;
                ++ends[static_cast<int>(StateOf(base, previous))];
                EXPECT_EQ("", OutsideChanges()) << "something outside was changed";
                if (HasFailure())
                {
                    return;
                }
            }
            std::printf("race sweep, %s, %s: %zu ended finished, %zu resumable, %zu "
                        "restartable, %zu neither\n",
                        mode.name, target.name, ends[0], ends[1], ends[2], ends[3]);
        }
        std::printf("race sweep, %s: %zu points\n", mode.name, points);
    }
}

} // namespace
