#pragma once

#include "CallRecord.h"
#include "Src/FileSystemCalls.h"
#include "Src/RegistryCalls.h"

#include <windows.h>

#include <cstddef>
#include <functional>
#include <map>
#include <new>
#include <optional>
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
        // call of the same kind on the same entry, as the open of a file
        // another program holds keeps failing.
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

// The calls of another FileSystemCalls (the real ones by default) and of the
// real registry, counted together, with one fault put in. Each call is
// recorded as a CallRecord: its kind, its information class and the path of
// the entry it acts on. A handle's path is the path it was opened by, its
// folder's path and its name for a child; a key's, its path from "HKCU".
class FaultingCalls : public velmora::FileSystemCalls, public velmora::RegistryCalls
{
public:
    explicit FaultingCalls(Fault fault = {}) : fault(fault), inner(own) {}
    FaultingCalls(Fault fault, velmora::FileSystemCalls& inner) : fault(fault), inner(inner) {}

    LSTATUS OpenKey(HKEY parent, const std::wstring& name, REGSAM access, bool openLink,
                    HKEY& key) override
    {
        key = nullptr;
        const std::wstring path =
            name.empty() ? KeyPathOf(parent) : KeyPathOf(parent) + L"\\" + name;
        if (Faulted(CallRecord::Kind::RegOpen, path))
        {
            return static_cast<LSTATUS>(fault.error);
        }
        const LSTATUS status = registry.OpenKey(parent, name, access, openLink, key);
        if (status == ERROR_SUCCESS)
        {
            keyPaths[key] = path;
        }
        return status;
    }
    LSTATUS EnumKey(HKEY key, DWORD index, std::wstring& name) override
    {
        return Faulted(CallRecord::Kind::RegEnum, KeyPathOf(key))
                   ? static_cast<LSTATUS>(fault.error)
                   : registry.EnumKey(key, index, name);
    }
    LSTATUS DeleteKey(HKEY key) override
    {
        return Faulted(CallRecord::Kind::RegDelete, KeyPathOf(key))
                   ? static_cast<LSTATUS>(fault.error)
                   : registry.DeleteKey(key);
    }

    // Every call recorded as record fails with error from now on, as every
    // open of a key whose permissions were narrowed does.
    void RefuseEvery(const CallRecord& record, DWORD error)
    {
        held = record;
        fault.error = error;
    }

    size_t Count() const { return count; }
    const std::vector<CallRecord>& Calls() const { return calls; }
    // The options of every open of a child, in order.
    const std::vector<ULONG>& ChildOptions() const { return childOptions; }
    // Runs before every call, with its number and record.
    std::function<void(size_t, const CallRecord&)> beforeCall;

    HANDLE Open(const std::wstring& path, DWORD access, DWORD flags) override
    {
        if (Faulted(CallRecord::Kind::Open, path))
        {
            return INVALID_HANDLE_VALUE;
        }
        return Remember(inner.Open(path, access, flags), path);
    }
    HANDLE OpenChild(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG options,
                     bool exactName) override
    {
        // An empty name opens the folder itself again.
        const std::wstring path = name.empty() ? PathOf(folder) : PathOf(folder) + L"\\" + name;
        childOptions.push_back(options);
        if (Faulted(CallRecord::Kind::Child, path))
        {
            return INVALID_HANDLE_VALUE;
        }
        return Remember(inner.OpenChild(folder, name, access, options, exactName), path);
    }
    bool QueryInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                          DWORD size) override
    {
        return !Faulted(CallRecord::Kind::Query, PathOf(file), kind) &&
               inner.QueryInformation(file, kind, information, size);
    }
    bool SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                        DWORD size) override
    {
        return !Faulted(CallRecord::Kind::Set, PathOf(file), kind) &&
               inner.SetInformation(file, kind, information, size);
    }
    bool QueryObjectName(HANDLE file, std::wstring& name) override
    {
        return !Faulted(CallRecord::Kind::Name, PathOf(file)) && inner.QueryObjectName(file, name);
    }

    std::wstring PathOf(HANDLE handle) const
    {
        const auto found = handlePaths.find(handle);
        return found == handlePaths.end() ? L"?" : found->second;
    }

    std::wstring KeyPathOf(HKEY key) const
    {
        if (key == HKEY_CURRENT_USER)
        {
            return L"HKCU";
        }
        const auto found = keyPaths.find(key);
        return found == keyPaths.end() ? L"?" : found->second;
    }

private:
    HANDLE Remember(HANDLE handle, const std::wstring& path)
    {
        if (handle != INVALID_HANDLE_VALUE)
        {
            handlePaths[handle] = path;
        }
        return handle;
    }

    // True when this call is to fail, with its error set.
    bool Faulted(CallRecord::Kind kind, const std::wstring& path,
                 FILE_INFO_BY_HANDLE_CLASS information = FileBasicInfo)
    {
        ++count;
        const CallRecord record{kind, information, path};
        calls.push_back(record);
        if (beforeCall)
        {
            beforeCall(count, record);
        }
        if (held && held->kind == kind && held->information == information &&
            CompareStringOrdinal(path.c_str(), -1, held->path.c_str(), -1, TRUE) == CSTR_EQUAL)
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
        if (fault.persists)
        {
            held = record;
        }
        SetLastError(fault.error);
        return true;
    }

    Fault fault;
    velmora::FileSystemCalls own;
    velmora::FileSystemCalls& inner;
    size_t count = 0;
    std::vector<CallRecord> calls;
    std::vector<ULONG> childOptions;
    std::map<HANDLE, std::wstring> handlePaths;
    velmora::RegistryCalls registry;
    std::map<HKEY, std::wstring> keyPaths;
    std::optional<CallRecord> held;
};

} // namespace installer_testing
