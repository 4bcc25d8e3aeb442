// Measures, in one run: the install-folder removal against POCO's recursive
// remove on identical trees, the whole uninstall from the registered command
// to the end of the removal phase, and the size of uninstall.exe.
#include "Src/ClientInstallerWindows.h"
#include "Src/InstallFolderRemoval.h"
#include "Support/TestSupport.h"
#include "Support/UninstallRunner.h"

#include <Poco/File.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

constexpr int kFolders = 400;
constexpr int kFilesPerFolder = 50; // 20,000 files
constexpr int kRounds = 3;
constexpr double kRemovalSpeedTarget = 1.2;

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

} // namespace

int main()
{
    testing_support::ScopedTempDirectory work(L"benchmark");
    std::vector<double> ours;
    std::vector<double> poco;
    for (int round = 0; round < kRounds; ++round)
    {
        const std::wstring a = work.Path() + L"\\ours";
        const std::wstring b = work.Path() + L"\\poco";
        if (!MakeTree(a) || !MakeTree(b))
        {
            std::printf("could not build the synthetic trees\n");
            return 1;
        }
        // Alternate which goes first so neither always meets a warmer cache.
        auto runOurs = [&]
        {
            ours.push_back(
                Milliseconds([&] { velmora::RemoveInstallFolder(testing_support::Narrow(a)); }));
        };
        auto runPoco = [&] {
            poco.push_back(
                Milliseconds([&] { Poco::File(testing_support::Narrow(b)).remove(true); }));
        };
        if (round % 2 == 0)
        {
            runOurs();
            runPoco();
        }
        else
        {
            runPoco();
            runOurs();
        }
        if (GetFileAttributesW(a.c_str()) != INVALID_FILE_ATTRIBUTES ||
            GetFileAttributesW(b.c_str()) != INVALID_FILE_ATTRIBUTES)
        {
            std::printf("a tree was not removed completely\n");
            return 1;
        }
    }
    const double removalMs = Median(ours);
    const double pocoMs = Median(poco);
    const double ratio = pocoMs / removalMs;

    // The whole uninstall of an installation holding the same synthetic tree.
    const auto installed = testing_support::RunAndWait(
        testing_support::TestProgramDirectory() + L"\\sample_installation.exe", L"", 60000);
    velmora::ClientInstaller installer;
    std::string base;
    installer.OSGetBaseInstallDir(base);
    if (!installed.finished || installed.exitCode != 0 ||
        !MakeTree(testing_support::Widen(base) + L"\\data"))
    {
        std::printf("could not lay out the sample installation\n");
        return 1;
    }
    const testing_support::UninstallRun run =
        testing_support::RunUninstallCommand(testing_support::RegisteredCommand());
    const bool uninstalled =
        run.removalStarted &&
        GetFileAttributesW(testing_support::Widen(base).c_str()) == INVALID_FILE_ATTRIBUTES;
    const double uninstallBudgetMs = 1000.0 + 1.1 * removalMs + 300.0;

    WIN32_FILE_ATTRIBUTE_DATA program = {};
    GetFileAttributesExW(testing_support::UninstallExePath().c_str(), GetFileExInfoStandard,
                         &program);

    std::printf("install-folder removal, %d files in %d folders (median of %d):\n",
                kFolders * kFilesPerFolder, kFolders, kRounds);
    std::printf("  RemoveInstallFolder        %8.1f ms\n", removalMs);
    std::printf("  Poco::File::remove(true)   %8.1f ms\n", pocoMs);
    std::printf("  speed-up                   %8.2fx   (target >= %.1fx: %s)\n", ratio,
                kRemovalSpeedTarget, ratio >= kRemovalSpeedTarget ? "met" : "MISSED");
    std::printf("whole uninstall, registered command to end of removal, no client running:\n");
    std::printf("  measured                   %8llu ms  (%s)\n", run.totalMs,
                uninstalled ? "installation removed" : "INSTALLATION NOT REMOVED");
    std::printf("  budget 1000 + 1.1 x removal + 300 = %.0f ms: %s\n", uninstallBudgetMs,
                static_cast<double>(run.totalMs) <= uninstallBudgetMs ? "met" : "MISSED");
    std::printf("uninstall.exe size           %8lu bytes\n", program.nFileSizeLow);
    return uninstalled ? 0 : 1;
}
