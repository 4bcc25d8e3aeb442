/*
 * Counts a program's calls to a fixed list of Windows functions. It rewrites the executable's own
 * import address table so each listed slot points at a generated wrapper, which saves the real
 * address first. Each wrapper calls Reached, which bumps a process-wide counter, optionally logs
 * the name, and ends the process when the count reaches endAt; otherwise the wrapper forwards to
 * the saved address. The constructor fills a static Counting and publishes it through active
 * before redirecting. The destructor closes the log and clears active but leaves the table
 * rewritten, so later calls forward uncounted.
 */
#include "CountedWindowsCalls.h"

#include <bcrypt.h>
#include <shlobj.h>

#include <cstring>
#include <vector>

namespace installer_testing
{

namespace
{

struct Counting
{
    // count is incremented before the comparison, so it starts matching at 1; an endAt of 0 is
    // never matched.
    size_t count = 0;
    size_t endAt = 0;
    DWORD exitCode = 0;
    std::FILE* log = nullptr;
    // Looked up, not imported: the import is redirected to a wrapper.
    BOOL(WINAPI* terminate)(HANDLE, UINT) = nullptr;
};
// The one program-wide place a wrapper can find: wrappers take exactly the
// arguments of the call they stand for.
Counting* active = nullptr;

struct Redirect
{
    const char* name;
    void* wrapper;
    // Points at the wrapper's static original, so RedirectImports can store the real address where
    // Call will read it.
    void** original;
};

// Id gives every listed function its own instantiation, so two functions of the same type still
// get separate original and name statics.
template <int Id, typename Function> struct Wrapper;

template <int Id, typename Result, typename... Arguments>
struct Wrapper<Id, Result (*)(Arguments...)>
{
    static inline Result (*original)(Arguments...) = nullptr;
    static inline const char* name = nullptr;

    static Result Call(Arguments... arguments)
    {
        CountedWindowsCalls::Reached(name);
        return original(arguments...);
    }
    static Redirect Of(const char* functionName)
    {
        name = functionName;
        return {functionName, reinterpret_cast<void*>(&Call), reinterpret_cast<void**>(&original)};
    }
};

// __COUNTER__ yields a new value at each expansion, giving each entry a distinct Id.
#define COUNTED(function) Wrapper<__COUNTER__, decltype(&function)>::Of(#function)

// Every Windows call the copy phase's own code makes but those that only
// read what this process is (its id, its last error).
std::vector<Redirect> CountedCalls()
{
    return {
        COUNTED(SHGetFolderPathW),
        COUNTED(GetTempPathW),
        COUNTED(CreateFileW),
        COUNTED(GetFileInformationByHandle),
        COUNTED(GetFinalPathNameByHandleW),
        COUNTED(ReadFile),
        COUNTED(WriteFile),
        COUNTED(SetFileInformationByHandle),
        COUNTED(CloseHandle),
        COUNTED(DuplicateHandle),
        COUNTED(SetEnvironmentVariableW),
        COUNTED(BCryptOpenAlgorithmProvider),
        COUNTED(BCryptGenRandom),
        COUNTED(BCryptCloseAlgorithmProvider),
        COUNTED(CreateJobObjectW),
        COUNTED(SetInformationJobObject),
        COUNTED(AssignProcessToJobObject),
        COUNTED(InitializeProcThreadAttributeList),
        COUNTED(UpdateProcThreadAttribute),
        COUNTED(DeleteProcThreadAttributeList),
        COUNTED(CreateProcessW),
        COUNTED(ResumeThread),
        COUNTED(TerminateProcess),
        COUNTED(WaitForSingleObject),
        COUNTED(GetExitCodeProcess),
        COUNTED(RegOpenKeyExW),
        COUNTED(RegQueryValueExW),
        COUNTED(RegCloseKey),
    };
}

// Points each import of a listed function at its wrapper; how many it
// redirected.
size_t RedirectImports(const std::vector<Redirect>& redirects)
{
    // A null module handle is the executable itself, so calls that Windows DLLs make among
    // themselves keep their own tables and are not counted.
    auto* module = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(module + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    size_t redirected = 0;
    // The loop stops at the zero-Name descriptor that ends the list; a zero VirtualAddress means
    // there is no import table at all.
    for (auto* library =
             reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(module + imports.VirtualAddress);
         imports.VirtualAddress != 0 && library->Name != 0; ++library)
    {
        // Without OriginalFirstThunk the names cannot be read, because FirstThunk already holds
        // the resolved addresses.
        if (library->OriginalFirstThunk == 0)
        {
            continue;
        }
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(module + library->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(module + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots)
        {
            // Imports by ordinal carry no name to compare with the list.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
            {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(module + names->u1.AddressOfData);
            for (const Redirect& redirect : redirects)
            {
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), redirect.name) != 0)
                {
                    continue;
                }
                DWORD protection = 0;
                // The import table is usually read-only after loading, so it is made writable for
                // this one slot and then restored.
                VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE,
                               &protection);
                *redirect.original = reinterpret_cast<void*>(slots->u1.Function);
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(redirect.wrapper);
                VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection,
                               &protection);
                ++redirected;
            }
        }
    }
    return redirected;
}

} // namespace

CountedWindowsCalls::CountedWindowsCalls(size_t endAt, DWORD exitCode, const std::wstring& log)
{
    // Static so that wrappers can still reach it through active for as long as it is published;
    // constructing again overwrites its fields.
    static Counting counting;
    counting.endAt = endAt;
    counting.exitCode = exitCode;
    counting.terminate = reinterpret_cast<BOOL(WINAPI*)(HANDLE, UINT)>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "TerminateProcess")));
    counting.log = log.empty() ? nullptr : _wfopen(log.c_str(), L"w");
    // Published before any slot is redirected, so the first wrapped call already finds it.
    active = &counting;
    redirected = RedirectImports(CountedCalls());
}

CountedWindowsCalls::~CountedWindowsCalls()
{
    if (active != nullptr && active->log != nullptr)
    {
        std::fclose(active->log);
        active->log = nullptr;
    }
    active = nullptr;
}

void CountedWindowsCalls::Reached(const char* name)
{
    if (active == nullptr)
    {
        return;
    }
    ++active->count;
    if (active->log != nullptr)
    {
        std::fprintf(active->log, "%s\n", name);
        // Flushed at each line so that a run ended by TerminateProcess still leaves every name on
        // disk.
        std::fflush(active->log);
    }
    // With endAt 3, the third wrapped call logs its name and ends the process before the real
    // function runs, so the log shows 3 lines.
    if (active->count == active->endAt && active->terminate != nullptr)
    {
        active->terminate(GetCurrentProcess(), active->exitCode);
    }
}

} // namespace installer_testing
