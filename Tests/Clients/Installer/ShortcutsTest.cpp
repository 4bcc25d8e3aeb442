/*
 * Checks how the installer handles shortcuts. It creates one link on the desktop and one in the
 * programs menu under the current name, and a second create replaces them. Deletion removes links
 * under both the current and the earlier name. ReadLink loads a .lnk through the shell's link
 * object, and ExpectLinksTo compares its target, working folder, description and icon against a
 * base folder. The Shortcuts fixture gets each name's two link paths from LinkFiles. The delete
 * tests plant files with TouchFile and then read the installer's error string, which the tests
 * expect to change only when a removal fails.
 */
#include "InstallerTestSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <shobjidl.h>

using namespace installer_testing;
using testing_support::Widen;
using velmora::ClientInstaller;
using velmora::kResultFailure;
using velmora::kResultSuccess;

namespace
{

// What ReadLink found in one link file: loaded stays false when the shell could not load it, and
// the other fields then keep their defaults (iconIndex -1).
struct LinkContents
{
    bool loaded = false;
    std::wstring target;
    std::wstring workingDirectory;
    std::wstring description;
    std::wstring iconFile;
    int iconIndex = -1;
};

// The scoped COM object is declared before the two interface pointers, so locals are destroyed in
// reverse order and both pointers release before COM is uninitialized.
LinkContents ReadLink(const std::wstring& path)
{
    LinkContents contents;
    velmora::ScopedComInitialization com;
    velmora::UniqueComPointer<IShellLinkW> link;
    velmora::UniqueComPointer<IPersistFile> file;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.Receive())) ||
        FAILED(link->QueryInterface(IID_IPersistFile, file.Receive())) ||
        FAILED(file->Load(path.c_str(), STGM_READ)))
    {
        // Any failing step returns with loaded false, which ExpectLinksTo asserts against.
        return contents;
    }
    // One buffer, twice MAX_PATH wide, is reused for each getter, and its text is copied out
    // before the next getter overwrites it.
    wchar_t text[MAX_PATH * 2] = {};
    // SLGP_RAWPATH returns the target as stored, without expanding environment variables, so it
    // compares exactly with the expected path.
    link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
    contents.target = text;
    link->GetWorkingDirectory(text, MAX_PATH * 2);
    contents.workingDirectory = text;
    link->GetDescription(text, MAX_PATH * 2);
    contents.description = text;
    link->GetIconLocation(text, MAX_PATH * 2, &contents.iconIndex);
    contents.iconFile = text;
    contents.loaded = true;
    return contents;
}

// current and earlier are members built after the RecordsTest base. Index 0 is the desktop link
// and index 1 the programs menu link, as the delete table's rows use them.
class Shortcuts : public RecordsTest
{
protected:
    const std::vector<std::wstring> current = LinkFiles(L"Velmora Halcyne");
    const std::vector<std::wstring> earlier = LinkFiles(L"Halcyne Client");
};

// Each link must start the client program in baseDir, run from baseDir, and take its icon from
// logo.ico at index 0.
void ExpectLinksTo(const std::vector<std::wstring>& files, const std::wstring& baseDir)
{
    for (const std::wstring& file : files)
    {
        SCOPED_TRACE(testing_support::Narrow(file));
        const LinkContents link = ReadLink(file);
        // A link that cannot be loaded ends the helper, since all its fields would be empty.
        ASSERT_TRUE(link.loaded);
        EXPECT_EQ(baseDir + L"\\HalcyneClient.exe", link.target);
        EXPECT_EQ(baseDir, link.workingDirectory);
        EXPECT_EQ(L"Client", link.description);
        EXPECT_EQ(baseDir + L"\\logo.ico", link.iconFile);
        EXPECT_EQ(0, link.iconIndex);
    }
}

// Uses the installer's own base folder, so the links must point where a normal install puts the
// client.
TEST_F(Shortcuts, CreatesOneLinkOnTheDesktopAndOneInThePrograms)
{
    ClientInstaller installer;
    std::string baseDir;
    installer.OSGetBaseInstallDir(baseDir);
    EXPECT_EQ(kResultSuccess, installer.CreateShortcuts());
    ExpectLinksTo(current, Widen(baseDir));
    for (const std::wstring& file : earlier)
    {
        EXPECT_FALSE(FileExists(file)) << "the earlier name is never written";
    }
}

// The second root holds a non-ASCII character given as UTF-8 bytes and expected back as the same
// wide character. The expected base folder is that root with the client folder appended.
TEST_F(Shortcuts, CreatingTwiceLeavesTheSecondRunsLinks)
{
    FixedRootInstaller first("C:\\first place\\Velmora");
    FixedRootInstaller second("C:\\second place \xC3\xA9\\Velmora");
    ASSERT_EQ(kResultSuccess, first.CreateShortcuts());
    ASSERT_EQ(kResultSuccess, second.CreateShortcuts());
    ExpectLinksTo(current, L"C:\\second place \u00E9\\Velmora\\HalcyneClient");

    // The first match is returned by FindFirstFileW itself, so count starts at 1. Exactly one
    // matching .lnk per folder shows that the second create replaced the first link rather than
    // adding one.
    for (const std::wstring& file : current)
    {
        const std::wstring folder = file.substr(0, file.find_last_of(L'\\'));
        WIN32_FIND_DATAW entry;
        testing_support::UniqueFindHandle find(
            FindFirstFileW((folder + L"\\*Halcyne*.lnk").c_str(), &entry));
        ASSERT_TRUE(find.Valid());
        int count = 1;
        while (FindNextFileW(find.Get(), &entry))
        {
            ++count;
        }
        EXPECT_EQ(1, count) << testing_support::Narrow(folder);
    }
}

// A removal that finds no link counts as failed and sets its message, yet DeleteShortcuts still
// returns success, and the last failure's message is what remains. For example, with only the
// current desktop link and the earlier menu link present, the current menu removal and the earlier
// desktop removal both fail; the desktop message wins because the earlier desktop link is removed
// after the current menu one.
TEST_F(Shortcuts, DeleteLeavesTheMessageOfTheLastRemovalThatFailed)
{
    struct Row
    {
        const char* name;
        bool currentDesktop, currentMenu, earlierDesktop, earlierMenu;
        const char* message;
    };
    const Row rows[] = {
        {"this version's links", true, true, false, false,
         "Could not delete previous menu client link"},
        {"no links", false, false, false, false, "Could not delete previous menu client link"},
        {"all four links", true, true, true, true, "before"},
        {"programs menu only", false, true, false, true,
         "Could not delete previous desktop client link"},
        {"desktop only", true, false, true, false, "Could not delete previous menu client link"},
        // Failures in adjacent places pin the order of all four removals.
        {"only the earlier name's links", false, false, true, true,
         "Could not delete previous menu client link"},
        {"current desktop and earlier menu", true, false, false, true,
         "Could not delete previous desktop client link"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // present and files share one order: desktop, then menu, for the current name and then the
        // earlier one.
        const bool present[] = {row.currentDesktop, row.currentMenu, row.earlierDesktop,
                                row.earlierMenu};
        const std::wstring files[] = {current[0], current[1], earlier[0], earlier[1]};
        for (int i = 0; i < 4; ++i)
        {
            if (present[i])
            {
                TouchFile(files[i]);
            }
        }
        ClientInstaller installer;
        // A known message, so an untouched error string can be told apart from one a failure
        // wrote.
        installer.SetErrorString("before");
        EXPECT_EQ(kResultSuccess, installer.DeleteShortcuts());
        EXPECT_EQ(row.message, installer.GetErrorString());
        // Every link is gone afterwards, whatever failed, including links never planted.
        for (const std::wstring& file : files)
        {
            EXPECT_FALSE(FileExists(file)) << testing_support::Narrow(file);
        }
    }
}

// A link the user made read-only goes too, installer-side as in the
// removal: deleted through its own handle, not refused by its name.
TEST_F(Shortcuts, AReadOnlyLinkIsDeleted)
{
    for (const std::wstring& file : {current[0], current[1], earlier[0], earlier[1]})
    {
        TouchFile(file);
        ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    ClientInstaller installer;
    installer.SetErrorString("before");
    EXPECT_EQ(kResultSuccess, installer.DeleteShortcuts());
    EXPECT_EQ("before", installer.GetErrorString()) << "a link failed";
    for (const std::wstring& file : {current[0], current[1], earlier[0], earlier[1]})
    {
        EXPECT_FALSE(FileExists(file)) << testing_support::Narrow(file);
    }
}

// A base folder that cannot be found fails the create with that message, and not even the first
// link is written.
TEST_F(Shortcuts, AMissingBaseFolderWritesNoLink)
{
    FailingRootInstaller installer;
    EXPECT_EQ(kResultFailure, installer.CreateShortcuts());
    EXPECT_EQ("Could not get base directory", installer.GetErrorString());
    EXPECT_FALSE(FileExists(current[0]));
}

// The desktop link's path is made a link to a read-only document outside the install. Deleting
// shortcuts must leave both the document's text and its read-only bit unchanged.
TEST_F(Shortcuts, ALinkInPlaceOfAShortcutIsNeverDeletedThrough)
{
    testing_support::ScopedTempDirectory outside(L"documents");
    const std::wstring document = outside.Path() + L"\\letter.txt";
    ASSERT_TRUE(testing_support::WriteWholeFile(document, "dear user"));
    ASSERT_TRUE(SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::wstring shortcut = LinkFiles(L"Velmora Halcyne")[0];
    if (!testing_support::MakeUnixLink(shortcut, document))
    {
        GTEST_SKIP() << "no file link can be made here";
    }
    ClientInstaller installer;
    EXPECT_EQ(kResultSuccess, installer.DeleteShortcuts());
    EXPECT_EQ("dear user", testing_support::ReadWholeFile(document));
    EXPECT_NE(0u, GetFileAttributesW(document.c_str()) & FILE_ATTRIBUTE_READONLY)
        << "its attributes were changed through the link";
    // Removes the planted link, so later tests find the desktop path free.
    testing_support::RemoveUnixLink(shortcut);
}

} // namespace
