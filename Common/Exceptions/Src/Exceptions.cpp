#include "Exceptions/Src/Exceptions.h"

#include "Utils/Src/SharedDataDirectory.h"

#include <windows.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <stdexcept>

namespace velmora
{

namespace
{

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

constexpr char kCrashLogName[] = "/CrashLog.txt";
constexpr size_t kTimeBufferSize = 512;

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
    const std::string path = GetSharedDataDirectory("", "", "", true, false) + kCrashLogName;

    // Binary append: text mode would turn the line's CR LF into CR CR LF.
    UniqueFile file(std::fopen(path.c_str(), "ab"));

    char timeText[kTimeBufferSize] = {};
    const std::time_t now = std::time(nullptr);
    if (const std::tm* local = std::localtime(&now))
    {
        std::strftime(timeText, kTimeBufferSize - 1, "%c", local);
    }

    if (file)
    {
        std::fprintf(file.get(), "%s: %s: %s, File: %s Line#:%d Thread:%llu\r\n", timeText,
                     kind.c_str(), text.c_str(), sourceFile, line,
                     static_cast<unsigned long long>(threadId));
    }
}

} // namespace velmora
