/*
 * Checks the uninstall entry that ClientInstaller writes under the current user's registry.
 * CreateUninstallArea must store exactly the expected values, with their types and byte counts,
 * and quote the base folder. A second write must overwrite those values while a value it does not
 * own survives. A missing parent key must be created, and an entry that cannot be created is no
 * failure. DeleteUninstallArea must remove the current and the earlier entry but leave another
 * program's alone. EntryFor builds the expected list, ExpectEntry compares it with what ReadValue
 * returns, and ValueNames counts what is really there.
 */
#include "InstallerTestSupport.h"

#include <gtest/gtest.h>

using namespace installer_testing;
using velmora::ClientInstaller;
using velmora::kResultFailure;
using velmora::kResultSuccess;

namespace
{

// Adds nothing to RecordsTest; the name only groups these tests.
class UninstallEntry : public RecordsTest
{
};

// One value the entry must hold, kept as raw bytes from StringBytes or DwordBytes so it compares
// directly with the data read back.
struct ExpectedValue
{
    const char* name;
    DWORD type;
    std::string bytes;
};

std::vector<ExpectedValue> EntryFor(const std::string& baseDir)
{
    // The host is a macro joined to the literals around it, and the same page fills all three link
    // values.
    const std::string page = "http://" HALCYNE_PRODUCT_PAGE_HOST "/products/halcyne/?loc=learnmore";
    const std::string command = "\"" + baseDir + "\\uninstall.exe\" -copy";
    return {
        {"DisplayName", REG_SZ, StringBytes("Velmora Halcyne")},
        {"UninstallString", REG_SZ, StringBytes(command)},
        {"QuietUninstallString", REG_SZ, StringBytes(command)},
        {"InstallLocation", REG_SZ, StringBytes("\"" + baseDir + "\"")},
        {"DisplayIcon", REG_SZ, StringBytes("\"" + baseDir + "\\logo.ico\"")},
        {"Publisher", REG_SZ, StringBytes("Velmora")},
        {"HelpLink", REG_SZ, StringBytes(page)},
        {"URLUpdateInfo", REG_SZ, StringBytes(page)},
        {"URLInfoAbout", REG_SZ, StringBytes(page)},
        {"DisplayVersion", REG_SZ, StringBytes("5.4.30427")},
        {"VersionMajor", REG_DWORD, DwordBytes(5)},
        {"VersionMinor", REG_DWORD, DwordBytes(4)},
        {"NoModify", REG_DWORD, DwordBytes(1)},
        {"NoRepair", REG_DWORD, DwordBytes(1)},
        {"EstimatedSize", REG_DWORD, DwordBytes(56000)},
    };
}

// Names of the values under keyName, in the order the registry enumerates them. If the key cannot
// be opened, the first enumeration call fails and the list is empty.
std::vector<std::string> ValueNames(const std::string& keyName)
{
    std::vector<std::string> names;
    velmora::UniqueRegistryKey key;
    RegOpenKeyExA(HKEY_CURRENT_USER, keyName.c_str(), 0, KEY_READ, key.Receive());
    for (DWORD index = 0;; ++index)
    {
        char name[256];
        // The length goes in as the buffer size and comes back as the characters written without
        // the terminator, so emplace_back takes the name exactly. A name that does not fit makes
        // the call fail and ends the listing there.
        DWORD length = sizeof(name);
        if (RegEnumValueA(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
        {
            break;
        }
        names.emplace_back(name, length);
    }
    return names;
}

void ExpectEntry(const std::string& baseDir)
{
    for (const ExpectedValue& expected : EntryFor(baseDir))
    {
        SCOPED_TRACE(expected.name);
        const RegistryValue value = ReadValue(HKEY_CURRENT_USER, kEntryKey, expected.name);
        // An ASSERT in a void helper returns from ExpectEntry, so a missing value also skips the
        // checks of every value after it.
        ASSERT_TRUE(value.found);
        EXPECT_EQ(expected.type, value.type);
        EXPECT_EQ(expected.bytes, value.data);
        // For strings the stored count is derived from the expected bytes less their last byte. A
        // DWORD's count is simply the length of its bytes.
        const DWORD storedBytes =
            expected.type == REG_SZ
                ? StoredStringBytes(expected.bytes.substr(0, expected.bytes.size() - 1))
                : static_cast<DWORD>(expected.bytes.size());
        EXPECT_EQ(storedBytes, value.storedBytes) << "byte count";
    }
}

TEST_F(UninstallEntry, HoldsTheFifteenValues)
{
    ClientInstaller installer;
    std::string baseDir;
    // The folder the entry must name; a failure here stops the test before anything is written.
    ASSERT_EQ(kResultSuccess, installer.OSGetBaseInstallDir(baseDir));
    EXPECT_EQ(kResultSuccess, installer.CreateUninstallArea());
    ExpectEntry(baseDir);
    // Wine lists values sorted by name, so the write order cannot be seen;
    // the count shows nothing else was written.
    EXPECT_EQ(EntryFor(baseDir).size(), ValueNames(kEntryKey).size());
}

TEST_F(UninstallEntry, QuotesAnInstallFolderWithBlanks)
{
    // The root has blanks in it; the base folder is the root plus HalcyneClient, as the expected
    // command shows.
    FixedRootInstaller installer("C:\\Program Data Of Mine\\Velmora");
    EXPECT_EQ(kResultSuccess, installer.CreateUninstallArea());
    EXPECT_EQ(StringBytes("\"C:\\Program Data Of Mine\\Velmora\\HalcyneClient\\uninstall.exe\" "
                          "-copy"),
              ReadValue(HKEY_CURRENT_USER, kEntryKey, "UninstallString").data);
}

TEST_F(UninstallEntry, WrittenTwiceHoldsTheSecondRunsValues)
{
    FixedRootInstaller first("C:\\first");
    FixedRootInstaller second("C:\\second");
    ASSERT_EQ(kResultSuccess, first.CreateUninstallArea());
    // A value the installer never writes: if it survives, the second run rewrote the key in place
    // rather than deleting it first.
    WriteString(HKEY_CURRENT_USER, kEntryKey, "Comments", "kept");
    ASSERT_EQ(kResultSuccess, second.CreateUninstallArea());
    ExpectEntry("C:\\second\\HalcyneClient");
    EXPECT_EQ(StringBytes("kept"), ReadValue(HKEY_CURRENT_USER, kEntryKey, "Comments").data);
}

TEST_F(UninstallEntry, IsCreatedOnAProfileWithoutTheParentKey)
{
    // Deleting the whole parent key leaves the profile as one where no program ever registered an
    // uninstall entry.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_CURRENT_USER, kUninstallParentKey));
    ASSERT_FALSE(KeyExists(HKEY_CURRENT_USER, kUninstallParentKey));
    ClientInstaller installer;
    std::string baseDir;
    installer.OSGetBaseInstallDir(baseDir);
    EXPECT_EQ(kResultSuccess, installer.CreateUninstallArea());
    ExpectEntry(baseDir);
}

TEST_F(UninstallEntry, DeleteRemovesTheCurrentAndTheEarlierEntry)
{
    ClientInstaller installer;
    ASSERT_EQ(kResultSuccess, installer.CreateUninstallArea());
    WriteString(HKEY_CURRENT_USER, kEarlierEntryKey, "DisplayName", "Halcyne Client");
    WriteString(HKEY_CURRENT_USER, std::string(kUninstallParentKey) + "\\Other Program",
                "DisplayName", "Other");

    EXPECT_EQ(kResultSuccess, installer.DeleteUninstallArea());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kEarlierEntryKey));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, std::string(kUninstallParentKey) + "\\Other Program"));
    // Removes the other program's key so it does not leak into later tests.
    RegDeleteTreeA(HKEY_CURRENT_USER,
                   (std::string(kUninstallParentKey) + "\\Other Program").c_str());

    // Nothing left to delete is no failure.
    EXPECT_EQ(kResultSuccess, installer.DeleteUninstallArea());
}

TEST_F(UninstallEntry, AnEntryThatCannotBeCreatedWritesNothingAndIsNoFailure)
{
    // Below a volatile key only volatile keys can be created.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_CURRENT_USER, kUninstallParentKey));
    velmora::UniqueRegistryKey parent;
    // The parent is recreated as volatile, so the installer's request for a lasting entry key
    // beneath it is refused.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kUninstallParentKey, 0, nullptr,
                                             REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                             parent.Receive(), nullptr));
    ClientInstaller installer;
    EXPECT_EQ(kResultSuccess, installer.CreateUninstallArea());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
    // The handle is closed before the tree is deleted, and the parent is then recreated as an
    // ordinary key for the tests that follow.
    parent.Reset();
    RegDeleteTreeA(HKEY_CURRENT_USER, kUninstallParentKey);
    CreateKey(HKEY_CURRENT_USER, kUninstallParentKey);
}

TEST_F(UninstallEntry, FailsWithoutABaseFolder)
{
    FailingRootInstaller installer;
    EXPECT_EQ(kResultFailure, installer.CreateUninstallArea());
    // The message is compared exactly, so any change to its wording breaks this test.
    EXPECT_EQ("Could not get base directory", installer.GetErrorString());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kEntryKey));
}

TEST(RegistryValueWriters, WriteStringsOfAnyLengthAndNumbers)
{
    const std::string keyName = "Software\\HalcyneTest\\Writers";
    CreateKey(HKEY_CURRENT_USER, keyName);
    velmora::UniqueRegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CURRENT_USER, keyName.c_str(), 0, KEY_ALL_ACCESS, key.Receive()));
    ClientInstaller installer;

    struct Row
    {
        const char* name;
        std::string valueName;
        std::string text;
    };
    // Rows at 259 and 260 characters straddle a length border, one row has a long value, and one
    // writes the default value through an empty name.
    const Row rows[] = {
        {"empty value", "Empty", ""},
        {"default value", "", "the default"},
        {"exactly 259 characters", "Fits", std::string(259, 'a')},
        {"260 characters", "Edge", std::string(260, 'b')},
        {"5000 characters", "Long", std::string(5000, 'c')},
        {"a letter of the code page", "Bytes", "Jos\xC3\xA9"},
        {"letters outside the code page",
         "\xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9",
         "\xE7\x8E\x8B \xF0\x9F\x98\x80"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(kResultSuccess,
                  installer.HelperWriteValueReg(key.Get(), row.valueName, row.text));
        const RegistryValue value = ReadValue(HKEY_CURRENT_USER, keyName, row.valueName);
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), value.type);
        EXPECT_EQ(StringBytes(row.text), value.data);
        EXPECT_EQ(StoredStringBytes(row.text), value.storedBytes);
    }

    // Text that is not UTF-8 is refused whole, never stored shortened.
    EXPECT_EQ(kResultFailure, installer.HelperWriteValueReg(key.Get(), "Broken", "Jos\xC3"));
    EXPECT_FALSE(ReadValue(HKEY_CURRENT_USER, keyName, "Broken").found);
    // A value name that is not UTF-8 is refused by both writers before any write.
    EXPECT_EQ(kResultFailure, installer.HelperWriteValueReg(key.Get(), "Bad\xFFName", "x"));
    EXPECT_EQ(kResultFailure, installer.HelperWriteValueRegDWORD(key.Get(), "Bad\xFFName", 1));

    // A number with the high bit set must come back as the same REG_DWORD bytes.
    EXPECT_EQ(kResultSuccess, installer.HelperWriteValueRegDWORD(key.Get(), "Number", 0xDEADBEEF));
    const RegistryValue number = ReadValue(HKEY_CURRENT_USER, keyName, "Number");
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), number.type);
    EXPECT_EQ(DwordBytes(0xDEADBEEF), number.data);

    // A key opened for reading only refuses the write.
    velmora::UniqueRegistryKey readOnly;
    RegOpenKeyExA(HKEY_CURRENT_USER, keyName.c_str(), 0, KEY_READ, readOnly.Receive());
    EXPECT_EQ(kResultFailure, installer.HelperWriteValueReg(readOnly.Get(), "No", "x"));
    EXPECT_EQ(kResultFailure, installer.HelperWriteValueRegDWORD(readOnly.Get(), "No", 1));

    // Both handles are closed before the test tree is deleted, so nothing is held open on it.
    key.Reset();
    readOnly.Reset();
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\HalcyneTest");
}

} // namespace
