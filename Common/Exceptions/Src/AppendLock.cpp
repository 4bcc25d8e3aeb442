#include "Exceptions/Src/AppendLock.h"

#include <cstdint>

namespace velmora
{

namespace
{

// Every writer locks this byte, far past any real size, for the moment of
// its append: the file itself is the lock, so no named object needs rights
// across sessions, and Windows releases it when a writer dies.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0;
// Writers that go around a stuck holder take turns on the next byte: an
// append is not atomic everywhere (Wine writes at the size it last read), so
// they must not write at once. Each keeps it a moment after its write, so
// that writers waiting on the stuck holder see the growth as theirs.
constexpr DWORD kBypassOffsetLow = 1;
constexpr DWORD kBypassLingerMs = 20;
constexpr DWORD kLockLength = 1;
constexpr DWORD kLockPollMs = 2;

OVERLAPPED ByteAt(DWORD offsetLow)
{
    OVERLAPPED range = {};
    range.Offset = offsetLow;
    range.OffsetHigh = kLockOffsetHigh;
    return range;
}

DWORD TryLockByte(HANDLE file, DWORD offsetLow, DWORD mode = LOCKFILE_EXCLUSIVE_LOCK)
{
    OVERLAPPED range = ByteAt(offsetLow);
    return LockFileEx(file, mode | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockLength, 0, &range)
               ? ERROR_SUCCESS
               : GetLastError();
}

void UnlockByte(HANDLE file, DWORD offsetLow)
{
    OVERLAPPED range = ByteAt(offsetLow);
    UnlockFileEx(file, 0, kLockLength, 0, &range);
}

// Whether a writer is going around the lock right now: it holds the bypass
// byte exclusively. Asked with a shared lock, so that writers asking at the
// same moment do not take each other for one.
bool BypassUnderway(HANDLE file)
{
    const DWORD error = TryLockByte(file, kBypassOffsetLow, 0);
    if (error == ERROR_SUCCESS)
    {
        UnlockByte(file, kBypassOffsetLow);
    }
    return error == ERROR_LOCK_VIOLATION;
}

std::int64_t FileSize(HANDLE file)
{
    LARGE_INTEGER size = {};
    return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

// Tries the byte until had (true), or until its holder adds nothing to the
// log for the stall limit, the run's limit passes or the error is not a
// lock conflict (false). Growth while a writer goes around the lock is that
// writer's, not the holder's, unless it is the bypass byte being waited for.
bool WaitForByte(HANDLE file, const LockAttempt& attempt, LockByte byte,
                 const AppendWaitLimits& limits, ULONGLONG start)
{
    ULONGLONG lastProgress = GetTickCount64();
    std::int64_t lastSize = FileSize(file);
    for (;;)
    {
        const DWORD error = attempt(file, byte);
        if (error == ERROR_SUCCESS)
        {
            return true;
        }
        if (error != ERROR_LOCK_VIOLATION)
        {
            return false;
        }
        const ULONGLONG now = GetTickCount64();
        const std::int64_t size = FileSize(file);
        if (size != lastSize)
        {
            lastSize = size;
            if (byte == LockByte::Bypass || !BypassUnderway(file))
            {
                lastProgress = now;
            }
        }
        if (now - lastProgress >= limits.stalledAfterMs || now - start >= limits.longestWaitMs)
        {
            return false;
        }
        Sleep(kLockPollMs);
    }
}

} // namespace

DWORD TryLockAppendByte(HANDLE file, LockByte byte)
{
    return TryLockByte(file, byte == LockByte::Append ? kLockOffsetLow : kBypassOffsetLow);
}

AppendLock::AppendLock(HANDLE file, const LockAttempt& attempt, AppendWaitLimits limits)
    : file(file)
{
    const ULONGLONG start = GetTickCount64();
    if (WaitForByte(file, attempt, LockByte::Append, limits, start))
    {
        lane = Lane::Lock;
        return;
    }
    if (WaitForByte(file, attempt, LockByte::Bypass, limits, start))
    {
        lane = Lane::Bypass;
    }
}

AppendLock::~AppendLock()
{
    if (lane == Lane::Lock)
    {
        UnlockByte(file, kLockOffsetLow);
    }
    else if (lane == Lane::Bypass)
    {
        Sleep(kBypassLingerMs);
        UnlockByte(file, kBypassOffsetLow);
    }
}

} // namespace velmora
