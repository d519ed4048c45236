// Bringing a window to the front: from the cheapest means to stronger ones, every decision
// logged while a run is active so that a failed activation can be read from the run log.
#include "desktop/WindowActivation.h"

#include "desktop/WindowSearch.h"
#include "run/RunLog.h"
#include "run/RunState.h"

namespace {

// Time allowed to a window for the hot-key command and the edit selection: a hung program must
// not stop the run.
constexpr UINT kActivateSendTimeoutMs = 2000;

bool Logging(int level) { return gRun.thread != nullptr && gRun.logLevel >= level; }

void Trace(const char* mark) {
    if (Logging(2)) WriteLog("    TRACE [%s]: %lu", mark, GetTickCount());
}

void SendQuick(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kActivateSendTimeoutMs, &result);
}

unsigned long HandleNumber(HWND window) { return static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(window)); }

}  // namespace

HWND NextNonStaticTabItem(HWND control) {
    if (ClassifyControl(control) != ControlKind::Static) return control;
    HWND parent = GetParent(control);
    HWND item = control;
    for (int step = 0; parent && step < 1023; ++step) {
        item = GetNextDlgTabItem(parent, item, FALSE);
        if (!item || item == control) break;
        if (ClassifyControl(item) != ControlKind::Static) return item;
    }
    return control;
}

void ActivateWindow(HWND window, bool force) {
    const bool valid = window && IsWindow(window);
    const bool framedVisible = valid && IsFramedVisible(window);
    if (Logging(1))
        WriteLog("    Activate: HWND=%lu, IsWindow=%d, IsWindowVisible=%d, IsIconic=%d, is_popup=%d, "
                 "is_real_app_window=%d, Force=%d",
                 HandleNumber(window), valid ? 1 : 0, valid && IsWindowVisible(window) ? 1 : 0,
                 valid && IsIconic(window) ? 1 : 0, framedVisible ? 1 : 0, framedVisible && !GetParent(window) ? 1 : 0,
                 force ? 1 : 0);
    if (!valid) return;
    // Raising, showing and activating another program's window wait for that program: a window
    // that does not answer would hold the run for as long as it hangs, so it is left alone.
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kActivateSendTimeoutMs, &answer)) {
        if (Logging(1)) WriteLog("    Activate: window not responding, not activated");
        return;
    }

    if (GetForegroundWindow() == window && !IsIconic(window) && IsWindowVisible(window)) {
        Trace("1");
        BringWindowToTop(window);
        SetFocus(window);
        return;
    }
    if (!force) {
        if (IsFramedVisible(window) && !GetParent(window)) {
            Trace("2");
            SetForegroundWindow(window);
        }
        if (GetForegroundWindow() == window && IsFramedVisible(window) && !GetParent(window) && !IsIconic(window)) {
            Trace("3");
            if (Logging(1)) WriteLog("    Activate: Method=Quick Foreground");
            SetActiveWindow(window);
            SetFocus(window);
            return;
        }
    }

    // The hot-key system command makes the system switch to the window.
    Trace("4");
    SendQuick(window, WM_SYSCOMMAND, SC_HOTKEY, reinterpret_cast<LPARAM>(window));
    if (ClassifyControl(window) == ControlKind::Static) {
        window = NextNonStaticTabItem(window);
        if (ClassifyControl(window) == ControlKind::Edit) SendQuick(window, EM_SETSEL, 0, -1);
    }
    Trace("5");
    if (Logging(1)) WriteLog("    Activate: Method=%s", force ? "Force" : "Normal");

    if (force) {
        Trace("6");
        DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
        DWORD self = GetCurrentThreadId();
        if (!AttachThreadInput(foregroundThread, self, TRUE)) AttachThreadInput(self, foregroundThread, TRUE);
        SetForegroundWindow(window);
        BringWindowToTop(window);
        SetFocus(window);
        if (!AttachThreadInput(foregroundThread, self, FALSE)) AttachThreadInput(self, foregroundThread, FALSE);
        Trace("7");
    }

    HWND parent = GetParent(window);
    if ((IsFramedVisible(window) && !(GetWindowLongA(window, GWL_STYLE) & WS_CHILD)) || !parent || !IsWindow(parent)) {
        Trace("9");
        SetForegroundWindow(window);
        BringWindowToTop(window);
        SetActiveWindow(window);
    } else {
        // A control inside another window: the outermost of up to five ancestors comes forward.
        HWND ancestors[5] = {};
        HWND a = window;
        for (int level = 0; level < 5 && a; ++level) ancestors[level] = a = GetParent(a);
        for (int level = 5; level >= 1; --level) {
            HWND ancestor = ancestors[level - 1];
            if (!ancestor || !IsWindow(ancestor)) continue;
            bool iconic = IsIconic(ancestor) != 0;
            if (Logging(1)) WriteLog("    Activate: Parent level #%d activation, IsIconic=%d", level, iconic ? 1 : 0);
            Trace("8");
            if (iconic) ShowWindow(ancestor, SW_RESTORE);
            SetForegroundWindow(ancestor);
            BringWindowToTop(ancestor);
            SetActiveWindow(window);
            break;
        }
    }
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    ShowWindow(window, SW_SHOW);
    SetFocus(window);
}
