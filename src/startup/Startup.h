// Process-wide state of start-up and the main window.
#pragma once
#include <windows.h>
#include <cstdint>

constexpr int kReturnCodeNotSet = 3829;

extern HINSTANCE gInstance;
extern HWND gMainWindow;
extern HWND gOutputList;       // an editor's docked output list, when one was found
extern int ReturnCode;         // exit code; kReturnCodeNotSet until an Exit action sets it
extern char gScriptFile[260];  // the "-r" file, else the runner's own program file
extern char gProgramFile[260]; // the runner's own program file
extern uint8_t gLogLevelOverride;
extern HFONT gUiFont;
extern HCURSOR gCustomCursor;

// Finds a command-line switch (see the start-up code for the rules).
int FindOption(const char* commandLine, const char* option, char* value, int valueSize);
// Process exit code once the message loop has ended.
int ExitCodeOfRun();
