/*
 * Classifies Windows error codes for the removal's steps: which to retry, which mean an entry is
 * gone or unreachable, and which mean an unsupported request.
 */
#include "Src/SystemErrors.h"

namespace velmora
{

DWORD LastError()
{
    const DWORD error = GetLastError();
    // GetLastError can read 0 after a failure; ERROR_GEN_FAILURE keeps the result nonzero.
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

DWORD LastErrorUnless(bool succeeded)
{
    // GetLastError is read only on failure, so a code left by an earlier call is never returned
    // for a success.
    return succeeded ? ERROR_SUCCESS : GetLastError();
}

bool IsTransientFailure(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_DIR_NOT_EMPTY;
}

bool IsMissingEntry(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool IsUnreachable(DWORD error)
{
    switch (error)
    {
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_BAD_NET_RESP:
    case ERROR_NETNAME_DELETED:
    case ERROR_BAD_NET_NAME:
    case ERROR_SEM_TIMEOUT:
    case ERROR_NO_NETWORK:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
    case ERROR_NOT_CONNECTED:
        return true;
    default:
        return false;
    }
}

DWORD NeverMissing(DWORD error)
{
    return IsMissingEntry(error) ? ERROR_FILE_INVALID : error;
}

bool IsUnsupported(DWORD error)
{
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION;
}

} // namespace velmora
