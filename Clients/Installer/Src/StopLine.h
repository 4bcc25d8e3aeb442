#pragma once

#include <windows.h>

#include <string>

namespace velmora
{

// The calling thread's last error, never ERROR_SUCCESS: a failure some call
// reported without setting it is still a failure.
DWORD LastError();

// The one line a stopped phase leaves in the crash log, in its usual format:
// what stopped and its message, the entry and the system's error code where
// one was seen, and what the user can do; named, as a catch-all site is, by
// the source file and line that wrote it (VELMORA_WRITE_STOP_LINE).
void WriteStopLine(const char* operation, const char* file, int line, const std::string& what,
                   const std::wstring& entry, DWORD error, const char* advice);

} // namespace velmora

#define VELMORA_WRITE_STOP_LINE(operation, what, entry, error, advice)                             \
    ::velmora::WriteStopLine(operation, __FILE__, __LINE__, what, entry, error, advice)

namespace velmora
{

} // namespace velmora
