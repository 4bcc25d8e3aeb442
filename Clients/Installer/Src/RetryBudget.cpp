/*
 * Error tests behind RetryBudget::Retried: which codes are retried, which mean the entry has gone,
 * and how a not-found becomes a failure.
 */
#include "Src/RetryBudget.h"

namespace velmora
{

bool IsTransientFailure(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_DIR_NOT_EMPTY;
}

bool IsMissingEntry(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

DWORD NeverMissing(DWORD error)
{
    return IsMissingEntry(error) ? ERROR_FILE_INVALID : error;
}

} // namespace velmora
