// Stands in for the Halcyne Client: a top-level window titled like the
// client's, a message loop, and a distinctive exit code once the loop ends.
#include <windows.h>

namespace
{
constexpr int kExitCodeAfterQuit = 42;
constexpr wchar_t kWindowClass[] = L"HalcyneTestClientWindow";
constexpr wchar_t kWindowTitle[] = L"Halcyne Client";
} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    if (RegisterClassW(&windowClass) == 0)
    {
        return 2;
    }
    HWND window = CreateWindowExW(0, kWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                  100, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
    {
        return 3;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
    {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return kExitCodeAfterQuit;
}
