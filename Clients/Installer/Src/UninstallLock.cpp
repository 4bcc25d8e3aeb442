#include "Src/UninstallLock.h"

#include "Utils/Src/PathNames.h"

namespace velmora
{

namespace
{

// Of the three rights a share mode speaks of, the one a folder's other
// handles never ask for: writing its data is adding a file to it.
constexpr DWORD kLockAccess = FILE_ADD_FILE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kLockSharing = FILE_SHARE_READ | FILE_SHARE_DELETE;

} // namespace

UninstallLock TakeUninstallLock(const std::wstring& root)
{
    UninstallLock lock;
    // On the entry itself: a link at the root's name is locked as a link,
    // and nothing it names is opened.
    lock.handle.Reset(CreateFileW(root.c_str(), kLockAccess, kLockSharing, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    if (!lock.handle.Valid())
    {
        lock.error = GetLastError();
        lock.state = lock.error == ERROR_SHARING_VIOLATION ? UninstallLock::State::HeldByAnother
                                                           : UninstallLock::State::Unguarded;
        return lock;
    }
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!GetFileInformationByHandle(lock.handle.Get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    {
        // A file at the root's name holds no install: held, it would only
        // be a write handle on something that is not ours.
        lock.error = ERROR_DIRECTORY;
        lock.handle.Reset();
        return lock;
    }
    lock.state = UninstallLock::State::Held;
    return lock;
}

UninstallLock TakeOverUninstallLock(HANDLE caller, HANDLE callerLock, const std::wstring& root)
{
    HANDLE duplicated = nullptr;
    if (DuplicateHandle(caller, callerLock, GetCurrentProcess(), &duplicated, 0, FALSE,
                        DUPLICATE_SAME_ACCESS))
    {
        UninstallLock lock;
        lock.handle.Reset(duplicated);
        // Compared with what stands at root now, through a handle that asks
        // for nothing a share mode speaks of.
        UniqueHandle atRoot(CreateFileW(
            root.c_str(), FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (atRoot.Valid() && SameFile(atRoot.Get(), lock.handle.Get()))
        {
            lock.state = UninstallLock::State::Held;
            return lock;
        }
    }
    return TakeUninstallLock(root);
}

} // namespace velmora
