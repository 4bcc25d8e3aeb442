/*
 * Checks the crash log's line format and how lines reach the log. `ThrowAndLog` and the
 * `VELMORA_CATCH_LOG_RETHROW` handlers throw and log. `CrashLogWatch` collects the lines added
 * since it was made. `kLineFormat` splits each line into time, kind, text, file, line number and
 * thread. The later tests change the log's surroundings: a missing log, a `\\?\` folder, a file in
 * place of the folder, or a handle that denies write sharing. The last test starts many
 * `crash_log_writer` child processes at one event, optionally behind a `LockHolder` that owns the
 * log's lock byte, and counts every expected line.
 */
#include "Exceptions/Src/Exceptions.h"
#include "Support/TestSupport.h"
#include "Utils/Src/SharedDataDirectory.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

using testing_support::CrashLogPath;
using testing_support::CrashLogWatch;
using testing_support::ReadWholeFile;
using testing_support::Widen;

namespace
{

// Throws the given value and logs it the way every operation does.
template <typename Thrown> int ThrowAndLog(Thrown value, const char* name)
{
    int handlerLine = 0;
    try
    {
        try
        {
            throw value;
        }
        catch (...)
        {
            // The handler line is the next line, where `LogCaughtException` is called, so tests
            // can compare the logged `Line#` with it.
            handlerLine = __LINE__ + 1;
            velmora::LogCaughtException(name, __FILE__, handlerLine);
            // The rethrow is swallowed by the outer catch, so the test sees only the log line.
            throw;
        }
    }
    catch (...)
    {
    }
    return handlerLine;
}

// Whether the same exception leaves an operation's handler, logged or not.
template <typename Thrown> bool ComesOutOfAHandler(const Thrown& thrown)
{
    // Returns true only when an exception of type `Thrown` with the same `what()` text leaves the
    // macro; a swallowed exception falls through to false.
    try
    {
        try
        {
            throw thrown;
        }
        VELMORA_CATCH_LOG_RETHROW("Handler")
    }
    catch (const Thrown& error)
    {
        return std::string(error.what()) == thrown.what();
    }
    return false;
}

// Groups: 1 is the time, 2 the kind (one of three), 3 the text, 4 the file, 5 a possibly negative
// line number, 6 the thread id.
const std::regex kLineFormat(
    R"(^(\d\d/\d\d/\d\d \d\d:\d\d:\d\d): (std::runtime_error|std::exception|CATCH): (.*), File: (.+) Line#:(-?\d+) Thread:(\d+)$)");

struct KindCase
{
    const char* name;
    std::function<int()> throwAndLog;
    std::string kind;
    std::string text;
};

TEST(CrashLog, ClassifiesTheExceptionInFlight)
{
    // Classes derived from `runtime_error` (`system_error`, `range_error`) are logged as
    // `std::runtime_error`. Other standard and Poco exceptions are logged as `std::exception`, and
    // an int as `CATCH` with empty text.
    const KindCase rows[] = {
        {"runtime_error", [] { return ThrowAndLog(std::runtime_error("disk gone"), "a"); },
         "std::runtime_error", "disk gone"},
        {"system_error derives from runtime_error",
         [] { return ThrowAndLog(std::system_error(5, std::system_category(), "open"), "a"); },
         "std::runtime_error", std::system_error(5, std::system_category(), "open").what()},
        {"range_error is a runtime_error",
         [] { return ThrowAndLog(std::range_error("range"), "a"); }, "std::runtime_error", "range"},
        {"out_of_range is a logic error",
         [] { return ThrowAndLog(std::out_of_range("index 9"), "a"); }, "std::exception",
         "index 9"},
        {"length_error", [] { return ThrowAndLog(std::length_error("too long"), "a"); },
         "std::exception", "too long"},
        {"bad_alloc", [] { return ThrowAndLog(std::bad_alloc(), "a"); }, "std::exception",
         std::bad_alloc().what()},
        {"library exception", [] { return ThrowAndLog(Poco::FileNotFoundException("x.txt"), "a"); },
         "std::exception", Poco::FileNotFoundException("x.txt").what()},
        {"integer", [] { return ThrowAndLog(42, "a"); }, "CATCH", ""},
    };
    for (const KindCase& row : rows)
    {
        SCOPED_TRACE(row.name);
        CrashLogWatch watch;
        const int line = row.throwAndLog();
        const std::vector<std::string> lines = watch.NewLines();
        // Each throw must add exactly one line.
        ASSERT_EQ(1u, lines.size());
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[0], match, kLineFormat)) << lines[0];
        EXPECT_EQ(row.kind, match[2].str());
        EXPECT_EQ(row.text, match[3].str());
        // `ThrowAndLog` passes this file's `__FILE__`, so the recorded file equals it.
        EXPECT_EQ(__FILE__, match[4].str());
        EXPECT_EQ(std::to_string(line), match[5].str());
        EXPECT_EQ(std::to_string(GetCurrentThreadId()), match[6].str());
    }
}

TEST(CrashLog, RecordsTheThreadThatCaughtTheException)
{
    CrashLogWatch watch;
    DWORD catchingThread = 0;
    std::thread worker(
        [&]
        {
            // Written before the worker logs and read only after `join`, so no race.
            catchingThread = GetCurrentThreadId();
            ThrowAndLog(std::runtime_error("on a worker"), "a");
        });
    worker.join();
    const std::vector<std::string> lines = watch.NewLines();
    ASSERT_EQ(1u, lines.size());
    // Guarantees the check below tells the worker's id apart from the main thread's.
    ASSERT_NE(GetCurrentThreadId(), catchingThread);
    EXPECT_NE(std::string::npos, lines[0].find("Thread:" + std::to_string(catchingThread)))
        << lines[0];
}

// Three operations nested as the entry, an installer operation and the one it
// calls; each logs with the handler macro the product uses.
void Inner()
{
    try
    {
        throw std::runtime_error("deep failure");
    }
    VELMORA_CATCH_LOG_RETHROW("Inner")
}

void Middle()
{
    try
    {
        Inner();
    }
    VELMORA_CATCH_LOG_RETHROW("Middle")
}

void Outer()
{
    try
    {
        Middle();
    }
    VELMORA_CATCH_LOG_RETHROW("Outer")
}

TEST(CrashLog, EachHandlerAnExceptionCrossesAddsItsOwnLineInnermostFirst)
{
    CrashLogWatch watch;
    bool escaped = false;
    try
    {
        Outer();
    }
    catch (const std::runtime_error& error)
    {
        escaped = std::string(error.what()) == "deep failure";
    }
    EXPECT_TRUE(escaped) << "the same exception must leave the outermost handler";

    const std::vector<std::string> lines = watch.NewLines();
    // Each of the three handlers logs once and rethrows, so unwinding gives Inner's line first,
    // then Middle's, then Outer's.
    ASSERT_EQ(3u, lines.size());
    std::vector<int> recordedLines;
    for (const std::string& line : lines)
    {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, kLineFormat)) << line;
        EXPECT_EQ("std::runtime_error", match[2].str());
        EXPECT_EQ("deep failure", match[3].str());
        recordedLines.push_back(std::stoi(match[5].str()));
    }
    // The handler macros sit at increasing lines in Inner, Middle, Outer.
    // From this file as built into the program: it runs wherever its source is.
    const std::string source = testing_support::EmbeddedSource(L"EXCEPTIONS_TEST");
    ASSERT_FALSE(source.empty());
    // `HandlerLine` finds the macro's line inside the named function in the embedded source, so
    // the expected numbers follow any edit to this file.
    const int innerHandler = testing_support::HandlerLine(source, "Inner");
    const int middleHandler = testing_support::HandlerLine(source, "Middle");
    const int outerHandler = testing_support::HandlerLine(source, "Outer");
    EXPECT_EQ((std::vector<int>{innerHandler, middleHandler, outerHandler}), recordedLines);
}

TEST(CrashLog, AppendsToAnExistingLogAndCreatesAMissingOne)
{
    const std::wstring log = CrashLogPath();
    // Deleting first makes the first logged exception create the log.
    DeleteFileW(log.c_str());
    ThrowAndLog(1, "first");
    const std::string afterFirst = ReadWholeFile(log);
    ASSERT_FALSE(afterFirst.empty()) << "the log was not created";
    ThrowAndLog(2, "second");
    const std::string afterSecond = ReadWholeFile(log);
    ASSERT_GT(afterSecond.size(), afterFirst.size());
    // The first content is an unchanged prefix of the second, so the second line was appended, not
    // written over.
    EXPECT_EQ(afterFirst, afterSecond.substr(0, afterFirst.size()));
    // Exactly CR LF per line: no CR CR LF from text-mode translation.
    EXPECT_EQ(std::string::npos, afterSecond.find("\r\r"));
    // Two lines, each ending in a single LF, since the log was deleted before both.
    EXPECT_EQ(2, std::count(afterSecond.begin(), afterSecond.end(), '\n'));
}

TEST(CrashLog, AnExtendedCommonFolderGetsItsLog)
{
    testing_support::ScopedTempDirectory common(L"extended");
    // The `\\?\` prefix names the same folder, so the log is read back below through the plain
    // path.
    const std::wstring extended = L"\\\\?\\" + common.Path();
    testing_support::RedirectedShellFolder redirected(HKEY_LOCAL_MACHINE, L"Common AppData",
                                                      extended);
    ASSERT_EQ(testing_support::Narrow(extended) + "\\Velmora",
              velmora::GetSharedDataDirectory("", "", "", false, false))
        << "the shell does not give the extended folder as it stands";
    ThrowAndLog(std::runtime_error("under an extended path"), "Extended");
    const std::string log = ReadWholeFile(common.Path() + L"\\Velmora\\CrashLog.txt");
    EXPECT_NE(std::string::npos, log.find(": under an extended path, File: ")) << log;
}

TEST(CrashLog, AnUnwritableLogDropsTheLineButNotTheException)
{
    // A file where the shared folder should be: the log cannot be opened.
    const std::wstring folder = testing_support::SharedDataFolder();
    const std::wstring parked = folder + L".parked";
    // Parks the real shared folder and puts an ordinary file at its name, so the log's folder
    // cannot be used.
    MoveFileW(folder.c_str(), parked.c_str());
    HANDLE blocker = CreateFileW(folder.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, blocker);
    CloseHandle(blocker);

    const bool rethrown = ComesOutOfAHandler(std::logic_error("kept"));
    // Read before cleanup: the attributes show whether the logger replaced the file with a folder.
    const DWORD attributes = GetFileAttributesW(folder.c_str());

    // Restores the real folder before the expectations below are evaluated.
    DeleteFileW(folder.c_str());
    MoveFileW(parked.c_str(), folder.c_str());

    EXPECT_TRUE(rethrown);
    EXPECT_EQ(0u, attributes & FILE_ATTRIBUTE_DIRECTORY) << "the blocker file was replaced";
}

TEST(CrashLog, ALineBreakInAMessageKeepsTheRecordOnOneLine)
{
    CrashLogWatch watch;
    ThrowAndLog(std::runtime_error("first\r\nsecond\nthird"), "Breaks");
    const std::vector<std::string> lines = watch.NewLines();
    ASSERT_EQ(1u, lines.size());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, kLineFormat)) << lines[0];
    // CR and LF inside the text are written as the two-character escapes `\r` and `\n`.
    EXPECT_EQ("first\\r\\nsecond\\nthird", match[3].str());
}

TEST(CrashLog, ALogHeldWithoutWriteSharingDropsTheLineAtOnce)
{
    ThrowAndLog(1, "make sure the log exists");
    const std::string before = ReadWholeFile(CrashLogPath());
    // Shares only reading, so no other open may write and the logger's open fails instead of
    // waiting.
    velmora::UniqueHandle holder(CreateFileW(CrashLogPath().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.Valid());
    const ULONGLONG start = GetTickCount64();
    const bool rethrown = ComesOutOfAHandler(std::runtime_error("held log"));
    // Logging must fail fast (under 500 ms) rather than retry while the handle is held.
    EXPECT_LT(GetTickCount64() - start, 500u) << "logging waited";
    EXPECT_TRUE(rethrown);
    holder.Reset();
    // The held log must be left exactly as it was.
    EXPECT_EQ(before, ReadWholeFile(CrashLogPath()));
}

// Another writer that takes the log's lock byte and keeps it: either it
// writes nothing, or it appends a line of its own every 100 ms and lets go
// after writeForMs, as a writer of a long line on a slow disk would.
class LockHolder
{
public:
    // Shares reading and writing so the child writers can still open the log; `OPEN_ALWAYS`
    // creates it if missing.
    explicit LockHolder(ULONGLONG writeForMs)
        : file(CreateFileW(CrashLogPath().c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr))
    {
        // The one locked byte sits at offset 0x7FFFFFFF × 2^32, far beyond any text, so holding it
        // blocks no reads or writes of the lines.
        lockByte.OffsetHigh = 0x7FFFFFFF;
        // `LOCKFILE_FAIL_IMMEDIATELY` makes `held` false if another writer already has the byte,
        // instead of blocking.
        held = file.Valid() &&
               LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                          &lockByte);
        if (held && writeForMs > 0)
        {
            writer = std::thread(
                [this, writeForMs]
                {
                    const ULONGLONG start = GetTickCount64();
                    // One line per 100 ms until `writeForMs` has passed: 1500 ms gives about 15
                    // holder lines, then the lock is released from this thread.
                    for (int line = 0; GetTickCount64() - start < writeForMs; ++line)
                    {
                        Sleep(100);
                        const std::string text =
                            "01/01/26 00:00:00: std::runtime_error: " + std::string(kHolderText) +
                            std::to_string(line) + ", File: holder Line#:1 Thread:1\r\n";
                        LARGE_INTEGER end = {};
                        // The handle is not in append mode and other writers grow the file, so it
                        // seeks to the current end before each write.
                        SetFilePointerEx(file.Get(), end, nullptr, FILE_END);
                        DWORD written = 0;
                        WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()),
                                  &written, nullptr);
                    }
                    Release();
                });
        }
    }
    // Joining first means a writing holder has already released, making the `Release` below a
    // no-op. A holder that writes nothing is unlocked only here.
    ~LockHolder()
    {
        if (writer.joinable())
        {
            writer.join();
        }
        Release();
    }
    bool Held() const { return held; }
    // Prefix that marks the holder's own lines so the count below skips them.
    static constexpr char kHolderText[] = "holder line ";

private:
    void Release()
    {
        if (held)
        {
            held = false;
            UnlockFileEx(file.Get(), 0, 1, 0, &lockByte);
        }
    }

    velmora::UniqueHandle file;
    OVERLAPPED lockByte = {};
    bool held = false;
    std::thread writer;
};

struct WriterGroup
{
    int writers;
    int lines;
    size_t length;
};

struct QueueCase
{
    const char* name;
    std::vector<WriterGroup> groups;
    // The lock is held by another writer from the start: none when 0, one
    // that writes nothing when -1, else one that writes for that long.
    int holderWritesMs;
    // Bounds, in ms, on the time from the start event to the last writer's exit.
    ULONGLONG atLeastMs;
    ULONGLONG atMostMs;
};

// Every crash_log_writer of the groups starts at the same moment; each line
// must then be in the log exactly once and whole.
TEST(CrashLog, WritersQueuedAtOnceKeepEveryLineWholeAndOnce)
{
    const size_t kMegabyte = 1024 * 1024;
    // Row two must last at least 1500 ms because every writer waits behind the writing holder. Row
    // three's holder never lets go, so writers must go around it after about a second.
    const QueueCase rows[] = {
        {"short lines and long ones that a stream would write in pieces",
         {{4, 40, 30}, {4, 20, 20000}},
         0,
         0,
         60000},
        // The queue lasts well past a second: every writer waits its turn.
        {"short and long lines behind a writer that is slow but writing",
         {{20, 3, 30}, {8, 3, 4 * kMegabyte}},
         1500,
         1500,
         60000},
        // Each line waits one second of no growth, then takes turns with the
        // others that go around the holder.
        {"behind a holder that keeps the lock and writes nothing", {{40, 3, 30}}, -1, 800, 15000},
    };
    for (const QueueCase& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The process id keeps the named objects of concurrent test runs apart.
        const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
        const std::wstring readyName = L"Local\\HalcyneCrashLogReady" + suffix;
        const std::wstring startName = L"Local\\HalcyneCrashLogStart" + suffix;
        velmora::UniqueHandle ready(CreateSemaphoreW(nullptr, 0, 1000, readyName.c_str()));
        // Manual-reset, so one `SetEvent` releases every waiting writer together.
        velmora::UniqueHandle start(CreateEventW(nullptr, TRUE, FALSE, startName.c_str()));
        ASSERT_TRUE(ready.Valid() && start.Valid());

        // The expected text of each line, by writer id.
        std::map<std::string, int> expected;
        std::vector<std::unique_ptr<testing_support::ChildProcess>> processes;
        int id = 0;
        for (const WriterGroup& group : row.groups)
        {
            // `id` runs on across groups, so every writer has a unique id.
            for (int writer = 0; writer < group.writers; ++writer, ++id)
            {
                processes.push_back(std::make_unique<testing_support::ChildProcess>(
                    testing_support::TestProgramDirectory() + L"\\crash_log_writer.exe",
                    readyName + L" " + startName + L" " + std::to_wstring(id) + L" " +
                        std::to_wstring(group.lines) + L" " + std::to_wstring(group.length),
                    false));
                ASSERT_TRUE(processes.back()->Started());
                for (int line = 0; line < group.lines; ++line)
                {
                    expected["writer " + std::to_string(id) + " line " + std::to_string(line) +
                             " " + std::string(group.length, 'x')] = 0;
                }
            }
        }
        for (size_t i = 0; i < processes.size(); ++i)
        {
            // One semaphore count per child, so all are ready before the start event.
            ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready.Get(), 30000))
                << "a writer is missing";
        }

        // Created after setup, so only this row's lines are collected.
        CrashLogWatch watch;
        std::unique_ptr<LockHolder> holder;
        if (row.holderWritesMs != 0)
        {
            // `max(0, -1)` is 0: the holder takes the lock but starts no writing thread.
            holder = std::make_unique<LockHolder>(std::max(0, row.holderWritesMs));
            ASSERT_TRUE(holder->Held());
        }
        const ULONGLONG started = GetTickCount64();
        SetEvent(start.Get());
        for (const auto& process : processes)
        {
            // Every child must exit with code 0 within `atMostMs`.
            ASSERT_EQ(0u, process->WaitForExit(static_cast<DWORD>(row.atMostMs)));
        }
        const ULONGLONG elapsed = GetTickCount64() - started;
        // Joins the holder's thread and releases its lock before the timing checks and line count.
        holder.reset();
        EXPECT_GE(elapsed, row.atLeastMs) << "did not wait for the lock";
        EXPECT_LE(elapsed, row.atMostMs);

        // std::regex recurses per character: the long lines are matched in parts.
        const std::regex head(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d: std::runtime_error: $)");
        const std::regex tail(R"(^, File: .+ Line#:\d+ Thread:\d+$)");
        size_t foreign = 0;
        for (const std::string& line : watch.NewLines())
        {
            // The text lies between the first kind marker and the last `, File: `; a line missing
            // either, or with them out of order, is not framed.
            const size_t textStart = line.find(": std::runtime_error: ");
            const size_t textEnd = line.rfind(", File: ");
            const bool framed = textStart != std::string::npos && textEnd != std::string::npos &&
                                textEnd > textStart;
            const size_t afterKind = textStart + std::strlen(": std::runtime_error: ");
            if (framed && line.compare(afterKind, std::strlen(LockHolder::kHolderText),
                                       LockHolder::kHolderText) == 0)
            {
                continue;
            }
            // Only an exact, untorn text matches a key; interleaved or truncated text finds
            // nothing.
            const auto found = framed ? expected.find(line.substr(afterKind, textEnd - afterKind))
                                      : expected.end();
            // The long text is cut out, so the head and tail patterns are matched separately
            // without deep regex recursion.
            if (found == expected.end() || !std::regex_match(line.substr(0, afterKind), head) ||
                !std::regex_match(line.substr(textEnd), tail))
            {
                ADD_FAILURE() << "torn or mixed: " << line.substr(0, 120);
                ++foreign;
                continue;
            }
            ++found->second;
        }
        size_t whole = 0;
        // A count of 0 means a lost line and 2 or more a duplicate; both fail.
        for (const auto& [text, count] : expected)
        {
            whole += count == 1 ? 1 : 0;
            EXPECT_EQ(1, count) << text.substr(0, 30);
        }
        std::printf("%s: %zu of %zu lines whole and once, %zu torn, %llu ms\n", row.name, whole,
                    expected.size(), foreign, elapsed);
    }
}

} // namespace
