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

// Owns an attribute list naming one job for the process to be created in.
class JobAttribute
{
public:
    // Not given when refused, as systems before Windows 10 refuse it.
    JobAttribute(HANDLE job, bool allowed) : job(job)
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buffer.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
        if (size != 0 && InitializeProcThreadAttributeList(list, 1, 0, &size))
        {
            initialised = true;
            // this->job lives as long as the list, which keeps its address.
            given = allowed &&
                    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &this->job,
                                              sizeof(this->job), nullptr, nullptr) != FALSE;
        }
    }
    ~JobAttribute()
    {
        if (initialised)
        {
            DeleteProcThreadAttributeList(List());
        }
    }
    JobAttribute(const JobAttribute&) = delete;
    JobAttribute& operator=(const JobAttribute&) = delete;

    bool Given() const { return given; }
    LPPROC_THREAD_ATTRIBUTE_LIST List()
    {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
    }

private:
    HANDLE job;
    std::vector<unsigned char> buffer;
    bool initialised = false;
    bool given = false;
};

} // namespace

bool DetachedStart::Create(const std::wstring& program, const std::wstring& workingFolder)
{
    job = JobThatEndsItsProcesses();
    if (!job.Valid())
    {
        return false;
    }
    JobAttribute attribute(job.Get(), jobAtCreation != JobAtCreation::Refused);
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    // The quoted path alone: the program finds nothing after its name.
    std::wstring commandLine = L"\"" + program + L"\"";
    PROCESS_INFORMATION created = {};
    const auto create = [&](DWORD extraFlags)
    {
        return CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                              flags | extraFlags, nullptr, workingFolder.c_str(),
                              &startup.StartupInfo, &created) != FALSE;
    };
    bool joined = false;
    if (attribute.Given())
    {
        startup.lpAttributeList = attribute.List();
        joined = jobAtCreation != JobAtCreation::CannotNest && create(EXTENDED_STARTUPINFO_PRESENT);
        startup.lpAttributeList = nullptr;
    }
    if (!joined && !create(0))
    {
        return false;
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
