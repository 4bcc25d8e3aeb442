#pragma once

#include "Src/FileSystemCalls.h"

#include <windows.h>

#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace installer_testing
{

// What happens at one call of the removal's file system.
struct Fault
{
    enum class Kind
    {
        Nothing,
        // The call fails with error. With persists set, so does every later
        // call naming the same path, as a file another program holds keeps
        // failing.
        Fail,
        // The process ends there, as at a log-off or a shutdown.
        Kill,
        // An exception escapes the call, as when memory runs out.
        Throw,
    };
    Kind kind = Kind::Nothing;
    size_t at = 0; // the 1-based number of the call
    DWORD error = ERROR_SUCCESS;
    bool persists = false;
};

// The exit code of a process ended by a Kill fault.
constexpr DWORD kKilledExitCode = 0xDEAD0002;

// The real calls, counted, with one fault put in. Each call is recorded: by
// its path, or, for a call through a handle, as "query:N" or "set:N" with
// its information class, or "next" for the next entry of a listing.
class FaultingFileSystemCalls : public velmora::FileSystemCalls
{
public:
    explicit FaultingFileSystemCalls(Fault fault = {}) : fault(fault) {}

    size_t Count() const { return count; }
    const std::vector<std::wstring>& Paths() const { return paths; }
    // Runs before every call, with its number and path.
    std::function<void(size_t, const std::wstring&)> beforeCall;

    DWORD Attributes(const std::wstring& path) override
    {
        return Faulted(path) ? INVALID_FILE_ATTRIBUTES : FileSystemCalls::Attributes(path);
    }
    HANDLE FindFirst(const std::wstring& pattern, WIN32_FIND_DATAW& entry) override
    {
        return Faulted(pattern) ? INVALID_HANDLE_VALUE : FileSystemCalls::FindFirst(pattern, entry);
    }
    bool FindNext(HANDLE find, WIN32_FIND_DATAW& entry) override
    {
        return !Faulted(L"next") && FileSystemCalls::FindNext(find, entry);
    }
    HANDLE Open(const std::wstring& path, DWORD access, DWORD flags) override
    {
        return Faulted(path) ? INVALID_HANDLE_VALUE : FileSystemCalls::Open(path, access, flags);
    }
    bool QueryInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                          DWORD size) override
    {
        return !Faulted(L"query:" + std::to_wstring(kind)) &&
               FileSystemCalls::QueryInformation(file, kind, information, size);
    }
    bool SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                        DWORD size) override
    {
        return !Faulted(L"set:" + std::to_wstring(kind)) &&
               FileSystemCalls::SetInformation(file, kind, information, size);
    }
    bool DeleteName(const std::wstring& path) override
    {
        return !Faulted(path) && FileSystemCalls::DeleteName(path);
    }
    bool RemoveFolder(const std::wstring& path) override
    {
        return !Faulted(path) && FileSystemCalls::RemoveFolder(path);
    }

private:
    // True when this call is to fail, with its error set.
    bool Faulted(const std::wstring& call)
    {
        ++count;
        paths.push_back(call);
        if (beforeCall)
        {
            beforeCall(count, call);
        }
        if (!heldPath.empty() &&
            CompareStringOrdinal(call.c_str(), -1, heldPath.c_str(), -1, TRUE) == CSTR_EQUAL)
        {
            SetLastError(fault.error);
            return true;
        }
        if (count != fault.at)
        {
            return false;
        }
        switch (fault.kind)
        {
        case Fault::Kind::Nothing:
            return false;
        case Fault::Kind::Kill:
            TerminateProcess(GetCurrentProcess(), kKilledExitCode);
            return false;
        case Fault::Kind::Throw:
            throw std::bad_alloc();
        case Fault::Kind::Fail:
            break;
        }
        if (fault.persists && call.find(L'\\') != std::wstring::npos)
        {
            heldPath = call;
        }
        SetLastError(fault.error);
        return true;
    }

    Fault fault;
    size_t count = 0;
    std::vector<std::wstring> paths;
    std::wstring heldPath;
};

} // namespace installer_testing
