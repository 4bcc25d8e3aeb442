/*
 * Exercises the shared-data folder helpers against the machine's real folders.
 * GetSharedDataDirectory takes a company, two sub-folder levels, a create flag and a per-user
 * flag. The tests force each fallback source by redirecting shell folders and environment
 * variables through scoped helpers that restore them on destruction. Folders a test creates under
 * the common application-data folder are removed at its end. The security tests rebuild the
 * folder's descriptor and ask Windows' own access check what another user would be granted.
 */
#include "Utils/Src/SharedDataDirectory.h"
#include "Exceptions/Src/Exceptions.h"
#include "Support/TestSupport.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>
#include <stdexcept>
#include <vector>

using testing_support::RemoveTree;
using testing_support::ScopedTempDirectory;
using velmora::CreateDirectoryTree;
using velmora::DirectoryExists;
using velmora::GetSharedDataDirectory;

namespace
{

// If the shell call fails, the zeroed buffer yields an empty string, and the default-folder test
// checks for exactly that.
std::string CommonAppData()
{
    char common[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, common, CSIDL_COMMON_APPDATA, FALSE);
    return common;
}

// True only for an existing directory: a missing path gives INVALID_FILE_ATTRIBUTES, and a plain
// file lacks the directory bit.
bool IsDirectoryW(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(SharedDataDirectory, DefaultsToTheMakersFolderUnderCommonAppDataAndCreatesIt)
{
    const std::string expected = CommonAppData() + "\\Velmora";
    // An empty base would leave only the suffix, so the test stops before moving a folder at the
    // drive root.
    ASSERT_NE("\\Velmora", expected) << "Wine gave no common application-data folder";
    // The maker's folder itself goes away for the test; its log is kept aside.
    const std::wstring folder = testing_support::Widen(expected);
    const std::wstring parked = folder + L".parked";
    // A parked copy left by an interrupted run is removed first, since MoveFileW does not replace
    // an existing target.
    RemoveTree(parked);
    MoveFileW(folder.c_str(), parked.c_str());
    ASSERT_FALSE(IsDirectoryW(folder));

    // With create off, the path is still returned although the folder does not exist.
    EXPECT_EQ(expected, GetSharedDataDirectory("", "", "", false, false));
    EXPECT_FALSE(IsDirectoryW(folder)) << "created without create";
    EXPECT_EQ(expected, GetSharedDataDirectory("", "", "", true, false));
    EXPECT_TRUE(IsDirectoryW(folder));

    // The folder this test made is dropped and the original is moved back into place.
    RemoveTree(folder);
    MoveFileW(parked.c_str(), folder.c_str());
}

// Each row takes away one more source: common app data first, then Temp, then Tmp, then local app
// data, and finally roaming app data as the last resort.
TEST(SharedDataDirectory, FallsBackThroughTheFiveSourcesInOrder)
{
    ScopedTempDirectory temp(L"sources");
    const std::wstring missing = temp.Path() + L"\\missing";
    const std::wstring roaming = temp.Path() + L"\\Roaming";
    const std::wstring local = temp.Path() + L"\\Local";
    CreateDirectoryW(roaming.c_str(), nullptr);
    CreateDirectoryW(local.c_str(), nullptr);
    struct Row
    {
        const char* name;
        bool commonFound;
        const wchar_t* tempValue;
        const wchar_t* tmpValue;
        bool localFound;
        std::wstring expectedBase;
    };
    const Row rows[] = {
        {"common application data", true, L"C:\\TempVar", L"C:\\TmpVar", true, L""},
        {"Temp", false, L"C:\\TempVar", L"C:\\TmpVar", true, L"C:\\TempVar"},
        {"Tmp", false, nullptr, L"C:\\TmpVar", true, L"C:\\TmpVar"},
        {"local application data", false, nullptr, nullptr, true, local},
        {"roaming application data", false, nullptr, nullptr, false, roaming},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Held in a unique_ptr so the common folder is redirected only for rows that need it; it
        // is reset at the end of each iteration.
        std::unique_ptr<testing_support::RedirectedShellFolder> common;
        if (!row.commonFound)
        {
            common = std::make_unique<testing_support::RedirectedShellFolder>(
                HKEY_LOCAL_MACHINE, L"Common AppData", missing);
        }
        // Local app data is always redirected, either to an existing folder or to one that is
        // missing, so the host's own value never decides a row.
        testing_support::RedirectedShellFolder localFolder(HKEY_CURRENT_USER, L"Local AppData",
                                                           row.localFound ? local : missing);
        // Roaming always points at an existing folder, yet only the final row, where every earlier
        // source fails, should reach it.
        testing_support::RedirectedShellFolder roamingFolder(HKEY_CURRENT_USER, L"AppData",
                                                             roaming);
        testing_support::TemporaryVariable tempVariable(L"Temp", row.tempValue);
        testing_support::TemporaryVariable tmpVariable(L"Tmp", row.tmpValue);
        // An empty expectedBase marks the row where the unredirected common folder wins.
        const std::string base =
            row.expectedBase.empty() ? CommonAppData() : testing_support::Narrow(row.expectedBase);
        EXPECT_EQ(base + "\\Velmora", GetSharedDataDirectory("", "", "", false, false));
    }
}

// suffix is the expected path after the common application-data folder.
struct LevelCase
{
    const char* name;
    const char* company;
    const char* first;
    const char* second;
    const char* suffix;
};

TEST(SharedDataDirectory, BuildsAndCreatesEveryLevel)
{
    // The rows show that forward slashes become backslashes, that empty sub-folder levels add
    // nothing, and that an empty company falls back to the default folder name.
    const LevelCase rows[] = {
        {"company with a slash", "HalcyneTest/Nested", "", "", "\\HalcyneTest\\Nested"},
        {"first sub-folder only", "HalcyneTest", "Logs", "", "\\HalcyneTest\\Logs"},
        {"second sub-folder only", "HalcyneTest", "", "Cache", "\\HalcyneTest\\Cache"},
        {"both sub-folders", "HalcyneTest", "Logs", "Old/Older", "\\HalcyneTest\\Logs\\Old\\Older"},
        {"empty company", "", "HalcyneTestSub", "", "\\Velmora\\HalcyneTestSub"},
    };
    for (const LevelCase& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::string expected = CommonAppData() + row.suffix;
        const std::string result =
            GetSharedDataDirectory(row.company, row.first, row.second, true, false);
        EXPECT_EQ(expected, result);
        EXPECT_TRUE(DirectoryExists(expected));
    }
    // Cleanup comes after the loop because several rows share the same parent folder.
    RemoveTree(testing_support::Widen(CommonAppData() + "\\HalcyneTest"));
    RemoveTree(testing_support::Widen(CommonAppData() + "\\Velmora\\HalcyneTestSub"));
}

TEST(SharedDataDirectory, WithoutCreateNothingIsMade)
{
    const std::string result = GetSharedDataDirectory("HalcyneTestNotMade", "x", "", false, false);
    EXPECT_EQ(CommonAppData() + "\\HalcyneTestNotMade\\x", result);
    EXPECT_FALSE(DirectoryExists(CommonAppData() + "\\HalcyneTestNotMade"));
}

TEST(SharedDataDirectory, PerUserLevelIsTheLogonName)
{
    // GetUserNameA takes the buffer size in characters and updates it on return.
    char user[256] = {};
    DWORD size = sizeof(user);
    ASSERT_TRUE(GetUserNameA(user, &size));
    // With the per-user flag set, the logon name is placed between the company and the first
    // sub-folder.
    const std::string result = GetSharedDataDirectory("HalcyneTest", "Sub", "", true, true);
    EXPECT_EQ(CommonAppData() + "\\HalcyneTest\\" + user + "\\Sub", result);
    EXPECT_TRUE(DirectoryExists(result));
    RemoveTree(testing_support::Widen(CommonAppData() + "\\HalcyneTest"));
}

TEST(CreateDirectoryTree, CreatesEveryLevelAndSkipsEmptyPieces)
{
    ScopedTempDirectory temp(L"tree");
    const std::string root = temp.NarrowPath();
    // Doubled and trailing separators make no empty level.
    const std::string path = root + "\\a\\\\b\\c\\";
    EXPECT_TRUE(CreateDirectoryTree(path));
    EXPECT_TRUE(DirectoryExists(root + "\\a\\b\\c"));
    // Every level exists now: a second walk changes nothing and still succeeds.
    EXPECT_TRUE(CreateDirectoryTree(path));
}

// Every source is redirected to a missing folder and Temp and Tmp are unset, so the base is empty
// and the result is only the suffix. The current directory is an empty temporary folder, so any
// creation of that relative path would show up in it.
TEST(SharedDataDirectory, WithoutAnySourceNothingIsCreatedAndNoLineWritten)
{
    ScopedTempDirectory current(L"current");
    const std::wstring missing = current.Path() + L"\\missing";
    testing_support::RedirectedShellFolder common(HKEY_LOCAL_MACHINE, L"Common AppData", missing);
    testing_support::RedirectedShellFolder local(HKEY_CURRENT_USER, L"Local AppData", missing);
    testing_support::RedirectedShellFolder roaming(HKEY_CURRENT_USER, L"AppData", missing);
    testing_support::TemporaryVariable temp(L"Temp", nullptr);
    testing_support::TemporaryVariable tmp(L"Tmp", nullptr);
    std::vector<wchar_t> before(MAX_PATH * 4);
    // The current directory is saved here so it can be restored later.
    GetCurrentDirectoryW(static_cast<DWORD>(before.size()), before.data());
    SetCurrentDirectoryW(current.Path().c_str());
    // The current drive's root, where "\Velmora" would land.
    const std::wstring rootLevel = current.Path().substr(0, 2) + L"\\Velmora";
    // The folder's prior state is recorded, so the check compares before and after rather than
    // demanding that it is absent.
    const bool rootLevelExisted = IsDirectoryW(rootLevel);

    const std::string path = GetSharedDataDirectory("", "", "", true, false);
    try
    {
        // Throwing and catching gives LogCaughtException an active exception to log while no base
        // exists.
        throw std::runtime_error("no base");
    }
    catch (...)
    {
        velmora::LogCaughtException("NoBase", __FILE__, __LINE__);
    }
    // Restored before the assertions and before the temporary folder's destructor runs, because
    // Windows does not remove a directory that is a process's current directory.
    SetCurrentDirectoryW(before.data());

    EXPECT_EQ("\\Velmora", path) << "every source failed, so the base is empty";
    EXPECT_TRUE(testing_support::IsEmptyFolder(current.Path()))
        << "a folder appeared in the current folder";
    EXPECT_EQ(rootLevelExisted, IsDirectoryW(rootLevel)) << "a folder appeared at the drive root";
}

TEST(CreateDirectoryTree, KeepsTheRootOfANetworkOrExtendedPath)
{
    ScopedTempDirectory current(L"current");
    std::vector<wchar_t> before(MAX_PATH * 4);
    GetCurrentDirectoryW(static_cast<DWORD>(before.size()), before.data());
    SetCurrentDirectoryW(current.Path().c_str());

    // Wine serves no share here: nothing can be created, and nothing may
    // appear in the current folder as "server\share\...".
    EXPECT_FALSE(CreateDirectoryTree("\\\\halcyne-server\\share\\Velmora\\Logs"));
    EXPECT_TRUE(testing_support::IsEmptyFolder(current.Path()));
    // An extended path has the same shape, \\?\C:, and is served: its levels
    // are created below its root.
    const std::string extended = "\\\\?\\" + current.NarrowPath() + "\\Velmora\\Logs";
    EXPECT_TRUE(CreateDirectoryTree(extended));
    SetCurrentDirectoryW(before.data());
    EXPECT_TRUE(IsDirectoryW(current.Path() + L"\\Velmora\\Logs"));
}

TEST(CreateDirectoryTree, FailsWhenALevelIsAFile)
{
    ScopedTempDirectory temp(L"tree");
    const std::wstring file = temp.Path() + L"\\file";
    // CREATE_ALWAYS leaves an empty file, and its handle is closed at once, so the file stands
    // where a directory level is expected.
    CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(CreateDirectoryTree(temp.NarrowPath() + "\\file\\below"));
    // Failing must also leave the file in place rather than turning it into a directory.
    EXPECT_FALSE(DirectoryExists(temp.NarrowPath() + "\\file"));
}

TEST(CreateSharedDirectory, ReadsTheNarrowPathInTheProcessCodePage)
{
    ScopedTempDirectory temp(L"codepage");
    // The euro sign is 0x80 in code page 1252; widened byte by byte it would
    // become the control character U+0080, so only the code page gives this name.
    const std::wstring wideName = L"Price \u20AC";
    // Sixteen bytes hold the seven characters and the terminator, with room left for a double-byte
    // code page.
    char narrowName[16] = {};
    BOOL lossy = FALSE;
    // WC_NO_BEST_FIT_CHARS stops a look-alike substitution, so lossy reports when the euro sign
    // has no exact mapping.
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wideName.c_str(), -1, narrowName,
                        sizeof(narrowName), nullptr, &lossy);
    if (lossy)
    {
        GTEST_SKIP() << "code page " << GetACP() << " has no euro sign";
    }
    // The buffer is twice MAX_PATH because a multibyte encoding may need more bytes than
    // characters.
    char narrowRoot[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, temp.Path().c_str(), -1, narrowRoot, sizeof(narrowRoot), nullptr,
                        nullptr);

    velmora::CreateSharedDirectory(std::string(narrowRoot) + "\\" + narrowName);
    // The name is checked through the wide API, so it matches only if the narrow bytes were read
    // in the active code page.
    EXPECT_TRUE(IsDirectoryW(temp.Path() + L"\\" + wideName));
}

// The rights a program of another user would be granted on a folder made
// with this security: Windows' own access check, for this process's token
// (a member of Everyone) on a folder owned by someone else. The folder's own
// list cannot be read back under Wine, which keeps none given at creation.
ACCESS_MASK RightsOfAnotherUser(velmora::SharedDirectorySecurity& security)
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    // Without a DACL the function reports no rights, so every expected grant fails.
    if (!GetSecurityDescriptorDacl(security.Attributes()->lpSecurityDescriptor, &present, &acl,
                                   &defaulted) ||
        !present)
    {
        return 0;
    }
    // Owned by the system: an owner is granted more than its entries say.
    PSID system = nullptr;
    // S-1-5-18 is the LocalSystem SID. It is allocated by the conversion call and freed with
    // LocalFree at the end.
    ConvertStringSidToSidW(L"S-1-5-18", &system);
    // The absolute descriptor points at the DACL inside security without copying it, so security
    // must outlive this check.
    SECURITY_DESCRIPTOR folder = {};
    InitializeSecurityDescriptor(&folder, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&folder, TRUE, acl, FALSE);
    SetSecurityDescriptorOwner(&folder, system, FALSE);
    SetSecurityDescriptorGroup(&folder, system, FALSE);

    velmora::UniqueHandle processToken;
    velmora::UniqueHandle token;
    HANDLE opened = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &opened))
    {
        processToken.Reset(opened);
        HANDLE duplicate = nullptr;
        // AccessCheck needs an impersonation token, so the primary process token is duplicated at
        // SecurityImpersonation level.
        if (DuplicateToken(opened, SecurityImpersonation, &duplicate))
        {
            token.Reset(duplicate);
        }
    }
    // The mapping turns generic rights in the entries into the file-specific rights that are
    // compared below.
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                               FILE_ALL_ACCESS};
    PRIVILEGE_SET privileges = {};
    DWORD privilegesSize = sizeof(privileges);
    DWORD granted = 0;
    BOOL allowed = FALSE;
    // MAXIMUM_ALLOWED makes granted the union of every right the DACL gives this token.
    const bool checked =
        token.Valid() && AccessCheck(&folder, token.Get(), MAXIMUM_ALLOWED, &mapping, &privileges,
                                     &privilegesSize, &granted, &allowed);
    LocalFree(system);
    // Any failure yields 0, so it shows up as missing rights and never as extra ones.
    return checked && allowed ? granted : 0;
}

TEST(SharedDirectorySecurity, EveryoneMayReadWriteAndCreateButNotDeleteOrTakeOver)
{
    velmora::SharedDirectorySecurity security;
    ASSERT_NE(nullptr, security.Attributes());
    // The handle-inheritance flag must be off.
    EXPECT_FALSE(security.Attributes()->bInheritHandle);
    const ACCESS_MASK rights = RightsOfAnotherUser(security);
    const ACCESS_MASK granted[] = {FILE_LIST_DIRECTORY, FILE_ADD_FILE,        FILE_ADD_SUBDIRECTORY,
                                   FILE_TRAVERSE,       FILE_READ_ATTRIBUTES, FILE_WRITE_ATTRIBUTES,
                                   FILE_READ_EA,        FILE_WRITE_EA,        READ_CONTROL,
                                   SYNCHRONIZE};
    for (const ACCESS_MASK right : granted)
    {
        EXPECT_EQ(right, rights & right) << "not granted: 0x" << std::hex << right;
    }
    // Another user must not delete the log or the folder, or change who may.
    const ACCESS_MASK refused[] = {DELETE, FILE_DELETE_CHILD, WRITE_DAC, WRITE_OWNER};
    for (const ACCESS_MASK right : refused)
    {
        EXPECT_EQ(0u, rights & right) << "granted: 0x" << std::hex << right;
    }

    // What is made inside inherits the entry.
    PACL acl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorDacl(security.Attributes()->lpSecurityDescriptor, &present,
                                          &acl, &defaulted));
    ACE_HEADER* ace = nullptr;
    // Only the first entry is examined; the test takes it to be the one that grants the rights
    // checked above.
    ASSERT_TRUE(GetAce(acl, 0, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
              ace->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
}

} // namespace
