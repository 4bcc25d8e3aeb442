#pragma once

#include "Src/SystemErrors.h"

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

// The retries of one run: every entry draws on the same time, so the run as a
// whole waits no longer than its bound however many entries are held.
class RetryBudget
{
public:
    explicit RetryBudget(RetryLimits limits) : entryMs(limits.entryMs), runMsLeft(limits.runMs) {}

    // Repeats attempt while again(its result) holds, until the entry's
    // bound or what is left of the run's, both counted from the first
    // attempt; the last result.
    template <typename Attempt, typename Again> auto RetriedWhile(Attempt attempt, Again again)
    {
        const ULONGLONG start = GetTickCount64();
        auto result = attempt();
        if (!again(result))
        {
            return result;
        }
        const ULONGLONG bound = std::min<ULONGLONG>(entryMs, runMsLeft);
        DWORD pause = kFirstPauseMs;
        for (ULONGLONG spent = GetTickCount64() - start; spent < bound;
             spent = GetTickCount64() - start)
        {
            Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, bound - spent)));
            pause = std::min(pause * 2, kLongestPauseMs);
            result = attempt();
            if (!again(result))
            {
                break;
            }
        }
        Spend(GetTickCount64() - start);
        return result;
    }

    // The same while attempt fails with a transient error; the last error,
    // or ERROR_SUCCESS. An entry that has gone meanwhile (one another
    // program held while it was being deleted) counts as removed.
    template <typename Attempt> DWORD Retried(Attempt attempt)
    {
        return RetriedWhile(
            [&attempt]
            {
                const DWORD error = attempt();
                return IsMissingEntry(error) ? ERROR_SUCCESS : error;
            },
            IsTransientFailure);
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
