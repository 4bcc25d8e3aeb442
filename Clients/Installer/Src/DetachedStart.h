#pragma once

#include "Utils/Src/ScopedHandles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora
{

// Starts a program that outlives this process, leaving no instant at which
// this process ending leaves it created but never run. It is created
// suspended inside a job that ends it when the job's last handle closes (as
// it does when this process ends), then resumed, then let go by the job.
// This process ending before Release() ends the program; after, the program
// runs on. Each step is its own call so that the steps can be ended between.
class DetachedStart
{
public:
    // Whether the job is given at creation, as Windows 10 on allows, or
    // joined right after: before Windows 10 the attribute is refused, and
    // from Windows 8 on a creation given a job that cannot nest (this
    // process runs in a job with UI limits) is refused, which Wine never
    // does: CannotNest answers so for a test.
    enum class JobAtCreation
    {
        AsTheSystemAllows,
        Refused,
        CannotNest,
    };

    explicit DetachedStart(JobAtCreation jobAtCreation = JobAtCreation::AsTheSystemAllows)
        : jobAtCreation(jobAtCreation)
    {
    }
    // Unreleased, the program ends with the job.
    ~DetachedStart() = default;
    DetachedStart(const DetachedStart&) = delete;
    DetachedStart& operator=(const DetachedStart&) = delete;

    // The program, by its path, with no arguments, inheriting the handles
    // in inherited (each inheritable) and no other.
    // Where a job cannot be given at creation (before Windows 10, or refused
    // by the creation) the process joins it right after; where it cannot
    // join one at all (a job of ours inside another before Windows 8, or
    // inside one with UI limits) it is started without.
    bool Create(const std::wstring& program, const std::wstring& workingFolder,
                const std::vector<HANDLE>& inherited = {});
    bool Resume();
    bool Release();
    // Waits, without a bound, for the program to end; false when there is
    // none or the wait failed.
    bool WaitForEnd(DWORD& exitCode);

private:
    JobAtCreation jobAtCreation;
    UniqueHandle job;
    UniqueHandle process;
    UniqueHandle thread;
};

} // namespace velmora
