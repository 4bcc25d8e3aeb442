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
// write while holding the log's lock byte, so lines of programs writing at
// once never tear or mix; CR and LF in text are written as \r and \n. A log
// that cannot be opened drops the line silently; a lock not had within a
// second does not stop the line.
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
