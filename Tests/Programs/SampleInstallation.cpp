// Lays out an installation of the client as its installer would: the base
// install folder with uninstall.exe, the client executable and logo.ico, then
// the shortcuts, the uninstall entry and the URI scheme. With --previous it
// also leaves a folder of the earlier client version.
#include "Src/ClientInstallerWindows.h"
#include "Support/TestSupport.h"

#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace
{

// A 1x1 32-bit icon: directory, one entry, the bitmap header, one pixel and
// its mask row.
const unsigned char kLogoIcon[] = {
    0, 0, 1, 0, 1, 0,                                  // ICONDIR: one icon
    1, 1, 0, 0, 1, 0, 32, 0, 48, 0, 0, 0, 22, 0, 0, 0, // entry: 1x1, 32 bpp, 48 bytes
                                                       // at 22
    40, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0,  // BITMAPINFOHEADER (height x2)
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x80, 0xC0,
    0xFF,       // the pixel
    0, 0, 0, 0, // mask row
};

bool WriteLogo(const std::wstring& path)
{
    velmora::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file.Get() != INVALID_HANDLE_VALUE &&
           WriteFile(file.Get(), kLogoIcon, sizeof(kLogoIcon), &written, nullptr) &&
           written == sizeof(kLogoIcon);
}

bool Fail(const char* what)
{
    std::fprintf(stderr, "sample installation: %s (error %lu)\n", what, GetLastError());
    return false;
}

bool Install(bool withPrevious)
{
    velmora::ClientInstaller installer;
    std::string root;
    std::string base;
    if (installer.OSGetRootInstallDir(root) != velmora::kResultSuccess ||
        installer.OSGetBaseInstallDir(base) != velmora::kResultSuccess)
    {
        return Fail("no install folder");
    }
    const std::wstring baseDir = testing_support::Widen(base);
    const std::wstring programs = testing_support::TestProgramDirectory();
    SHCreateDirectoryExW(nullptr, baseDir.c_str(), nullptr);
    if (!CopyFileW(testing_support::UninstallExePath().c_str(),
                   (baseDir + L"\\uninstall.exe").c_str(), FALSE))
    {
        return Fail("cannot copy uninstall.exe");
    }
    if (!CopyFileW((programs + L"\\test_client.exe").c_str(),
                   (baseDir + L"\\HalcyneClient.exe").c_str(), FALSE))
    {
        return Fail("cannot copy the client");
    }
    if (!WriteLogo(baseDir + L"\\logo.ico"))
    {
        return Fail("cannot write logo.ico");
    }
    if (withPrevious)
    {
        const std::wstring previous = testing_support::Widen(root) + L"\\HalcyneClient_V2";
        SHCreateDirectoryExW(nullptr, (previous + L"\\data").c_str(), nullptr);
        if (!CopyFileW((programs + L"\\test_client.exe").c_str(),
                       (previous + L"\\HalcyneClient.exe").c_str(), FALSE))
        {
            return Fail("cannot lay out the earlier version");
        }
    }
    installer.OSPostInstallTasks();
    std::printf("installed in %s\n", base.c_str());
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const bool withPrevious = argc > 1 && std::wcscmp(argv[1], L"--previous") == 0;
    return Install(withPrevious) ? 0 : 1;
}
