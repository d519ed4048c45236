// The runner's hidden main window (class ZavikClass): commands, timers and the tear-down.
#pragma once
#include <windows.h>
#include "run/Dispatch.h"
#include "run/TrackingWindow.h"
#include "run/UiThread.h"

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Registers ZavikClass once; 1 on success.
int RegisterMainWindowClass(HINSTANCE instance);

// The category handler that command 32984 runs for a handler group.
CategoryHandler UiGroupHandler(int group);

// Deletes the settings overflow files of the product key that no registry value refers to.
int DeleteOrphanOverflowFiles();
