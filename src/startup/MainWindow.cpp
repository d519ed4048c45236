// The hidden main window: it owns the timers and popups, runs handlers on behalf of the run
// thread, and tears the process down when it is destroyed.
#include "startup/MainWindow.h"

#include <cstring>
#include "data/DatabaseActions.h"
#include "desktop/ImageSearch.h"
#include "desktop/Playback.h"
#include "desktop/Popups.h"
#include "desktop/Waits.h"
#include "flow/FlowControl.h"
#include "run/Dispatch.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "engine/RunReport.h"
#include "engine/RunThread.h"
#include "script/ActionCatalog.h"
#include "script/Step.h"
#include "text/AutoHandle.h"
#include "platform/SettingsStore.h"
#include "startup/Startup.h"
#include "system/Programs.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"

namespace {

constexpr int kExternalFileSettings = 8;

void DeleteExternalFileSettings() {
    for (int n = 1; n <= kExternalFileSettings; ++n)
        if (RegistryAccess(kRegExists, 0, nullptr, 0, "SOFTWARE\\Zavik\\FileOpenFromExternal_%d", n))
            RegistryAccess(kRegDelete, 0, nullptr, 0, "SOFTWARE\\Zavik\\FileOpenFromExternal_%d", n);
}

void FreeUiResources() {
    if (gCustomCursor) DestroyCursor(gCustomCursor);
    gCustomCursor = nullptr;
    if (gUiFont && gUiFontOwned) DeleteObject(gUiFont);
    gUiFont = nullptr;
    gUiFontOwned = false;
}

// Only the last runner on the desktop resets the user variables, so that runners of different
// program files can share them while any of them still runs.
void ResetSharedStateIfLast() {
    if (CountWindowsOfClass(kMainWindowClass) > 1) return;
    int reset = ReadSettingInt("*\\ResetUserVariables");
    if (reset) {
        RegistryAccess(kRegDelete, 0, nullptr, 0, "SOFTWARE\\Zavik\\UserVariables");
        if (gRun.logLevel != 0) {
            char note[64];
            size_t length = FormatText(note, sizeof(note), "WM_DESTROY: ResetUserVariables: %d\r\n", reset);
            AppendToLog(note, length);
        }
    }
    DeleteOrphanOverflowFiles();
}

// The tear-down, in order: the run, the database connection and its result, the process-wide
// resources and per-run buffers, the settings of external file opens, the user-interface
// resources, the shared state of the last runner, the scripts and the catalog.
void TearDown() {
    // A program that the run is waiting for goes first, then the run thread that waits (its
    // popup closed first); the handle is closed only once no thread can use it.
    bool runActive = IsRunActive();
    HANDLE program = runActive ? EndWaitedProcess() : nullptr;
    if (runActive) {
        ClosePopupWindow(CurrentPopup(), 50, 300);
        Sleep(50);
    }
    if (TerminateRunThread()) ReportRunInterrupted("The runner was closed during this step");
    if (program) CloseHandle(program);
    DiscardUnfinishedWrite();
    // The run ends here without EndRun: keys its typing holds down would stay down after the
    // runner has gone.
    if (runActive) RestoreDesktopAfterRun();
    // The run is over here, however it ended; the report needs the script's steps, which go below.
    WriteRunReport(ExitCodeOfRun());
    ClearWaitState(gMainWindow);
    StopPlayback();
    FreeImageSearchCache();
    ReleaseDatabase();
    FreeMemoryVariables();
    if (gInstanceMutex) CloseHandle(gInstanceMutex);
    gInstanceMutex = nullptr;
    FreeLoopBuffers();
    DeleteExternalFileSettings();
    FreeUiResources();
    FreeExpansionState();
    ResetSharedStateIfLast();
    for (int slot = 0; slot < kSlotCount; ++slot) FreeSlot(slot);
    FreeActionCatalog();
    PostQuitMessage(0);
}

LRESULT OnCommand(HWND window, WPARAM wParam, LPARAM lParam) {
    int id = LOWORD(wParam);
    int code = HIWORD(wParam);
    if (id == kCmdStopRun) {
        EndRun(gRun.currentSlot, window, code == 1 ? 1 : 0, gRun.currentStep);
        // A run thread blocked in a timer wait is released at once rather than at the wait's
        // next check.
        if (gRun.StopRequested) EndWaitForStop(window);
        return 0;
    }
    if (id == kCmdRunOnUiThread) {
        int slot = 0, step = 0;
        UnpackSlotStep(lParam, &slot, &step);
        if (step < 0 || step >= gSlots[slot].stepCount || !gSlots[slot].steps) return 0;
        return UiGroupHandler(code)(slot, step);
    }
    return DefWindowProcA(window, WM_COMMAND, wParam, lParam);
}

void OnTimer(HWND window, UINT_PTR id) {
    switch (id) {
    case kTimerForceStop:
        KillTimer(window, id);
        SendMessageA(window, WM_COMMAND, MAKEWPARAM(kCmdStopRun, 1), 0);
        break;
    case kTimerPlaybackHook:
        KillTimer(window, id);
        if (gPlaybackHookTimer) gPlaybackHookTimer();
        break;
    case kTimerWaitCheck:
        WaitCheckTick(window);
        break;
    case kTimerWaitFolder:
        WaitFolderChanged(window);
        break;
    case kTimerWaitTimeout:
        WaitTimeout(window);
        break;
    case kTimerPlaybackEvent:
        if (gPlaybackEventTimer) {
            KillTimer(window, id);
            gPlaybackEventTimer();
        }
        break;
    }
}

}  // namespace

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        return 0;
    case WM_DESTROY:
        TearDown();
        return 0;
    case WM_COMMAND:
        return OnCommand(window, wParam, lParam);
    case WM_TIMER:
        OnTimer(window, wParam);
        return 0;
    case kMsgWaitArm:
    case kMsgWaitWatcher:
        return HandleWaitMessage(window, message, wParam, lParam);
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

int RegisterMainWindowClass(HINSTANCE instance) {
    WNDCLASSEXA existing = {sizeof(existing)};
    if (GetClassInfoExA(instance, kMainWindowClass, &existing)) return 1;
    WNDCLASSEXA wc = {sizeof(wc)};
    wc.lpfnWndProc = MainWindowProc;
    wc.hInstance = instance;
    wc.hIcon = (HICON)LoadImageA(instance, MAKEINTRESOURCEA(1000), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                 GetSystemMetrics(SM_CYICON), 0);
    wc.hIconSm = (HICON)LoadImageA(instance, MAKEINTRESOURCEA(1000), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                   GetSystemMetrics(SM_CYSMICON), 0);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = kMainWindowClass;
    return RegisterClassExA(&wc) ? 1 : 0;
}

// Group 2 serves "Call DLL Function" (programs), group 3 "Windows API" (system actions); the
// message boxes and choosers of the prompts take every other group.
CategoryHandler UiGroupHandler(int group) {
    switch (group) {
    case kUiGroupPrograms:
        return RunProgramAction;
    case kUiGroupSystem:
        return RunMiscAction;
    default:
        return RunPromptAction;
    }
}

namespace {

// Collects the "FILE::" references of every value under `key` and its subkeys.
void CollectOverflowReferences(HKEY key, char* references, size_t size) {
    char name[16384];
    BYTE data[1024];
    for (DWORD index = 0;; ++index) {
        DWORD nameSize = sizeof(name), dataSize = sizeof(data) - 1, type = 0;
        LONG rc = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        data[dataSize] = 0;
        if (strncmp((const char*)data, "FILE::", 6) != 0) continue;
        size_t used = strlen(references);
        FormatText(references + used, size - used, "%s|", (const char*)data + 6);
    }
    for (DWORD index = 0;; ++index) {
        DWORD nameSize = sizeof(name);
        LONG rc = RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;
        AutoKey subkey;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, subkey.Put()) == ERROR_SUCCESS)
            CollectOverflowReferences(subkey.Get(), references, size);
    }
}

}  // namespace

// Overflow files hold settings too large for the registry. A file that a value still refers to
// is that value's only copy, so only the orphans (whose value was deleted or rewritten) go.
// Files are named after their registry path, so the product key's files all begin
// "SOFTWARE_<key>_".
int DeleteOrphanOverflowFiles() {
    const char* product = gUserRegistryKey[0] ? gUserRegistryKey : "Zavik";
    char folder[MAX_PATH] = "";
    if (!GetTempPathA(sizeof(folder), folder)) return 0;

    constexpr size_t kReferencesSize = 1 << 20;
    char* references = ResizeBuffer(nullptr, kReferencesSize);
    if (!references) return 0;
    CopyText(references, kReferencesSize, "|");
    char keyPath[300];
    FormatText(keyPath, sizeof(keyPath), "SOFTWARE\\%s", product);
    AutoKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, key.Put()) == ERROR_SUCCESS)
        CollectOverflowReferences(key.Get(), references, kReferencesSize);

    char pattern[MAX_PATH + 80];
    FormatText(pattern, sizeof(pattern), "%sSOFTWARE_%s_*.dat", folder, product);
    int deleted = 0;
    WIN32_FIND_DATAA found;
    AutoFind search(FindFirstFileA(pattern, &found));
    if (search) {
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            char path[MAX_PATH + 300], marked[MAX_PATH + 310];
            FormatText(path, sizeof(path), "%s%s", folder, found.cFileName);
            FormatText(marked, sizeof(marked), "|%s|", path);
            if (FindTextNoCase(references, marked)) continue;
            if (DeleteFileA(path)) ++deleted;
        } while (FindNextFileA(search.Get(), &found));
    }
    FreeBuffer(references);
    return deleted;
}
