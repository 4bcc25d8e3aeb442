#pragma once

#include <cstdint>
#include <string>

namespace velmora
{

// Records the exception currently being handled as one crash-log line and
// returns normally; the caller's handler then rethrows it. Must be called from
// inside a catch block. Never throws.
void LogCaughtException(const char* functionName, const char* sourceFile, int line) noexcept;

// Appends one line to CrashLog.txt in the shared data directory, in one
// write at the log's end while holding the log's lock byte, so lines of
// programs writing at once are kept whole and none overwrites another; CR
// and LF in text are written as \r and \n. A log that cannot be opened drops
// the line silently. A writer waits for the lock as long as the log grows
// (another writer is writing). Behind a holder that adds nothing for a
// second, writers take turns on a second byte instead; no writer waits more
// than 30 s in all. What is given up: a stuck holder that wakes and writes
// while such a writer does is kept apart from it only where the system's
// appends are atomic (Windows; not Wine). Where neither byte can be had
// (both held by programs that add nothing, after a second's wait on each,
// or a file system without byte-range locks, at once) the writers take no
// turns at all, and only such appends keep their lines apart: under Wine
// lines are then lost or torn.
void WriteCrashLogLine(std::uint64_t threadId, const char* functionName, const char* sourceFile,
                       int line, const std::string& text, const std::string& kind);

} // namespace velmora

// Closes an operation's try block: logs whatever escapes the body under the
// operation's name, with this handler's own file and line, and rethrows it.
#define VELMORA_CATCH_LOG_RETHROW(functionName)                                                    \
    catch (...)                                                                                    \
    {                                                                                              \
        ::velmora::LogCaughtException(functionName, __FILE__, __LINE__);                           \
        throw;                                                                                     \
    }

// Closes an inner guard around one call whose failure is expected: logs
// whatever escapes it as the catch-all above does, with this handler's own
// file and line, then runs onFailure (which returns the failure result)
// instead of rethrowing.
#define VELMORA_CATCH_LOG_AND(functionName, onFailure)                                             \
    catch (...)                                                                                    \
    {                                                                                              \
        ::velmora::LogCaughtException(functionName, __FILE__, __LINE__);                           \
        onFailure;                                                                                 \
    }
