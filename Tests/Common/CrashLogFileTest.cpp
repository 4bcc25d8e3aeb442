// Where the crash log is written: never through a link or junction another
// account planted at the shared folder or the log, never in a folder another
// account owns, and through a handle that may lock the log.
#include "Exceptions/Src/CrashLogFile.h"
#include "Exceptions/Src/Exceptions.h"
#include "Support/TestSupport.h"
#include "Utils/Src/SharedDataDirectory.h"

#include <gtest/gtest.h>
#include <sddl.h>
#include <winternl.h>

#include <map>
#include <stdexcept>

using testing_support::ReadWholeFile;
using testing_support::ScopedTempDirectory;

namespace
{

void LogOneLine()
{
    try
    {
        throw std::runtime_error("a line");
    }
    catch (...)
    {
        velmora::LogCaughtException("Test", __FILE__, __LINE__);
    }
}

// The common application-data folder moved to a folder of the test's own.
class CrashLogFile : public testing::Test
{
protected:
    ScopedTempDirectory common{L"common"};
    ScopedTempDirectory outside{L"outside"};
    testing_support::RedirectedShellFolder redirected{HKEY_LOCAL_MACHINE, L"Common AppData",
                                                      common.Path()};
    const std::wstring folder = common.Path() + L"\\Velmora";
};

TEST_F(CrashLogFile, AFolderOrLogThatIsALinkDropsTheLine)
{
    const std::wstring notes = outside.Path() + L"\\notes.txt";
    ASSERT_TRUE(testing_support::WriteWholeFile(notes, "my notes"));
    struct Row
    {
        const char* name;
        std::wstring link;
        std::wstring target;
        bool hard;
    };
    const Row rows[] = {
        {"the shared folder a link to another folder", folder, outside.Path(), false},
        {"the log a link to another file", folder + L"\\CrashLog.txt", notes, false},
        {"the log a hard link to another file", folder + L"\\CrashLog.txt", notes, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        if (row.link != folder)
        {
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        }
        ASSERT_TRUE(row.hard
                        ? CreateHardLinkW(row.link.c_str(), row.target.c_str(), nullptr) != FALSE
                        : testing_support::MakeUnixLink(row.link, row.target));
        LogOneLine();
        EXPECT_EQ("my notes", ReadWholeFile(notes));
        EXPECT_FALSE(testing_support::FileExists(outside.Path() + L"\\CrashLog.txt"))
            << "a log was made through the link";
        if (row.hard)
        {
            DeleteFileW(row.link.c_str());
        }
        else
        {
            testing_support::RemoveUnixLink(row.link);
        }
        RemoveDirectoryW(folder.c_str());
    }
    // Without links the line is written.
    LogOneLine();
    EXPECT_NE(std::string::npos, ReadWholeFile(folder + L"\\CrashLog.txt").find(": a line, "));
}

// A folder or a log another program made in other letter case is the same
// name to Windows, and the line goes there.
TEST_F(CrashLogFile, AFolderOrLogInOtherLetterCaseTakesTheLine)
{
    const std::wstring lower = common.Path() + L"\\velmora";
    for (const bool logToo : {false, true})
    {
        SCOPED_TRACE(logToo ? "velmora\\crashlog.txt" : "velmora");
        ASSERT_TRUE(CreateDirectoryW(lower.c_str(), nullptr));
        const std::wstring log = lower + (logToo ? L"\\crashlog.txt" : L"\\CrashLog.txt");
        if (logToo)
        {
            ASSERT_TRUE(testing_support::WriteWholeFile(log, "earlier\r\n"));
        }
        LogOneLine();
        EXPECT_NE(std::string::npos, ReadWholeFile(log).find(": a line, "));
        testing_support::RemoveTree(lower);
    }
}

// A Unix link opened on itself answered as Windows answers a junction or a
// symbolic link opened so: the link itself, with the reparse attribute, at
// its own final path. Wine opens the target and names it.
class WindowsAnswers : public velmora::CrashLogCalls
{
public:
    HANDLE Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                DWORD flags) override
    {
        const HANDLE handle = CrashLogCalls::Open(path, access, share, disposition, flags);
        if (handle == INVALID_HANDLE_VALUE || (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0)
        {
            return handle;
        }
        links.erase(handle);
        const size_t separator = path.find_last_of(L'\\');
        velmora::UniqueHandle parent(
            CrashLogCalls::Open(path.substr(0, separator), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
        const std::wstring own =
            CrashLogCalls::FinalPathOf(parent.Get()) + L"\\" + path.substr(separator + 1);
        if (CrashLogCalls::FinalPathOf(handle) != own)
        {
            links[handle] = own;
        }
        return handle;
    }
    bool QueryInformation(HANDLE entry, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                          DWORD size) override
    {
        if (!CrashLogCalls::QueryInformation(entry, kind, information, size))
        {
            return false;
        }
        if (kind == FileAttributeTagInfo && links.count(entry) != 0)
        {
            auto* tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(information);
            tag->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
            tag->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
        }
        return true;
    }
    std::wstring FinalPathOf(HANDLE entry) override
    {
        const auto link = links.find(entry);
        return link != links.end() ? link->second : CrashLogCalls::FinalPathOf(entry);
    }

private:
    std::map<HANDLE, std::wstring> links;
};

// Windows opens a junction planted at the shared folder or the log on
// itself, at its own final path: only its reparse attribute tells it.
TEST_F(CrashLogFile, AJunctionAtTheFolderOrTheLogIsRefusedAsWindowsReportsIt)
{
    const std::string directory = testing_support::Narrow(folder);
    const std::wstring notes = outside.Path() + L"\\CrashLog.txt";
    ASSERT_TRUE(testing_support::WriteWholeFile(notes, "my notes"));
    for (const bool atTheFolder : {true, false})
    {
        SCOPED_TRACE(atTheFolder ? "at the folder" : "at the log");
        const std::wstring link = atTheFolder ? folder : folder + L"\\CrashLog.txt";
        if (!atTheFolder)
        {
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        }
        ASSERT_TRUE(testing_support::MakeUnixLink(link, atTheFolder ? outside.Path() : notes));
        WindowsAnswers windows;
        EXPECT_FALSE(velmora::OpenCrashLog(directory, windows).Valid());
        EXPECT_EQ("my notes", ReadWholeFile(notes));
        testing_support::RemoveUnixLink(link);
        RemoveDirectoryW(folder.c_str());
    }
    CreateDirectoryW(folder.c_str(), nullptr);
    WindowsAnswers windows;
    EXPECT_TRUE(velmora::OpenCrashLog(directory, windows).Valid()) << "without links";
}

// Wine reports every file as the user's own and keeps no other owner, so
// the check of the folder is given the refusal Windows gives for another
// account's folder; the decision itself is made from real SIDs below.
TEST_F(CrashLogFile, AFolderOfAnotherAccountIsRefused)
{
    struct AnotherAccountsFolder : velmora::CrashLogCalls
    {
        bool OwnerTrusted(HANDLE) override { return false; }
    };
    const std::string directory = velmora::GetSharedDataDirectory("", "", "", true, false);
    EXPECT_TRUE(velmora::OpenCrashLog(directory).Valid());
    AnotherAccountsFolder another;
    EXPECT_FALSE(velmora::OpenCrashLog(directory, another).Valid());
}

TEST(CrashLogOwner, OnlyThisUserTheSystemAndTheAdministratorsAreTrusted)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE buffer[256] = {};
    DWORD size = sizeof(buffer);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, size, &size));
    CloseHandle(token);
    EXPECT_TRUE(velmora::TrustedOwner(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid));
    struct Row
    {
        const wchar_t* sid;
        bool trusted;
    };
    const Row rows[] = {
        {L"S-1-5-18", true},             // SYSTEM
        {L"S-1-5-32-544", true},         // Administrators
        {L"S-1-5-21-1-2-3-1001", false}, // another account
        {L"S-1-1-0", false},             // Everyone
        {L"S-1-5-32-545", false},        // Users
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing_support::Narrow(row.sid));
        PSID sid = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidW(row.sid, &sid));
        EXPECT_EQ(row.trusted, velmora::TrustedOwner(sid));
        LocalFree(sid);
    }
}

// LockFileEx needs read or write access on Windows; Wine locks without
// looking, so the access granted is read here instead.
TEST_F(CrashLogFile, TheLogIsOpenedToReadAndAppendButNeverToOverwrite)
{
    const velmora::UniqueHandle log =
        velmora::OpenCrashLog(velmora::GetSharedDataDirectory("", "", "", true, false));
    ASSERT_TRUE(log.Valid());
    PUBLIC_OBJECT_BASIC_INFORMATION basic = {};
    ASSERT_EQ(0, NtQueryObject(log.Get(), ObjectBasicInformation, &basic, sizeof(basic), nullptr));
    EXPECT_NE(0u, basic.GrantedAccess & FILE_READ_DATA) << "no read access: the lock is refused";
    EXPECT_NE(0u, basic.GrantedAccess & FILE_APPEND_DATA);
    EXPECT_EQ(0u, basic.GrantedAccess & FILE_WRITE_DATA) << "could write over other lines";
}

} // namespace
