// Category handlers: each takes a slot and a step index and returns 1 success, 0 failure or
// -1 stop the run; a handler may set gRun.NextStepOverride to jump.
#pragma once
#include <windows.h>

using CategoryHandler = int (*)(int slot, int step);

int RunProgramAction(int slot, int step);   // 2 Run
int RunWindowAction(int slot, int step);    // 3 Windows
int RunKeyboardAction(int slot, int step);  // 4 Keyboard
int RunMenuAction(int slot, int step);      // 5 Menu
int RunMouseAction(int slot, int step);     // 6 Mouse
int RunWaitAction(int slot, int step);      // 7 Wait
int RunPromptAction(int slot, int step);    // 8 User Prompts
int RunFileAction(int slot, int step);      // 9 Files & Folders
int RunExcelAction(int slot, int step);     // 10 Excel
int RunDataAction(int slot, int step);      // 12 Data
int RunFlowAction(int slot, int step);      // 13 Loops & Flow
int RunIfAction(int slot, int step);        // 14 IF
int RunHardwareAction(int slot, int step);  // 15 Hardware
int RunMiscAction(int slot, int step);      // 16 System

// End-of-run hook of the workbook actions: warns about workbooks left modified or open, closes
// those opened hidden and releases the spreadsheet application.
void EndRunWorkbooks();
// Removes the temporary file of a write with "Erase" that the run thread did not finish (it was
// terminated): closes its handle and deletes it. Only once the run thread has ended.
void DiscardUnfinishedWrite();

// Fails a step whose action this build does not carry yet.
int FailNotAvailable(int slot, int step);
// Category 1 and categories without a handler: logged and taken as success.
int RunUnknownAction(int slot, int step);
// Category 11: the runner carries out no Internet action.
int RunInternetAction(int slot, int step);

constexpr int kLastCategory = 16;

// The table that ties every action category (0..16) to its handler, and the hooks through
// which the run reaches the action families at its end and on a failure. Start-up defines it
// (the run engine knows the families only through it); tests may replace entries.
struct RunHooks {
    CategoryHandler handlers[kLastCategory + 1];
    // Ends the waits of the run on the main window: timers, watchers and the waiting state.
    void (*clearWaits)(HWND mainWindow);
    // Closes the popup the run shows, if any (a forced stop).
    void (*closePopup)();
    // End of a run, its thread gone: what the families keep for a run is released (a program
    // the run waits for, the serial port, the waits, the workbooks, the temporary file of a
    // write cut off, the image search cache).
    void (*endOfRun)(HWND mainWindow);
    // The failure snapshot: the whole screen saved as the bitmap file `fileName`; 1 when saved.
    int (*failureSnapshot)(const char* fileName);
};
extern RunHooks gRunHooks;
