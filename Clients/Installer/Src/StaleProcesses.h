#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora
{

// Processes of this user started from the file at program (the very file,
// whatever name they were started by) whose every thread is suspended: a
// program whose starter ended between creating and resuming it, which will
// never run. Such a process holds its file against replacement forever.
struct StaleProcesses
{
    std::vector<std::uint32_t> ended;
    // Found, but ending them failed.
    std::vector<std::uint32_t> kept;
};

// Ends every such process and waits for it to be gone. A process that runs,
// even one thread of it, is left alone, this one included.
StaleProcesses EndProcessesThatNeverRan(const std::wstring& program);

} // namespace velmora
