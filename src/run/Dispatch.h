// Category handlers: each takes a slot and a step index and returns 1 success, 0 failure or
// -1 stop the run; a handler may set gRun.NextStepOverride to jump.
#pragma once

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

// Fails a step whose action this build does not carry yet.
int FailNotAvailable(int slot, int step);
