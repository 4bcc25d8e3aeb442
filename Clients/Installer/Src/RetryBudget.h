#pragma once

#include <windows.h>

#include <algorithm>

namespace velmora
{

// How long a transient failure (sharing violation, access denied, folder not
// yet empty) is retried: a scanner or an indexer holds a file for a moment,
// but a folder full of files held for good must not keep the user waiting.
// Both bounds count the attempts as well as the pauses between them.
struct RetryLimits
{
    DWORD entryMs = 2000; // for any one entry, from its first attempt
    DWORD runMs = 10000;  // for all entries of one run that needed a retry
};

bool IsTransientFailure(DWORD error);
bool IsMissingEntry(DWORD error);
// A volume or share that does not answer (offline, not ready, no longer
// mapped): what it holds cannot be told, so nothing there is missing.
bool IsUnreachable(DWORD error);
// Said of an entry held open, or of a look that must tell, "not found" is a
// failure, never a sign that the entry has gone.
DWORD NeverMissing(DWORD error);

// The retries of one run: every entry draws on the same time, so the run as a
// whole waits no longer than its bound however many entries are held.
class RetryBudget
{
public:
    explicit RetryBudget(RetryLimits limits) : entryMs(limits.entryMs), runMsLeft(limits.runMs) {}

    // Repeats attempt while it fails with a transient error, until the
    // entry's bound or what is left of the run's, both counted from the first
    // attempt; the last error, or ERROR_SUCCESS. An entry that has gone
    // meanwhile (one another program held while it was being deleted) counts
    // as removed.
    template <typename Attempt> DWORD Retried(Attempt attempt)
    {
        auto once = [&attempt]
        {
            const DWORD error = attempt();
            return IsMissingEntry(error) ? ERROR_SUCCESS : error;
        };
        const ULONGLONG start = GetTickCount64();
        DWORD error = once();
        if (error == ERROR_SUCCESS || !IsTransientFailure(error))
        {
            return error;
        }
        const ULONGLONG bound = std::min<ULONGLONG>(entryMs, runMsLeft);
        DWORD pause = kFirstPauseMs;
        for (ULONGLONG spent = GetTickCount64() - start; spent < bound;
             spent = GetTickCount64() - start)
        {
            Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, bound - spent)));
            pause = std::min(pause * 2, kLongestPauseMs);
            error = once();
            if (error == ERROR_SUCCESS || !IsTransientFailure(error))
            {
                break;
            }
        }
        Spend(GetTickCount64() - start);
        return error;
    }

private:
    static constexpr DWORD kFirstPauseMs = 10;
    static constexpr DWORD kLongestPauseMs = 200;

    void Spend(ULONGLONG spentMs)
    {
        runMsLeft = spentMs >= runMsLeft ? 0 : runMsLeft - static_cast<DWORD>(spentMs);
    }

    DWORD entryMs;
    DWORD runMsLeft;
};

} // namespace velmora
