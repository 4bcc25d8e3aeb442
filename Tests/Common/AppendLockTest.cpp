#include "Exceptions/Src/AppendLock.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using testing_support::ScopedTempDirectory;
using velmora::AppendLock;
using velmora::AppendWaitLimits;

namespace
{

// Another writer appending to the log every everyMs for a while; going
// around the lock, it holds the bypass byte while it does.
class GrowingLog
{
public:
    GrowingLog(const std::wstring& path, ULONGLONG forMs, bool goesAround, DWORD everyMs = 50)
        : file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr))
    {
        bypassByte.Offset = 1;
        bypassByte.OffsetHigh = 0x7FFFFFFF;
        if (goesAround)
        {
            LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &bypassByte);
        }
        writer = std::thread(
            [this, forMs, goesAround, everyMs]
            {
                const ULONGLONG start = GetTickCount64();
                while (GetTickCount64() - start < forMs)
                {
                    LARGE_INTEGER end = {};
                    SetFilePointerEx(file.Get(), end, nullptr, FILE_END);
                    DWORD written = 0;
                    WriteFile(file.Get(), "0123456789", 10, &written, nullptr);
                    lastWrite = GetTickCount64();
                    Sleep(everyMs);
                }
                if (goesAround)
                {
                    UnlockFileEx(file.Get(), 0, 1, 0, &bypassByte);
                }
            });
    }
    ~GrowingLog() { writer.join(); }
    // When it last appended (GetTickCount64), 0 before it has.
    ULONGLONG LastWrite() const { return lastWrite; }

private:
    std::atomic<ULONGLONG> lastWrite{0};
    velmora::UniqueHandle file;
    OVERLAPPED bypassByte = {};
    std::thread writer;
};

struct WaitCase
{
    const char* name;
    DWORD lockError;          // what each try at the lock gives until granted
    DWORD bypassError;        // the same for the bypass byte; 0: the real byte
    ULONGLONG grantedAfterMs; // 0: never
    ULONGLONG growsForMs;     // another writer appends this long
    bool growthGoesAround;    // ... going around the lock itself
    AppendWaitLimits limits;
    AppendLock::Lane lane;
    ULONGLONG atLeastMs;
    ULONGLONG atMostMs;
};

TEST(AppendLock, WaitsWhileTheLogGrowsAndGoesAroundAHolderThatAddsNothing)
{
    using Lane = AppendLock::Lane;
    const AppendWaitLimits quick{300, 30000};
    const WaitCase rows[] = {
        // Such a file system refuses both bytes: no turns at all.
        {"no byte-range locks on the file system", ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED, 0, 0,
         false, quick, Lane::None, 0, 150},
        {"a holder that adds nothing", ERROR_LOCK_VIOLATION, 0, 0, 0, false, quick, Lane::Bypass,
         300, 600},
        // A program that locks both bytes and adds nothing: each is waited
        // for in turn, then the line goes without a turn.
        {"both bytes held by a program that adds nothing", ERROR_LOCK_VIOLATION,
         ERROR_LOCK_VIOLATION, 0, 0, false, quick, Lane::None, 600, 900},
        {"a holder that writes until it lets go", ERROR_LOCK_VIOLATION, 0, 900, 900, false, quick,
         Lane::Lock, 900, 1150},
        {"a holder that stops writing", ERROR_LOCK_VIOLATION, 0, 0, 600, false, quick, Lane::Bypass,
         850, 1200},
        {"a log that grows past the longest wait", ERROR_LOCK_VIOLATION, 0, 0, 1500, false,
         AppendWaitLimits{300, 700}, Lane::Bypass, 650, 1000},
        // The longest wait counts both turns together: the second does not
        // start it again.
        {"a log that grows past the longest wait, both bytes held", ERROR_LOCK_VIOLATION,
         ERROR_LOCK_VIOLATION, 0, 1500, false, AppendWaitLimits{300, 700}, Lane::None, 650, 1000},
        // Its growth is no sign of the holder: the lock is given up after the
        // stall limit, and the turn comes once the other lets go (a turn one
        // stall later would take 1,000 ms; a busy machine adds 150).
        {"another writer going around the holder", ERROR_LOCK_VIOLATION, 0, 0, 700, true, quick,
         Lane::Bypass, 650, 980},
    };
    for (const WaitCase& row : rows)
    {
        SCOPED_TRACE(row.name);
        ScopedTempDirectory temp(L"appendlock");
        const std::wstring path = temp.Path() + L"\\CrashLog.txt";
        velmora::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file.Valid());
        GrowingLog growth(path, row.growsForMs, row.growthGoesAround);
        const ULONGLONG start = GetTickCount64();
        const velmora::LockAttempt attempt = [&](HANDLE handle, velmora::LockByte byte)
        {
            if (byte == velmora::LockByte::Bypass)
            {
                return row.bypassError != 0 ? row.bypassError
                                            : velmora::TryLockAppendByte(handle, byte);
            }
            const bool granted =
                row.grantedAfterMs > 0 && GetTickCount64() - start >= row.grantedAfterMs;
            return granted ? DWORD{ERROR_SUCCESS} : row.lockError;
        };
        Lane had = Lane::None;
        {
            AppendLock lock(file.Get(), attempt, row.limits);
            had = lock.Had();
        }
        const ULONGLONG elapsed = GetTickCount64() - start;
        // A busy machine may starve the other writer and end its growth
        // early: the wait then counts from its last write.
        const ULONGLONG grewFor = growth.LastWrite() == 0 ? 0 : growth.LastWrite() - start;
        const ULONGLONG atLeastMs =
            row.growsForMs == 0 ? row.atLeastMs
                                : std::min(row.atLeastMs, grewFor + row.limits.stalledAfterMs);
        EXPECT_EQ(static_cast<int>(row.lane), static_cast<int>(had));
        EXPECT_GE(elapsed, atLeastMs);
        EXPECT_LE(elapsed, row.atMostMs);
    }
}

// Many writers wait on a holder that keeps writing: each of them looks for
// writers going around the lock whenever the log grows, and none may take
// the others' looking for one, or it would go around a working holder.
TEST(AppendLock, WritersWaitingTogetherAllSeeTheHolderWriting)
{
    ScopedTempDirectory temp(L"appendlock");
    const std::wstring path = temp.Path() + L"\\CrashLog.txt";
    velmora::UniqueHandle(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    const ULONGLONG holdsMs = 1500;
    GrowingLog holder(path, holdsMs, false, 100);
    const ULONGLONG start = GetTickCount64();
    const velmora::LockAttempt attempt = [start, holdsMs](HANDLE handle, velmora::LockByte byte)
    {
        if (byte == velmora::LockByte::Bypass)
        {
            return velmora::TryLockAppendByte(handle, byte);
        }
        return GetTickCount64() - start >= holdsMs ? DWORD{ERROR_SUCCESS}
                                                   : DWORD{ERROR_LOCK_VIOLATION};
    };
    constexpr int kWriters = 24;
    std::vector<AppendLock::Lane> lanes(kWriters, AppendLock::Lane::None);
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer)
    {
        writers.emplace_back(
            [&, writer]
            {
                velmora::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                       OPEN_EXISTING, 0, nullptr));
                // A stall limit ten writes long, so that a busy machine
                // delaying the holder's next write is not taken for a stall.
                AppendLock lock(file.Get(), attempt, AppendWaitLimits{1000, 30000});
                lanes[writer] = lock.Had();
            });
    }
    for (std::thread& writer : writers)
    {
        writer.join();
    }
    for (int writer = 0; writer < kWriters; ++writer)
    {
        EXPECT_EQ(static_cast<int>(AppendLock::Lane::Lock), static_cast<int>(lanes[writer]))
            << "writer " << writer << " went around a holder that was writing";
    }
}

} // namespace
