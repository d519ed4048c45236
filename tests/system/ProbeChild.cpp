// A stand-in program for the tests of starting programs. What it does depends on its first
// argument:
//   exit N        ends with exit code N
//   sleep MS      sleeps, then ends with 0
//   big N         writes N bytes to its standard output: lines of ASCII and non-ASCII bytes
//   window TITLE  shows a top-level window with that title; a WM_COMMAND n to it writes "n"
//                 to the file named by PROBE_OUT; closes when its process is ended
//   anything else writes its arguments, one a line, to the file named by PROBE_OUT
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Record(const char* text) {
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("PROBE_OUT", path, sizeof(path));
    if (!n || n >= sizeof(path)) return;
    FILE* f = fopen(path, "ab");
    if (!f) return;
    fputs(text, f);
    fputs("\n", f);
    fclose(f);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        char text[32];
        snprintf(text, sizeof(text), "command %u", (unsigned)LOWORD(wParam));
        Record(text);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int ShowWindowAndWait(const char* title) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ProbeChildWindow";
    RegisterClassA(&wc);
    HWND window = CreateWindowA("ProbeChildWindow", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200,
                                nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) return 2;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    return 0;
}

int WriteBig(long count) {
    // Each line: a counter, ASCII letters, and bytes 0xC0..0xFF (Latin-1 letters) so that a
    // reader that drops or translates non-ASCII bytes is caught.
    char line[160];
    long written = 0;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (long n = 0; written < count; n++) {
        int len = snprintf(line, sizeof(line), "%08ld abcdefghij ", n);
        for (int c = 0xC0; c <= 0xFF; c++) line[len++] = (char)c;
        line[len++] = '\r';
        line[len++] = '\n';
        if (written + len > count) len = (int)(count - written);
        DWORD done = 0;
        if (!WriteFile(out, line, (DWORD)len, &done, nullptr) || done != (DWORD)len) return 3;
        written += len;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && !strcmp(argv[1], "exit")) return atoi(argv[2]);
    if (argc >= 3 && !strcmp(argv[1], "sleep")) {
        Sleep((DWORD)atol(argv[2]));
        return 0;
    }
    if (argc >= 3 && !strcmp(argv[1], "big")) return WriteBig(atol(argv[2]));
    if (argc >= 3 && !strcmp(argv[1], "window")) return ShowWindowAndWait(argv[2]);
    char count[32];
    snprintf(count, sizeof(count), "argc %d", argc - 1);
    Record(count);
    for (int i = 1; i < argc; i++) Record(argv[i]);
    return 0;
}
