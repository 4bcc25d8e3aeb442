#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace velmora
{

// A process as the system's snapshot lists it.
struct ListedProcess
{
    DWORD id = 0;
    DWORD parentId = 0;
    std::wstring image; // the executable's file name, without its folder
};

// Every process the system lists now, in the snapshot's order; empty when no
// snapshot can be had. Ids only: a process is acted on through a handle
// opened on it, never by a name from here.
std::vector<ListedProcess> ListProcesses();

} // namespace velmora
