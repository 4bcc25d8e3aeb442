// Measures, in one run: the install-folder removal, with each way of telling
// links, against POCO's recursive remove on identical trees; the whole
// uninstall from the registered command with and without that tree; where
// the time of one file goes; and the size of uninstall.exe.
#include "Src/ClientInstallerWindows.h"
#include "Src/FileInformation.h"
#include "Src/InstallFolderRemoval.h"
#include "Support/TestSupport.h"
#include "Support/UninstallRunner.h"

#include <Poco/File.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{

constexpr int kFolders = 400;
constexpr int kFilesPerFolder = 50; // 20,000 files
constexpr int kRounds = 3;

// kFolders folders of kFilesPerFolder small files each under root.
bool MakeTree(const std::wstring& root)
{
    if (!CreateDirectoryW(root.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    {
        return false;
    }
    const char content[] = "synthetic installation file\r\n";
    for (int folder = 0; folder < kFolders; ++folder)
    {
        const std::wstring dir = root + L"\\dir" + std::to_wstring(folder);
        CreateDirectoryW(dir.c_str(), nullptr);
        for (int file = 0; file < kFilesPerFolder; ++file)
        {
            HANDLE handle = CreateFileW((dir + L"\\file" + std::to_wstring(file) + L".dat").c_str(),
                                        GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle == INVALID_HANDLE_VALUE)
            {
                return false;
            }
            DWORD written = 0;
            WriteFile(handle, content, sizeof(content) - 1, &written, nullptr);
            CloseHandle(handle);
        }
    }
    return true;
}

template <typename Work> double Milliseconds(Work work)
{
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    work();
    QueryPerformanceCounter(&end);
    return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Times one registered uninstall of the sample installation with the synthetic
// tree (or none) under its data folder; the removal phase's milliseconds, or
// a negative number when the installation was not removed.
double TimedUninstall(bool withTree)
{
    const auto installed = testing_support::RunAndWait(
        testing_support::TestProgramDirectory() + L"\\sample_installation.exe", L"", 60000);
    velmora::ClientInstaller installer;
    std::string base;
    installer.OSGetBaseInstallDir(base);
    const std::wstring baseDir = testing_support::Widen(base);
    if (!installed.finished || installed.exitCode != 0 ||
        (withTree && !MakeTree(baseDir + L"\\data")))
    {
        return -1;
    }
    const testing_support::UninstallRun run =
        testing_support::RunUninstallCommand(testing_support::RegisteredCommand());
    const bool removed =
        run.removalStarted && GetFileAttributesW(baseDir.c_str()) == INVALID_FILE_ATTRIBUTES;
    return removed ? static_cast<double>(run.removalMs) : -1;
}

// Where the time of one file goes under each way of removing it: the walk
// that finds it, an attribute call, the final-path check (open, query,
// close) and the deletion by name.
void PrintPerFileCosts(const std::wstring& root)
{
    const double files = kFolders * kFilesPerFolder;
    std::vector<std::wstring> paths;
    const double walkMs = Milliseconds(
        [&]
        {
            for (int folder = 0; folder < kFolders; ++folder)
            {
                const std::wstring dir = root + L"\\dir" + std::to_wstring(folder);
                WIN32_FIND_DATAW entry;
                HANDLE find =
                    FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
                do
                {
                    if (entry.cFileName[0] != L'.')
                    {
                        paths.push_back(dir + L"\\" + entry.cFileName);
                    }
                } while (FindNextFileW(find, &entry));
                FindClose(find);
            }
        });
    const double attributesMs = Milliseconds(
        [&]
        {
            for (const std::wstring& path : paths)
            {
                GetFileAttributesW(path.c_str());
            }
        });
    const double checkMs = Milliseconds(
        [&]
        {
            std::vector<BYTE> buffer(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t));
            for (const std::wstring& path : paths)
            {
                HANDLE file =
                    CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
                GetFileInformationByHandleEx(file, FileNameInfo, buffer.data(),
                                             static_cast<DWORD>(buffer.size()));
                CloseHandle(file);
            }
        });
    // The opens themselves: by the whole path, and by the name alone relative
    // to a handle on its folder, as the removal opens entries.
    const double pathOpenMs = Milliseconds(
        [&]
        {
            for (const std::wstring& path : paths)
            {
                CloseHandle(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr));
            }
        });
    const double childOpenMs = Milliseconds(
        [&]
        {
            velmora::FileSystemCalls calls;
            std::wstring openFolder;
            velmora::UniqueHandle folder;
            for (const std::wstring& path : paths)
            {
                const size_t separator = path.find_last_of(L'\\');
                if (path.compare(0, separator, openFolder) != 0 || openFolder.size() != separator)
                {
                    openFolder = path.substr(0, separator);
                    folder.Reset(CreateFileW(openFolder.c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                             nullptr));
                }
                CloseHandle(calls.OpenChild(
                    folder.Get(), path.substr(separator + 1), DELETE | FILE_READ_ATTRIBUTES,
                    velmora::kOpenEntryItself | velmora::kOpenNonFolderOnly, true));
            }
        });
    const double deleteMs = Milliseconds(
        [&]
        {
            for (const std::wstring& path : paths)
            {
                DeleteFileW(path.c_str());
            }
        });
    std::printf("per file, %zu files:\n", paths.size());
    std::printf("  walk (FindFirstFileEx/FindNextFile) %6.1f us\n", 1000.0 * walkMs / files);
    std::printf("  GetFileAttributesW                  %6.1f us\n", 1000.0 * attributesMs / files);
    std::printf("  final-path check (open+query+close) %6.1f us\n", 1000.0 * checkMs / files);
    std::printf("  open by whole path (open+close)     %6.1f us\n", 1000.0 * pathOpenMs / files);
    std::printf("  open relative to folder handle      %6.1f us\n", 1000.0 * childOpenMs / files);
    std::printf("  DeleteFileW                         %6.1f us\n", 1000.0 * deleteMs / files);
}

} // namespace

int main()
{
    testing_support::ScopedTempDirectory work(L"benchmark");
    struct Way
    {
        const char* name;
        std::function<void(const std::wstring&)> remove;
        std::vector<double> times;
    };
    std::vector<Way> ways = {
        {"RemoveInstallFolder, attributes",
         [](const std::wstring& tree)
         {
             velmora::RemoveInstallFolder(testing_support::Narrow(tree),
                                          {velmora::FileLinkCheck::Attributes, {}});
         },
         {}},
        {"RemoveInstallFolder, final path",
         [](const std::wstring& tree)
         {
             velmora::RemoveInstallFolder(testing_support::Narrow(tree),
                                          {velmora::FileLinkCheck::FinalPath, {}});
         },
         {}},
        {"Poco::File::remove(true)",
         [](const std::wstring& tree) { Poco::File(testing_support::Narrow(tree)).remove(true); },
         {}},
    };
    for (int round = 0; round < kRounds; ++round)
    {
        // Rotate which goes first so none always meets a warmer cache.
        for (size_t turn = 0; turn < ways.size(); ++turn)
        {
            Way& way = ways[(turn + round) % ways.size()];
            const std::wstring tree = work.Path() + L"\\tree";
            if (!MakeTree(tree))
            {
                std::printf("could not build the synthetic tree\n");
                return 1;
            }
            way.times.push_back(Milliseconds([&] { way.remove(tree); }));
            if (GetFileAttributesW(tree.c_str()) != INVALID_FILE_ATTRIBUTES)
            {
                std::printf("%s did not remove the tree completely\n", way.name);
                return 1;
            }
        }
    }
    const double pocoMs = Median(ways[2].times);

    const double wholeMs = TimedUninstall(true);
    const double oneFileMs = TimedUninstall(false);

    const std::wstring tree = work.Path() + L"\\costs";
    MakeTree(tree);
    const bool wine = velmora::FileLinkCheckForThisPlatform() == velmora::FileLinkCheck::FinalPath;

    WIN32_FILE_ATTRIBUTE_DATA program = {};
    GetFileAttributesExW(testing_support::UninstallExePath().c_str(), GetFileExInfoStandard,
                         &program);

    std::printf("install-folder removal, %d files in %d folders (median of %d):\n",
                kFolders * kFilesPerFolder, kFolders, kRounds);
    for (const Way& way : ways)
    {
        const double ms = Median(way.times);
        std::printf("  %-34s %8.1f ms   ratio to POCO %.2f\n", way.name, ms, ms / pocoMs);
    }
    std::printf("  (this platform uses the %s check)\n", wine ? "final-path" : "attribute");
    std::printf("whole uninstall, registered command, no client running:\n");
    if (wholeMs < 0 || oneFileMs < 0)
    {
        std::printf("  INSTALLATION NOT REMOVED\n");
        return 1;
    }
    std::printf("  removal phase, with the tree         %8.1f ms\n", wholeMs);
    std::printf("  removal phase, one-file installation %8.1f ms\n", oneFileMs);
    std::printf("  removal alone (the difference)       %8.1f ms   ratio to POCO %.2f\n",
                wholeMs - oneFileMs, (wholeMs - oneFileMs) / pocoMs);
    PrintPerFileCosts(tree);
    std::printf("uninstall.exe size                   %8lu bytes\n", program.nFileSizeLow);
    return 0;
}
