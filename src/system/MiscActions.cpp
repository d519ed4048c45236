// Category 16 "System": comments, the variable actions, the step delay, the runner's own
// settings, the output window and the log, the clipboard, Windows API calls and ending the
// Windows session.
// The action is chosen by case-insensitive parts of its name, in a fixed order; the first hit
// decides and a name that matches none succeeds without doing anything.
#include "system/MiscActions.h"

#include <windows.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Clipboard.h"
#include "desktop/ImageSearch.h"
#include "desktop/WindowSearch.h"
#include "run/Dispatch.h"
#include "engine/OutputDestinations.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "text/AutoHandle.h"
#include "run/TrackingWindow.h"
#include "run/UiThread.h"
#include "platform/SettingsStore.h"
#include "run/ProcessState.h"
#include "system/DllCall.h"
#include "platform/Environment.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/Formula.h"
#include "vars/Formatting.h"
#include "vars/UserVariables.h"

namespace {

constexpr size_t kOutputLineMax = 258;
constexpr size_t kSubscriptMax = 62;
constexpr DWORD kPasteSettleMs = 500;
constexpr DWORD kTrackingCloseMs = 100;

// ---- Variable actions ----

// The step's text expanded as its options ask: "No Variable Expansion" as written, "Single" one
// pass, otherwise every pass but with byte escapes kept (they are turned into bytes when the
// stored value is used).
std::string ExpandStepText(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    int flags = Has(s.options, "No Variable Expansion") ? kExpandNone : Has(s.options, "Single") ? kExpandSinglePass
                                                                                               : kExpandKeepBytes;
    int length = 0;
    char* text = ExpandVariables(s.text, slot, step, flags, &length);
    return flags == kExpandKeepBytes ? std::string(text, (size_t)length) : std::string(text);
}

int StoreResult(int slot, int step, const std::string& value) {
    // A destination that could not take the value reports its reason; cancelling a result box
    // has already asked the run to stop.
    return SaveStepOutput(slot, step, value.data(), (int)value.size()) == 0 ? 0 : 1;
}

int SetEnvironmentVariableAction(int slot, int step, const std::string& value) {
    Step& s = gSlots[slot].steps[step];
    int ok = SetEnvironmentVar(s.output_option, value.c_str());
    DWORD error = GetLastError();
    // The step shows the variable in the form the system writes it: %NAME%.
    char original[sizeof(s.output_option)];
    CopyText(original, sizeof(original), s.output_option);
    size_t n = strlen(original);
    FormatText(s.output_option, sizeof(s.output_option), "%s%s%s", original[0] == '%' ? "" : "%", original,
               n > 1 && original[n - 1] == '%' ? "" : "%");
    if (!ok) {
        SetStepErrorFromSystem(error);
        return 0;
    }
    return 1;
}

int DeleteVariableAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    if (Has(s.options, "All")) {
        DeleteAllUserVariables();
        FreeMemoryVariables();
        return 1;
    }
    int memory = MemoryVariableIndex(s.output_option);
    if (memory) {
        FreeMemoryVariable(memory);
        return 1;
    }
    std::string name = s.output_option[0] == '%' ? s.output_option + 1 : s.output_option;
    // "%list[%i]" deletes "list[3]" when %i is 3: the subscript is expanded first.
    size_t open = name.find('['), close = open == std::string::npos ? open : name.find(']', open);
    if (close != std::string::npos) {
        std::string subscript = name.substr(open + 1, close - open - 1);
        char expanded[kSubscriptMax + 1];
        ExpandVariablesInto(subscript.c_str(), slot, step, expanded, sizeof(expanded));
        name.replace(open + 1, close - open - 1, expanded);
    }
    DeleteUserVariable(name.c_str());
    return 1;
}

// Increment and Decrement work in single precision, as stored counters always have: the value
// is rounded to a float before one is added or subtracted.
int StepVariableAction(int slot, int step, double delta) {
    const Step& s = gSlots[slot].steps[step];
    // A name written without its "%" still means the variable, not the plain word.
    std::string name = s.output_option;
    if (!name.empty() && name[0] != '%' && name[0] != '{') name.insert(0, "%");
    char* current = ExpandVariables(name.c_str(), slot, step, 0);
    float value = (float)strtod(current, nullptr);
    char text[kNumberTextSize];
    FormatNumber(text, sizeof(text), (double)value + delta, 15);
    return StoreResult(slot, step, text);
}

int RunVariableAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    const char* action = s.action;
    if (!s.output_option[0] && !strstr(action, "Delete")) WriteLog("    WARNING: No variable name provided");
    std::string text = ExpandStepText(slot, step);
    if ((Has(action, "Set") || Has(action, "Create") || Has(action, "Update")) && !Has(action, "Environment"))
        return StoreResult(slot, step, text);
    if (Has(action, "Environment")) return SetEnvironmentVariableAction(slot, step, text);
    if (Has(action, "Delete")) return DeleteVariableAction(slot, step);
    if (Has(action, "Increment")) return StepVariableAction(slot, step, 1);
    if (Has(action, "Decrement")) return StepVariableAction(slot, step, -1);
    return 1;
}

// ---- Settings of the runner ----

int SetStepDelay(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    std::string delay = ExpandVariables(s.timeout, slot, step, 0);
    if (delay.empty()) delay = ExpandVariables(s.text, slot, step, 0);
    WriteSetting(delay.c_str(), 0, "*\\InterStepDelay-%d", slot);
    if (Has(s.options, "Global")) WriteSetting(delay.c_str(), 0, "*\\InterStepDelay");
    gRun.interStepDelay[slot] = TextToInt(delay.c_str());
    return 1;
}

void CloseTrackingWindow(bool destroyLater) {
    HWND window = gRun.trackingWindow;
    gRun.trackingWindow = nullptr;
    if (!window || !IsWindow(window)) return;
    SendMessageA(window, WM_CLOSE, 0, 0);
    if (destroyLater) {
        Sleep(kTrackingCloseMs);
        if (IsWindow(window)) DestroyWindow(window);
    }
}

// The tracking window belongs to the user-interface thread (a window of the run thread would
// die with it), so the run thread hands this step over.
int ChangeRunTracking(int slot, int step) {
    if (!OnMainWindowThread()) return RunOnUiThread(kUiGroupSystem, slot, step);
    const Step& s = gSlots[slot].steps[step];
    if (Has(s.options, "OFF")) {
        WriteSetting(nullptr, 0, "*\\RunTrackingShow");
        CloseTrackingWindow(true);
        return 1;
    }
    WriteSetting(nullptr, 1, "*\\RunTrackingShow");
    CloseTrackingWindow(false);
    OpenRunTrackingWindow(gMainWindow);
    return 1;
}

int ChangeRunnerSetting(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    if (Has(s.text, "Track")) return ChangeRunTracking(slot, step);
    if (Has(s.text, "Log")) {
        int level = Has(s.options, "OFF") ? 0 : Has(s.options, "ON") ? 1 : Has(s.options, "HI") ? 2 : 0;
        gRun.logLevel = (uint8_t)level;
        WriteSetting(nullptr, level, "*\\LogLevel");
    } else if (Has(s.text, "Highlight")) {
        WriteSetting(nullptr, Has(s.options, "OFF") ? 0 : 1, "*\\HiliteRunningStep");
    }
    return 1;
}

// ---- Output window, log and clipboard ----

int WriteToOutput(int slot, int step) {
    std::string text = ExpandVariables(gSlots[slot].steps[step].text, slot, step, 0);
    HWND list = gOutputList;
    if (list && IsWindow(list)) {
        std::string line = text.substr(0, kOutputLineMax);
        LRESULT index = SendMessageA(list, LB_ADDSTRING, 0, (LPARAM)line.c_str());
        if (index >= 0) SendMessageA(list, LB_SETTOPINDEX, (WPARAM)index, 0);
    }
    OutputDebugStringA((text + "\r\n").c_str());
    return 1;
}

int WriteToLog(int slot, int step) {
    int length = 0;
    char* text = ExpandVariables(gSlots[slot].steps[step].text, slot, step, 0, &length);
    std::string line(text, (size_t)length);
    line += "\r\n";
    AppendToLog(line.data(), line.size());
    return 1;
}

int SetClipboardAction(int slot, int step) {
    if (SetClipboardText(ExpandVariables(gSlots[slot].steps[step].text, slot, step, 0))) return 1;
    SetStepError("Unable to put the text on the clipboard");
    return 0;
}

int PasteClipboard(int, int) {
    keybd_event(VK_CONTROL, 0, KEYEVENTF_EXTENDEDKEY, 0);
    keybd_event('V', 0, 0, 0);
    keybd_event('V', 0, KEYEVENTF_KEYUP, 0);
    keybd_event(VK_CONTROL, 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
    Sleep(kPasteSettleMs);
    return 1;
}

int ClearClipboard(int, int) {
    if (!OpenClipboard(nullptr)) {
        SetStepErrorFromSystem(GetLastError(), "Unable to open the clipboard: ");
        return 0;
    }
    EmptyClipboard();
    CloseClipboard();
    return 1;
}

// ---- Ending the session ----

int EndSession(int step, const char* what, UINT flags) {
    WriteLog("%s at [Step %d]...", what, step + 1);
    if (EndWindows(flags, gMainWindow)) return 1;
    SetStepErrorFromSystem(GetLastError());
    return 0;
}

int Logoff(int, int step) { return EndSession(step, "Logoff", EWX_LOGOFF); }
int Restart(int, int step) { return EndSession(step, "Rebooting", EWX_REBOOT | EWX_FORCE); }
int Shutdown(int, int step) { return EndSession(step, "Shutdown", EWX_SHUTDOWN | EWX_FORCE); }

int Comment(int, int) { return 1; }

// Captures the screen, an area of it or the current window to a file or the clipboard.
int ImageCaptureAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    char fileName[260] = "";
    if (!FindTextNoCase(s.output, "Clipboard")) {
        ExpandVariablesInto(s.output_option, slot, step, fileName, sizeof(fileName));
        if (!fileName[0]) {
            SetStepError("Missing file name for the captured image");
            return 0;
        }
    }
    const char* target = fileName[0] ? fileName : nullptr;
    if (FindTextNoCase(s.options, "Area")) {
        char text[260];
        int left = 0, top = 0, width = 0, height = 0;
        ExpandVariablesInto(s.value1, slot, step, text, sizeof(text));
        EvaluateMath(text, &left, &top);
        ExpandVariablesInto(s.value2, slot, step, text, sizeof(text));
        EvaluateMath(text, &width, &height);
        RECT area = {left, top, left + width, top + height};
        return CaptureImage(nullptr, &area, target, 0, 0) ? 1 : 0;
    }
    if (FindTextNoCase(s.options, "Window")) {
        HWND window = CurrentWindow();
        if (!window || !IsWindow(window) || !IsWindowVisible(window) ||
            !(GetWindowLongPtrA(window, GWL_STYLE) & WS_VISIBLE)) {
            Sleep(250);
            window = GetForegroundWindow();
            SetCurrentWindow(window);
        }
        if (!window) {
            SetStepError("No window to capture");
            return 0;
        }
        return CaptureImage(window, nullptr, target, 0, 0) ? 1 : 0;
    }
    return CaptureImage(nullptr, nullptr, target, 0, 0) ? 1 : 0;
}

struct MiscAction {
    const char* word;
    CategoryHandler handler;
};

// In dispatch order: the first word found in the action name decides. A comment is the most
// frequent step of all, so it is tested first.
const MiscAction kMiscActions[] = {
    {"Comment", Comment},
    {"Variable", RunVariableAction},
    {"Step Delay", SetStepDelay},
    {"Zavik", ChangeRunnerSetting},
    {"Write to Output", WriteToOutput},
    {"Write to Log", WriteToLog},
    {"Set Clipboard", SetClipboardAction},
    {"Paste Clipboard", PasteClipboard},
    {"Clear Clipboard", ClearClipboard},
    {"Capture", ImageCaptureAction},
    {"Logoff", Logoff},
    {"Restart", Restart},
    {"Shutdown", Shutdown},
    {"API", WindowsApiStep},
};

}  // namespace

int RunMiscAction(int slot, int step) {
    const char* action = gSlots[slot].steps[step].action;
    for (const MiscAction& a : kMiscActions)
        if (Has(action, a.word)) return a.handler(slot, step);
    return 1;
}
