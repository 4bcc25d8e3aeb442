#pragma once

#include "Src/FileInformation.h"
#include "Src/FileSystemCalls.h"
#include "Src/LinkSafeEntries.h"
#include "Support/TestSupport.h"
#include "Utils/Src/PathNames.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace installer_testing
{

// The removal's calls as Windows answers them where Wine answers otherwise,
// so the code Windows runs (links told by their attributes) runs here too:
//   - a Unix link opened on itself is the link, as a junction or a symbolic
//     link is on Windows: its handle reports the reparse-point attribute and
//     tag, deleting it removes the link and never its target, and its own
//     attributes are its own. Wine opens the target whatever the open asks;
//     opened without asking for the entry itself, the target is what Windows
//     opens too.
//   - FileDispositionInfoEx as Windows 10 1809 and later document it, or
//     refused as before 1809: a read-only entry refused without the
//     ignore-read-only flag; with POSIX semantics the name goes at once,
//     whoever else holds the file (here as soon as the mark is set), and
//     such a mark is never taken back, which Windows does not document;
//     without them the name waits for every handle, as Wine's does.
//   - Listings: Windows before 8 refuses the FileFullDirectory classes;
//     FileIdBothDirectory ones are answered from Vista on.
//   - A folder made read-only keeps the bit, which Wine drops: it reports it,
//     loses it when its attributes are set without it, and refuses to be
//     deleted while it has it, but for the ignore-read-only flag.
class WindowsAnswers : public velmora::FileSystemCalls
{
public:
    enum class Version
    {
        Windows7,   // and Vista
        Before1809, // Windows 8, 8.1 and 10 before 1809
        From1809,   // and Windows 11
    };
    explicit WindowsAnswers(Version version) : version(version) {}

    // A folder that Windows would show read-only (its full path).
    void KeepReadOnlyFolder(const std::wstring& path) { readOnlyFolders.push_back(path); }
    // A folder Windows would show with a reparse point that names no other
    // entry, as a cloud-files placeholder does: its handle reports the
    // attribute and tag.
    void TagFolder(const std::wstring& path, DWORD tag)
    {
        taggedFolders.push_back(path);
        folderTag = tag;
    }

    HANDLE Open(const std::wstring& path, DWORD access, DWORD flags) override
    {
        const HANDLE handle = real.Open(path, access, flags);
        if (handle != INVALID_HANDLE_VALUE)
        {
            paths[handle] = path;
            links.erase(handle);
            posixMarked.erase(handle);
        }
        return handle;
    }

    HANDLE OpenChild(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG options,
                     bool exactName) override
    {
        if ((options & velmora::kDeleteOnClose) != 0)
        {
            return OpenDeletingOnClose(folder, name, access, options, exactName);
        }
        const HANDLE handle = real.OpenChild(folder, name, access, options, exactName);
        if (handle == INVALID_HANDLE_VALUE)
        {
            return handle;
        }
        const std::wstring path = Joined(paths[folder], name);
        paths[handle] = path;
        links.erase(handle);
        posixMarked.erase(handle);
        const auto reopened = links.find(folder);
        if (name.empty() && reopened != links.end())
        {
            links[handle] = reopened->second; // the link itself, again
            return handle;
        }
        std::wstring found;
        std::wstring holder;
        if ((options & velmora::kOpenEntryItself) != 0 && FinalPathOf(handle, found) &&
            FinalPathOf(folder, holder) && !velmora::IsSameFinalPath(found, Joined(holder, name)))
        {
            FILE_ATTRIBUTE_TAG_INFO tag = {};
            real.QueryInformation(handle, FileAttributeTagInfo, &tag, sizeof(tag));
            links[handle] = Link{path, (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
        }
        return handle;
    }

    bool QueryInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                          DWORD size) override
    {
        if (version == Version::Windows7 &&
            (kind == FileFullDirectoryInfo || kind == FileFullDirectoryRestartInfo))
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        if (!real.QueryInformation(file, kind, information, size))
        {
            return false;
        }
        const auto link = links.find(file);
        if (link != links.end())
        {
            SetReparseTag(kind, information,
                          link->second.folder ? IO_REPARSE_TAG_MOUNT_POINT
                                              : IO_REPARSE_TAG_SYMLINK);
        }
        if (FolderOf(file, taggedFolders) != taggedFolders.end())
        {
            SetReparseTag(kind, information, folderTag);
        }
        const bool readOnly = ReadOnlyFolderOf(file) != readOnlyFolders.end();
        if (readOnly && kind == FileAttributeTagInfo)
        {
            static_cast<FILE_ATTRIBUTE_TAG_INFO*>(information)->FileAttributes |=
                FILE_ATTRIBUTE_READONLY;
        }
        if (readOnly && kind == FileBasicInfo)
        {
            static_cast<FILE_BASIC_INFO*>(information)->FileAttributes |= FILE_ATTRIBUTE_READONLY;
        }
        return true;
    }

    bool SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                        DWORD size) override
    {
        const auto link = links.find(file);
        if (kind == velmora::kFileDispositionInfoEx && version != Version::From1809)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        if (link != links.end())
        {
            return SetOnLink(link->second, kind, information);
        }
        const auto readOnly = ReadOnlyFolderOf(file);
        if (readOnly != readOnlyFolders.end())
        {
            return SetOnReadOnlyFolder(readOnly, file, kind, information, size);
        }
        if (kind == velmora::kFileDispositionInfoEx)
        {
            return DispositionEx(file,
                                 static_cast<velmora::DispositionInfoEx*>(information)->Flags);
        }
        return real.SetInformation(file, kind, information, size);
    }

    // The links removed as links, by path.
    const std::vector<std::wstring>& RemovedLinks() const { return removedLinks; }

private:
    struct Link
    {
        std::wstring path;
        bool folder = false;
    };

    static std::wstring Joined(const std::wstring& folder, const std::wstring& name)
    {
        if (name.empty())
        {
            return folder;
        }
        return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
    }

    // Where Wine opened handle, as the code under test asks it.
    bool FinalPathOf(HANDLE handle, std::wstring& path)
    {
        return real.QueryObjectName(handle, path);
    }

    // Windows deletes a link opened on itself as the link once its handle
    // closes, where Wine would delete its target: the link goes here at
    // once, as when a deletion is set on it. Anything else is opened as
    // asked.
    HANDLE OpenDeletingOnClose(HANDLE folder, const std::wstring& name, ACCESS_MASK access,
                               ULONG options, bool exactName)
    {
        if ((options & velmora::kOpenEntryItself) == 0)
        {
            return OpenTargetDeletingOnClose(folder, name, access, options, exactName);
        }
        const HANDLE looked =
            OpenChild(folder, name, access, options & ~velmora::kDeleteOnClose, exactName);
        if (looked == INVALID_HANDLE_VALUE)
        {
            return looked;
        }
        const auto link = links.find(looked);
        if (link != links.end())
        {
            FILE_DISPOSITION_INFO remove = {TRUE};
            if (SetOnLink(link->second, FileDispositionInfo, &remove))
            {
                return looked;
            }
            const DWORD error = GetLastError();
            Forget(looked);
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        Forget(looked);
        const HANDLE handle = real.OpenChild(folder, name, access, options, exactName);
        if (handle != INVALID_HANDLE_VALUE)
        {
            paths[handle] = Joined(paths[folder], name);
        }
        return handle;
    }

    // Opened without asking for the entry itself, a link is followed, as
    // Windows follows a junction or a symbolic link: what the deletion then
    // takes is its target, wherever that is. Wine would delete the link's
    // own name instead.
    HANDLE OpenTargetDeletingOnClose(HANDLE folder, const std::wstring& name, ACCESS_MASK access,
                                     ULONG options, bool exactName)
    {
        const HANDLE looked =
            OpenChild(folder, name, FILE_READ_ATTRIBUTES,
                      (options & ~velmora::kDeleteOnClose) | velmora::kOpenEntryItself, exactName);
        if (looked == INVALID_HANDLE_VALUE)
        {
            return looked;
        }
        const bool link = links.count(looked) != 0;
        std::wstring target;
        const bool named = link && FinalPathOf(looked, target);
        Forget(looked);
        if (!link)
        {
            const HANDLE handle = real.OpenChild(folder, name, access, options, exactName);
            if (handle != INVALID_HANDLE_VALUE)
            {
                paths[handle] = Joined(paths[folder], name);
            }
            return handle;
        }
        // The object name Wine gives is \??\C:\…: the target by its path.
        const std::wstring path =
            named && target.rfind(L"\\??\\", 0) == 0 ? L"\\\\?\\" + target.substr(4) : target;
        const HANDLE handle =
            named ? real.Open(path, access, FILE_FLAG_DELETE_ON_CLOSE) : INVALID_HANDLE_VALUE;
        if (handle != INVALID_HANDLE_VALUE)
        {
            paths[handle] = path;
        }
        return handle;
    }
    void Forget(HANDLE handle)
    {
        paths.erase(handle);
        links.erase(handle);
        posixMarked.erase(handle);
        CloseHandle(handle);
    }

    // A link's own attributes are its own; deleting it removes the link.
    bool SetOnLink(const Link& link, FILE_INFO_BY_HANDLE_CLASS kind, void* information)
    {
        const bool deletes = (kind == FileDispositionInfo &&
                              static_cast<FILE_DISPOSITION_INFO*>(information)->DeleteFile) ||
                             (kind == velmora::kFileDispositionInfoEx &&
                              (static_cast<velmora::DispositionInfoEx*>(information)->Flags &
                               velmora::kDispositionDelete) != 0);
        if (deletes)
        {
            if (!testing_support::RemoveUnixLink(link.path))
            {
                SetLastError(ERROR_IO_DEVICE);
                return false;
            }
            removedLinks.push_back(link.path);
        }
        return true;
    }

    // The reparse attribute and tag, where a query reports attributes.
    static void SetReparseTag(FILE_INFO_BY_HANDLE_CLASS kind, void* information, DWORD tag)
    {
        if (kind == FileAttributeTagInfo)
        {
            auto* reported = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(information);
            reported->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
            reported->ReparseTag = tag;
        }
        if (kind == FileBasicInfo)
        {
            static_cast<FILE_BASIC_INFO*>(information)->FileAttributes |=
                FILE_ATTRIBUTE_REPARSE_POINT;
        }
    }

    // The one of folders a handle is open on, by the path it was opened by.
    std::vector<std::wstring>::iterator FolderOf(HANDLE file, std::vector<std::wstring>& folders)
    {
        const auto opened = paths.find(file);
        if (opened == paths.end())
        {
            return folders.end();
        }
        const std::wstring path = velmora::PlainForm(opened->second);
        return std::find_if(folders.begin(), folders.end(),
                            [&path](const std::wstring& folder)
                            { return velmora::SameNameIgnoringCase(path, folder); });
    }

    std::vector<std::wstring>::iterator ReadOnlyFolderOf(HANDLE file)
    {
        return FolderOf(file, readOnlyFolders);
    }

    // Windows keeps the bit until it is set without it, and refuses to
    // delete the folder meanwhile (STATUS_CANNOT_DELETE) unless told to
    // ignore it.
    bool SetOnReadOnlyFolder(std::vector<std::wstring>::iterator folder, HANDLE file,
                             FILE_INFO_BY_HANDLE_CLASS kind, void* information, DWORD size)
    {
        if (kind == FileBasicInfo)
        {
            const DWORD attributes = static_cast<FILE_BASIC_INFO*>(information)->FileAttributes;
            if (!real.SetInformation(file, kind, information, size))
            {
                return false;
            }
            if ((attributes & FILE_ATTRIBUTE_READONLY) == 0)
            {
                readOnlyFolders.erase(folder);
            }
            return true;
        }
        const bool ex = kind == velmora::kFileDispositionInfoEx;
        const DWORD flags = ex ? static_cast<velmora::DispositionInfoEx*>(information)->Flags : 0;
        const bool deletes = ex ? (flags & velmora::kDispositionDelete) != 0
                                : kind == FileDispositionInfo &&
                                      static_cast<FILE_DISPOSITION_INFO*>(information)->DeleteFile;
        if (deletes && (flags & velmora::kDispositionIgnoreReadOnly) == 0)
        {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        return ex ? ExDisposition(file, flags) : real.SetInformation(file, kind, information, size);
    }

    // A FileDispositionInfoEx mark on an entry whose read-only bit is
    // settled: set with POSIX semantics or without, or taken back.
    bool ExDisposition(HANDLE file, DWORD flags)
    {
        if ((flags & velmora::kDispositionDelete) == 0)
        {
            if (posixMarked.count(file) != 0)
            {
                SetLastError(ERROR_ACCESS_DENIED);
                return false;
            }
            return Dispose(file, false);
        }
        return (flags & velmora::kDispositionPosixSemantics) != 0 ? RemoveNameNow(file)
                                                                  : Dispose(file, true);
    }

    bool RemoveNameNow(HANDLE file)
    {
        // By the path it was opened by, as a \\?\ path that keeps trailing
        // dots and blanks: Wine's object name drops them.
        FILE_ATTRIBUTE_TAG_INFO tag = {};
        const auto opened = paths.find(file);
        if (opened == paths.end() ||
            !real.QueryInformation(file, FileAttributeTagInfo, &tag, sizeof(tag)))
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        const std::wstring name = velmora::ExtendedForm(opened->second);
        const long result = testing_support::RemoveNameOnHost(
            name, (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
        if (result != 0)
        {
            SetLastError(result == -39  ? ERROR_DIR_NOT_EMPTY
                         : result == -2 ? ERROR_FILE_NOT_FOUND
                                        : ERROR_ACCESS_DENIED);
            return false;
        }
        posixMarked.insert(file);
        return true;
    }

    bool Dispose(HANDLE file, bool deleteIt)
    {
        FILE_DISPOSITION_INFO disposition = {};
        disposition.DeleteFile = deleteIt ? TRUE : FALSE;
        return real.SetInformation(file, FileDispositionInfo, &disposition, sizeof(disposition));
    }

    // Windows 10 deletes a read-only name without touching the bit its other
    // names share; here the bit is cleared and put back through the handle,
    // which leaves the same state once the handle closes.
    bool DispositionEx(HANDLE file, DWORD flags)
    {
        if ((flags & velmora::kDispositionDelete) == 0)
        {
            return ExDisposition(file, flags);
        }
        FILE_BASIC_INFO basic = {};
        if (!real.QueryInformation(file, FileBasicInfo, &basic, sizeof(basic)))
        {
            return false;
        }
        const bool readOnly = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        if (readOnly && (flags & velmora::kDispositionIgnoreReadOnly) == 0)
        {
            SetLastError(ERROR_ACCESS_DENIED); // STATUS_CANNOT_DELETE
            return false;
        }
        // The host removes a name whatever its bits.
        if (!readOnly || (flags & velmora::kDispositionPosixSemantics) != 0)
        {
            return ExDisposition(file, flags);
        }
        const DWORD attributes = basic.FileAttributes;
        basic = {};
        basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
        if (basic.FileAttributes == 0)
        {
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        }
        if (!real.SetInformation(file, FileBasicInfo, &basic, sizeof(basic)))
        {
            return false;
        }
        const bool disposed = Dispose(file, true);
        const DWORD error = GetLastError();
        basic.FileAttributes = attributes;
        real.SetInformation(file, FileBasicInfo, &basic, sizeof(basic));
        SetLastError(error);
        return disposed;
    }

    Version version;
    velmora::FileSystemCalls real;
    std::map<HANDLE, std::wstring> paths;
    std::map<HANDLE, Link> links;
    std::vector<std::wstring> removedLinks;
    std::set<HANDLE> posixMarked;
    std::vector<std::wstring> readOnlyFolders;
    std::vector<std::wstring> taggedFolders;
    DWORD folderTag = 0;
};

} // namespace installer_testing
