#pragma once

#include <windows.h>

#include <functional>

namespace velmora
{

// How long a writer waits for the crash log's lock.
struct AppendWaitLimits
{
    // A holder that adds nothing to the log for this long is taken as stuck.
    ULONGLONG stalledAfterMs = 1000;
    // However busy the log, no writer waits longer than this, both turns
    // together.
    ULONGLONG longestWaitMs = 30000;
};

// The two bytes writers lock: the log's own, and the one writers going
// around a stuck holder of it take turns on.
enum class LockByte
{
    Append,
    Bypass,
};

// One try at a lock byte without waiting: ERROR_SUCCESS when had, otherwise
// the error LockFileEx gave.
using LockAttempt = std::function<DWORD(HANDLE file, LockByte byte)>;
DWORD TryLockAppendByte(HANDLE file, LockByte byte);

// The log's lock byte, held while the object lives. It waits while another
// writer holds it and the log keeps growing. Behind a holder that adds
// nothing within the limits, it takes turns with the other writers that go
// around that holder, on a byte of their own, with the same wait. On any
// error other than a lock conflict (a file system without byte-range locks)
// it goes on at once. The line is appended in every case: the log is written
// only at its end. With neither byte had (both held by programs that add
// nothing, or no byte-range locks at all) the writers take no turns: the
// append alone keeps lines apart, which Windows does and Wine does not.
class AppendLock
{
public:
    enum class Lane
    {
        None,   // no lock had: the write relies on the append alone
        Lock,   // the log's lock byte
        Bypass, // the turn of a writer going around a stuck holder
    };

    explicit AppendLock(HANDLE file, const LockAttempt& attempt = TryLockAppendByte,
                        AppendWaitLimits limits = {});
    ~AppendLock();
    AppendLock(const AppendLock&) = delete;
    AppendLock& operator=(const AppendLock&) = delete;

    Lane Had() const { return lane; }

private:
    HANDLE file;
    Lane lane = Lane::None;
};

} // namespace velmora
