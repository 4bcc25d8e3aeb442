// Measures the install-folder removal against POCO's recursive remove, each
// as a user meets it: in a process of its own, on a tree another process made
// and the system wrote out to disk beforehand, as an installer's folders are
// by the time an uninstall removes them. Rounds
// of every way run one after the other in rotated order, each with the
// machine's load beside it; then where the time of one file goes, call by
// call, and the size of uninstall.exe.
//
//   uninstall_benchmark                      the whole benchmark
//   uninstall_benchmark make TREE            the synthetic tree at TREE
//   uninstall_benchmark remove WAY TREE OUT  TREE removed one way; the
//                                            milliseconds, and per-call costs
//                                            where WAY asks for them, in OUT
#include "Src/ClientInstallerWindows.h"
#include "Src/FileInformation.h"
#include "Src/FileSystemCalls.h"
#include "Src/InstallFolderRemoval.h"
#include "Support/TestSupport.h"
#include "Support/UninstallRunner.h"

#include <Poco/File.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using testing_support::Narrow;

constexpr int kFolders = 400;
constexpr int kFilesPerFolder = 50; // 20,000 files
constexpr double kFiles = kFolders * kFilesPerFolder;
constexpr int kRounds = 5;
constexpr DWORD kChildTimeoutMs = 600000;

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
            velmora::UniqueHandle handle(CreateFileW(
                (dir + L"\\file" + std::to_wstring(file) + L".dat").c_str(), GENERIC_WRITE, 0,
                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            DWORD written = 0;
            if (!handle.Valid() ||
                !WriteFile(handle.Get(), content, sizeof(content) - 1, &written, nullptr))
            {
                return false;
            }
        }
    }
    return true;
}

double Now()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

const char* ClassName(FILE_INFO_BY_HANDLE_CLASS kind)
{
    switch (static_cast<int>(kind))
    {
    case FileBasicInfo:
        return "FileBasicInfo";
    case FileStandardInfo:
        return "FileStandardInfo";
    case FileNameInfo:
        return "FileNameInfo";
    case FileDispositionInfo:
        return "FileDispositionInfo";
    case FileAttributeTagInfo:
        return "FileAttributeTagInfo";
    case FileFullDirectoryInfo:
        return "FileFullDirectoryInfo";
    case FileFullDirectoryRestartInfo:
        return "FileFullDirectoryRestartInfo";
    case FileIdBothDirectoryInfo:
        return "FileIdBothDirectoryInfo";
    case FileIdBothDirectoryRestartInfo:
        return "FileIdBothDirectoryRestartInfo";
    case velmora::kFileDispositionInfoEx:
        return "FileDispositionInfoEx";
    default:
        return "another class";
    }
}

// The removal's own calls, each timed and counted by what it is; the time
// between them (closing handles, the walk's bookkeeping) is what is left of
// the whole.
class TimedCalls : public velmora::FileSystemCalls
{
public:
    struct Tally
    {
        int count = 0;
        double ms = 0;
    };

    HANDLE Open(const std::wstring& path, DWORD access, DWORD flags) override
    {
        return Timed("open by whole path (CreateFileW)",
                     [&] { return FileSystemCalls::Open(path, access, flags); });
    }
    HANDLE OpenChild(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG options,
                     bool exactName) override
    {
        return Timed(
            (options & velmora::kDeleteOnClose) != 0 ? "open relative, deletion set (NtCreateFile)"
                                                     : "open relative to folder (NtCreateFile)",
            [&] { return FileSystemCalls::OpenChild(folder, name, access, options, exactName); });
    }
    bool QueryInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                          DWORD size) override
    {
        return Timed(std::string("query ") + ClassName(kind), [&]
                     { return FileSystemCalls::QueryInformation(file, kind, information, size); });
    }
    bool QueryObjectName(HANDLE file, std::wstring& name) override
    {
        return Timed("object name (NtQueryObject)",
                     [&] { return FileSystemCalls::QueryObjectName(file, name); });
    }
    bool SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                        DWORD size) override
    {
        return Timed(std::string("set ") + ClassName(kind), [&]
                     { return FileSystemCalls::SetInformation(file, kind, information, size); });
    }

    const std::map<std::string, Tally>& Tallies() const { return tallies; }

private:
    template <typename Call> auto Timed(const std::string& what, Call call) -> decltype(call())
    {
        const double start = Now();
        const auto result = call();
        Tally& tally = tallies[what];
        tally.ms += Now() - start;
        ++tally.count;
        return result;
    }

    std::map<std::string, Tally> tallies;
};

// POCO's remove, call by call as it makes them for a file: three attribute
// queries by path (is it a link, is it a folder, and which of the two
// deletions to call) and DeleteFileW.
void PocoCallsPerFile(const std::wstring& root, std::ostringstream& out)
{
    double attributesMs = 0, deleteMs = 0;
    for (int folder = 0; folder < kFolders; ++folder)
    {
        const std::wstring dir = root + L"\\dir" + std::to_wstring(folder);
        for (int file = 0; file < kFilesPerFolder; ++file)
        {
            const std::wstring path = dir + L"\\file" + std::to_wstring(file) + L".dat";
            double start = Now();
            for (int query = 0; query < 3; ++query)
            {
                GetFileAttributesW(path.c_str());
            }
            attributesMs += Now() - start;
            start = Now();
            DeleteFileW(path.c_str());
            deleteMs += Now() - start;
        }
        RemoveDirectoryW(dir.c_str());
    }
    RemoveDirectoryW(root.c_str());
    out << "GetFileAttributesW (by path)\t" << 3 * kFiles << '\t' << attributesMs << '\n'
        << "DeleteFileW (open, disposition, close)\t" << kFiles << '\t' << deleteMs << '\n';
}

// One file's removal as the removal makes it, each call timed, the close
// (where the file system deletes the name) included: the open relative to
// the folder's handle, then, where finalPath asks for the object's name, that
// name and the disposition (elsewhere the open sets the deletion itself, as
// where a deletion waits for the last handle), and the close.
void RemovalCallsPerFile(const std::wstring& root, bool finalPath, std::ostringstream& out)
{
    velmora::FileSystemCalls calls;
    double openMs = 0, nameMs = 0, dispositionMs = 0, closeMs = 0;
    std::wstring name;
    for (int folder = 0; folder < kFolders; ++folder)
    {
        const std::wstring dir = root + L"\\dir" + std::to_wstring(folder);
        velmora::UniqueHandle parent(
            calls.Open(dir, FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_FLAG_BACKUP_SEMANTICS));
        for (int file = 0; file < kFilesPerFolder; ++file)
        {
            double start = Now();
            const HANDLE entry =
                calls.OpenChild(parent.Get(), L"file" + std::to_wstring(file) + L".dat",
                                DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                velmora::kOpenEntryItself | velmora::kOpenNonFolderOnly |
                                    (finalPath ? 0 : velmora::kDeleteOnClose),
                                true);
            openMs += Now() - start;
            if (finalPath)
            {
                start = Now();
                calls.QueryObjectName(entry, name);
                nameMs += Now() - start;
                start = Now();
                FILE_DISPOSITION_INFO disposition = {TRUE};
                calls.SetInformation(entry, FileDispositionInfo, &disposition, sizeof(disposition));
                dispositionMs += Now() - start;
            }
            start = Now();
            CloseHandle(entry);
            closeMs += Now() - start;
        }
        parent.Reset();
        RemoveDirectoryW(dir.c_str());
    }
    RemoveDirectoryW(root.c_str());
    if (finalPath)
    {
        out << "open relative to folder (NtCreateFile)\t" << kFiles << '\t' << openMs << '\n'
            << "object name (NtQueryObject)\t" << kFiles << '\t' << nameMs << '\n'
            << "set FileDispositionInfo\t" << kFiles << '\t' << dispositionMs << '\n';
    }
    else
    {
        out << "open relative, deletion set (NtCreateFile)\t" << kFiles << '\t' << openMs << '\n';
    }
    out << "close (the name goes)\t" << kFiles << '\t' << closeMs << '\n';
}

// One way of removing tree, in this process; the milliseconds it took, and
// per-call costs for the ways that ask for them. Negative when the tree
// stayed.
double RemoveOneWay(const std::wstring& way, const std::wstring& tree, std::ostringstream& calls)
{
    double start = Now();
    if (way == L"poco")
    {
        Poco::File(Narrow(tree)).remove(true);
    }
    else if (way == L"poco-made-here")
    {
        // The tree made by this very process just before, as an earlier
        // benchmark timed it.
        if (!MakeTree(tree))
        {
            return -1;
        }
        start = Now();
        Poco::File(Narrow(tree)).remove(true);
    }
    else if (way == L"poco-calls")
    {
        PocoCallsPerFile(tree, calls);
    }
    else if (way == L"finalpath-steps" || way == L"attributes-steps")
    {
        RemovalCallsPerFile(tree, way == L"finalpath-steps", calls);
    }
    else
    {
        const bool attributes = way.find(L"attributes") == 0;
        const velmora::FileLinkCheck check =
            attributes ? velmora::FileLinkCheck::Attributes : velmora::FileLinkCheck::FinalPath;
        velmora::RegistryCalls registry;
        if (way.find(L"-calls") != std::wstring::npos)
        {
            TimedCalls timed;
            velmora::RemovalRun run(timed, registry, {check, {}});
            velmora::InstallFolderRemoval(run).RemoveWhole(tree);
            for (const auto& [what, tally] : timed.Tallies())
            {
                calls << what << '\t' << tally.count << '\t' << tally.ms << '\n';
            }
        }
        else
        {
            velmora::FileSystemCalls plain;
            velmora::RemovalRun run(plain, registry, {check, {}});
            velmora::InstallFolderRemoval(run).RemoveWhole(tree);
        }
    }
    const double ms = Now() - start;
    return GetFileAttributesW(tree.c_str()) == INVALID_FILE_ATTRIBUTES ? ms : -1;
}

// The child modes; their exit code.
int RunChild(int argc, wchar_t** argv)
{
    const std::wstring mode = argv[1];
    if (mode == L"make" && argc == 3)
    {
        return MakeTree(argv[2]) ? 0 : 1;
    }
    if (mode == L"remove" && argc == 5)
    {
        std::ostringstream calls;
        const double ms = RemoveOneWay(argv[2], argv[3], calls);
        std::ostringstream report;
        report << ms << '\n' << calls.str();
        const std::wstring out = argv[4];
        return testing_support::WriteWholeFile(out + L".partial", report.str()) &&
                       MoveFileExW((out + L".partial").c_str(), out.c_str(),
                                   MOVEFILE_REPLACE_EXISTING)
                   ? 0
                   : 1;
    }
    std::fprintf(stderr, "usage: uninstall_benchmark [make TREE | remove WAY TREE OUT]\n");
    return 2;
}

std::wstring Quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

bool RunSelf(const std::wstring& arguments)
{
    const auto outcome = testing_support::RunAndWait(testing_support::TestProgramDirectory() +
                                                         L"\\uninstall_benchmark.exe",
                                                     arguments, kChildTimeoutMs);
    return outcome.finished && outcome.exitCode == 0;
}

// The tree made by a process of its own and written out to disk, as an
// installer's folders are by the time they are removed.
bool MakeSettledTree(const std::wstring& tree)
{
    return RunSelf(L"make " + Quoted(tree)) &&
           testing_support::WriteOutToDisk(tree + L"-written-out");
}

// What a removal in a process of its own reported: its milliseconds (negative
// when it failed) and its call lines.
struct ChildReport
{
    double ms = -1;
    std::vector<std::string> calls;
};

ChildReport RemoveInOwnProcess(const std::wstring& way, const std::wstring& work)
{
    ChildReport report;
    const std::wstring tree = work + L"\\tree";
    const std::wstring out = work + L"\\report.txt";
    DeleteFileW(out.c_str());
    if ((way != L"poco-made-here" && !MakeSettledTree(tree)) ||
        !RunSelf(L"remove " + way + L" " + Quoted(tree) + L" " + Quoted(out)))
    {
        return report;
    }
    std::istringstream lines(testing_support::ReadWholeFile(out));
    std::string line;
    if (std::getline(lines, line))
    {
        report.ms = std::atof(line.c_str());
    }
    while (std::getline(lines, line))
    {
        report.calls.push_back(line);
    }
    return report;
}

// How the registered command of one uninstall went, as its caller meets it:
// from its start to its end, and from its end to the removal's (which
// deletes uninstall.exe and the emptied base folder and ends); negative
// when the installation was not removed.
struct CommandTimes
{
    double toEnd = -1;
    double endToRemoved = -1;
    double Whole() const { return toEnd + endToRemoved; }
};

enum class Setting
{
    Plain,
    ClientThatQuits,
    WithTree,
};

// One registered uninstall of the sample installation: as laid out, with
// its client running (it quits when asked), or with the tree (made by a
// process of its own) under its data folder.
CommandTimes TimedUninstall(Setting setting)
{
    const auto installed = testing_support::RunAndWait(
        testing_support::TestProgramDirectory() + L"\\sample_installation.exe", L"", 60000);
    velmora::ClientInstaller installer;
    std::string base;
    installer.OSGetBaseInstallDir(base);
    const std::wstring baseDir = testing_support::Widen(base);
    if (!installed.finished || installed.exitCode != 0 ||
        (setting == Setting::WithTree && !MakeSettledTree(baseDir + L"\\data")) ||
        !testing_support::WriteOutToDisk(baseDir + L"-written-out"))
    {
        return {};
    }
    std::unique_ptr<testing_support::ChildProcess> client;
    if (setting == Setting::ClientThatQuits)
    {
        client = std::make_unique<testing_support::ChildProcess>(baseDir + L"\\HalcyneClient.exe",
                                                                 L"", true);
        if (!client->Started())
        {
            return {};
        }
    }
    const testing_support::UninstallRun run =
        testing_support::RunUninstallCommand(testing_support::RegisteredCommand());
    const bool removed = run.removalStarted && run.copyExitCode == 0 &&
                         GetFileAttributesW(baseDir.c_str()) == INVALID_FILE_ATTRIBUTES;
    if (!removed)
    {
        return {};
    }
    return {static_cast<double>(run.copyMs), static_cast<double>(run.removalMs)};
}

// The machine's load average over the last minute, as Linux counts it (the
// host's root is drive Z: under Wine); negative where there is none.
double Load()
{
    const std::string text = testing_support::ReadWholeFile(L"Z:\\proc\\loadavg");
    return text.empty() ? -1 : std::atof(text.c_str());
}

struct Spread
{
    double min, median, max;
};

Spread SpreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

enum Way
{
    kPoco,
    kPocoMadeHere,
    kAttributes,
    kFinalPath,
    kUninstallWithTree,
    kUninstallWithout,
    kWays
};

const wchar_t* const kChildWays[] = {L"poco", L"poco-made-here", L"attributes", L"finalpath"};

struct Round
{
    double load = 0;
    double ms[kWays] = {};
    CommandTimes withTree;
    double Removal() const { return ms[kUninstallWithTree] - ms[kUninstallWithout]; }
};

bool RunRound(int number, const std::wstring& work, Round& round)
{
    round.load = Load();
    for (int turn = 0; turn < kWays; ++turn)
    {
        // Rotated, so that no way always meets a warmer cache or a later
        // moment of the machine.
        const int way = (turn + number) % kWays;
        if (way == kUninstallWithTree)
        {
            round.withTree = TimedUninstall(Setting::WithTree);
            round.ms[way] = round.withTree.toEnd < 0 ? -1 : round.withTree.Whole();
        }
        else if (way == kUninstallWithout)
        {
            const CommandTimes plain = TimedUninstall(Setting::Plain);
            round.ms[way] = plain.toEnd < 0 ? -1 : plain.Whole();
        }
        else
        {
            round.ms[way] = RemoveInOwnProcess(kChildWays[way], work).ms;
        }
        if (round.ms[way] < 0)
        {
            std::printf("round %d: way %d did not remove everything\n", number + 1, way);
            return false;
        }
    }
    return true;
}

void PrintSpreadHeading(const std::string& what)
{
    std::printf("%-64s %8s %8s %8s\n", what.c_str(), "min", "median", "max");
}

void PrintSpread(const char* what, const std::vector<double>& values, const char* unit)
{
    const Spread spread = SpreadOf(values);
    std::printf("  %-62s %8.2f %8.2f %8.2f %s\n", what, spread.min, spread.median, spread.max,
                unit);
}

// Per file: each call's count a file and time a file, and what is left.
void PrintCalls(const char* title, const ChildReport& report)
{
    std::printf("%s: %.1f us a file in all\n", title, 1000.0 * report.ms / kFiles);
    double calls = 0;
    for (const std::string& line : report.calls)
    {
        std::istringstream fields(line);
        std::string what, count, ms;
        std::getline(fields, what, '\t');
        std::getline(fields, count, '\t');
        std::getline(fields, ms, '\t');
        calls += std::atof(ms.c_str());
        std::printf("  %-44s %5.2f a file %7.1f us a file %7.1f us a call\n", what.c_str(),
                    std::atof(count.c_str()) / kFiles, 1000.0 * std::atof(ms.c_str()) / kFiles,
                    1000.0 * std::atof(ms.c_str()) / std::max(1.0, std::atof(count.c_str())));
    }
    if (!report.calls.empty())
    {
        std::printf("  %-44s %18.1f us a file\n", "closing handles and the walk itself",
                    1000.0 * (report.ms - calls) / kFiles);
    }
}

int RunBenchmark()
{
    testing_support::ScopedTempDirectory work(L"benchmark");
    std::vector<Round> rounds(kRounds);
    std::printf("%d files in %d folders; each removal in a process of its own, on a tree\n"
                "another process made; %d rounds, the ways in rotated order\n",
                static_cast<int>(kFiles), kFolders, kRounds);
    std::printf("round  load   POCO ms  (tree made in POCO's process)  attributes  final path"
                "  uninstall's removal alone\n");
    for (int number = 0; number < kRounds; ++number)
    {
        Round& round = rounds[number];
        if (!RunRound(number, work.Path(), round))
        {
            return 1;
        }
        std::printf("%5d %5.2f %9.0f %31.0f %11.0f %11.0f %26.0f\n", number + 1, round.load,
                    round.ms[kPoco], round.ms[kPocoMadeHere], round.ms[kAttributes],
                    round.ms[kFinalPath], round.Removal());
        std::fflush(stdout);
    }
    auto ratios = [&](auto of)
    {
        std::vector<double> values;
        for (const Round& round : rounds)
        {
            values.push_back(of(round) / round.ms[kPoco]);
        }
        return values;
    };
    PrintSpreadHeading("ratio to POCO's remove in a process of its own");
    PrintSpread("attribute mode (Windows)",
                ratios([](const Round& r) { return r.ms[kAttributes]; }), "x");
    PrintSpread("final-path mode (Wine)", ratios([](const Round& r) { return r.ms[kFinalPath]; }),
                "x");
    PrintSpread("whole uninstall's removal alone (Wine)",
                ratios([](const Round& r) { return r.Removal(); }), "x");
    PrintSpread("POCO on a tree made in its own process",
                ratios([](const Round& r) { return r.ms[kPocoMadeHere]; }), "x");
    std::vector<double> loads;
    for (const Round& round : rounds)
    {
        loads.push_back(round.load);
    }
    PrintSpread("load average (1 min)", loads, "");

    // The registered command as its callers meet it.
    constexpr int kCommandRuns = 9;
    std::vector<double> plainToEnd, plainAfter, clientToEnd, clientAfter, treeToEnd, treeAfter;
    for (int run = 0; run < kCommandRuns; ++run)
    {
        const CommandTimes plain = TimedUninstall(Setting::Plain);
        const CommandTimes withClient = TimedUninstall(Setting::ClientThatQuits);
        if (plain.toEnd < 0 || withClient.toEnd < 0)
        {
            std::printf("registered command, run %d: the installation was not removed\n", run + 1);
            return 1;
        }
        plainToEnd.push_back(plain.toEnd);
        plainAfter.push_back(plain.endToRemoved);
        clientToEnd.push_back(withClient.toEnd);
        clientAfter.push_back(withClient.endToRemoved);
    }
    for (const Round& round : rounds)
    {
        treeToEnd.push_back(round.withTree.toEnd);
        treeAfter.push_back(round.withTree.endToRemoved);
    }
    PrintSpreadHeading("registered command, sample installation (" + std::to_string(kCommandRuns) +
                       " runs each)");
    PrintSpread("no client: start to end", plainToEnd, "ms");
    PrintSpread("no client: end to removal's end (uninstall.exe gone)", plainAfter, "ms");
    PrintSpread("a client that quits: start to end", clientToEnd, "ms");
    PrintSpread("a client that quits: end to removal's end (uninstall.exe gone)", clientAfter,
                "ms");
    PrintSpreadHeading("registered command, with " + std::to_string(static_cast<int>(kFiles)) +
                       " files (" + std::to_string(kRounds) + " runs)");
    PrintSpread("start to end", treeToEnd, "ms");
    PrintSpread("end to removal's end (uninstall.exe gone)", treeAfter, "ms");

    PrintCalls("final-path mode, per call", RemoveInOwnProcess(L"finalpath-calls", work.Path()));
    PrintCalls("attribute mode, per call", RemoveInOwnProcess(L"attributes-calls", work.Path()));
    PrintCalls("one file's removal, final-path mode",
               RemoveInOwnProcess(L"finalpath-steps", work.Path()));
    PrintCalls("one file's removal, attribute mode",
               RemoveInOwnProcess(L"attributes-steps", work.Path()));
    PrintCalls("POCO's calls for one file", RemoveInOwnProcess(L"poco-calls", work.Path()));

    WIN32_FILE_ATTRIBUTE_DATA program = {};
    GetFileAttributesExW(testing_support::UninstallExePath().c_str(), GetFileExInfoStandard,
                         &program);
    std::printf("uninstall.exe size %lu bytes\n", program.nFileSizeLow);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    return argc > 1 ? RunChild(argc, argv) : RunBenchmark();
}
