#pragma once

#include "Src/FileSystemCalls.h"
#include "Src/LinkSafeEntries.h"
#include "Src/LinkSafeKeys.h"
#include "Src/RegistryCalls.h"
#include "Src/RemovalSettings.h"
#include "Src/RetryBudget.h"
#include "Src/StopLine.h"

namespace velmora
{

// What the steps of one uninstall run share, made once by the run and
// handed down: one retry budget, however many entries are held; one set of
// link-safe entries, which learns once which information classes the file
// system refuses; one key remover; and where the run stopped, for its line.
struct RemovalRun
{
    RemovalRun(FileSystemCalls& files, RegistryCalls& registry, const RemovalSettings& settings)
        : budget(settings.limits), entries(files, settings.linkCheck), keys(registry)
    {
    }
    RemovalRun(const RemovalRun&) = delete;
    RemovalRun& operator=(const RemovalRun&) = delete;

    RetryBudget budget;
    LinkSafeEntries entries;
    LinkSafeKeys keys;
    RunStop stop;
};

} // namespace velmora
