#include "Src/DetachedStart.h"

#include <vector>

namespace velmora
{

namespace
{

// Windows 10's attribute; the headers name it only for programs that
// require Windows 10, and older systems refuse it, which Create allows for.
#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
constexpr DWORD_PTR PROC_THREAD_ATTRIBUTE_JOB_LIST =
    ProcThreadAttributeValue(13, FALSE, TRUE, FALSE);
#endif

UniqueHandle JobThatEndsItsProcesses()
{
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job.Valid() && !SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation,
                                                &limits, sizeof(limits)))
    {
        job.Reset();
    }
    return job;
}

// Owns an attribute list for the process to be created: the job to create it
// in, where given, and the handles it inherits, where there are any.
class StartAttributes
{
public:
    // No job given (null) where it is refused, as systems before Windows 10
    // refuse it.
    StartAttributes(HANDLE job, const std::vector<HANDLE>& inherited)
        : job(job), inherited(inherited)
    {
        const bool jobAllowed = job != nullptr;
        const DWORD count = (jobAllowed ? 1 : 0) + (inherited.empty() ? 0 : 1);
        if (count == 0)
        {
            return;
        }
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        buffer.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
        if (size == 0 || !InitializeProcThreadAttributeList(list, count, 0, &size))
        {
            return;
        }
        initialised = true;
        // this->job and this->inherited live as long as the list, which
        // keeps their addresses.
        jobGiven = jobAllowed &&
                   UpdateProcThreadAttribute(List(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &this->job,
                                             sizeof(this->job), nullptr, nullptr) != FALSE;
        handlesGiven = !inherited.empty() &&
                       UpdateProcThreadAttribute(
                           List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, this->inherited.data(),
                           this->inherited.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    }
    ~StartAttributes()
    {
        if (initialised)
        {
            DeleteProcThreadAttributeList(List());
        }
    }
    StartAttributes(const StartAttributes&) = delete;
    StartAttributes& operator=(const StartAttributes&) = delete;

    bool JobGiven() const { return jobGiven; }
    // Every handle to inherit is named, or there are none.
    bool HandlesGiven() const { return inherited.empty() || handlesGiven; }
    LPPROC_THREAD_ATTRIBUTE_LIST List()
    {
        return initialised ? reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data())
                           : nullptr;
    }

private:
    HANDLE job;
    std::vector<HANDLE> inherited;
    std::vector<unsigned char> buffer;
    bool initialised = false;
    bool jobGiven = false;
    bool handlesGiven = false;
};

} // namespace

bool DetachedStart::Create(const std::wstring& program, const std::wstring& workingFolder,
                           const std::vector<HANDLE>& inherited)
{
    job = JobThatEndsItsProcesses();
    if (!job.Valid())
    {
        return false;
    }
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    // The quoted path alone: the program finds nothing after its name.
    std::wstring commandLine = L"\"" + program + L"\"";
    PROCESS_INFORMATION created = {};
    // Only the handles named are inherited, never another the caller of
    // this process left inheritable.
    const auto create = [&](StartAttributes& attributes)
    {
        if (!attributes.HandlesGiven())
        {
            return false;
        }
        startup.lpAttributeList = attributes.List();
        const DWORD extended =
            startup.lpAttributeList != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0;
        return CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                              inherited.empty() ? FALSE : TRUE, flags | extended, nullptr,
                              workingFolder.c_str(), &startup.StartupInfo, &created) != FALSE;
    };
    StartAttributes withJob(jobAtCreation != JobAtCreation::Refused ? job.Get() : nullptr,
                            inherited);
    const bool joined =
        withJob.JobGiven() && jobAtCreation != JobAtCreation::CannotNest && create(withJob);
    if (!joined)
    {
        StartAttributes withoutJob(nullptr, inherited);
        if (!create(withoutJob))
        {
            return false;
        }
    }
    process.Reset(created.hProcess);
    thread.Reset(created.hThread);
    if (!joined && !AssignProcessToJobObject(job.Get(), process.Get()))
    {
        job.Reset();
    }
    return true;
}

bool DetachedStart::Resume()
{
    if (!thread.Valid() || ResumeThread(thread.Get()) == static_cast<DWORD>(-1))
    {
        // Never to run: ended now rather than left suspended.
        if (process.Valid())
        {
            TerminateProcess(process.Get(), 1);
        }
        return false;
    }
    return true;
}

bool DetachedStart::Release()
{
    if (!job.Valid())
    {
        return process.Valid();
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    if (!SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof(limits)))
    {
        return false;
    }
    job.Reset();
    return true;
}

} // namespace velmora

namespace velmora
{

bool DetachedStart::WaitForEnd(DWORD& exitCode)
{
    exitCode = 0;
    return process.Valid() && WaitForSingleObject(process.Get(), INFINITE) == WAIT_OBJECT_0 &&
           GetExitCodeProcess(process.Get(), &exitCode);
}

} // namespace velmora
