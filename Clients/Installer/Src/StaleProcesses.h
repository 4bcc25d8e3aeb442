#pragma once

#include "Src/RemovalStart.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora
{

// Processes of this user started from the file at program (the very file,
// whatever name they were started by) that never ran: every thread is
// suspended and no RemovalStartedSign is there, a program whose starter
// ended between creating and resuming it. Such a process holds its file
// against replacement forever.
struct StaleProcesses
{
    std::vector<std::uint32_t> ended;
    // Found, but ending them failed.
    std::vector<std::uint32_t> kept;
    // Started from the file and running, or having run: left alone.
    std::vector<std::uint32_t> running;
};

// Ends every such process and waits for it to be gone. A process that runs,
// even one thread of it, or that has made its sign, is left alone, this one
// included. Only with the copy phases' turn held, so that no suspension seen
// is another copy phase's; without it nothing is looked at.
StaleProcesses EndProcessesThatNeverRan(const std::wstring& program, const CopyPhaseTurn& turn);

} // namespace velmora
