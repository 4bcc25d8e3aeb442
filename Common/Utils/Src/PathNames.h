#pragma once

#include <windows.h>

#include <string>

namespace velmora
{

// Whether two names are one name to Windows: equal but for letter case, as
// the file system and the registry compare them (ordinal, not by locale).
bool SameNameIgnoringCase(const std::wstring& one, const std::wstring& other);

// Text in the system code page as UTF-16, for paths the narrow Win32 calls
// take as they are.
std::wstring WidenWithCodePage(const std::string& text);

// Whether path names a place of its own: a drive letter and a backslash, or
// a leading \\ (a network or extended path). Anything else depends on the
// current folder or drive.
bool IsFullPath(const std::string& path);
bool IsFullPath(const std::wstring& path);

// A path split into the folder holding it and its name, trailing
// backslashes aside; false when it names no folder. The folder keeps its
// backslash only where it is a drive's root.
bool SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& name);

// A full path in the extended form handles name paths in (\\?\C:\…,
// \\?\UNC\server\…); one in that form already as it is.
std::wstring ExtendedForm(const std::wstring& fullPath);
// A path in the plain form a program is started by and a user reads
// (C:\…, \\server\…): the extended form's prefix taken off.
std::wstring PlainForm(const std::wstring& path);

// A path made full as Windows makes it (GetFullPathNameW: against the
// current folder or drive, either slash, . and .. resolved), whatever its
// length; empty when Windows cannot.
std::wstring FullPathName(const std::wstring& path);

// This user's temporary folder as Windows gives it (GetTempPathW), with its
// trailing backslash, whatever its length; empty when Windows gives none.
std::wstring TemporaryFolder();

// Where an open file or folder really is, from its handle, as
// GetFinalPathNameByHandleW names it (\\?\ prefixed); empty when that cannot
// be had.
std::wstring FinalPathOf(HANDLE entry);

// Whether two open handles are on one file or folder: its volume and its
// index there, whatever names they were opened by.
bool SameFile(HANDLE one, HANDLE other);

} // namespace velmora
