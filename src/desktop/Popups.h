// The runner's own small windows: the timed owner that closes a message box or chooser when its
// time limit runs out, the screen message (a tooltip placed anywhere on the screen) and the
// status or progress popup. All of them live on the main window's thread.
#pragma once
#include <windows.h>

extern const char kTimedOwnerClass[];  // "TimedDialogHolder"
extern const char kStatusPopupClass[];  // "MorvaPopup"

// Timers of these windows.
constexpr UINT_PTR kTimerOwnerLimit = 999;
constexpr UINT_PTR kTimerOwnerDestroy = 998;
constexpr UINT_PTR kTimerScreenTip = 33069;
constexpr UINT_PTR kTimerStatusPopup = 32770;
// Control identifier of a progress popup's bar.
constexpr int kProgressBarId = 32771;

// A hidden topmost window that owns a dialog and closes itself (and so the dialog) after
// `limitMs`. `reenable` is enabled again when the owner goes (when it was enabled now).
HWND CreateTimedOwner(HWND reenable, int limitMs);
// A tooltip showing `text` at (x, y) (2, -2 = the centre of the screen; off-screen values = the
// mouse cursor) that goes after `limitMs` (0 = until clicked or replaced). nullptr for no text.
HWND ShowScreenTip(const char* text, int limitMs, int x, int y);
// The status popup (with a progress bar for `progress`), created when none exists or a topmost
// one is asked for while the open one is not; centred when x and y are below 1.
HWND ShowStatusPopup(bool topmost, bool progress, int limitMs, int width, int height, const char* text,
                     int x = 0, int y = 0);

// The open screen message, the open status popup, and the most recent of both.
HWND CurrentScreenTip();
HWND CurrentStatusPopup();
HWND CurrentPopup();
// Closes a popup window: a close request, `waitMs`, destroyed when still there, `afterMs`. From
// another thread only the close request is posted.
void ClosePopupWindow(HWND window, DWORD waitMs, DWORD afterMs);
// The bar position a progress text asks for: the number before its first "%" (-1 when none).
int ProgressFromText(const char* text);
