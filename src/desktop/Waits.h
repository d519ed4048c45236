// Category 7 "Wait": delays, input waits on the run thread, and the timer waits whose condition
// the main window tests while the run thread is blocked.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

// Private messages of the main window for the waits.
// kMsgWaitArm: sent by the run thread; wParam = time-out in ms (0 = none), lParam = first check
// interval in ms. Arms the time-out and check timers on the main window's thread.
constexpr UINT kMsgWaitArm = WM_APP + 0x107;
// kMsgWaitWatcher: posted by the folder watcher; wParam = its wait's generation, lParam = 1 when
// a change was seen, 0 when the folder could not be watched.
constexpr UINT kMsgWaitWatcher = WM_APP + 0x108;
// Delay before a seen folder change ends the wait.
constexpr UINT kFolderChangeSettleMs = 500;

// Main-window timer procedures (timers 32876, 32878, 32877).
void WaitCheckTick(HWND mainWindow);
void WaitTimeout(HWND mainWindow);
void WaitFolderChanged(HWND mainWindow);
// The private messages above; returns their result.
LRESULT HandleWaitMessage(HWND mainWindow, UINT message, WPARAM wParam, LPARAM lParam);

// True while a timer wait blocks the run thread.
bool IsTimerWaitActive();
// A stop request ends a timer wait at once (result 0) instead of at its next check.
void EndWaitForStop(HWND mainWindow);
// End of a run: ends the folder watcher and forgets a wait whose run thread is gone (a forced
// stop, the tear-down). Kills the wait timers when called on the main window's thread.
void ClearWaitState(HWND mainWindow);

// The character a key gives for the typed-text wait (0 for none).
char KeyToChar(int virtualKey, bool shiftDown, bool capsLockOn);
// The Run-key command line that restarts the script at `stepNumber` (1-based).
void RestartCommandLine(const char* programFile, const char* scriptFile, int stepNumber, char* out, size_t size);
