// Yardsticks of start-up figures: Windows programs built like the runner (GUI subsystem,
// statically linked) that only start and exit.
//   bare_program          imports nothing beyond kernel32 and the C runtime
//   bare_program window   also creates one hidden top-level window and destroys it: what every
//                         windowed program pays (under Wine, the first window of a desktop that
//                         no program holds starts the desktop process, explorer.exe)
#include <windows.h>
#include <cstring>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    if (!commandLine || !strstr(commandLine, "window")) return 0;
    WNDCLASSEXA wc = {sizeof(wc)};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = instance;
    wc.lpszClassName = "BareProgramWindow";
    if (!RegisterClassExA(&wc)) return 1;
    HWND window = CreateWindowExA(0, wc.lpszClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                  instance, nullptr);
    if (!window) return 1;
    DestroyWindow(window);
    return 0;
}
