// Bringing a window or a control to the front and giving it the keyboard focus.
#pragma once
#include <windows.h>

// Escalates from a plain bring-to-top over a quick foreground request and the hot-key system
// command to (with `force`) attaching the run thread's input to the foreground thread; controls
// are raised through their outermost ancestor (up to five levels). Logs every decision while a
// run is active. An absent or invalid window is ignored.
void ActivateWindow(HWND window, bool force = false);
// The control itself unless it is a Static control; then the next non-Static control of its
// parent's tab order (within 1023 steps), else the control itself.
HWND NextNonStaticTabItem(HWND control);
