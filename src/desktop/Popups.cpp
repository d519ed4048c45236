// Timed owner, screen message and status/progress popup: the windows behind the prompt actions'
// time limits and on-screen texts.
#include "desktop/Popups.h"

#include <commctrl.h>
#include <cctype>
#include <cstring>
#include "desktop/WindowActivation.h"
#include "text/AutoHandle.h"
#include "run/ProcessState.h"
#include "text/TextToolkit.h"

// Creates small windows that timers close, and keeps the open ones in file-level handles which the
// window procedures clear when a window goes. ShowScreenTip and ShowStatusPopup store the new
// window there and start its timer; the Current functions hand a handle out after an IsWindow
// check. The timers arrive as messages, so a limit takes effect only while the creating thread
// dispatches messages. ShowStatusPopup does not make the progress bar itself: it marks the popup's
// kind, and the next paint creates the bar and reads its position from the popup's text.
const char kTimedOwnerClass[] = "TimedDialogHolder";
const char kStatusPopupClass[] = "MorvaPopup";

namespace {

constexpr int kProgressTextMax = 2047;
constexpr int kStatusTextMax = 1023;
constexpr int kPaintTextMax = 511;
constexpr int kTipWidthMax = 400;
constexpr int kBarHeight = 17;
constexpr int kPopupExtraBytes = 32;
constexpr UINT kOwnerCloseDelayMs = 250;

// One value shared by the timed owners: each CreateTimedOwner call overwrites it, with nullptr
// when there is nothing to enable again.
HWND gReenableWindow = nullptr;  // enabled again when a timed owner goes
HWND gScreenTip = nullptr;
WNDPROC gTipProc = nullptr;      // the tooltip's own procedure, under our subclass
HWND gStatusPopup = nullptr;
// Set by both the screen tip and the status popup, so whichever was shown last wins; either
// window's procedure clears it when that window is destroyed.
HWND gLastPopup = nullptr;

HINSTANCE Instance() {
    if (!gInstance) gInstance = GetModuleHandleA(nullptr);
    return gInstance;
}

// DestroyWindow works only on windows of the calling thread, which is why ClosePopupWindow asks
// this first.
bool OnOwnThread(HWND window) { return GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId(); }

// ---- Timed owner ----

LRESULT CALLBACK TimedOwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        // The window may have gone while the owner stood, so the handle is checked again before
        // use.
        if (gReenableWindow && IsWindow(gReenableWindow)) EnableWindow(gReenableWindow, TRUE);
        break;
    case WM_TIMER:
        // Windows timers repeat until killed; without this the limit would fire again and post
        // further close requests.
        KillTimer(window, wParam);
        if (wParam == kTimerOwnerLimit) {
            // A close request first, so that the owned dialog ends as if the user closed it;
            // whatever still stands a moment later goes for good.
            PostMessageA(window, WM_CLOSE, 0, 0);
            SetTimer(window, kTimerOwnerDestroy, kOwnerCloseDelayMs, nullptr);
        } else {
            // Reached by the second timer, kTimerOwnerDestroy, when the window outlived the close
            // request by 250 ms.
            DestroyWindow(window);
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Registering an existing class name fails, so a class found by GetClassInfoExA counts as success.
// The class itself uses DefWindowProcA; CreateTimedOwner puts TimedOwnerProc on the single window
// afterwards.
int RegisterTimedOwnerClass() {
    WNDCLASSEXA existing = {sizeof(existing)};
    if (GetClassInfoExA(Instance(), kTimedOwnerClass, &existing)) return 1;
    WNDCLASSEXA wc = {sizeof(wc)};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = Instance();
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = kTimedOwnerClass;
    return RegisterClassExA(&wc) ? 1 : 0;
}

// ---- Screen message ----

LRESULT CALLBACK ScreenTipProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Read before the switch, because DestroyWindow below re-enters this procedure and the
    // remaining code needs a value of its own.
    WNDPROC original = gTipProc;
    switch (message) {
    case WM_MOUSEMOVE:
    case WM_SETCURSOR:
        if (gCustomCursor) {
            SetCursor(gCustomCursor);
            // TRUE ends the cursor handling; passing the message on would let the default handling
            // put another cursor back. WM_MOUSEMOVE, by contrast, still goes on to the tooltip.
            if (message == WM_SETCURSOR) return TRUE;
        }
        break;
    case WM_LBUTTONDOWN:
        DestroyWindow(window);
        return 0;
    case WM_TIMER:
        if (wParam == kTimerScreenTip) {
            KillTimer(window, kTimerScreenTip);
            DestroyWindow(window);
            return 0;
        }
        break;
    // WM_NCDESTROY is the last message a window gets, so the subclass is taken off here, and the
    // tooltip's own procedure still receives the message below to release its data.
    case WM_NCDESTROY:
        if (gScreenTip == window) gScreenTip = nullptr;
        if (gLastPopup == window) gLastPopup = nullptr;
        SetWindowLongPtrA(window, GWLP_WNDPROC, (LONG_PTR)original);
        break;
    }
    return original ? CallWindowProcA(original, window, message, wParam, lParam)
                    : DefWindowProcA(window, message, wParam, lParam);
}

// ---- Status popup ----

bool IsProgressPopup(HWND window) { return GetWindowLongPtrA(window, GWLP_USERDATA) == 1; }

void CreateProgressBar(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    // The side margin is a thirtieth of the client width, at most 10 pixels. A client area 240
    // wide gives 8 and a bar of 224; one 340 wide gives 11, cut to 10, and a bar of 320.
    int margin = client.right / 30;
    if (margin > 10) margin = 10;
    HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, margin,
                               client.bottom - margin - kBarHeight, client.right - 2 * margin, kBarHeight, window,
                               (HMENU)(INT_PTR)kProgressBarId, Instance(), nullptr);
    if (!bar) return;
    // With a range of 0 to 100 the percentage from the text can be passed on as the position
    // unchanged.
    SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendMessageA(bar, PBM_SETSTEP, 1, 0);
    ShowWindow(bar, SW_SHOW);
}

// Draws the text centred and moves the bar to match it. The bar is created here when missing, so a
// popup switched to progress by ShowStatusPopup gets it with its next paint.
void PaintStatusPopup(HWND window) {
    HWND bar = GetDlgItem(window, kProgressBarId);
    if (IsProgressPopup(window) && !bar) {
        CreateProgressBar(window);
        bar = GetDlgItem(window, kProgressBarId);
    }
    char text[kPaintTextMax + 1] = "";
    GetWindowTextA(window, text, sizeof(text));

    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT area;
    GetClientRect(window, &area);
    area.left += 5;
    area.right -= 10;
    {
        ScopedSelectObject font(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        // Measure the wrapped block first, then draw it centred both ways.
        RECT block = area;
        const UINT flags = DT_WORDBREAK | DT_CENTER | DT_NOPREFIX | DT_EXPANDTABS;
        // DT_CALCRECT draws nothing; it sets the bottom of block to the height of the wrapped
        // text, using the font selected above.
        DrawTextA(dc, text, -1, &block, flags | DT_CALCRECT);
        int blockHeight = block.bottom - block.top;
        RECT target = area;
        int room = area.bottom - area.top;
        // A block of 26 pixels in a room of 94 starts 34 below the top. A block taller than the
        // room keeps the top edge, so its first lines stay visible.
        if (blockHeight < room) target.top = area.top + (room - blockHeight) / 2;
        target.bottom = target.top + blockHeight;
        DrawTextA(dc, text, -1, &target, flags);
    }
    EndPaint(window, &ps);
    if (bar) {
        int position = ProgressFromText(text);
        // A text without a percentage gives -1 and leaves the bar where it was.
        if (position >= 0) SendMessageA(bar, PBM_SETPOS, (WPARAM)position, 0);
    }
}

LRESULT CALLBACK StatusPopupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        PaintStatusPopup(window);
        return 0;
    case WM_TIMER:
        if (wParam == kTimerStatusPopup) {
            KillTimer(window, kTimerStatusPopup);
            DestroyWindow(window);
        }
        // Other timers are swallowed as well, so they do not reach DefWindowProcA.
        return 0;
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        // A key press or click dismisses the popup before its limit.
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        // The comparison matters when a topmost popup replaces an older one: a window clears the
        // handle only if it is still the recorded one.
        if (gStatusPopup == window) gStatusPopup = nullptr;
        if (gLastPopup == window) gLastPopup = nullptr;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int RegisterStatusPopupClass() {
    WNDCLASSEXA existing = {sizeof(existing)};
    if (GetClassInfoExA(Instance(), kStatusPopupClass, &existing)) return 1;
    // Made once and kept in the shared gCustomCursor, which ScreenTipProc uses too; the system
    // hand cursor steps in when creation fails.
    if (!gCustomCursor) gCustomCursor = CreateCustomCursor(Instance());
    WNDCLASSEXA wc = {sizeof(wc)};
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = StatusPopupProc;
    wc.cbClsExtra = kPopupExtraBytes;
    wc.cbWndExtra = kPopupExtraBytes;
    wc.hInstance = Instance();
    wc.hIcon = (HICON)LoadImageA(Instance(), MAKEINTRESOURCEA(1000), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);
    wc.hCursor = gCustomCursor ? gCustomCursor : LoadCursor(nullptr, IDC_HAND);
    // Windows takes a system colour as a class brush in the form of its index plus one.
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = kStatusPopupClass;
    return RegisterClassExA(&wc) ? 1 : 0;
}

}  // namespace

HWND CreateTimedOwner(HWND reenable, int limitMs) {
    // A window that is already disabled is not recorded, so the owner's end does not enable
    // something that was disabled for another reason.
    gReenableWindow = reenable && IsWindowEnabled(reenable) ? reenable : nullptr;
    if (!RegisterTimedOwnerClass()) return nullptr;
    // Neither WS_VISIBLE nor a size is given: the window exists to own a dialog and to receive
    // timers.
    HWND window = CreateWindowExA(WS_EX_TOPMOST, kTimedOwnerClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, Instance(),
                                  nullptr);
    if (!window) return nullptr;
    SetWindowLongPtrA(window, GWLP_WNDPROC, (LONG_PTR)TimedOwnerProc);
    // Zero or a negative limit becomes 1 ms, so an owner made here does have a limit running.
    SetTimer(window, kTimerOwnerLimit, (UINT)(limitMs > 0 ? limitMs : 1), nullptr);
    return window;
}

HWND ShowScreenTip(const char* text, int limitMs, int x, int y) {
    if (!text || !*text) return nullptr;
    // One screen tip stands at a time. Destroying the old one runs ScreenTipProc, which must still
    // find its procedure in gTipProc, so this comes before the new subclassing.
    if (gScreenTip && IsWindow(gScreenTip)) DestroyWindow(gScreenTip);
    gScreenTip = nullptr;
    HWND tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_NOANIMATE | TTS_NOPREFIX |
                               TTS_ALWAYSTIP, x, y, CW_USEDEFAULT, CW_USEDEFAULT, GetDesktopWindow(), nullptr,
                               Instance(), nullptr);
    if (!tip) return nullptr;

    int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    TTTOOLINFOA tool = {};
    // The V2 size leaves out the structure's last member, which older common controls do not
    // accept.
    tool.cbSize = TTTOOLINFOA_V2_SIZE;
    // Tracking (TTF_TRACK) is what lets the tip stand at a point of our choosing without the
    // mouse hovering over a tool. No TTF_SUBCLASS: the tool window is the desktop window, which
    // belongs to another process; the subclass record the common controls leave on it points
    // into this process, and the next runner's tip would follow it after this one has gone
    // (its step then failed). A tracking tip needs no mouse messages relayed anyway.
    tool.uFlags = TTF_TRANSPARENT | TTF_TRACK;
    // Without TTF_ABSOLUTE the control may shift a tracking tip away from the given point.
    if (x > 0 && x <= screenWidth) tool.uFlags |= TTF_ABSOLUTE;
    tool.hwnd = GetDesktopWindow();
    tool.rect = {x, y, x + 10, y + 10};
    tool.lpszText = (LPSTR)text;
    if (!SendMessageA(tip, TTM_ADDTOOLA, 0, (LPARAM)&tool)) {
        DestroyWindow(tip);
        return nullptr;
    }
    if (gUiFont) SendMessageA(tip, WM_SETFONT, (WPARAM)gUiFont, FALSE);
    SetWindowPos(tip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendMessageA(tip, TTM_ACTIVATE, TRUE, 0);
    // Setting a maximum width is also what makes a tooltip wrap its text and honour line breaks.
    SendMessageA(tip, TTM_SETMAXTIPWIDTH, 0, kTipWidthMax);

    gTipProc = (WNDPROC)SetWindowLongPtrA(tip, GWLP_WNDPROC, (LONG_PTR)ScreenTipProc);
    gScreenTip = tip;
    gLastPopup = tip;
    // Started after the subclassing, since ScreenTipProc is what turns this timer into the end of
    // the tip.
    if (limitMs > 0) SetTimer(tip, kTimerScreenTip, (UINT)limitMs, nullptr);

    bool centred = x == 2 && y == -2;
    POINT at = {x, y};
    // The centre also starts from the cursor position, because the tip's size is unknown until it
    // has been shown once.
    if (centred || x <= 0 || x > screenWidth || y <= 0 || y > screenHeight) GetCursorPos(&at);
    SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
    SendMessageA(tip, TTM_TRACKACTIVATE, TRUE, (LPARAM)&tool);
    if (centred) {
        RECT box;
        GetWindowRect(tip, &box);
        // The measured box is centred: on a 1920 by 1080 screen a tip of 200 by 40 goes to 860,
        // 520.
        at.x = screenWidth / 2 - (box.right - box.left) / 2;
        at.y = screenHeight / 2 - (box.bottom - box.top) / 2;
        SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
        SendMessageA(tip, TTM_UPDATE, 0, 0);
    }
    if (gScreenTip != tip) return nullptr;  // clicked away meanwhile
    SetWindowPos(tip, HWND_TOPMOST, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    return tip;
}

// Reuses the open popup where it can, so that repeated steps update one window. A topmost popup
// also serves a request without topmost; the reverse needs a new window. Width, height and
// position count only on creation.
HWND ShowStatusPopup(bool topmost, bool progress, int limitMs, int width, int height, const char* text, int x,
                     int y) {
    char shown[kProgressTextMax + 1];
    CopyText(shown, progress ? kProgressTextMax + 1 : kStatusTextMax + 1, text ? text : "");

    HWND popup = gStatusPopup && IsWindow(gStatusPopup) ? gStatusPopup : nullptr;
    bool popupTopmost = popup && (GetWindowLongA(popup, GWL_EXSTYLE) & WS_EX_TOPMOST);
    if (!popup || (topmost && !popupTopmost)) {
        if (!RegisterStatusPopupClass()) return nullptr;
        // Both coordinates must be below 1 to centre. On a 1920 by 1080 screen a popup of 350 by
        // 100 goes to 785, 490.
        if (x < 1 && y < 1) {
            x = GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2;
            y = GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2;
        }
        HWND created = CreateWindowExA(topmost ? WS_EX_TOPMOST : 0, kStatusPopupClass, shown,
                                       WS_POPUP | WS_VISIBLE | WS_DLGFRAME, x, y, width, height, nullptr, nullptr,
                                       Instance(), nullptr);
        // The old popup is still untouched here, so a failed creation returns it, or nullptr when
        // there was none.
        if (!created) return popup;
        SetWindowLongPtrA(created, GWLP_USERDATA, progress ? 1 : 0);
        // The earlier, lower popup makes way for the topmost one.
        if (popup) DestroyWindow(popup);
        popup = created;
        // Stored after the old popup is destroyed, because that popup's WM_DESTROY sets the handle
        // to nullptr.
        gStatusPopup = popup;
        ShowWindow(popup, SW_SHOW);
        UpdateWindow(popup);
    }
    // A popup kept from a step of the other kind takes this step's kind: a progress step gets
    // its bar (made by the next paint), a status step loses it.
    SetWindowLongPtrA(popup, GWLP_USERDATA, progress ? 1 : 0);
    HWND bar = GetDlgItem(popup, kProgressBarId);
    if (bar && !progress) DestroyWindow(bar);
    SetWindowTextA(popup, shown);
    InvalidateRect(popup, nullptr, TRUE);
    // Paints at once instead of waiting for the message loop, so the text shows even if the thread
    // is busy next.
    UpdateWindow(popup);
    BringWindowToTop(popup);
    ActivateWindow(popup, false);
    // Setting a timer with the same identifier replaces the running one, so a reused popup gets
    // the full new limit.
    if (limitMs > 0) SetTimer(popup, kTimerStatusPopup, (UINT)limitMs, nullptr);
    gLastPopup = popup;
    return popup;
}

HWND CurrentScreenTip() { return gScreenTip && IsWindow(gScreenTip) ? gScreenTip : nullptr; }
HWND CurrentStatusPopup() { return gStatusPopup && IsWindow(gStatusPopup) ? gStatusPopup : nullptr; }
HWND CurrentPopup() { return gLastPopup && IsWindow(gLastPopup) ? gLastPopup : nullptr; }

// SendMessageA returns after the window has handled WM_CLOSE, and what remains after waitMs is
// destroyed. Both sleeps block the calling thread; a null or dead handle returns at once without
// them.
void ClosePopupWindow(HWND window, DWORD waitMs, DWORD afterMs) {
    if (!window || !IsWindow(window)) return;
    if (!OnOwnThread(window)) {
        PostMessageA(window, WM_CLOSE, 0, 0);
        return;
    }
    SendMessageA(window, WM_CLOSE, 0, 0);
    if (waitMs) Sleep(waitMs);
    if (IsWindow(window)) DestroyWindow(window);
    if (afterMs) Sleep(afterMs);
}

// Walks back from the first percent sign over digits and blanks, then forward past the blanks to
// the number. "Copying 45 % done" steps back to the "g", skips one blank and reads 45.
int ProgressFromText(const char* text) {
    const char* percent = text ? strchr(text, '%') : nullptr;
    if (!percent) return -1;
    const char* start = percent;
    while (start > text && (isdigit((unsigned char)start[-1]) || start[-1] == ' ' || start[-1] == '\t')) --start;
    while (start < percent && (*start == ' ' || *start == '\t')) ++start;
    // A sign with no digits before it, as in "%" or "about %", counts as no number.
    if (start == percent || !isdigit((unsigned char)*start)) return -1;
    int value = 0;
    while (start < percent && isdigit((unsigned char)*start)) {
        value = value * 10 + (*start - '0');
        // Stops while the value is near 100000, long before the multiplication could overflow an
        // int. Values above 100 are returned as they are, and the bar limits them to its range.
        if (value > 100000) break;
        ++start;
    }
    return value;
}
