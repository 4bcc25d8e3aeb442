#include "Exceptions/Src/Exceptions.h"

#include "Exceptions/Src/AppendLock.h"
#include "Exceptions/Src/CrashLogFile.h"

#include "Utils/Src/PathNames.h"
#include "Utils/Src/ScopedHandles.h"
#include "Utils/Src/SharedDataDirectory.h"

#include <windows.h>

#include <ctime>
#include <exception>
#include <stdexcept>

namespace velmora
{

namespace
{

constexpr size_t kTimeBufferSize = 512;

// Line breaks in a message are written as visible escapes, so that one
// record stays one line.
std::string EscapeLineBreaks(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text)
    {
        if (c == '\r')
        {
            escaped += "\\r";
        }
        else if (c == '\n')
        {
            escaped += "\\n";
        }
        else
        {
            escaped += c;
        }
    }
    return escaped;
}

std::string LocalTimeText()
{
    char timeText[kTimeBufferSize] = {};
    const std::time_t now = std::time(nullptr);
    if (const std::tm* local = std::localtime(&now))
    {
        std::strftime(timeText, kTimeBufferSize - 1, "%c", local);
    }
    return timeText;
}

} // namespace

void LogCaughtException(const char* functionName, const char* sourceFile, int line) noexcept
{
    const std::uint64_t threadId = GetCurrentThreadId();
    try
    {
        // Rethrowing is the only portable way to learn the type of the
        // exception in flight; it stays in flight for our caller.
        try
        {
            throw;
        }
        catch (const std::runtime_error& error)
        {
            WriteCrashLogLine(threadId, functionName, sourceFile, line, error.what(),
                              "std::runtime_error");
        }
        catch (const std::exception& error)
        {
            WriteCrashLogLine(threadId, functionName, sourceFile, line, error.what(),
                              "std::exception");
        }
        catch (...)
        {
            WriteCrashLogLine(threadId, functionName, sourceFile, line, "", "CATCH");
        }
    }
    catch (...)
    {
        // Logging must never replace the exception the caller rethrows.
    }
}

void WriteCrashLogLine(std::uint64_t threadId, const char* /*functionName*/, const char* sourceFile,
                       int line, const std::string& text, const std::string& kind)
{
    const std::string directory = GetSharedDataDirectory("", "", "", true, false);

    // Shared for reading and writing, so every writer on the machine can have
    // it open at once; a program that holds it without write sharing makes
    // the line drop, as does a log or folder another account points
    // elsewhere. Without a base folder there is no log.
    UniqueHandle file =
        IsFullPath(directory) ? OpenCrashLog(directory) : UniqueHandle(INVALID_HANDLE_VALUE);

    // Formatted whole first: the append is one write.
    const std::string record = LocalTimeText() + ": " + kind + ": " + EscapeLineBreaks(text) +
                               ", File: " + sourceFile + " Line#:" + std::to_string(line) +
                               " Thread:" + std::to_string(threadId) + "\r\n";
    if (!file.Valid())
    {
        return;
    }
    AppendLock lock(file.Get());
    DWORD written = 0;
    WriteFile(file.Get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
}

} // namespace velmora
