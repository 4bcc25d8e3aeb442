#pragma once

#include <windows.h>

namespace velmora
{

// The code given where an exception, not a call, stopped a step
// (ERROR_UNHANDLED_EXCEPTION, which mingw-w64 does not name).
constexpr DWORD kExceptionEscaped = 574;

// The calling thread's last error, never ERROR_SUCCESS: a failure some call
// reported without setting it is still a failure.
DWORD LastError();
// ERROR_SUCCESS when the call succeeded, its last error otherwise.
DWORD LastErrorUnless(bool succeeded);

// "Not found", of a file, a folder or a registry key.
bool IsMissingEntry(DWORD error);
// Said of an entry held open, or of a look that must tell, "not found" is a
// failure, never a sign that the entry has gone.
DWORD NeverMissing(DWORD error);

// A failure that passes on its own (sharing violation, access denied, folder
// not yet empty), retried within the run's bounds.
bool IsTransientFailure(DWORD error);

// A volume or share that does not answer (offline, not ready, no longer
// mapped): what it holds cannot be told, so nothing there is missing.
bool IsUnreachable(DWORD error);

// What a file system answers for an information class it does not know.
bool IsUnsupported(DWORD error);

} // namespace velmora
