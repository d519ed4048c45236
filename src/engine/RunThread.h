// Run lifecycle: starting a run, the step loop on the run thread, and the end of a run.
#pragma once
#include <windows.h>

// The start code the runner always passes to StartRun.
constexpr int kStartRunCode = 1029;

// Prepares a run of `slot` from `startStep` (0-based; negative = first step) and creates the run
// thread. Returns the thread's handle (it belongs to the run: do not close it or wait on it), or
// nullptr when no run was started. Sleeps `delayMs` first.
HANDLE StartRun(int slot, HWND mainWindow, int startCode, bool resetRepeats, int startStep, int delayMs);
// The run thread; its parameter carries the slot in the top four bits and the start step below.
DWORD WINAPI RunThread(LPVOID parameter);
// End of a run. The run thread calls it when its loop ends (force 0); the main window calls it
// for the stop command (force 0 = request, 1 = terminate now).
void EndRun(int slot, HWND mainWindow, int force, int lastStep);

// Undoes what a run leaves on the desktop beyond the runner's own life: modifier keys that
// typing still holds down are released (with a warning in the log), a screen saver the run
// turned off is turned back on. EndRun does it; so does the tear-down of the main window when
// it ends a run that is still active.
void RestoreDesktopAfterRun();
// Terminates a still-running run thread at once (forced stop, main-window tear-down); returns
// true when there was one. Never cuts a log line in half.
bool TerminateRunThread();
// True while a run is active.
bool IsRunActive();
