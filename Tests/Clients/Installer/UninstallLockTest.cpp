// One removal of an install at a time: the lock on the install root, and its
// handing over from the registered command's process to the removal.
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include "Src/UninstallLock.h"
#include "Src/WaitingCaller.h"

#include <string>

using testing_support::ScopedTempDirectory;
using velmora::TakeOverUninstallLock;
using velmora::TakeUninstallLock;
using velmora::UninstallLock;
using State = velmora::UninstallLock::State;

namespace
{

const char* NameOf(State state)
{
    switch (state)
    {
    case State::Held:
        return "held";
    case State::HeldByAnother:
        return "held by another";
    case State::Unguarded:
        return "unguarded";
    }
    return "?";
}

// The handles other programs keep on a folder, which must neither block the
// lock nor be blocked by it, and the one that is another uninstall's.
TEST(UninstallLock, IsRefusedOnlyWhileAnotherUninstallHoldsIt)
{
    ScopedTempDirectory root(L"Velmora");
    struct Row
    {
        const char* name;
        DWORD access;
        DWORD sharing;
        State expected;
    };
    const Row rows[] = {
        {"a program's current folder", FILE_TRAVERSE | SYNCHRONIZE,
         FILE_SHARE_READ | FILE_SHARE_WRITE, State::Held},
        {"a watch on the folder", FILE_LIST_DIRECTORY,
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, State::Held},
        {"a look at its attributes, sharing nothing", FILE_READ_ATTRIBUTES, 0, State::Held},
        {"another uninstall's lock", FILE_ADD_FILE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
         FILE_SHARE_READ | FILE_SHARE_DELETE, State::HeldByAnother},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const velmora::UniqueHandle other(CreateFileW(root.Path().c_str(), row.access, row.sharing,
                                                      nullptr, OPEN_EXISTING,
                                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(other.Valid()) << "error " << GetLastError();
        const UninstallLock lock = TakeUninstallLock(root.Path());
        EXPECT_EQ(row.expected, lock.state) << NameOf(lock.state) << ", error " << lock.error;
        EXPECT_EQ(row.expected == State::Held, lock.handle.Valid());
    }
    // Held, it keeps a second one off, and lets the folder's other handles be.
    const UninstallLock first = TakeUninstallLock(root.Path());
    ASSERT_EQ(State::Held, first.state);
    EXPECT_EQ(State::HeldByAnother, TakeUninstallLock(root.Path()).state);
    const velmora::UniqueHandle current(CreateFileW(
        root.Path().c_str(), FILE_TRAVERSE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    EXPECT_TRUE(current.Valid()) << "a current folder refused: error " << GetLastError();
}

TEST(UninstallLock, WithNoFolderAtTheRootNothingIsGuarded)
{
    ScopedTempDirectory parent(L"local");
    const std::wstring missing = parent.Path() + L"\\Velmora";
    EXPECT_EQ(State::Unguarded, TakeUninstallLock(missing).state);
    ASSERT_TRUE(testing_support::WriteWholeFile(missing, "a file, not our folder"));
    const UninstallLock onAFile = TakeUninstallLock(missing);
    EXPECT_EQ(State::Unguarded, onAFile.state);
    EXPECT_FALSE(onAFile.handle.Valid()) << "a write handle kept on what is not ours";
}

// The removal takes the lock over from the process that holds it, so that it
// stays held when that process ends first; a value that is no handle on the
// root folder is not taken for it.
TEST(UninstallLock, IsTakenOverFromTheCallerAndOutlivesIt)
{
    ScopedTempDirectory root(L"Velmora");
    ScopedTempDirectory elsewhere(L"elsewhere");
    const velmora::UniqueHandle self(OpenProcess(PROCESS_DUP_HANDLE, FALSE, GetCurrentProcessId()));
    ASSERT_TRUE(self.Valid());
    {
        UninstallLock callers = TakeUninstallLock(root.Path());
        ASSERT_EQ(State::Held, callers.state);
        const UninstallLock taken =
            TakeOverUninstallLock(self.Get(), callers.handle.Get(), root.Path());
        EXPECT_EQ(State::Held, taken.state);
        callers.handle.Reset();
        EXPECT_EQ(State::HeldByAnother, TakeUninstallLock(root.Path()).state)
            << "let go with the caller's handle";
    }
    {
        SCOPED_TRACE("a handle on another folder");
        UninstallLock other = TakeUninstallLock(elsewhere.Path());
        ASSERT_EQ(State::Held, other.state);
        const UninstallLock taken =
            TakeOverUninstallLock(self.Get(), other.handle.Get(), root.Path());
        EXPECT_EQ(State::Held, taken.state);
        EXPECT_EQ(State::HeldByAnother, TakeUninstallLock(root.Path()).state)
            << "not taken afresh on the root";
        other.handle.Reset();
        EXPECT_EQ(State::Held, TakeUninstallLock(elsewhere.Path()).state)
            << "the other folder's handle was kept";
    }
}

} // namespace
