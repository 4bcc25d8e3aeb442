#pragma once

#include "Utils/Src/ScopedHandles.h"

#include <cstdint>

namespace velmora
{

// What tells a removal that runs from one that never will, without a race
// with another copy phase looking at the same time.

// Held by a removal for as long as it runs, made before anything else it
// does: a process that shows it has run, whatever its threads' suspend
// counts say now.
class RemovalStartedSign
{
public:
    RemovalStartedSign();
    RemovalStartedSign(const RemovalStartedSign&) = delete;
    RemovalStartedSign& operator=(const RemovalStartedSign&) = delete;

private:
    UniqueHandle sign;
};

// Whether the process has made its RemovalStartedSign.
bool RemovalHasStarted(std::uint32_t processId);

// The copy phases of this user's session take turns from taking the copy's
// name to letting the removal go: none looks for removals that never ran
// (suspending their threads one by one to read the counts) while another
// looks, or while another holds a removal created and not yet resumed. A
// turn left by a copy phase that ended is taken over.
class CopyPhaseTurn
{
public:
    // Waits at most waitMs for the turn.
    explicit CopyPhaseTurn(std::uint32_t waitMs);
    ~CopyPhaseTurn();
    CopyPhaseTurn(const CopyPhaseTurn&) = delete;
    CopyPhaseTurn& operator=(const CopyPhaseTurn&) = delete;

    bool Held() const { return held; }

private:
    UniqueHandle turn;
    bool held = false;
};

} // namespace velmora
