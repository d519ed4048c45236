// Start-up of the runner: command line, single-instance rule, settings, the hidden main window,
// loading the script and starting its run; then the message loop and the exit code.
#include "startup/Startup.h"

#include <commctrl.h>
#include <objbase.h>
#include <cstdlib>
#include <cstring>
#include "run/RunState.h"
#include "engine/RunReport.h"
#include "engine/RunThread.h"
#include "script/ParserHooks.h"
#include "script/ScriptLoader.h"
#include "startup/CommandLine.h"
#include "startup/MainWindow.h"
#include "platform/SettingsStore.h"
#include "text/TextToolkit.h"

namespace {

// Build configuration: a '1' in front turns the single-instance rule on.
const char kBuildConfiguration[] = "1";

const char kUsageText[] =
    "Startup (Command Line) Options:\n\n\t-L\tTurn logging on\n\t-F\tTurn logging off\n\t-S [step]\tStart at "
    "Step\n\t%%x=1\tSet user variable\n\nExample:  Program.exe /L %%foo=\"New Value\"\t";
const char kErrorCaption[] = "Zavik Error";
constexpr int kOutputListId = 1308;
constexpr int kCompareLength = 30;
constexpr size_t kVariableNamesSize = 1024;

int ShowMessage(const char* text, const char* caption, UINT icon) {
    return ShowRunnerBox(text, caption, MB_OK | icon | MB_TASKMODAL | MB_SETFOREGROUND);
}

// " -?" is looked for as written (also as " /?"), so a quoted " -?" argument counts too.
bool WantsUsage(const char* commandLine) { return strstr(commandLine, " -?") || strstr(commandLine, " /?"); }

// 1 when this runner may go on; 0 when another runner of the same program file holds the mutex.
int ClaimSingleInstance() {
    char name[MAX_PATH];
    InstanceMutexName(gProgramFile, name, sizeof(name));
    HANDLE existing = OpenMutexA(SYNCHRONIZE, FALSE, name);
    if (existing) {
        CloseHandle(existing);
        return 0;
    }
    gInstanceMutex = CreateMutexA(nullptr, FALSE, name);
    if (gInstanceMutex && GetLastError() == ERROR_ALREADY_EXISTS) return 0;
    return 1;
}

void InitialiseSystem() {
    srand(1);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Clears the pressed-since-last-query bit, so an old Escape press is not seen later.
    GetAsyncKeyState(VK_ESCAPE);
    INITCOMMONCONTROLSEX controls = {sizeof(controls),
                                     ICC_COOL_CLASSES | ICC_USEREX_CLASSES | ICC_DATE_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
}

void ApplyLoggingSwitches(const char* commandLine) {
    if (FindOption(commandLine, "-L", nullptr, 0)) gLogLevelOverride = kLogLevelForced;
    // "-F" wins over "-L".
    if (FindOption(commandLine, "-F", nullptr, 0)) {
        RegistryAccess(kRegDelete, 0, nullptr, 0, "SOFTWARE\\Zavik\\LogLevel");
        gRun.logLevel = 0;
        gLogLevelOverride = 0;
    }
}

HWND CreateMainWindow(HINSTANCE instance) {
    if (!RegisterMainWindowClass(instance)) return nullptr;
    WindowRect rect = MainWindowGeometry(ReadSettingInt("*\\window_left"), ReadSettingInt("*\\window_top"),
                                         ReadSettingInt("*\\window_width"), ReadSettingInt("*\\window_height"),
                                         GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    // Created without WS_VISIBLE and never shown (ModeFlags bit 4).
    return CreateWindowExA(0, kMainWindowClass, "Zavik Studio", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, rect.left,
                           rect.top, rect.width, rect.height, nullptr, nullptr, instance, nullptr);
}

int StoreUserVariable(const char* name, const char* value, void*) {
    WriteSetting(value, 0, "SOFTWARE\\Zavik\\UserVariables\\%s", name);
    return 1;
}

bool IsOutputPane(HWND window) {
    char text[kCompareLength + 1] = "";
    GetClassNameA(window, text, sizeof(text));
    if (strcmp(text, "ZavikDocker") != 0) return false;
    // The title is asked only of windows of the right class: other programs may not answer.
    text[0] = 0;
    GetWindowTextA(window, text, sizeof(text));
    return strcmp(text, "Output") == 0;
}

BOOL CALLBACK FindPaneChild(HWND window, LPARAM param) {
    if (!IsOutputPane(window)) return TRUE;
    *(HWND*)param = window;
    return FALSE;
}

BOOL CALLBACK FindPaneTopLevel(HWND window, LPARAM param) {
    if (IsOutputPane(window)) {
        *(HWND*)param = window;
        return FALSE;
    }
    EnumChildWindows(window, FindPaneChild, param);
    return *(HWND*)param ? FALSE : TRUE;
}

// Collects the command line's user variable names, separated by ", ".
int CollectVariableName(const char* name, const char*, void* context) {
    char* names = (char*)context;
    size_t length = strlen(names);
    FormatText(names + length, kVariableNamesSize - length, "%s%s", length ? ", " : "", name);
    return 1;
}

// The common exit after the scratch buffers exist.
int Finish(int code) {
    FreeBuffer(gBulkText);
    gBulkText = nullptr;
    CoUninitialize();
    return code;
}

}  // namespace

int ExitCodeOfRun() {
    if (ReturnCode != kReturnCodeNotSet) return ReturnCode;
    // An unattended run that failed must not look like a success to whoever started it, unless
    // the settings name the code of a run that sets none.
    if (gUnattended && RunHasFailed() && !RegistryAccess(kRegExists, 0, nullptr, 0, "*\\DefaultReturnCode"))
        return 1;
    return ReadSettingInt("*\\DefaultReturnCode");
}

void ReadUserRegistryKey(const char* programFile) {
    char ini[260];
    IniFileOf(programFile, ini, sizeof(ini));
    GetPrivateProfileStringA("Zavik Studio", "UserRegistryKey", "", gUserRegistryKey, sizeof(gUserRegistryKey), ini);
    if (_stricmp(gUserRegistryKey, "Zavik") == 0) gUserRegistryKey[0] = 0;
}

int WriteCommandLineVariables(const char* commandLine) {
    return ScanCommandLineVariables(commandLine, StoreUserVariable, nullptr);
}

// The docked output pane of an editor: the first window of class ZavikDocker titled "Output",
// looked for among the top-level windows and below each of them; its first child holds the
// list (control 1308).
HWND FindOutputList() {
    HWND pane = nullptr;
    EnumWindows(FindPaneTopLevel, (LPARAM)&pane);
    if (!pane) return nullptr;
    HWND first = GetWindow(pane, GW_CHILD);
    return first ? GetDlgItem(first, kOutputListId) : nullptr;
}

int RunnerMain(HINSTANCE instance, const char* commandLine) {
    gInstance = instance;
    if (!commandLine) commandLine = "";
    GetModuleFileNameA(nullptr, gProgramFile, sizeof(gProgramFile));
    gUnattended = FindOption(commandLine, "-u", nullptr, 0) != 0;

    if (FindOption(commandLine, "-c", nullptr, 0)) {
        char text[4096];
        FormatText(text, sizeof(text),
                   "The \"-c\" command line switch is only available from a console window when using "
                   "\"Zavik.com\"\n\nYour Command Line:   [%s]\n\n",
                   commandLine);
        ShowMessage(text, kErrorCaption, MB_ICONWARNING);
    }
    if (WantsUsage(commandLine)) {
        ShowMessage(kUsageText, "Startup Options", MB_ICONINFORMATION);
        return 0;
    }
    bool scriptGiven = FindOption(commandLine, "-r", nullptr, 0) != 0;
    if (kBuildConfiguration[0] == '1' && !scriptGiven && !ClaimSingleInstance()) return 0;

    InitialiseSystem();
    StepErrorText[0] = 0;
    gBulkText = ResizeBuffer(nullptr, kBulkTextSize);
    if (!gBulkText) return Finish(0);

    ReadUserRegistryKey(gProgramFile);
    ApplyLoggingSwitches(commandLine);
    char scriptFile[260] = "";
    FindOption(commandLine, "-r", scriptFile, sizeof(scriptFile));
    ModeFlags = kModeLoad | kModeRun | kModeHidden;
    CopyText(gScriptFile, sizeof(gScriptFile), scriptFile[0] ? scriptFile : gProgramFile);
    char reportFile[260] = "";
    FindOption(commandLine, "-j", reportFile, sizeof(reportFile));
    char stepText[260] = "";
    int startStep = FindOption(commandLine, "-s", stepText, sizeof(stepText)) ? TextToInt(stepText) - 1 : -1;
    char variableNames[kVariableNamesSize] = "";
    ScanCommandLineVariables(commandLine, CollectVariableName, variableNames);
    BeginRunReport(reportFile, gScriptFile, variableNames, startStep + 1);
    SetLoaderMessageSink(ReportLoaderMessage);
    // A run that does not load or start is a failure of an unattended run.
    const int notRunCode = gUnattended ? 1 : 0;

    gUiFont = CreateUiFont(&gUiFontOwned);
    gCustomCursor = CreateCustomCursor(instance);
    gMainWindow = CreateMainWindow(instance);
    if (!gMainWindow) {
        ShowMessage("Unable to start Zavik: Main window launch error", kErrorCaption, MB_ICONERROR);
        ReportLoadError("Unable to start Zavik: Main window launch error");
        WriteRunReport(notRunCode);
        return Finish(notRunCode);
    }

    WriteCommandLineVariables(commandLine);
    if (!LoadScriptFile(gScriptFile, 0)) {
        ReportLoadError(nullptr);
        WriteRunReport(notRunCode);
        return Finish(notRunCode);
    }
    gOutputList = FindOutputList();

    if (!StartRun(0, gMainWindow, kStartRunCode, true, startStep, 500)) {
        if (!RunHasFailed()) {
            char reason[160];
            FormatText(reason, sizeof(reason), "Start step %d lies beyond the last step (%d)", startStep + 1,
                       gSlots[0].stepCount);
            ReportLoadError(reason);
        }
        WriteRunReport(notRunCode);
        return Finish(notRunCode);
    }

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageA(gMainWindow, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    int code = ExitCodeOfRun();
    WriteRunReport(code);
    return Finish(code);
}
