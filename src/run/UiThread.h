// The user-interface thread (the thread of the hidden main window): its window classes, command
// and timer identifiers, and running a step's handler there on behalf of the run thread.
#pragma once
#include <windows.h>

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

// Slot (bits 20..23) and step (the other bits) in the parameter of command 32984.
LPARAM PackSlotStep(int slot, int step);
void UnpackSlotStep(LPARAM packed, int* slot, int* step);
// Runs a step's handler on the user-interface thread and returns its result (blocks the caller).
int RunOnUiThread(int group, int slot, int step);
// True on the thread that owns `window` (false for no window).
bool OnThreadOf(HWND window);
// True on the main window's thread, or when there is no main window (tests, start-up).
bool OnMainWindowThread();

int CountWindowsOfClass(const char* className);
bool IsProcessRunning(HANDLE process);
int GetFontHeight(HFONT font);
