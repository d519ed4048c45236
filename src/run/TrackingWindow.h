// The run-tracking window: a topmost window that shows the step being run.
#pragma once
#include <windows.h>

HWND ShowTrackingWindow(HWND owner, int x, int y, int width, int height, int hideTimeMs, int opacity,
                        COLORREF background);
// Opens the run's tracking window with the tracking settings (place, width, time-out, opacity,
// the success fill colour) as gRun.trackingWindow, owned by `owner`.
HWND OpenRunTrackingWindow(HWND owner);
int SetWindowOpacity(HWND window, int percent);
