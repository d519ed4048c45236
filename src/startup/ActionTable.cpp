// The one table that ties the action categories to their handlers, with the hooks through which
// the run reaches the action families: the clean-up at the end of a run and the failure
// snapshot. The run engine below knows them only through run/Dispatch.h.
#include <windows.h>

#include "data/DatabaseActions.h"
#include "desktop/ImageSearch.h"
#include "desktop/Popups.h"
#include "desktop/Waits.h"
#include "run/Dispatch.h"
#include "system/Programs.h"
#include "system/SerialPort.h"

namespace {

void ClosePopupOfRun() { ClosePopupWindow(CurrentPopup(), 100, 100); }

// After the run thread has ended: a program the run was still waiting for, a serial port its
// last step left open, the waits, the workbooks, the temporary file of a write it cut off and
// the image search cache.
void EndOfRun(HWND mainWindow) {
    if (HANDLE program = EndWaitedProcess()) CloseHandle(program);
    CloseSerialPort();
    ClearWaitState(mainWindow);
    EndRunWorkbooks();
    DiscardUnfinishedWrite();
    FreeImageSearchCache();
}

// The whole screen as a bitmap file.
int FailureSnapshot(const char* fileName) { return CaptureImage(nullptr, nullptr, fileName, 0, 0) ? 1 : 0; }

}  // namespace

RunHooks gRunHooks = {
    {
        RunUnknownAction,   // 0 (never dispatched)
        RunUnknownAction,   // 1
        RunProgramAction,   // 2 Run
        RunWindowAction,    // 3 Windows
        RunKeyboardAction,  // 4 Keyboard
        RunMenuAction,      // 5 Menu
        RunMouseAction,     // 6 Mouse
        RunWaitAction,      // 7 Wait
        RunPromptAction,    // 8 User Prompts
        RunFileAction,      // 9 Files & Folders
        RunExcelAction,     // 10 Excel
        RunInternetAction,  // 11 Internet
        RunDataAction,      // 12 Data
        RunFlowAction,      // 13 Loops & Flow
        RunIfAction,        // 14 IF
        RunHardwareAction,  // 15 Hardware
        RunMiscAction,      // 16 System
    },
    ClearWaitState,
    ClosePopupOfRun,
    EndOfRun,
    FailureSnapshot,
};
