// Every call of the removal made to fail, one at a time, with each kind of
// failure a machine gives: whatever fails, the run ends finished or
// resumable, no file outside the install folders changes, and a second run
// finishes.
#include "FaultingFileSystemCalls.h"
#include "InstallerTestSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace installer_testing;
using testing_support::Narrow;
using testing_support::RemoveTree;
using testing_support::ScopedTempDirectory;

namespace
{

// Short bounds: a failure that persists costs the sweep no more than this.
constexpr velmora::RetryLimits kSweepLimits{60, 300};

class RemovalSweep : public RecordsTest
{
protected:
    ScopedTempDirectory root{L"velmora"};
    ScopedTempDirectory documents{L"documents"};
    const std::wstring base = root.Path() + L"\\HalcyneClient";
    const std::wstring previous = root.Path() + L"\\HalcyneClient_V2";
    const std::wstring document = documents.Path() + L"\\thesis.docx";
    FileSnapshot documentBefore;

    void SetUp() override
    {
        RecordsTest::SetUp();
        ASSERT_TRUE(testing_support::WriteWholeFile(document, "my thesis"));
        ASSERT_TRUE(SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_READONLY));
        documentBefore = SnapshotOf(document);
    }

    void Arrange()
    {
        RemoveAllRecords();
        RemoveTree(base);
        RemoveTree(previous);
        ASSERT_EQ(velmora::kResultSuccess,
                  FixedRootInstaller(root.NarrowPath()).OSPostInstallTasks());
        ASSERT_TRUE(
            LayOutSweepInstallation(base, previous, document, testing_support::UninstallExePath()));
    }

    // Runs the removal with the fault; the calls it made.
    FaultingFileSystemCalls RemoveWith(Fault fault, velmora::FileLinkCheck check)
    {
        FaultingFileSystemCalls calls(fault);
        FixedRootInstaller installer(root.NarrowPath(), calls, {check, kSweepLimits});
        installer.OSDeletePrevInstall();
        return calls;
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
        {"a device error", ERROR_IO_DEVICE, false},
    };
    for (velmora::FileLinkCheck check :
         {velmora::FileLinkCheck::FinalPath, velmora::FileLinkCheck::Attributes})
    {
        const char* mode =
            check == velmora::FileLinkCheck::FinalPath ? "final-path mode" : "attribute mode";
        SCOPED_TRACE(mode);
        Arrange();
        const FaultingFileSystemCalls clean = RemoveWith({}, check);
        ASSERT_EQ(RunState::Finished, StateOf(base, previous)) << Describe(base, previous);
        const size_t calls = clean.Count();
        const RecordWindow window = WindowOf(clean.Paths(), L"\\HalcyneClient");
        ASSERT_GT(window.first, 1u);
        ASSERT_GE(window.last, window.first);

        size_t points = 0;
        for (const Kind& kind : kinds)
        {
            SCOPED_TRACE(kind.name);
            std::string brokenAt;
            for (size_t at = 1; at <= calls; ++at)
            {
                SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(calls));
                Arrange();
                RemoveWith({Fault::Kind::Fail, at, kind.error, kind.persists}, check);
                ++points;
                const RunState state = StateOf(base, previous);
                if (state == RunState::Broken)
                {
                    brokenAt += " " + std::to_string(at);
                    EXPECT_TRUE(window.Holds(at)) << Describe(base, previous);
                }
                EXPECT_TRUE(SnapshotOf(document) == documentBefore)
                    << "the document outside was changed";

                RemoveWith({}, check);
                EXPECT_EQ(RunState::Finished, StateOf(base, previous))
                    << "the second run: " << Describe(base, previous);
                if (HasFailure())
                {
                    return;
                }
            }
            std::printf("failure sweep, %s, %s: %zu calls; records without their program after "
                        "a failure at:%s (calls %zu to %zu remove the records)\n",
                        mode, kind.name, calls, brokenAt.empty() ? " none" : brokenAt.c_str(),
                        window.first, window.last);
        }
        std::printf("failure sweep, %s: %zu points\n", mode, points);
    }
}

} // namespace
