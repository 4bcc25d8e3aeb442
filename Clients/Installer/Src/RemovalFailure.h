#pragma once

#include <windows.h>

#include <string>

namespace velmora
{

// What stopped a removal: the entry it could not remove or tell about (a
// path, or a registry key's), and the system's error code. The first one
// noted stands: what failed after it failed because of it.
struct RemovalFailure
{
    std::wstring entry;
    DWORD error = ERROR_SUCCESS;

    bool Failed() const { return error != ERROR_SUCCESS; }
    // Keeps the entry and its code unless a failure is noted already;
    // returns the code.
    DWORD Note(const std::wstring& failedEntry, DWORD code)
    {
        if (!Failed() && code != ERROR_SUCCESS)
        {
            entry = failedEntry;
            error = code;
        }
        return code;
    }
};

} // namespace velmora
