#pragma once

#include <windows.h>

#include <string>

namespace velmora
{

// Returns the maker's folder under the common application-data folder (with
// fallbacks), plus an optional per-user level and two optional sub-folders.
// With create set, every missing level is created so that all accounts can use
// it. Reports no failure: the path is returned in every case. When no source
// names a folder the path begins with the company level's backslash and
// nothing is created: it would land wherever the program happens to run.
std::string GetSharedDataDirectory(const std::string& companyName, const std::string& subFolder1,
                                   const std::string& subFolder2, bool create, bool perUser);

// Replaces every '/' with '\'.
void NormalizePathSeparators(std::string& path);

// Creates every level of path; true when afterwards the whole path is a
// directory. A network path keeps its leading \\server\share, which is
// never created itself.
bool CreateDirectoryTree(const std::string& path);

// Creates one directory with SharedDirectorySecurity; reports nothing.
void CreateSharedDirectory(const std::string& path);

bool DirectoryExists(const std::string& path);

// Owns the security attributes of a shared directory: one inheritable entry
// granting Everyone read, write and execute. When any piece cannot be
// allocated, Attributes() is null and the directory gets default security.
class SharedDirectorySecurity
{
public:
    SharedDirectorySecurity();
    ~SharedDirectorySecurity();
    SharedDirectorySecurity(const SharedDirectorySecurity&) = delete;
    SharedDirectorySecurity& operator=(const SharedDirectorySecurity&) = delete;

    SECURITY_ATTRIBUTES* Attributes() { return complete ? &attributes : nullptr; }

private:
    PSID everyone = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes = {};
    bool complete = false;
};

} // namespace velmora
