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
    // Keeps entry and error unless a failure is noted already; returns error.
    DWORD Note(const std::wstring& what, DWORD code)
    {
        if (!Failed() && code != ERROR_SUCCESS)
        {
            entry = what;
            error = code;
        }
        return code;
    }
};

} // namespace velmora
