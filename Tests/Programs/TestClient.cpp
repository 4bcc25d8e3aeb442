// Stands in for the Halcyne Client: top-level windows titled like the
// client's and a message loop. Exits with 100 plus the number of WM_QUIT
// messages it received, so a test can tell one quit request from two.
//   --title TEXT         window title (default "Halcyne Client")
//   --windows N          number of windows on the one thread (default 1)
//   --ignore-quit        keep running after WM_QUIT
//   --start-delay-ms N   sleep before creating any window
//   --quit-after-ms N    post itself WM_QUIT after N ms
//   --exit-after-ms N    exit after N ms, whatever it was asked
//   --message-only       its one window a message-only window, which no
//                        enumeration of top-level windows lists
//   --settings FILE      on each WM_QUIT, saves its settings to FILE, as a
//                        client does on quitting: 22 lines, a
//                        pause between them, so that an end on the way
//                        leaves it cut short
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace
{

constexpr int kExitCodeBase = 100;
constexpr DWORD kLateQuitWindowMs = 300;
constexpr wchar_t kWindowClass[] = L"HalcyneTestClientWindow";
constexpr int kSettingsLines = 22;
constexpr DWORD kSettingsLinePauseMs = 5;

struct Options
{
    std::wstring title = L"Halcyne Client";
    int windows = 1;
    bool ignoreQuit = false;
    bool messageOnly = false;
    std::wstring settings;
    DWORD startDelayMs = 0;
    UINT quitAfterMs = 0;
    UINT exitAfterMs = 0;
};

Options ParseOptions()
{
    Options options;
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i)
    {
        const std::wstring name = arguments[i];
        const bool hasValue = i + 1 < count;
        if (name == L"--title" && hasValue)
        {
            options.title = arguments[++i];
        }
        else if (name == L"--windows" && hasValue)
        {
            options.windows = _wtoi(arguments[++i]);
        }
        else if (name == L"--start-delay-ms" && hasValue)
        {
            options.startDelayMs = static_cast<DWORD>(_wtoi(arguments[++i]));
        }
        else if (name == L"--quit-after-ms" && hasValue)
        {
            options.quitAfterMs = static_cast<UINT>(_wtoi(arguments[++i]));
        }
        else if (name == L"--exit-after-ms" && hasValue)
        {
            options.exitAfterMs = static_cast<UINT>(_wtoi(arguments[++i]));
        }
        else if (name == L"--settings" && hasValue)
        {
            options.settings = arguments[++i];
        }
        else if (name == L"--ignore-quit")
        {
            options.ignoreQuit = true;
        }
        else if (name == L"--message-only")
        {
            options.messageOnly = true;
        }
    }
    LocalFree(arguments);
    return options;
}

void SaveSettings(const std::wstring& path)
{
    if (path.empty())
    {
        return;
    }
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr)
    {
        return;
    }
    for (int line = 1; line <= kSettingsLines; ++line)
    {
        std::fprintf(file, "setting %d\n", line);
        std::fflush(file);
        Sleep(kSettingsLinePauseMs);
    }
    std::fclose(file);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    const Options options = ParseOptions();
    Sleep(options.startDelayMs);

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    if (RegisterClassW(&windowClass) == 0)
    {
        return 2;
    }
    for (int i = 0; i < options.windows; ++i)
    {
        if (CreateWindowExW(0, kWindowClass, options.title.c_str(),
                            options.messageOnly ? 0 : WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                            options.messageOnly ? HWND_MESSAGE : nullptr, nullptr, instance,
                            nullptr) == nullptr)
        {
            return 3;
        }
    }

    const UINT_PTR quitTimer =
        options.quitAfterMs != 0 ? SetTimer(nullptr, 0, options.quitAfterMs, nullptr) : 0;
    const UINT_PTR exitTimer =
        options.exitAfterMs != 0 ? SetTimer(nullptr, 0, options.exitAfterMs, nullptr) : 0;

    int quits = 0;
    MSG message;
    for (;;)
    {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == -1)
        {
            return 4;
        }
        if (got == 0)
        {
            ++quits;
            SaveSettings(options.settings);
            if (options.ignoreQuit)
            {
                continue;
            }
            break;
        }
        if (message.message == WM_TIMER && message.hwnd == nullptr)
        {
            if (exitTimer != 0 && message.wParam == exitTimer)
            {
                return kExitCodeBase + quits;
            }
            if (quitTimer != 0 && message.wParam == quitTimer)
            {
                PostQuitMessage(0);
            }
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Quit requests for the other windows of this thread arrive together.
    Sleep(kLateQuitWindowMs);
    while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
    {
        ++quits;
    }
    return kExitCodeBase + quits;
}
