// Included last by the removal's sources, after every other header: a
// file-system or registry call made there other than through FileSystemCalls
// or RegistryCalls fails the build, so no test sweep can miss it. (The A/W-neutral macros stay
// usable only as the headers' own spelling; the project writes the W names.)
#pragma GCC poison CreateFileA CreateFileW CreateFile2 DeleteFileA DeleteFileW
#pragma GCC poison RemoveDirectoryA RemoveDirectoryW GetFileAttributesA GetFileAttributesW
#pragma GCC poison GetFileAttributesExA GetFileAttributesExW SetFileAttributesA SetFileAttributesW
#pragma GCC poison FindFirstFileA FindFirstFileW FindFirstFileExA FindFirstFileExW FindNextFileA
#pragma GCC poison FindNextFileW MoveFileA MoveFileW MoveFileExA MoveFileExW
#pragma GCC poison GetFileInformationByHandleEx SetFileInformationByHandle
#pragma GCC poison NtCreateFile NtOpenFile NtSetInformationFile NtQueryDirectoryFile
#pragma GCC poison RegOpenKeyExA RegOpenKeyExW RegCreateKeyExA RegCreateKeyExW RegDeleteKeyA
#pragma GCC poison RegDeleteKeyW RegDeleteKeyExA RegDeleteKeyExW RegDeleteTreeA RegDeleteTreeW
#pragma GCC poison RegEnumKeyExA RegEnumKeyExW NtDeleteKey NtOpenKey
