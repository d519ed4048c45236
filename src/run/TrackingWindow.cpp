// The run-tracking window: a small topmost window on the user-interface thread that shows the
// step being run.
#include "run/TrackingWindow.h"

#include "platform/SettingsStore.h"
#include "run/ProcessState.h"
#include "run/RunState.h"
#include "run/UiThread.h"
#include "text/AutoHandle.h"

namespace {

constexpr int kTrackingTextSize = 1016;
constexpr int kNeverHide = -1;

// Allocated by ShowTrackingWindow and owned by the window through GWLP_USERDATA; WM_NCDESTROY
// frees it.
struct TrackingData {
    HWND owner;
    COLORREF background;
    int hideTimeMs;
};

// Null until ShowTrackingWindow has stored the pointer, so messages sent during creation find
// none; callers have to check.
TrackingData* TrackingDataOf(HWND window) { return (TrackingData*)GetWindowLongPtrA(window, GWLP_USERDATA); }

void RestartHideTimer(HWND window) {
    TrackingData* data = TrackingDataOf(window);
    // Setting a timer with the same id replaces the pending one, so each call starts the countdown
    // afresh.
    if (data && data->hideTimeMs != kNeverHide) SetTimer(window, kTimerTrackingHide, (UINT)data->hideTimeMs, nullptr);
}

void PaintTrackingWindow(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    TrackingData* data = TrackingDataOf(window);
    RECT client;
    GetClientRect(window, &client);
    FrameRect(dc, &client, GetSysColorBrush(COLOR_BTNSHADOW));
    RECT inner = client;
    InflateRect(&inner, -1, -1);
    AutoGdiObject fill(CreateSolidBrush(data ? data->background : GetSysColor(COLOR_INFOBK)));
    FillRect(dc, &inner, (HBRUSH)fill.Get());

    char text[kTrackingTextSize] = "";
    GetWindowTextA(window, text, sizeof(text));
    {
        // The block ends the font selection's scope before EndPaint gives the device context back.
        ScopedSelectObject font(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
        RECT textRect = {10, 5, client.right, client.bottom};
        // DT_NOPREFIX keeps an ampersand in a step's text visible instead of turning it into an
        // underline.
        DrawTextA(dc, text, -1, &textRect, DT_LEFT | DT_TOP | DT_NOPREFIX);
    }
    EndPaint(window, &ps);
    // The window hides this long after its last update.
    RestartHideTimer(window);
}

// Hands the keyboard focus back to the owner (or whatever is in front) when the window goes.
void ReturnFocus(HWND window) {
    TrackingData* data = TrackingDataOf(window);
    // The owner may already be destroyed by now, hence the IsWindow check.
    if (data && data->owner && IsWindow(data->owner))
        SetFocus(data->owner);
    else
        SetFocus(GetForegroundWindow());
}

LRESULT CALLBACK TrackingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // The default procedure stores the text first; then the window, perhaps hidden by its timer,
    // is shown without activation and invalidated. The resulting paint reads the text back and
    // restarts the hide timer.
    case WM_SETTEXT: {
        LRESULT result = DefWindowProcA(window, message, wParam, lParam);
        ShowWindow(window, SW_SHOWNOACTIVATE);
        InvalidateRect(window, nullptr, FALSE);
        return result;
    }
    case WM_PAINT:
        PaintTrackingWindow(window);
        return 0;
    case WM_ERASEBKGND:
        // Painting covers the whole client area with frame and fill, so erasing first would only
        // add flicker.
        return 1;
    case WM_TIMER:
        if (wParam == kTimerTrackingHide) {
            // Windows timers repeat, so this one is stopped after its first tick. The window is
            // only hidden, and the next text shows it again.
            KillTimer(window, kTimerTrackingHide);
            ShowWindow(window, SW_HIDE);
        }
        return 0;
    case WM_CLOSE:
        ReturnFocus(window);
        break;
    case WM_DESTROY:
        ReturnFocus(window);
        return 0;
    // Last message of the window: the data is freed here and the pointer cleared, so that a later
    // lookup gets null.
    case WM_NCDESTROY:
        delete TrackingDataOf(window);
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int RegisterTrackingClass() {
    WNDCLASSEXA existing = {sizeof(existing)};
    // Registering the same class twice fails, so a class that already exists counts as success.
    if (GetClassInfoExA(gInstance, kTrackingWindowClass, &existing)) return 1;
    WNDCLASSEXA wc = {sizeof(wc)};
    wc.lpfnWndProc = TrackingWindowProc;
    wc.hInstance = gInstance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = kTrackingWindowClass;
    return RegisterClassExA(&wc) ? 1 : 0;
}

}  // namespace

// Creates the window hidden, attaches its data, then shows it; returns null when registration or
// creation fails. The hide timer ticks only while the calling thread dispatches messages.
HWND ShowTrackingWindow(HWND owner, int x, int y, int width, int height, int hideTimeMs, int opacity,
                        COLORREF background) {
    if (!gInstance) gInstance = GetModuleHandleA(nullptr);
    if (!RegisterTrackingClass()) return nullptr;
    // Room for two text lines and margins: a font height of 13 gives 36 pixels.
    if (height == 0) height = 2 * GetFontHeight(nullptr) + 10;
    // Zero selects a default, so pure black cannot be requested as background. Hide times map as 0
    // to 3000, -5 to kNeverHide, and 500 stays 500.
    TrackingData* data = new TrackingData{owner, background ? background : GetSysColor(COLOR_INFOBK),
                                          hideTimeMs == 0 ? 3000 : (hideTimeMs < 0 ? kNeverHide : hideTimeMs)};
    HWND window = CreateWindowExA(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kTrackingWindowClass, "",
                                  WS_POPUP | WS_DISABLED, x ? x : 30, y ? y : 30, width ? width : 250, height, owner,
                                  nullptr, gInstance, nullptr);
    if (!window) {
        delete data;
        return nullptr;
    }
    SetWindowLongPtrA(window, GWLP_USERDATA, (LONG_PTR)data);
    SendMessageA(window, WM_SETFONT, (WPARAM)GetStockObject(DEFAULT_GUI_FONT), FALSE);
    // Values outside 1 to 99, including an opacity of 0, leave the window opaque and without the
    // layered style.
    if (opacity >= 1 && opacity <= 99) SetWindowOpacity(window, opacity);
    EnableWindow(window, FALSE);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    RestartHideTimer(window);
    return window;
}

// SetLayeredWindowAttributes is looked up at run time: systems without layered windows simply
// keep the window opaque.
int SetWindowOpacity(HWND window, int percent) {
    using SetLayeredFn = BOOL(WINAPI*)(HWND, COLORREF, BYTE, DWORD);
    static SetLayeredFn setLayered =
        (SetLayeredFn)(void*)GetProcAddress(GetModuleHandleA("USER32.DLL"), "SetLayeredWindowAttributes");
    if (!setLayered || !window) return 0;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    // The layered style has to be set first, since the attribute call fails on a window without
    // it.
    SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | WS_EX_LAYERED);
    // Scales percent to a byte, rounding down: 50 becomes 127, 100 becomes 255.
    return setLayered(window, 0, (BYTE)(percent * 255 / 100), LWA_ALPHA) ? 1 : 0;
}

// The success fill colour of the result display, unless the settings name another.
constexpr COLORREF kTrackingDefaultColor = RGB(236, 255, 236);

HWND OpenRunTrackingWindow(HWND owner) {
    int color = ReadSettingInt("SOFTWARE\\Zavik\\Colors\\ResultSuccessFill");
    gRun.trackingWindow = ShowTrackingWindow(
        owner, ReadSettingInt("*\\RunTrackingX"), ReadSettingInt("*\\RunTrackingY"),
        ReadSettingInt("*\\RunTrackingWidth"), 2 * GetFontHeight(nullptr) + 10, ReadSettingInt("*\\RunTrackingTimeout"),
        ReadSettingInt("*\\RunTrackingAlpha"), color ? (COLORREF)color : kTrackingDefaultColor);
    // With the last update at tick 0, the first step's text normally passes the 100 ms limit in
    // UpdateTrackingText.
    gRun.trackingTick = 0;
    return gRun.trackingWindow;
}
