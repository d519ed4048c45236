// The runner's hidden main window (class ZavikClass): commands, timers and the tear-down, plus the
// run-tracking window and a few small window operations.
#pragma once
#include <windows.h>
#include "run/Dispatch.h"

extern const char kMainWindowClass[];  // "ZavikClass"
extern const char kTrackingWindowClass[];  // "ZavikTopmostMessage"

// WM_COMMAND identifiers of the main window.
constexpr int kCmdStopRun = 1032;         // notification code 0 = request, 1 = force
constexpr int kCmdRunOnUiThread = 32984;  // notification code = handler group, lParam = PackSlotStep
// Handler groups of command 32984 (any other group runs the prompt handler).
constexpr int kUiGroupPrompts = 1;
constexpr int kUiGroupPrograms = 2;
constexpr int kUiGroupSystem = 3;

// Main-window timers.
constexpr UINT_PTR kTimerPlaybackHook = 32872;
constexpr UINT_PTR kTimerForceStop = 32873;
constexpr UINT_PTR kTimerWaitCheck = 32876;
constexpr UINT_PTR kTimerWaitFolder = 32877;
constexpr UINT_PTR kTimerWaitTimeout = 32878;
constexpr UINT_PTR kTimerPlaybackEvent = 32880;
constexpr UINT kForceStopDelayMs = 3500;

// Timer of the tracking window that hides it.
constexpr UINT_PTR kTimerTrackingHide = 999;

// Recording playback's timer calls, set by the playback code: 32872 installs the journal
// playback hook unless one is installed, 32880 plays the next recorded event of a loaded
// recording (without one the timer stays armed, as nothing can be played yet).
extern void (*gPlaybackHookTimer)();
extern void (*gPlaybackEventTimer)();

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Registers ZavikClass once; 1 on success.
int RegisterMainWindowClass(HINSTANCE instance);

// Slot (bits 20..23) and step (the other bits) in the parameter of command 32984.
LPARAM PackSlotStep(int slot, int step);
void UnpackSlotStep(LPARAM packed, int* slot, int* step);
// The category handler that command 32984 runs for a handler group.
CategoryHandler UiGroupHandler(int group);
// Runs a step's handler on the user-interface thread and returns its result (blocks the caller).
int RunOnUiThread(int group, int slot, int step);

HWND ShowTrackingWindow(HWND owner, int x, int y, int width, int height, int hideTimeMs, int opacity,
                        COLORREF background);
int SetWindowOpacity(HWND window, int percent);
int CountWindowsOfClass(const char* className);
bool IsProcessRunning(HANDLE process);
int GetFontHeight(HFONT font);

// Deletes the settings overflow files of the product key that no registry value refers to.
int DeleteOrphanOverflowFiles();
