// A windowless program that reports how it was started.
//   --report FILE   write the command line, the current folder and every
//                   environment entry, one per line, in UTF-8
//   --chdir DIR     make DIR the current folder, as a helper started there has
//   --hold FILE     keep FILE open for reading, sharing read access only...
//   --share-delete 1  ...and delete access too, as scanners do
//   --ready EVENT   then set the named event EVENT: the test goes on once
//                   the folder is changed and the file held
//   --sleep MS      then sleep
//   --exit CODE     then exit with CODE (default 0)
// Started without --report, it reports to the file HALCYNE_PROBE_REPORT
// names, if that is set: so it can stand in for a program that is started
// with no arguments at all.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace
{

std::string Utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);
    return utf8;
}

// The report appears whole or not at all: written under another name, then
// renamed to its own, so a test that sees it can read it at once.
void WriteReport(const wchar_t* report)
{
    const std::wstring partial = std::wstring(report) + L".partial";
    FILE* file = _wfopen(partial.c_str(), L"wb");
    if (file == nullptr)
    {
        return;
    }
    wchar_t folder[32768] = {};
    GetCurrentDirectoryW(32768, folder);
    std::fprintf(file, "%s\n%s\n", Utf8(GetCommandLineW()).c_str(), Utf8(folder).c_str());
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
    {
        std::fprintf(file, "%s\n", Utf8(entry).c_str());
    }
    FreeEnvironmentStringsW(block);
    if (std::fclose(file) == 0)
    {
        MoveFileExW(partial.c_str(), report, MOVEFILE_REPLACE_EXISTING);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const wchar_t* report = nullptr;
    const wchar_t* folder = nullptr;
    const wchar_t* held = nullptr;
    const wchar_t* ready = nullptr;
    bool shareDelete = false;
    DWORD sleepMs = 0;
    int exitCode = 0;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::wstring option = argv[i];
        const wchar_t* value = argv[i + 1];
        if (option == L"--report")
        {
            report = value;
        }
        else if (option == L"--chdir")
        {
            folder = value;
        }
        else if (option == L"--hold")
        {
            held = value;
        }
        else if (option == L"--ready")
        {
            ready = value;
        }
        else if (option == L"--share-delete")
        {
            shareDelete = std::wcscmp(value, L"1") == 0;
        }
        else if (option == L"--sleep")
        {
            sleepMs = static_cast<DWORD>(std::wcstoul(value, nullptr, 10));
        }
        else if (option == L"--exit")
        {
            exitCode = static_cast<int>(std::wcstoul(value, nullptr, 10));
        }
    }
    if (folder != nullptr && !SetCurrentDirectoryW(folder))
    {
        return 3;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    if (held != nullptr)
    {
        const DWORD share = FILE_SHARE_READ | (shareDelete ? FILE_SHARE_DELETE : 0);
        file = CreateFileW(held, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
        {
            return 4;
        }
    }
    wchar_t fromEnvironment[32768] = {};
    if (report == nullptr &&
        GetEnvironmentVariableW(L"HALCYNE_PROBE_REPORT", fromEnvironment, 32768) > 0)
    {
        report = fromEnvironment;
    }
    if (report != nullptr)
    {
        WriteReport(report);
    }
    if (ready != nullptr)
    {
        if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready))
        {
            SetEvent(event);
            CloseHandle(event);
        }
    }
    Sleep(sleepMs);
    if (file != INVALID_HANDLE_VALUE)
    {
        CloseHandle(file);
    }
    return exitCode;
}
