#pragma once

#include "Src/LinkSafeEntries.h"
#include "Src/RetryBudget.h"

namespace velmora
{

// How one uninstall run reaches the file system: how links are told, and the
// bounds of the one retry budget the run draws on.
struct RemovalSettings
{
    FileLinkCheck linkCheck = FileLinkCheckForThisPlatform();
    RetryLimits limits;
};

} // namespace velmora
