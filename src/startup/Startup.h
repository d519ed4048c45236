// Process-wide state of start-up and the main window.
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

// Finds a command-line switch (see the start-up code for the rules).
int FindOption(const char* commandLine, const char* option, char* value, int valueSize);
// Process exit code once the message loop has ended.
int ExitCodeOfRun();

// The whole life of the runner process: start-up, message loop, exit code.
int RunnerMain(HINSTANCE instance, const char* commandLine);

// Start-up steps, usable on their own.
void ReadUserRegistryKey(const char* programFile);
int WriteCommandLineVariables(const char* commandLine);
HFONT CreateUiFont(bool* owned);
HCURSOR CreateCustomCursor(HINSTANCE instance);
HWND FindOutputList();
