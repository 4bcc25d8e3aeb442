// Where the crash log is written: never through a link or junction another
// account planted at the shared folder or the log, never where another
// account alone reads, and through a handle that may lock the log.
#include "Exceptions/Src/CrashLogFile.h"
#include "Exceptions/Src/Exceptions.h"
#include "Support/TestSupport.h"
#include "Utils/Src/SharedDataDirectory.h"

#include <gtest/gtest.h>

#include <sddl.h>
#include <winternl.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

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
        {"the log a link to a missing file", folder + L"\\CrashLog.txt",
         outside.Path() + L"\\missing.txt", false},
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
        EXPECT_FALSE(testing_support::FileExists(outside.Path() + L"\\missing.txt"))
            << "a file was made at a dangling link's target";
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

// Another writer creates the log between this one's look for it and its
// creation as new: the creation is refused, and the log that writer made is
// opened and takes the line beside its own.
TEST_F(CrashLogFile, ALogMadeBetweenTheLookAndTheCreationIsOpened)
{
    struct CreatedMeanwhile : velmora::CrashLogCalls
    {
        bool made = false;
        HANDLE Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                    DWORD flags) override
        {
            if (disposition == CREATE_NEW && !made)
            {
                made = testing_support::WriteWholeFile(path, "another writer's line\r\n");
            }
            return CrashLogCalls::Open(path, access, share, disposition, flags);
        }
    };
    const std::string directory = velmora::GetSharedDataDirectory("", "", "", true, false);
    CreatedMeanwhile calls;
    const velmora::UniqueHandle log = velmora::OpenCrashLog(directory, calls);
    ASSERT_TRUE(calls.made) << "the log was not looked for first";
    ASSERT_TRUE(log.Valid());
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(log.Get(), "mine\r\n", 6, &written, nullptr));
    EXPECT_EQ("another writer's line\r\nmine\r\n", ReadWholeFile(folder + L"\\CrashLog.txt"));
}

// Wine reports every file as the user's own and keeps no other owner or
// access list, so the folder's and the log's security are answered as
// Windows gives them for what the machine's other accounts made.
// Another account's folder that denies every account reading on a condition
// (a conditional deny entry, which SDDL under Wine cannot spell) before it
// allows every account everything: for someone the condition holds.
constexpr wchar_t kConditionalDeny[] = L"conditional deny";
velmora::UniqueLocalMemory ConditionallyDeniedToEveryone()
{
    BYTE everyone[SECURITY_MAX_SID_SIZE] = {};
    DWORD sidSize = sizeof(everyone);
    BYTE other[SECURITY_MAX_SID_SIZE] = {};
    PSID otherSid = nullptr;
    if (!CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidSize) ||
        !ConvertStringSidToSidW(L"S-1-5-21-1-2-3-1001", &otherSid))
    {
        return velmora::UniqueLocalMemory();
    }
    CopySid(sizeof(other), other, otherSid);
    LocalFree(otherSid);
    // The deny entry: header, mask, the SID, then its condition, which
    // starts with the "artx" signature.
    const DWORD everyoneSize = GetLengthSid(everyone);
    const char condition[] = {'a', 'r', 't', 'x', 0, 0, 0, 0};
    std::vector<BYTE> deny(sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + everyoneSize +
                           sizeof(condition));
    auto* header = reinterpret_cast<ACE_HEADER*>(deny.data());
    header->AceType = ACCESS_DENIED_CALLBACK_ACE_TYPE;
    header->AceSize = static_cast<WORD>(deny.size());
    *reinterpret_cast<ACCESS_MASK*>(deny.data() + sizeof(ACE_HEADER)) = FILE_GENERIC_READ;
    std::memcpy(deny.data() + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK), everyone, everyoneSize);
    std::memcpy(deny.data() + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + everyoneSize, condition,
                sizeof(condition));
    std::vector<BYTE> acl(sizeof(ACL) + deny.size() + sizeof(ACCESS_ALLOWED_ACE) + everyoneSize);
    auto* list = reinterpret_cast<PACL>(acl.data());
    SECURITY_DESCRIPTOR absolute = {};
    if (!InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION_DS) ||
        !AddAce(list, ACL_REVISION_DS, MAXDWORD, deny.data(), static_cast<DWORD>(deny.size())) ||
        !AddAccessAllowedAce(list, ACL_REVISION_DS, FILE_ALL_ACCESS, everyone) ||
        !InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&absolute, other, FALSE) ||
        !SetSecurityDescriptorDacl(&absolute, TRUE, list, FALSE))
    {
        return velmora::UniqueLocalMemory();
    }
    DWORD size = 0;
    MakeSelfRelativeSD(&absolute, nullptr, &size);
    velmora::UniqueLocalMemory relative(LocalAlloc(LMEM_FIXED, size));
    if (!relative || !MakeSelfRelativeSD(&absolute, relative.get(), &size))
    {
        return velmora::UniqueLocalMemory();
    }
    return relative;
}

TEST_F(CrashLogFile, AnotherAccountsFolderOrLogTakesTheLineOnlyWhenEveryAccountReadsIt)
{
    struct OtherAccounts : velmora::CrashLogCalls
    {
        const wchar_t* folderSecurity = nullptr;
        const wchar_t* logSecurity = nullptr;
        velmora::UniqueLocalMemory SecurityOf(HANDLE entry) override
        {
            FILE_BASIC_INFO basic = {};
            GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof(basic));
            const wchar_t* sddl = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                      ? folderSecurity
                                      : logSecurity;
            if (sddl == nullptr)
            {
                return CrashLogCalls::SecurityOf(entry);
            }
            if (std::wstring(sddl) == kConditionalDeny)
            {
                return ConditionallyDeniedToEveryone();
            }
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                                 nullptr);
            return velmora::UniqueLocalMemory(descriptor);
        }
    };
    struct Row
    {
        const char* name;
        const wchar_t* folder;
        const wchar_t* log;
        bool takesTheLine;
    };
    // S-1-5-21-1-2-3-1001 is another account of the machine.
    const Row rows[] = {
        {"the folder the first user made, as the program makes it",
         L"O:S-1-5-21-1-2-3-1001D:(A;OICI;FRFWFX;;;WD)", nullptr, true},
        {"a log another account made that every account reads", nullptr,
         L"O:S-1-5-21-1-2-3-1001D:(A;;FRFW;;;WD)", true},
        {"a folder with no access list", L"O:S-1-5-21-1-2-3-1001", nullptr, true},
        {"every account reads by a generic right", L"O:S-1-5-21-1-2-3-1001D:(A;;GR;;;WD)", nullptr,
         true},
        {"the Administrators' folder they alone read", L"O:BAD:(A;;FA;;;BA)", nullptr, true},
        {"another account's folder others may only write",
         L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FW;;;WD)", nullptr, false},
        {"another account's log others may only append to", nullptr,
         L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;0x4;;;WD)", false},
        {"the users denied reading before every account is allowed",
         L"O:S-1-5-21-1-2-3-1001D:(D;;FR;;;BU)(A;;FA;;;WD)", nullptr, false},
        {"every account denied reading on a condition, then allowed", kConditionalDeny, nullptr,
         false},
        {"reading allowed only to what the folder holds",
         L"O:S-1-5-21-1-2-3-1001D:(A;OICIIO;FA;;;WD)(A;;FW;;;WD)", nullptr, false},
    };
    const std::string directory = velmora::GetSharedDataDirectory("", "", "", true, false);
    ASSERT_TRUE(testing_support::WriteWholeFile(folder + L"\\CrashLog.txt", ""));
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        OtherAccounts calls;
        calls.folderSecurity = row.folder;
        calls.logSecurity = row.log;
        EXPECT_EQ(row.takesTheLine, velmora::OpenCrashLog(directory, calls).Valid());
    }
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
