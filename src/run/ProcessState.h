// Process-wide state: the runner's instance, its main window, the exit code, the start mode and
// the user-interface resources that start-up creates and every layer above may read.
#pragma once
#include <windows.h>
#include <cstdint>

constexpr int kReturnCodeNotSet = 3829;
// Bits of ModeFlags: load a script at start, run it at once, keep the main window hidden.
constexpr int kModeLoad = 1;
constexpr int kModeRun = 2;
constexpr int kModeHidden = 4;
constexpr int kBulkTextSize = 65536;

extern HINSTANCE gInstance;
extern HWND gMainWindow;
extern HWND gOutputList;       // an editor's docked output list, when one was found
extern int ReturnCode;         // exit code; kReturnCodeNotSet until an Exit action sets it
extern char gScriptFile[260];  // the "-r" file, else the runner's own program file
extern char gProgramFile[260]; // the runner's own program file
extern uint8_t gLogLevelOverride;
extern HFONT gUiFont;
extern bool gUiFontOwned;      // false when gUiFont is the stock font (never deleted)
extern HCURSOR gCustomCursor;
extern int ModeFlags;
extern HANDLE gInstanceMutex;  // the single-instance mutex, held until the main window goes
extern char* gBulkText;        // scratch buffer of kBulkTextSize bytes for bulk texts

// The user-interface resources behind gUiFont and gCustomCursor.
HFONT CreateUiFont(bool* owned);
HCURSOR CreateCustomCursor(HINSTANCE instance);
