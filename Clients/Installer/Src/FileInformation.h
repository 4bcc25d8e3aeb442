#pragma once

#include <windows.h>

namespace velmora
{

// Windows 10 1809's disposition class, which the headers name only when
// building for Windows 10 alone; the program also runs on Windows 7 and
// asks at run time, falling back when the file system refuses it.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

struct DispositionInfoEx
{
    DWORD Flags;
};

// FILE_DISPOSITION_INFO, whose member the headers spell through a macro.
struct DispositionInfo
{
    BOOLEAN deleteIt;
};

constexpr DWORD kDispositionDelete = 0x00000001;
// The name goes at once, even while another program holds the file open.
constexpr DWORD kDispositionPosixSemantics = 0x00000002;
// A read-only entry is deleted without its bit being cleared first.
constexpr DWORD kDispositionIgnoreReadOnly = 0x00000010;

// The native open's create options the removal uses.
constexpr ULONG kOpenFolderOnly = 0x00000001;    // FILE_DIRECTORY_FILE
constexpr ULONG kOpenNonFolderOnly = 0x00000040; // FILE_NON_DIRECTORY_FILE
constexpr ULONG kOpenEntryItself = 0x00200000;   // FILE_OPEN_REPARSE_POINT
constexpr ULONG kDeleteOnClose = 0x00001000;     // FILE_DELETE_ON_CLOSE

} // namespace velmora
