#include "Src/UninstallerCopy.h"

#include "Src/SystemErrors.h"
#include "Utils/Src/PathNames.h"

#include <bcrypt.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace velmora
{

namespace
{

constexpr DWORD kCopyChunkBytes = 64 * 1024;
constexpr size_t kFreshNameRandomBytes = 16;

// Owns an algorithm provider opened with BCryptOpenAlgorithmProvider.
class AlgorithmProvider
{
public:
    explicit AlgorithmProvider(const wchar_t* algorithm)
    {
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0)))
        {
            provider = nullptr;
        }
    }
    ~AlgorithmProvider()
    {
        if (provider != nullptr)
        {
            BCryptCloseAlgorithmProvider(provider, 0);
        }
    }
    AlgorithmProvider(const AlgorithmProvider&) = delete;
    AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;

    BCRYPT_ALG_HANDLE Get() const { return provider; }

private:
    BCRYPT_ALG_HANDLE provider = nullptr;
};

// A name no other program can foresee: 128 random bits. From the random
// number provider opened by its name, as every Windows from Vista on has it:
// the system's preferred generator without a provider is Vista SP2's.
bool UnguessableSuffix(std::wstring& suffix)
{
    unsigned char random[kFreshNameRandomBytes] = {};
    const AlgorithmProvider generator(BCRYPT_RNG_ALGORITHM);
    if (generator.Get() == nullptr ||
        !BCRYPT_SUCCESS(BCryptGenRandom(generator.Get(), random, sizeof(random), 0)))
    {
        return false;
    }
    constexpr wchar_t kHex[] = L"0123456789abcdef";
    suffix.clear();
    for (unsigned char byte : random)
    {
        suffix += kHex[byte >> 4];
        suffix += kHex[byte & 0xF];
    }
    return true;
}

bool CopyContent(HANDLE from, HANDLE to)
{
    std::vector<char> buffer(kCopyChunkBytes);
    for (;;)
    {
        DWORD read = 0;
        if (!ReadFile(from, buffer.data(), kCopyChunkBytes, &read, nullptr))
        {
            return false;
        }
        if (read == 0)
        {
            return true;
        }
        DWORD written = 0;
        if (!WriteFile(to, buffer.data(), read, &written, nullptr) || written != read)
        {
            return false;
        }
    }
}

// What a rename does with an entry already at its destination: replaced,
// it is replaced as a name (an earlier copy, or a link or hard link someone
// planted under the name), never written through.
enum class AtTheName
{
    Replace,
    Keep, // the rename fails
};

// The fresh file, open on itself, renamed to destination through its handle.
bool RenameTo(HANDLE file, const std::wstring& destination, AtTheName atTheName)
{
    const bool replace = atTheName == AtTheName::Replace;
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + destination.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(destination.size() * sizeof(wchar_t));
    std::copy(destination.begin(), destination.end(), rename->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size())) != FALSE;
}

enum class Deletion
{
    Set,
    TakenBack,
};

bool SetDeletion(HANDLE file, Deletion deletion)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = deletion == Deletion::Set ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof(disposition)) != FALSE;
}

// Where an open file is now, as a path a program can be started by.
bool PathOfOpenFile(HANDLE file, std::wstring& path)
{
    const std::wstring found = FinalPathOf(file);
    if (found.empty())
    {
        return false;
    }
    path = PlainForm(found);
    return true;
}

// destination with the suffix before its extension: a name of this run's
// own beside the usual one.
std::wstring FreshName(const std::wstring& destination, const std::wstring& suffix)
{
    std::wstring folder;
    std::wstring name;
    const size_t dot = SplitPath(destination, folder, name) ? name.find_last_of(L'.') : name.npos;
    if (dot == std::wstring::npos)
    {
        return destination + L"." + suffix;
    }
    const size_t nameStart = destination.size() - name.size();
    return destination.substr(0, nameStart + dot) + L"." + suffix +
           destination.substr(nameStart + dot);
}

// The fresh file renamed over destination. Held by another program (a copy
// still running, another account's leftover copy in a shared temporary
// folder, a read-only one), the file takes a fresh name of its own beside
// it: only the uninstall lock says whether another removal runs. taken is
// the name it has then.
bool TakeTheCopysName(HANDLE file, const std::wstring& destination, const std::wstring& suffix,
                      std::wstring& taken)
{
    taken = destination;
    if (RenameTo(file, destination, AtTheName::Replace))
    {
        return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
    {
        return false;
    }
    taken = FreshName(destination, suffix);
    return RenameTo(file, taken, AtTheName::Keep);
}

} // namespace

DWORD CopyUninstaller(const std::wstring& source, const std::wstring& destination,
                      std::wstring& started, UniqueHandle& held, std::wstring& failedAt)
{
    failedAt = source;
    std::wstring suffix;
    if (!UnguessableSuffix(suffix))
    {
        return LastError();
    }
    UniqueHandle from(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!from.Valid())
    {
        return LastError();
    }
    // Fails on any entry already there, dangling links included.
    const std::wstring fresh = destination + L"." + suffix + L".tmp";
    failedAt = fresh;
    UniqueHandle copy(CreateFileW(fresh.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (!copy.Valid())
    {
        return LastError();
    }
    // Set to go with its handle while it is written, so a run ended there
    // leaves no program behind; kept only to be renamed.
    std::wstring taken;
    if (!SetDeletion(copy.Get(), Deletion::Set) || !CopyContent(from.Get(), copy.Get()) ||
        !SetDeletion(copy.Get(), Deletion::TakenBack) ||
        !TakeTheCopysName(copy.Get(), destination, suffix, taken) ||
        !PathOfOpenFile(copy.Get(), started))
    {
        const DWORD error = LastError();
        failedAt = taken.empty() ? fresh : taken;
        SetDeletion(copy.Get(), Deletion::Set);
        return error;
    }
    // Only once the writer is closed can a handle be opened that shares no
    // writing. What stands at the name then is compared with the file
    // written, through a handle of attributes alone (it shares everything,
    // so it opens beside the writer) that lives across.
    failedAt = started;
    UniqueHandle written(CreateFileW(started.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
    if (!written.Valid() || !SameFile(written.Get(), copy.Get()))
    {
        return written.Valid() ? ERROR_FILE_INVALID : LastError();
    }
    copy.Reset();
    held.Reset(CreateFileW(
        started.c_str(), FILE_READ_DATA | FILE_EXECUTE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held.Valid())
    {
        return LastError();
    }
    return SameFile(held.Get(), written.Get()) ? ERROR_SUCCESS : ERROR_FILE_INVALID;
}

} // namespace velmora
