// Keeps a Wine desktop alive between the programs of a test run: Wine closes its desktop (and
// starts it again, several seconds under an emulator) whenever the last program with a window
// ends. This one holds a hidden window until it is closed, killed, or the given number of seconds
// (default one hour) has passed.
#include <windows.h>
#include <cstdlib>

static LRESULT CALLBACK KeepProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER || message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    int seconds = atoi(commandLine);
    if (seconds <= 0) seconds = 3600;
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = KeepProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "RunnerTestKeepDesktop";
    if (!RegisterClassA(&windowClass)) return 1;
    HWND window = CreateWindowA("RunnerTestKeepDesktop", "keep desktop", WS_OVERLAPPED, 0, 0, 10, 10,
                                nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    SetTimer(window, 1, static_cast<UINT>(seconds) * 1000u, nullptr);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    return 0;
}
