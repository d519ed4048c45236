// Category 6 "Mouse". Moves are animated in small absolute steps by default so that the target
// program sees a plausible pointer path; "Snap" jumps at once.
#include "desktop/MouseActions.h"

#include <cstdlib>
#include <cstring>

#include "desktop/ImageSearch.h"
#include "desktop/WindowActivation.h"
#include "desktop/WindowSearch.h"
#include "run/Dispatch.h"
#include "engine/OutputDestinations.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "platform/SettingsStore.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/Formula.h"

namespace {

constexpr DWORD kMoveStepMs = 25;
constexpr DWORD kWindowSettleMs = 250;
constexpr DWORD kCursorSettleLimitMs = 600;
constexpr DWORD kCursorHoldMs = 60;
constexpr DWORD kCursorFlushMs = 200;
constexpr int kWheelNotch = 120;

POINT CursorNow() {
    POINT p = {0, 0};
    GetCursorPos(&p);
    return p;
}

void MoveAbsolute(int x, int y, int xDivisor, int yDivisor) {
    mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, (DWORD)MouseAbsolute(x, xDivisor),
                (DWORD)MouseAbsolute(y, yDivisor), 0, 0);
}

// `steps` absolute moves of one step's share of the distance each, 25 ms apart.
void Animate(POINT from, POINT to, int steps, int xDivisor, int yDivisor) {
    if (steps <= 0) return;
    int stepX = (to.x - from.x) / steps, stepY = (to.y - from.y) / steps;
    for (int i = 1; i <= steps; i++) {
        MoveAbsolute(from.x + stepX * i, from.y + stepY * i, xDivisor, yDivisor);
        Sleep(kMoveStepMs);
    }
}

void Button(DWORD flags, DWORD data = 0) { mouse_event(flags, 0, 0, data, 0); }

// The window that "window"-relative coordinates refer to: the current window when it is a
// visible window, else (after a moment) the foreground window, which becomes the current one.
HWND RelativeWindow() {
    HWND w = gRun.perRun.currentWindow;
    if (!w || !IsWindow(w) || !(GetWindowLongPtrA(w, GWL_STYLE) & WS_VISIBLE) || !IsWindowVisible(w)) {
        Sleep(kWindowSettleMs);
        w = gRun.perRun.currentWindow = GetForegroundWindow();
    }
    return w;
}

void Click(const char* action, const char* options) {
    if (Has(action, "Click on Image") || Has(action, "Click on Masked Image")) {
        Button(MOUSEEVENTF_LEFTDOWN);
        Button(MOUSEEVENTF_LEFTUP);
        return;
    }
    if (!Has(action, "Click")) return;
    if (Has(options, "Left") && Has(options, "Double")) {
        Button(MOUSEEVENTF_LEFTDOWN);
        Button(MOUSEEVENTF_LEFTUP);
        UINT time = GetDoubleClickTime();
        Sleep((time & ~1u) < 20 ? 10 : time / 2);
        Button(MOUSEEVENTF_LEFTDOWN);
        Button(MOUSEEVENTF_LEFTUP);
        return;
    }
    DWORD down = 0, up = 0;
    if (Has(options, "Left")) {
        down = MOUSEEVENTF_LEFTDOWN;
        up = MOUSEEVENTF_LEFTUP;
    } else if (Has(options, "Right")) {
        down = MOUSEEVENTF_RIGHTDOWN;
        up = MOUSEEVENTF_RIGHTUP;
    } else if (Has(options, "Middle")) {
        down = MOUSEEVENTF_MIDDLEDOWN;
        up = MOUSEEVENTF_MIDDLEUP;
    } else if (Has(options, "Wheel")) {
        if (Has(options, "Down")) Button(MOUSEEVENTF_WHEEL, (DWORD)-kWheelNotch);
        if (Has(options, "Up")) Button(MOUSEEVENTF_WHEEL, (DWORD)kWheelNotch);
        return;
    }
    if (down && Has(options, "Down")) Button(down);
    if (up && Has(options, "Up")) Button(up);
}

}  // namespace

int MouseMoveSteps(int dx, int dy) {
    dx = abs(dx);
    dy = abs(dy);
    if (dx < 10 && dy < 10) return 0;
    if (dx < 20 && dy < 20) return 8;
    return 20;
}

LONG MouseAbsolute(int pixel, int divisor) {
    if (divisor <= 0) divisor = 1;
    return (LONG)((long long)pixel * 65535 / divisor);
}

bool SetCursorSettled(POINT target) {
    SetCursorPos(target.x, target.y);
    // The program under the pointer may still be working through pointer events of an earlier
    // move, and such a late event puts the cursor back where it was (measured on Wine's
    // desktop). Let that program's thread go through its queue once, then require the position
    // to hold for a while, setting it again whenever it moved away.
    if (HWND under = WindowFromPoint(target)) {
        DWORD_PTR result = 0;
        SendMessageTimeoutA(under, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kCursorFlushMs, &result);
    }
    DWORD start = GetTickCount(), heldSince = start;
    while (GetTickCount() - start < kCursorSettleLimitMs) {
        POINT now = CursorNow();
        if (now.x != target.x || now.y != target.y) {
            SetCursorPos(target.x, target.y);
            heldSince = GetTickCount();
        } else if (GetTickCount() - heldSince >= kCursorHoldMs) {
            return true;
        }
        Sleep(10);
    }
    POINT now = CursorNow();
    return now.x == target.x && now.y == target.y;
}

void MoveMouseToWindow(HWND window, bool centre, bool animate) {
    RECT r;
    if (!window || !IsWindow(window) || !GetWindowRect(window, &r)) return;
    POINT target = {r.left, r.top};
    if (centre) target = {r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2};
    if (animate)
        Animate(CursorNow(), target, 20, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    SetCursorSettled(target);
}

int RunMouseAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    bool snap = Has(s.value1, "Snap") || Has(s.options, "Snap");
    const char* a = s.action;

    if (Has(a, "Move to Window") || Has(a, "Move to Control")) {
        HWND window = ResolveStepWindow(slot, step, ExpandVariables(s.text, slot, step, 0));
        if (!window) return 0;
        ActivateWindow(window, false);
        MoveMouseToWindow(window, true, !snap);
        return 1;
    }
    POINT target = CursorNow();
    bool fromSearch = Has(a, "Image") || Has(a, "Pixel");
    if (fromSearch) {
        int x = 0, y = 0, w = 0, h = 0;
        if (!SearchStepImage(slot, step, &x, &y, &w, &h)) {
            SaveStepOutput(slot, step, "0");
            if (!StepErrorText[0]) SetStepError("Image or pixel not found on the screen");
            return 0;
        }
        char corner[64];
        FormatText(corner, sizeof(corner), "%d, %d", x, y);
        SaveStepOutput(slot, step, corner);
        target = {x + w / 2, y + h / 2};
    } else if (Has(a, "Save Current Position")) {
        WriteSetting(nullptr, target.x, "*\\UserVariables\\SavedMousePosition_X");
        WriteSetting(nullptr, target.y, "*\\UserVariables\\SavedMousePosition_Y");
        return 1;
    }
    bool hasText = s.text[0] != 0;
    if (fromSearch) {
        // The match is already in screen coordinates.
    } else if (Has(a, "Return to Saved Position")) {
        target.x = ReadSettingInt("*\\UserVariables\\SavedMousePosition_X");
        target.y = ReadSettingInt("*\\UserVariables\\SavedMousePosition_Y");
    } else if (hasText) {
        int x = 0, y = 0;
        // EvaluateMath expands the text itself; the step's own slot and step are the current ones.
        EvaluateMath(s.text, &x, &y);
        target = {x, y};
    }
    bool noMove = target.x == kMouseNoMove || target.y == kMouseNoMove;
    if (!fromSearch && Has(s.options, "window")) {
        RECT r = {0, 0, 0, 0};
        HWND w = RelativeWindow();
        if (w) GetWindowRect(w, &r);
        target.x += r.left;
        target.y += r.top;
    } else if (!fromSearch && Has(s.options, "current") && hasText) {
        POINT now = CursorNow();
        target.x += now.x;
        target.y += now.y;
    }
    ShowCursor(TRUE);
    if (snap) {
        if (!noMove) SetCursorSettled(target);
    } else if (!noMove) {
        POINT from = CursorNow();
        Animate(from, target, MouseMoveSteps(target.x - from.x, target.y - from.y), width - 1, height - 1);
        SetCursorSettled(target);
    }
    Click(a, s.options);
    return 1;
}
