#pragma once

#include "Utils/Src/ScopedHandles.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace testing_support
{

// Folder holding the running test program.
std::wstring TestProgramDirectory();

// The uninstall.exe this build produced.
std::wstring UninstallExePath();

// A fresh folder under the temporary folder, removed with everything in it.
class ScopedTempDirectory
{
public:
    explicit ScopedTempDirectory(const std::wstring& hint = L"test");
    ~ScopedTempDirectory();
    ScopedTempDirectory(const ScopedTempDirectory&) = delete;
    ScopedTempDirectory& operator=(const ScopedTempDirectory&) = delete;
    const std::wstring& Path() const { return path; }
    std::string NarrowPath() const;

private:
    std::wstring path;
};

// Deletes a folder tree; true when it is gone.
bool RemoveTree(const std::wstring& path);

struct ProcessOutcome
{
    DWORD exitCode = 0;
    std::uint64_t elapsedMs = 0;
    bool finished = false;
};

// Starts `"program" arguments` and waits for it to end.
ProcessOutcome RunAndWait(const std::wstring& program, const std::wstring& arguments,
                          DWORD timeoutMs);

// The whole file, or an empty string when it cannot be read.
std::string ReadWholeFile(const std::wstring& path);

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

} // namespace testing_support
