// The install-folder removal on folders of the test's own: odd names, deep
// paths, links, files in the place of folders, and entries held open.
#include "Src/InstallFolderRemoval.h"
#include "FaultingCalls.h"
#include "InstallerTestSupport.h"
#include "Src/FileInformation.h"
#include "Src/RemovalSettings.h"
#include "Support/TestSupport.h"
#include "Utils/Src/PathNames.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>

using namespace installer_testing;
using testing_support::Narrow;
using testing_support::ReadWholeFile;
using testing_support::ScopedTempDirectory;
using velmora::FileLinkCheck;
using velmora::InstallFolderRemoval;
using velmora::RetryLimits;

namespace
{

// Extended paths make the names Win32 would otherwise strip or refuse.
using velmora::ExtendedForm;

bool Exists(const std::wstring& path)
{
    return testing_support::FileExists(ExtendedForm(path));
}

// What one run shares, made before the removal that draws on it.
struct RunContext
{
    RunContext(velmora::FileSystemCalls& calls, const velmora::RemovalSettings& settings)
        : run(calls, registry, settings)
    {
    }
    velmora::RegistryCalls registry;
    velmora::RemovalRun run;
};

// An install-folder removal in a run of its own, and the uninstall.exe it
// keeps deleted at once through the handle the removal opened, without the
// run's retries.
class RunRemoval : private RunContext, public InstallFolderRemoval
{
public:
    RunRemoval(velmora::FileSystemCalls& calls, velmora::RemovalSettings settings)
        : RunContext(calls, settings), InstallFolderRemoval(run)
    {
    }
    bool RemoveUninstaller(velmora::KeptBaseFolder& base)
    {
        velmora::Entry* uninstaller = UninstallerOf(base);
        return uninstaller == nullptr || run.entries.Delete(*uninstaller) == ERROR_SUCCESS;
    }
};

// A whole folder, as a caller outside a run removes one.
bool RemoveInstallFolder(const std::wstring& folder)
{
    velmora::FileSystemCalls calls;
    return RunRemoval(calls, {}).RemoveWhole(folder);
}

// Holds a file open from another thread and lets it go after a while.
class TimedHolder
{
public:
    TimedHolder(const std::wstring& path, DWORD share, DWORD holdMs)
        : file(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)),
          releaser(
              [this, holdMs]
              {
                  Sleep(holdMs);
                  file.Reset();
              })
    {
    }
    ~TimedHolder() { releaser.join(); }
    bool Holding() const { return file.Valid(); }

private:
    velmora::UniqueHandle file;
    std::thread releaser;
};

// Each entry of folder but . and .., by its exact name and size.
std::vector<std::string> ListingOf(const std::wstring& folder)
{
    std::vector<std::string> listing;
    WIN32_FIND_DATAW entry;
    testing_support::UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    while (find.Valid())
    {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
        {
            listing.push_back(Narrow(name) + ", " + std::to_string(entry.nFileSizeLow) + " bytes");
        }
        if (!FindNextFileW(find.Get(), &entry))
        {
            break;
        }
    }
    return listing;
}

class InstallFolderRemovalTest : public testing::Test
{
protected:
    ScopedTempDirectory root{L"removal"};
    const std::wstring folder = root.Path() + L"\\HalcyneClient";

    void SetUp() override { CreateDirectoryW(folder.c_str(), nullptr); }
};

TEST_F(InstallFolderRemovalTest, RemovesOddNamesDeepPathsAndReadOnlyEntries)
{
    for (const RemovalMode& mode : kRemovalModes)
    {
        SCOPED_TRACE(mode.name);
        CreateDirectoryW(folder.c_str(), nullptr);
        const testing_support::OddEntries odd = testing_support::MakeOddEntries(folder);
        std::vector<std::wstring> entries = odd.All();
        entries.push_back(ExtendedForm(folder + L"\\dir.\\Jos\u00E9.txt"));
        TouchFile(entries.back());
        for (const std::wstring& entry : entries)
        {
            ASSERT_TRUE(FileExists(entry)) << Narrow(entry);
        }
        ASSERT_GT(odd.pastMaxPath.size(), static_cast<size_t>(MAX_PATH));
        TouchFile(folder + L"\\settings.ini");
        SetFileAttributesW((folder + L"\\settings.ini").c_str(), FILE_ATTRIBUTE_READONLY);
        SetFileAttributesW(ExtendedForm(folder + L"\\dir.").c_str(), FILE_ATTRIBUTE_READONLY);
        TouchFile(folder + L"\\uninstall.exe");
        SetFileAttributesW((folder + L"\\uninstall.exe").c_str(), FILE_ATTRIBUTE_READONLY);

        // The folders removed, uninstall.exe deleted as the commit deletes it,
        // and the emptied base folder, as the removal phase takes them.
        ModeCalls calls(mode);
        if (WindowsAnswers* windows = calls.Windows())
        {
            windows->KeepReadOnlyFolder(folder + L"\\dir.");
        }
        RunRemoval removal(calls.Get(), {mode.check, {}});
        auto base = removal.RemoveAllButUninstaller({folder});
        ASSERT_TRUE(base);
        EXPECT_TRUE(removal.RemoveUninstaller(*base)) << "a read-only uninstall.exe";
        EXPECT_TRUE(removal.RemoveEmptiedBaseFolder(*base));
        EXPECT_FALSE(Exists(folder));
        EXPECT_TRUE(Exists(root.Path()));
    }
}

TEST_F(InstallFolderRemovalTest, KeepsOnlyItsOwnUninstallerUntilAsked)
{
    CreateDirectoryW((folder + L"\\bin").c_str(), nullptr);
    TouchFile(folder + L"\\Uninstall.EXE");
    TouchFile(folder + L"\\bin\\uninstall.exe");
    // Only ASCII letters fold: these are other files, whatever the locale says.
    TouchFile(folder + L"\\unin\u017Ftall.exe");
    TouchFile(folder + L"\\UN\u0130NSTALL.EXE");
    TouchFile(folder + L"\\unin\u00ADstall.exe");
    TouchFile(folder + L"\\data.bin");

    velmora::FileSystemCalls calls;
    RunRemoval removal(calls, {});
    auto base = removal.RemoveAllButUninstaller({folder});
    ASSERT_TRUE(base);
    EXPECT_TRUE(Exists(folder + L"\\Uninstall.EXE"));
    for (const wchar_t* gone : {L"\\bin", L"\\unin\u017Ftall.exe", L"\\UN\u0130NSTALL.EXE",
                                L"\\unin\u00ADstall.exe", L"\\data.bin"})
    {
        EXPECT_FALSE(Exists(folder + gone)) << Narrow(gone);
    }
    ASSERT_TRUE(removal.RemoveUninstaller(*base));
    EXPECT_FALSE(Exists(folder + L"\\Uninstall.EXE"));
    EXPECT_TRUE(Exists(folder)) << "the folder goes in a step of its own";
    EXPECT_TRUE(removal.RemoveEmptiedBaseFolder(*base));
    EXPECT_FALSE(Exists(folder));
    EXPECT_TRUE(removal.RemoveWhole(folder)) << "a missing folder is no failure";
}

// In a folder where letter case makes names apart (Wine's host), the one
// kept is the exact uninstall.exe the records start, whichever of its case
// variants the listing gives first; each variant is tried in a folder of its
// own, as a listing's order is the file system's.
TEST_F(InstallFolderRemovalTest, KeepsTheExactUninstallerBesideItsCaseVariants)
{
    for (const wchar_t* variant :
         {L"UNINSTALL.EXE", L"Uninstall.exe", L"uninstall.EXE", L"UNINSTALL.exe", L"uNINSTALL.EXE",
          L"uninstalL.exe", L"Uninstall.Exe", L"unINSTALL.exe"})
    {
        SCOPED_TRACE(Narrow(variant));
        const std::wstring base = root.Path() + L"\\case-" + variant;
        ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
        ASSERT_TRUE(testing_support::WriteWholeFile(base + L"\\uninstall.exe", "exact"));
        if (!testing_support::MakeUnixFile(base, variant))
        {
            GTEST_SKIP() << "no second case of a name can be made here";
        }
        velmora::FileSystemCalls calls;
        RunRemoval removal(calls, {velmora::FileLinkCheckForThisPlatform(), {}});
        auto kept = removal.RemoveAllButUninstaller({base});
        ASSERT_TRUE(kept);
        // Read from the listing: the kept file is held for its deletion.
        EXPECT_EQ(std::vector<std::string>{"uninstall.exe, 5 bytes"}, ListingOf(base));
        ASSERT_TRUE(removal.RemoveUninstaller(*kept));
        EXPECT_TRUE(removal.RemoveEmptiedBaseFolder(*kept));
        EXPECT_FALSE(Exists(base));
    }
}

TEST_F(InstallFolderRemovalTest, AFileInPlaceOfTheFolderIsRemoved)
{
    for (const RemovalMode& mode : kRemovalModes)
    {
        SCOPED_TRACE(mode.name);
        RemoveDirectoryW(folder.c_str());
        TouchFile(folder);
        SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_READONLY);
        ModeCalls calls(mode);
        RunRemoval removal(calls.Get(), {mode.check, {}});
        auto base = removal.RemoveAllButUninstaller({folder});
        ASSERT_TRUE(base);
        EXPECT_TRUE(Exists(folder)) << "nothing of the base folder goes before its uninstaller";
        EXPECT_TRUE(removal.RemoveUninstaller(*base));
        EXPECT_FALSE(Exists(folder));
    }
}

// A folder whose reparse point names no other entry (a cloud-files
// placeholder) is a folder: walked and removed, not refused as a link. Only
// Windows reports such tags.
TEST_F(InstallFolderRemovalTest, AFolderTaggedWithoutALinkIsWalked)
{
    for (const RemovalMode& mode : kRemovalModes)
    {
        if (!mode.asWindows)
        {
            continue;
        }
        SCOPED_TRACE(mode.name);
        CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring placeholder = folder + L"\\synced";
        CreateDirectoryW(placeholder.c_str(), nullptr);
        TouchFile(placeholder + L"\\notes.txt");
        ModeCalls calls(mode);
        calls.Windows()->TagFolder(placeholder, IO_REPARSE_TAG_CLOUD_1);
        EXPECT_TRUE(RunRemoval(calls.Get(), {mode.check, {}}).RemoveWhole(folder));
        EXPECT_FALSE(Exists(folder));
    }
}

// Told by attributes (Windows), a link is unlinked and the run goes on; told
// by final path (Wine cannot delete a Unix link without touching its
// target), it is refused and stays. Either way nothing outside changes.
TEST_F(InstallFolderRemovalTest, NeverDeletesOrChangesAnythingThroughALink)
{
    ScopedTempDirectory outside(L"documents");
    const std::wstring letter = outside.Path() + L"\\letter.txt";
    const std::wstring notes = outside.Path() + L"\\notes.txt";
    ScopedTempDirectory empty(L"empty");
    struct Row
    {
        const char* name;
        std::wstring link;   // in the install folder, or standing at its path
        std::wstring target; // outside
    };
    const Row rows[] = {
        {"a link to a read-only file", folder + L"\\letter.txt", letter},
        // Deleted by its open alone where it is not read-only.
        {"a link to a file", folder + L"\\notes.txt", notes},
        {"a link to a folder with a read-only file", folder + L"\\linked", outside.Path()},
        // The one case Wine would remove a folder through a link.
        {"a link to an empty folder", folder + L"\\linked", empty.Path()},
        {"a link in place of the install folder", folder, outside.Path()},
    };
    for (const RemovalMode& mode : kRemovalModes)
    {
        for (const Row& row : rows)
        {
            SCOPED_TRACE(std::string(mode.name) + ", " + row.name);
            ASSERT_TRUE(testing_support::WriteWholeFile(letter, "dear user"));
            SetFileAttributesW(letter.c_str(), FILE_ATTRIBUTE_READONLY);
            ASSERT_TRUE(testing_support::WriteWholeFile(notes, "my notes"));
            CreateDirectoryW(folder.c_str(), nullptr);
            if (row.link == folder)
            {
                RemoveDirectoryW(folder.c_str());
            }
            else
            {
                TouchFile(folder + L"\\data.bin");
            }
            if (!testing_support::MakeUnixLink(row.link, row.target))
            {
                // This row alone: the other rows and modes still run.
                std::printf("row not run: %s, %s: no link can be made here\n", mode.name, row.name);
                testing_support::RemoveTree(folder);
                SetFileAttributesW(letter.c_str(), FILE_ATTRIBUTE_NORMAL);
                continue;
            }
            ModeCalls calls(mode);
            const bool removed = RunRemoval(calls.Get(), {mode.check, {}}).RemoveWhole(folder);
            EXPECT_EQ(mode.asWindows, removed);
            EXPECT_EQ(!mode.asWindows, Exists(row.link));
            EXPECT_EQ("dear user", ReadWholeFile(letter)) << "the file outside was touched";
            EXPECT_EQ("my notes", ReadWholeFile(notes)) << "the file outside was touched";
            EXPECT_NE(0u, GetFileAttributesW(letter.c_str()) & FILE_ATTRIBUTE_READONLY)
                << "its attributes were changed";
            EXPECT_TRUE(FileExists(empty.Path())) << "the empty folder outside was removed";
            if (Exists(row.link))
            {
                ASSERT_TRUE(testing_support::RemoveUnixLink(row.link));
            }
            testing_support::RemoveTree(folder);
            SetFileAttributesW(letter.c_str(), FILE_ATTRIBUTE_NORMAL);
        }
    }
}

// A link to the same path on another drive (its twin under a mapped drive)
// is a link all the same: Wine names the drive in the object's name, and
// the check compares it too. The twin stays whole in every mode.
TEST_F(InstallFolderRemovalTest, ALinkToItsTwinOnAnotherDriveIsALink)
{
    ScopedTempDirectory mirror(L"mirror");
    testing_support::ScopedDrive drive(L'R', mirror.Path());
    if (!drive.Mapped())
    {
        GTEST_SKIP() << "no drive can be mapped here";
    }
    // The install folder's path on R:, which is mirror's.
    const std::wstring tail = folder.substr(2); // without "C:"
    const std::wstring twin = mirror.Path() + tail + L"\\data";
    ASSERT_EQ(0, SHCreateDirectoryExW(nullptr, twin.c_str(), nullptr));
    ASSERT_TRUE(testing_support::WriteWholeFile(twin + L"\\settings.ini", "the twin's"));
    ASSERT_TRUE(FileExists(L"R:" + tail + L"\\data\\settings.ini")) << "R: is not mapped";
    for (const RemovalMode& mode : kRemovalModes)
    {
        SCOPED_TRACE(mode.name);
        CreateDirectoryW(folder.c_str(), nullptr);
        ASSERT_TRUE(testing_support::MakeUnixLink(folder + L"\\data", twin));
        ModeCalls calls(mode);
        const bool removed = RunRemoval(calls.Get(), {mode.check, {}}).RemoveWhole(folder);
        EXPECT_EQ(mode.asWindows, removed);
        EXPECT_EQ("the twin's", ReadWholeFile(twin + L"\\settings.ini"));
        if (Exists(folder + L"\\data"))
        {
            ASSERT_TRUE(testing_support::RemoveUnixLink(folder + L"\\data"));
        }
        testing_support::RemoveTree(folder);
    }
}

TEST_F(InstallFolderRemovalTest, RetriesAnEntryHeldForAMoment)
{
    struct Row
    {
        const char* name;
        DWORD share;
    };
    const Row rows[] = {
        {"held without delete sharing", FILE_SHARE_READ},
        {"held with delete sharing", FILE_SHARE_READ | FILE_SHARE_DELETE},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW((folder + L"\\data").c_str(), nullptr);
        TouchFile(folder + L"\\data\\index.db");
        const ULONGLONG start = GetTickCount64();
        {
            TimedHolder scanner(folder + L"\\data\\index.db", row.share, 600);
            ASSERT_TRUE(scanner.Holding());
            EXPECT_TRUE(RemoveInstallFolder(folder));
        }
        EXPECT_FALSE(Exists(folder));
        EXPECT_GE(GetTickCount64() - start, 500u) << "gone before the handle closed?";
    }
}

// An entry another program holds with delete sharing loses its name at once
// where Windows deletes with POSIX semantics (10 1809 on), so its folder
// goes in the same run; elsewhere the name waits for the holder and the run
// gives up within its bound, the entry and its folder kept. The folder
// itself held so is seen to stand after its deletion answered, and is not
// counted as gone.
TEST_F(InstallFolderRemovalTest,
       AnEntryHeldWithDeleteSharingGoesAtOnceWhereWindowsDeletesPosixStyle)
{
    struct Row
    {
        const char* name;
        const wchar_t* held; // below the folder; empty: the folder itself
    };
    const Row rows[] = {
        {"a file in the folder", L"\\logs\\client.log"},
        {"the folder itself", L""},
    };
    for (const Row& row : rows)
    {
        for (const RemovalMode& mode : kRemovalModes)
        {
            SCOPED_TRACE(std::string(row.name) + ", " + mode.name);
            const bool posix = mode.asWindows && mode.version == WindowsAnswers::Version::From1809;
            CreateDirectoryW(folder.c_str(), nullptr);
            CreateDirectoryW((folder + L"\\logs").c_str(), nullptr);
            TouchFile(folder + L"\\logs\\client.log");
            velmora::UniqueHandle holder(
                CreateFileW((folder + row.held).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            ASSERT_TRUE(holder.Valid());
            ModeCalls calls(mode);
            RunRemoval removal(calls.Get(), {mode.check, RetryLimits{300, 300}});
            EXPECT_EQ(posix, removal.RemoveWhole(folder));
            EXPECT_EQ(posix, !Exists(folder));
            holder.Reset();
            RemoveInstallFolder(folder);
        }
    }
}

TEST_F(InstallFolderRemovalTest, GivesUpOnAnEntryHeldForGoodWithinItsBounds)
{
    const std::wstring held = folder + L"\\held.bin";
    TouchFile(held);
    velmora::UniqueHandle holder(CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.Valid());
    struct Row
    {
        const char* name;
        RetryLimits limits;
        // How long each attempt on the held file takes, as on a slow share.
        DWORD attemptMs;
        ULONGLONG atLeastMs;
        ULONGLONG atMostMs;
    };
    // Both bounds count the attempts: the last one may start just before
    // the bound, no later.
    const Row rows[] = {
        {"the entry's own bound", RetryLimits{}, 0, 1800, 2600},
        {"the run's bound", RetryLimits{2000, 300}, 0, 250, 700},
        {"the entry's bound with slow attempts", RetryLimits{1000, 10000}, 600, 1000, 1500},
        {"the run's bound with slow attempts", RetryLimits{10000, 1000}, 600, 1000, 1500},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        installer_testing::FaultingCalls calls;
        calls.beforeCall = [&](size_t, const installer_testing::CallRecord& call)
        {
            if (call.path.find(L"held.bin") != std::wstring::npos)
            {
                Sleep(row.attemptMs);
            }
        };
        RunRemoval removal(calls, {velmora::FileLinkCheckForThisPlatform(), row.limits});
        const ULONGLONG start = GetTickCount64();
        EXPECT_FALSE(removal.RemoveWhole(folder));
        const ULONGLONG elapsed = GetTickCount64() - start;
        EXPECT_GE(elapsed, row.atLeastMs);
        EXPECT_LE(elapsed, row.atMostMs);
        EXPECT_TRUE(Exists(held));
    }
}

// Folders of 250-character names nested past the 4,096 bytes of a Linux
// path (Windows takes 32,767 characters): opened each relative to its
// folder's handle, no open names the whole path.
TEST_F(InstallFolderRemovalTest, ATreeDeeperThanTheHostsPathLimitIsRemoved)
{
    const std::wstring name(250, L'n');
    std::wstring chain;
    std::wstring reachable = folder;
    for (int level = 0; level < 17; ++level)
    {
        chain += (level == 0 ? L"" : L"/") + name;
        if (level < 12)
        {
            reachable += L"\\" + name;
        }
    }
    ASSERT_TRUE(testing_support::MakeUnixFolders(folder, chain));
    ASSERT_TRUE(FileExists(ExtendedForm(reachable)));
    const bool removed = RemoveInstallFolder(folder);
    if (!removed && velmora::FileLinkCheckForThisPlatform() == FileLinkCheck::FinalPath)
    {
        testing_support::RemoveUnixTree(folder);
        GTEST_SKIP() << "Wine cannot open an entry whose host path passes 4,096 bytes, even "
                        "relative to its folder's handle: such a tree stops the removal before "
                        "uninstall.exe, for good";
    }
    EXPECT_TRUE(removed);
    EXPECT_FALSE(Exists(folder));
}

// Entries held for a moment each, one after another: every one that waits
// draws on the run's bound, so the run gives up once that is spent rather
// than wait each entry's own bound in turn.
class HeldForAMomentEach : public velmora::FileSystemCalls
{
public:
    explicit HeldForAMomentEach(DWORD holdMs) : holdMs(holdMs) {}
    HANDLE OpenChild(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG options,
                     bool exactName) override
    {
        if (name.rfind(L"held", 0) == 0)
        {
            const ULONGLONG now = GetTickCount64();
            const ULONGLONG first = firstAttempts.emplace(name, now).first->second;
            if (now - first < holdMs)
            {
                SetLastError(ERROR_SHARING_VIOLATION);
                return INVALID_HANDLE_VALUE;
            }
        }
        return FileSystemCalls::OpenChild(folder, name, access, options, exactName);
    }

private:
    DWORD holdMs;
    std::map<std::wstring, ULONGLONG> firstAttempts;
};

TEST_F(InstallFolderRemovalTest, AllEntriesOfARunShareItsRetryBound)
{
    for (int index = 0; index < 6; ++index)
    {
        TouchFile(folder + L"\\held" + std::to_wstring(index) + L".bin");
    }
    HeldForAMomentEach calls(400);
    RunRemoval removal(calls, {velmora::FileLinkCheckForThisPlatform(), {2000, 1000}});
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(removal.RemoveWhole(folder)) << "six waits of 400 ms fit a bound of 1 s";
    const ULONGLONG elapsed = GetTickCount64() - start;
    EXPECT_GE(elapsed, 900u);
    EXPECT_LE(elapsed, 1600u);
}

// A file system that refuses some listing classes as unknown, as Windows
// before 8 refuses the FileFullDirectory ones.
class RefusesListingClasses : public velmora::FileSystemCalls
{
public:
    explicit RefusesListingClasses(std::vector<FILE_INFO_BY_HANDLE_CLASS> refused)
        : refused(std::move(refused))
    {
    }
    bool QueryInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                          DWORD size) override
    {
        if (std::find(refused.begin(), refused.end(), kind) != refused.end())
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        return FileSystemCalls::QueryInformation(file, kind, information, size);
    }

private:
    std::vector<FILE_INFO_BY_HANDLE_CLASS> refused;
};

// Listed in several batches whichever of the two listing classes the file
// system knows; knowing neither is a failure, never an empty folder.
TEST_F(InstallFolderRemovalTest, AFolderIsListedWhicheverListingClassTheSystemKnows)
{
    const std::vector<FILE_INFO_BY_HANDLE_CLASS> idBoth = {FileIdBothDirectoryInfo,
                                                           FileIdBothDirectoryRestartInfo};
    const std::vector<FILE_INFO_BY_HANDLE_CLASS> full = {FileFullDirectoryInfo,
                                                         FileFullDirectoryRestartInfo};
    std::vector<FILE_INFO_BY_HANDLE_CLASS> both = idBoth;
    both.insert(both.end(), full.begin(), full.end());
    const struct
    {
        const char* system;
        std::vector<FILE_INFO_BY_HANDLE_CLASS> refused;
        bool listed;
    } rows[] = {
        {"knows both", {}, true},
        {"Windows before 8: no FileFullDirectory", full, true},
        {"no FileIdBothDirectory", idBoth, true},
        {"neither", both, false},
    };
    // Long names, so that a listing takes more than one batch.
    const std::wstring padding(100, L'x');
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.system);
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW((folder + L"\\sub").c_str(), nullptr);
        for (int index = 0; index < 400; ++index)
        {
            TouchFile(folder + L"\\sub\\" + padding + std::to_wstring(index));
        }
        RefusesListingClasses calls(row.refused);
        RunRemoval removal(calls, {velmora::FileLinkCheckForThisPlatform(), {}});
        EXPECT_EQ(row.listed, removal.RemoveWhole(folder));
        EXPECT_EQ(row.listed, !Exists(folder));
        EXPECT_EQ(row.listed, !Exists(folder + L"\\sub\\" + padding + L"399"));
    }
}

// An entry listed and then gone before it is opened (another program
// removed it) counts as removed. (One that stays listed but can never be
// opened does not: the failure sweep's "listed but cannot be opened".)
TEST_F(InstallFolderRemovalTest, AnEntryGoneBetweenItsListingAndItsOpenCountsAsRemoved)
{
    struct Row
    {
        const char* name;
        const wchar_t* entry;
        bool folder;
    };
    const Row rows[] = {
        {"a folder", L"\\data", true},
        {"a file", L"\\data.bin", false},
    };
    for (const RemovalMode& mode : kRemovalModes)
    {
        for (const Row& row : rows)
        {
            SCOPED_TRACE(std::string(mode.name) + ", " + row.name);
            CreateDirectoryW(folder.c_str(), nullptr);
            const std::wstring entry = folder + row.entry;
            if (row.folder)
            {
                CreateDirectoryW(entry.c_str(), nullptr);
                TouchFile(entry + L"\\inside.bin");
            }
            else
            {
                TouchFile(entry);
            }
            ModeCalls modeCalls(mode);
            FaultingCalls calls({}, modeCalls.Get());
            bool removedMeanwhile = false;
            calls.beforeCall = [&](size_t, const CallRecord& call)
            {
                if (!removedMeanwhile && call.kind == CallRecord::Kind::Child &&
                    call.path == ExtendedForm(entry))
                {
                    removedMeanwhile = testing_support::RemoveTree(entry);
                }
            };
            EXPECT_TRUE(RunRemoval(calls, {mode.check, {}}).RemoveWhole(folder));
            EXPECT_TRUE(removedMeanwhile) << "never opened by its name";
            EXPECT_FALSE(Exists(folder));
        }
    }
}

// Every open of an entry acts on the entry itself, never on what a link
// there points at: on Windows a junction's target would be entered.
TEST_F(InstallFolderRemovalTest, EveryOpenActsOnTheEntryItself)
{
    const testing_support::OddEntries odd = testing_support::MakeOddEntries(folder);
    TouchFile(folder + L"\\uninstall.exe");
    FaultingCalls calls;
    RunRemoval removal(calls, {});
    auto base = removal.RemoveAllButUninstaller({folder});
    ASSERT_TRUE(base);
    ASSERT_TRUE(removal.RemoveUninstaller(*base));
    ASSERT_TRUE(removal.RemoveEmptiedBaseFolder(*base));
    ASSERT_FALSE(calls.ChildOptions().empty());
    for (size_t index = 0; index < calls.ChildOptions().size(); ++index)
    {
        EXPECT_NE(0u, calls.ChildOptions()[index] & velmora::kOpenEntryItself)
            << "open " << index << " follows links";
    }
}

TEST_F(InstallFolderRemovalTest, AReadOnlyHardLinkGoesAndTheOtherNameStaysReadOnly)
{
    ScopedTempDirectory outside(L"documents");
    const std::wstring document = outside.Path() + L"\\thesis.docx";
    for (const RemovalMode& mode : kRemovalModes)
    {
        SCOPED_TRACE(mode.name);
        CreateDirectoryW(folder.c_str(), nullptr);
        ASSERT_TRUE(testing_support::WriteWholeFile(document, "my thesis"));
        ASSERT_TRUE(SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_READONLY |
                                                             FILE_ATTRIBUTE_HIDDEN |
                                                             FILE_ATTRIBUTE_SYSTEM));
        const DWORD before = GetFileAttributesW(document.c_str());
        ASSERT_TRUE(
            CreateHardLinkW((folder + L"\\thesis.docx").c_str(), document.c_str(), nullptr));

        ModeCalls calls(mode);
        EXPECT_TRUE(RunRemoval(calls.Get(), {mode.check, {}}).RemoveWhole(folder));
        EXPECT_FALSE(Exists(folder));
        EXPECT_EQ("my thesis", ReadWholeFile(document));
        EXPECT_EQ(before, GetFileAttributesW(document.c_str()))
            << "the other name's attributes were changed";
        SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST_F(InstallFolderRemovalTest, ATreeHundredsOfLevelsDeepIsRemovedOnASmallStack)
{
    // One frame a level would need several hundred kilobytes here; the walk
    // must need none. Made by Unix tools: Wine takes minutes to make it.
    constexpr int kLevels = 400;
    constexpr SIZE_T kStackBytes = 128 * 1024;
    std::wstring chain;
    for (int level = 0; level < kLevels; ++level)
    {
        chain += level == 0 ? L"d" : L"/d";
    }
    ASSERT_TRUE(testing_support::MakeUnixFolders(folder, chain));
    struct Work
    {
        std::wstring folder;
        bool removed = false;
    } work{folder};
    velmora::UniqueHandle thread(CreateThread(
        nullptr, kStackBytes,
        [](void* parameter) -> DWORD
        {
            auto* work = static_cast<Work*>(parameter);
            work->removed = RemoveInstallFolder(work->folder);
            return 0;
        },
        &work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    ASSERT_TRUE(thread.Valid());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread.Get(), 120000));
    EXPECT_TRUE(work.removed);
    EXPECT_FALSE(Exists(folder));
}

} // namespace
