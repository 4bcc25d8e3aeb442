// The removal sequence run in-process on install folders of the test's own,
// where its result, its error string and its timing can be seen.
#include "InstallerTestSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace installer_testing;
using testing_support::ScopedTempDirectory;
using velmora::kResultFailure;
using velmora::kResultSuccess;

namespace
{

class DeletePrevInstall : public RecordsTest
{
protected:
    ScopedTempDirectory root{L"velmora"};
    const std::wstring base = root.Path() + L"\\HalcyneClient";
    const std::wstring previous = root.Path() + L"\\HalcyneClient_V2";

    void LayOut(const std::wstring& folder)
    {
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW((folder + L"\\data").c_str(), nullptr);
        for (const wchar_t* file : {L"\\uninstall.exe", L"\\HalcyneClient.exe", L"\\data\\a.bin"})
        {
            TouchFile(folder + file);
        }
    }
};

TEST_F(DeletePrevInstall, RemovesFoldersAndRecordsWithoutWaitingWhenNoClientRuns)
{
    FixedRootInstaller installer(root.NarrowPath());
    ASSERT_EQ(kResultSuccess, installer.OSPostInstallTasks());
    LayOut(base);
    LayOut(previous);

    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(kResultSuccess, installer.OSDeletePrevInstall());
    EXPECT_LT(GetTickCount64() - start, 500u) << "one poll interval alone is 500 ms";
    EXPECT_FALSE(FileExists(base));
    EXPECT_FALSE(FileExists(previous));
    EXPECT_TRUE(FileExists(root.Path()));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSchemeKey));
    EXPECT_FALSE(FileExists(LinkFiles(L"Velmora Halcyne")[0]));
}

TEST_F(DeletePrevInstall, MissingFoldersAreSkipped)
{
    for (bool withPrevious : {true, false})
    {
        SCOPED_TRACE(withPrevious ? "only the earlier folder" : "no folder");
        FixedRootInstaller installer(root.NarrowPath());
        installer.OSPostInstallTasks();
        if (withPrevious)
        {
            LayOut(previous);
        }
        EXPECT_EQ(kResultSuccess, installer.OSDeletePrevInstall());
        EXPECT_FALSE(FileExists(previous));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
    }
}

TEST_F(DeletePrevInstall, AFileThatCannotBeDeletedStopsBeforeTheRecords)
{
    FixedRootInstaller installer(root.NarrowPath());
    installer.OSPostInstallTasks();
    LayOut(base);
    LayOut(previous);
    velmora::UniqueHandle holder(CreateFileW((base + L"\\data\\a.bin").c_str(), GENERIC_READ,
                                             FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.Valid());

    EXPECT_EQ(kResultFailure, installer.OSDeletePrevInstall());
    EXPECT_EQ("Could not remove previous install directory", installer.GetErrorString());
    EXPECT_TRUE(FileExists(base + L"\\uninstall.exe")) << "the uninstaller goes last";
    EXPECT_TRUE(FileExists(previous));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kSchemeKey));
    EXPECT_TRUE(FileExists(LinkFiles(L"Velmora Halcyne")[0]));
}

TEST_F(DeletePrevInstall, AFailureInTheEarlierFolderComesBeforeTheUninstaller)
{
    FixedRootInstaller installer(root.NarrowPath());
    installer.OSPostInstallTasks();
    LayOut(base);
    LayOut(previous);
    velmora::UniqueHandle holder(CreateFileW((previous + L"\\data\\a.bin").c_str(), GENERIC_READ,
                                             FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.Valid());

    EXPECT_EQ(kResultFailure, installer.OSDeletePrevInstall());
    EXPECT_EQ("Could not remove previous install directory", installer.GetErrorString());
    EXPECT_FALSE(FileExists(base + L"\\HalcyneClient.exe")) << "the base folder's rest goes first";
    EXPECT_TRUE(FileExists(base + L"\\uninstall.exe"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kSchemeKey));
    EXPECT_TRUE(FileExists(LinkFiles(L"Velmora Halcyne")[0]));
}

TEST_F(DeletePrevInstall, AnEmptiedBaseFolderStillHeldDoesNotKeepTheRecords)
{
    FixedRootInstaller installer(root.NarrowPath());
    installer.OSPostInstallTasks();
    LayOut(base);
    LayOut(previous);
    // As a helper's current folder holds it: open, without delete sharing.
    velmora::UniqueHandle holder(CreateFileW(base.c_str(), FILE_LIST_DIRECTORY,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(holder.Valid());

    EXPECT_EQ(kResultSuccess, installer.OSDeletePrevInstall());
    EXPECT_FALSE(FileExists(base + L"\\uninstall.exe"));
    EXPECT_FALSE(FileExists(base + L"\\data"));
    EXPECT_FALSE(FileExists(previous));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSchemeKey));
    EXPECT_FALSE(FileExists(LinkFiles(L"Velmora Halcyne")[0]));
    if (FileExists(base))
    {
        std::printf("note: the held base folder was left empty, as the last resort\n");
    }
}

TEST_F(DeletePrevInstall, ReadOnlyFilesAndFoldersAreRemoved)
{
    FixedRootInstaller installer(root.NarrowPath());
    LayOut(base);
    SetFileAttributesW((base + L"\\data\\a.bin").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((base + L"\\uninstall.exe").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((base + L"\\data").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(kResultSuccess, installer.OSDeletePrevInstall());
    EXPECT_FALSE(FileExists(base));
}

} // namespace
