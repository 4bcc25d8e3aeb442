#include "Exceptions/Src/Exceptions.h"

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

constexpr char kCrashLogName[] = "/CrashLog.txt";
constexpr size_t kTimeBufferSize = 512;

// Every writer locks this byte, far past any real size, for the moment of
// its append: the file itself is the lock, so no named object needs rights
// across sessions, and Windows releases it when a writer dies.
constexpr DWORD kLockOffsetLow = 0;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockLength = 1;
// Logging must never hang the program: past this a writer appends anyway.
constexpr ULONGLONG kLockWaitMs = 1000;
constexpr DWORD kLockPollMs = 2;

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

// The log's lock byte, held while the object lives; Held() tells whether it
// was had within the bound.
class AppendLock
{
public:
    explicit AppendLock(HANDLE file) : file(file)
    {
        const ULONGLONG start = GetTickCount64();
        for (;;)
        {
            OVERLAPPED range = {};
            range.Offset = kLockOffsetLow;
            range.OffsetHigh = kLockOffsetHigh;
            if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                           kLockLength, 0, &range))
            {
                held = true;
                return;
            }
            if (GetTickCount64() - start >= kLockWaitMs)
            {
                return;
            }
            Sleep(kLockPollMs);
        }
    }
    ~AppendLock()
    {
        if (held)
        {
            OVERLAPPED range = {};
            range.Offset = kLockOffsetLow;
            range.OffsetHigh = kLockOffsetHigh;
            UnlockFileEx(file, 0, kLockLength, 0, &range);
        }
    }
    AppendLock(const AppendLock&) = delete;
    AppendLock& operator=(const AppendLock&) = delete;

private:
    HANDLE file;
    bool held = false;
};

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
    const std::string path = directory + kCrashLogName;

    // Shared for reading and writing, so every writer on the machine can have
    // it open at once; a program that holds it without write sharing makes
    // the line drop. Without a base folder there is no log to open.
    UniqueHandle file(IsFullPath(directory)
                          ? CreateFileA(path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr)
                          : INVALID_HANDLE_VALUE);

    // Formatted whole first: the append is one write.
    const std::string record = LocalTimeText() + ": " + kind + ": " + EscapeLineBreaks(text) +
                               ", File: " + sourceFile + " Line#:" + std::to_string(line) +
                               " Thread:" + std::to_string(threadId) + "\r\n";
    if (!file.Valid())
    {
        return;
    }
    AppendLock lock(file.Get());
    LARGE_INTEGER end = {};
    if (!SetFilePointerEx(file.Get(), end, nullptr, FILE_END))
    {
        return;
    }
    DWORD written = 0;
    WriteFile(file.Get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
}

} // namespace velmora
