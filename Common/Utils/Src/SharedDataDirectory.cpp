/*
 * Builds the path of the maker's shared data folder and creates its levels so that every account
 * can use them. The base comes from the first of several system folders or environment variables
 * that names one. The maker, user and sub-folder levels are appended to that base. Each level is
 * created with a security descriptor granting Everyone read, write and execute, inherited by
 * everything inside. Failures are not reported along the way; the caller learns only the path and,
 * from CreateDirectoryTree, whether it exists afterwards.
 */
#include "Utils/Src/SharedDataDirectory.h"

#include "Utils/Src/PathNames.h"

#include <aclapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <vector>

namespace velmora
{

namespace
{

// One more than MAX_PATH so a path of MAX_PATH characters still ends in a null; the buffer starts
// zeroed.
constexpr DWORD kBaseBufferSize = MAX_PATH + 1;
constexpr char kDefaultCompanyLevel[] = "\\Velmora";

// Shared folders let every account create and append to files, but not take
// ownership or rewrite the access list.
constexpr DWORD kSharedAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE;

bool FromSpecialFolder(char* buffer, int csidl)
{
    // Success is judged by whether the buffer now starts with text, not by the call's return
    // value.
    SHGetSpecialFolderPathA(nullptr, buffer, csidl, FALSE);
    return buffer[0] != '\0';
}

bool FromEnvironment(char* buffer, const char* name)
{
    GetEnvironmentVariableA(name, buffer, MAX_PATH);
    return buffer[0] != '\0';
}

// The first source that names a folder wins; empty when none does.
std::string FindSharedDataBase()
{
    char buffer[kBaseBufferSize] = {};
    // The sources are tried in order: the common application-data folder, the Temp and Tmp
    // variables, then this user's local and roaming application-data folders. The || stops at the
    // first one that fills the buffer.
    FromSpecialFolder(buffer, CSIDL_COMMON_APPDATA) || FromEnvironment(buffer, "Temp") ||
        FromEnvironment(buffer, "Tmp") || FromSpecialFolder(buffer, CSIDL_LOCAL_APPDATA) ||
        FromSpecialFolder(buffer, CSIDL_APPDATA);
    return buffer;
}

// Empty when the logon name cannot be read.
std::string CurrentUserName()
{
    DWORD size = 0;
    // The first call only reports the size needed, terminator included; a size of 0 means the name
    // cannot be had.
    GetUserNameA(nullptr, &size);
    if (size == 0)
    {
        return {};
    }
    std::vector<char> name(size + 1, '\0');
    if (!GetUserNameA(name.data(), &size))
    {
        return {};
    }
    return name.data();
}

} // namespace

SharedDirectorySecurity::SharedDirectorySecurity()
{
    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    // Builds the Everyone identifier; on failure it is nulled and the constructor stops, leaving
    // complete false.
    if (!AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                  &everyone))
    {
        everyone = nullptr;
        return;
    }

    EXPLICIT_ACCESSW access = {};
    access.grfAccessPermissions = kSharedAccess;
    access.grfAccessMode = SET_ACCESS;
    // Entries in the folder, both sub-folders and files, inherit the grant.
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.pMultipleTrustee = nullptr;
    access.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    // The new access list holds only this one entry, since no existing list is passed to merge
    // with.
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS)
    {
        // Nulled on failure so the destructor frees only what was really allocated.
        acl = nullptr;
        return;
    }

    // LPTR returns zeroed memory. If a step below fails, descriptor stays set and is freed by the
    // destructor, while complete stays false.
    descriptor = LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
    if (descriptor == nullptr ||
        !InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE))
    {
        return;
    }

    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    // Set only after every step has succeeded; Attributes() hands out the attributes only when it
    // is set.
    complete = true;
}

SharedDirectorySecurity::~SharedDirectorySecurity()
{
    if (everyone != nullptr)
    {
        FreeSid(everyone);
    }
    if (descriptor != nullptr)
    {
        LocalFree(descriptor);
    }
    if (acl != nullptr)
    {
        LocalFree(acl);
    }
}

void NormalizePathSeparators(std::string& path)
{
    for (char& c : path)
    {
        if (c == '/')
        {
            c = '\\';
        }
    }
}

std::string GetSharedDataDirectory(const std::string& companyName, const std::string& subFolder1,
                                   const std::string& subFolder2, bool create, bool perUser)
{
    std::string company = companyName;
    std::string first = subFolder1;
    std::string second = subFolder2;
    NormalizePathSeparators(company);
    NormalizePathSeparators(first);
    NormalizePathSeparators(second);

    std::string result = FindSharedDataBase();
    // With an empty company name, base C:\ProgramData and sub-folder Logs, the result is
    // C:\ProgramData\Velmora\Logs. Separators were normalized first, so a name such as a/b adds
    // two levels.
    result += company.empty() ? kDefaultCompanyLevel : "\\" + company;
    if (perUser)
    {
        const std::string user = CurrentUserName();
        // An unreadable logon name adds no user level, so the shared path is used instead.
        if (!user.empty())
        {
            result += "\\" + user;
        }
    }
    if (!first.empty())
    {
        result += "\\" + first;
    }
    if (!second.empty())
    {
        result += "\\" + second;
    }

    // A path that is not full is never created, because it would be resolved against the current
    // folder.
    if (create && IsFullPath(result))
    {
        CreateDirectoryTree(result);
    }
    return result;
}

bool CreateDirectoryTree(const std::string& path)
{
    std::string prefix;
    size_t start = 0;
    // \\server\share (or \\?\C:) is the root of a network or extended path:
    // kept whole, never created.
    if (path.rfind("\\\\", 0) == 0)
    {
        // For \\server\share\a the prefix becomes \\server\share and start moves past the
        // backslash after share. Without a share, start passes the end, the loop never runs, and
        // only the existence check is left.
        const size_t server = path.find('\\', 2);
        const size_t share =
            server == std::string::npos ? std::string::npos : path.find('\\', server + 1);
        start = share == std::string::npos ? path.size() : share;
        prefix = path.substr(0, start);
        ++start;
    }
    // Each pass adds one segment to prefix and creates that level: for C:\a\b it skips C:, then
    // creates C:\a and C:\a\b. An empty segment, such as one from a doubled backslash, adds
    // nothing.
    while (start <= path.size())
    {
        size_t end = path.find('\\', start);
        if (end == std::string::npos)
        {
            end = path.size();
        }
        if (end > start)
        {
            if (!prefix.empty())
            {
                prefix += '\\';
            }
            prefix.append(path, start, end - start);
            // A bare drive such as C: is never created.
            if (prefix.back() != ':')
            {
                // Failures, such as a level that already exists, are ignored; the final existence
                // check decides the result.
                CreateSharedDirectory(prefix);
            }
        }
        start = end + 1;
    }
    return DirectoryExists(path);
}

void CreateSharedDirectory(const std::string& path)
{
    // A fresh descriptor is built for each call; when it is incomplete, the null attributes give
    // the directory default security.
    SharedDirectorySecurity security;
    // Widened with the system code page, so narrow paths mean what they would mean to the narrow
    // Win32 calls.
    CreateDirectoryW(WidenWithCodePage(path).c_str(), security.Attributes());
}

bool DirectoryExists(const std::string& path)
{
    return PathFileExistsA(path.c_str()) && PathIsDirectoryA(path.c_str());
}

} // namespace velmora
