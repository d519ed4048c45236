// The user-interface thread: the main window's thread, which owns the timers, the popups and the
// tracking window, and runs handlers on behalf of the run thread.
#include "run/UiThread.h"

#include <cstring>
#include "run/ProcessState.h"
#include "text/AutoHandle.h"

const char kMainWindowClass[] = "ZavikClass";
const char kTrackingWindowClass[] = "ZavikTopmostMessage";

void (*gPlaybackHookTimer)() = nullptr;
void (*gPlaybackEventTimer)() = nullptr;

namespace {

constexpr int kSlotShift = 20;
constexpr DWORD kSlotMask = 0xFu << kSlotShift;

}  // namespace

LPARAM PackSlotStep(int slot, int step) {
    return (LPARAM)(((DWORD)(slot & 0xF) << kSlotShift) | ((DWORD)step & ~kSlotMask));
}

void UnpackSlotStep(LPARAM packed, int* slot, int* step) {
    DWORD bits = (DWORD)packed;
    *slot = (int)((bits & kSlotMask) >> kSlotShift);
    *step = (int)(bits & ~kSlotMask);
}

int RunOnUiThread(int group, int slot, int step) {
    return (int)SendMessageA(gMainWindow, WM_COMMAND, MAKEWPARAM(kCmdRunOnUiThread, group), PackSlotStep(slot, step));
}

bool OnThreadOf(HWND window) {
    return window && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

bool OnMainWindowThread() {
    return !gMainWindow || GetWindowThreadProcessId(gMainWindow, nullptr) == GetCurrentThreadId();
}

namespace {

struct ClassCount {
    const char* className;
    int count;
};

BOOL CALLBACK CountClassWindow(HWND window, LPARAM param) {
    ClassCount* counter = (ClassCount*)param;
    char name[256] = "";
    GetClassNameA(window, name, sizeof(name));
    if (strcmp(name, counter->className) == 0) ++counter->count;
    return TRUE;
}

}  // namespace

int CountWindowsOfClass(const char* className) {
    ClassCount counter = {className, 0};
    if (!className || !*className) return 0;
    EnumWindows(CountClassWindow, (LPARAM)&counter);
    return counter.count;
}

// Waiting with no time-out rather than comparing the exit code with STILL_ACTIVE: a process may
// really exit with 259.
bool IsProcessRunning(HANDLE process) { return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

int GetFontHeight(HFONT font) {
    ScopedGetDC dc(nullptr);
    if (!dc) return 0;
    ScopedSelectObject select(dc, font ? (HGDIOBJ)font : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA metrics = {};
    if (!GetTextMetricsA(dc, &metrics)) return 0;
    return metrics.tmHeight;
}
