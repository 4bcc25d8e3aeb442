// A windowless program that reports how it was started.
//   --report FILE   write the command line, the current folder and every
//                   environment entry, one per line
//   --chdir DIR     make DIR the current folder, as a helper started there has
//   --hold FILE     keep FILE open for reading, sharing read access only...
//   --share-delete 1  ...and delete access too, as scanners do
//   --sleep MS      then sleep
//   --exit CODE     then exit with CODE (default 0)
#include <windows.h>

// The narrow block: mingw-w64 names it without the A and maps the name to
// the wide one under UNICODE.
#undef GetEnvironmentStrings

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    const char* report = nullptr;
    const char* folder = nullptr;
    const char* held = nullptr;
    bool shareDelete = false;
    DWORD sleepMs = 0;
    int exitCode = 0;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--report") == 0)
        {
            report = argv[i + 1];
        }
        else if (std::strcmp(argv[i], "--chdir") == 0)
        {
            folder = argv[i + 1];
        }
        else if (std::strcmp(argv[i], "--hold") == 0)
        {
            held = argv[i + 1];
        }
        else if (std::strcmp(argv[i], "--share-delete") == 0)
        {
            shareDelete = std::strcmp(argv[i + 1], "1") == 0;
        }
        else if (std::strcmp(argv[i], "--sleep") == 0)
        {
            sleepMs = static_cast<DWORD>(std::strtoul(argv[i + 1], nullptr, 10));
        }
        else if (std::strcmp(argv[i], "--exit") == 0)
        {
            exitCode = static_cast<int>(std::strtoul(argv[i + 1], nullptr, 10));
        }
    }
    if (folder != nullptr && !SetCurrentDirectoryA(folder))
    {
        return 3;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    if (held != nullptr)
    {
        const DWORD share = FILE_SHARE_READ | (shareDelete ? FILE_SHARE_DELETE : 0);
        file = CreateFileA(held, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
        {
            return 4;
        }
    }
    if (report != nullptr)
    {
        if (FILE* file = std::fopen(report, "wb"))
        {
            char folder[MAX_PATH] = {};
            GetCurrentDirectoryA(MAX_PATH, folder);
            std::fprintf(file, "%s\n%s\n", GetCommandLineA(), folder);
            char* block = GetEnvironmentStrings();
            for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1)
            {
                std::fprintf(file, "%s\n", entry);
            }
            FreeEnvironmentStringsA(block);
            std::fclose(file);
        }
    }
    Sleep(sleepMs);
    if (file != INVALID_HANDLE_VALUE)
    {
        CloseHandle(file);
    }
    return exitCode;
}
