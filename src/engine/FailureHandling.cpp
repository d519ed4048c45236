// Failure handling: decides what follows a step whose handler reported failure. A step is
// first retried while its timeout lasts; a false block IF moves to its next branch; then the
// step's failure mode applies (ignore, retry, error box, ask, jump, increment a variable,
// restart, start a program, or stop).
#include "engine/FailureHandling.h"

#include <windows.h>
#include <shellapi.h>
#include <cstring>

#include "engine/OutputDestinations.h"
#include "run/RunLog.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "run/StepStructure.h"
#include "platform/SettingsStore.h"
#include "engine/RunReport.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/Formula.h"

namespace {

// Error boxes closer together than this are not shown (a failing step in a loop would
// otherwise bury the user in boxes).
constexpr DWORD kBoxInterval = 250;
DWORD gLastBoxTick = 0;
bool gBoxShown = false;

// The script's file name with its extension.
const char* ScriptName(int slot) {
    const char* path = gSlots[slot].fileName;
    const char* slash = strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

int ShowBox(const char* text, const char* caption, UINT type) {
    int answer = ShowRunnerBox(text, caption, type | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST);
    gLastBoxTick = GetTickCount();
    gBoxShown = true;
    return answer;
}

// Seconds of the step's timeout (a formula); 0 when empty.
double TimeoutSeconds(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    if (!s.timeout[0]) return 0;
    char expanded[260];
    ExpandVariablesInto(s.timeout, slot, step, expanded, sizeof(expanded));
    char result[4096];
    return EvaluateFormula(expanded, result, sizeof(result));
}

// Saves the screen when the step asks for a snapshot of its failure.
void SaveFailureSnapshot(int slot, int step) {
    char base[260];
    GetLogFilePath(base);
    if (char* dot = strrchr(base, '.')) *dot = 0;
    SYSTEMTIME t;
    GetLocalTime(&t);
    char name[400];
    FormatText(name, sizeof(name), "%s [Step %d] FAILURE %04d-%02d-%02d_%02d%02d%02d.bmp", base, step + 1, t.wYear,
               t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    // A failed capture must not replace the step's own failure reason.
    char reason[kStepErrorSize];
    CopyText(reason, sizeof(reason), StepErrorText);
    if (!gRunHooks.failureSnapshot(name))
        WriteLog("    Unable to save the failure snapshot [%s]", name);
    else
        ReportSnapshot(step, name);
    CopyText(StepErrorText, sizeof(StepErrorText), reason);
}

// The failure report: logged (even with logging off when the step asks for it) and returned
// for the message boxes. Empties the step error text.
void BuildReport(int slot, int step, char* report, size_t size) {
    const Step& s = gSlots[slot].steps[step];
    uint8_t level = gRun.logLevel;
    if (level == 0 && s.fail_log) gRun.logLevel = 1;
    SYSTEMTIME t;
    GetLocalTime(&t);
    FormatText(report, size, "Failure during Run\n\nFile:\t%s\nStep:\t%d\nTime:\t%02d:%02d\nAction:\t\"%s\"\t",
               ScriptName(slot), step + 1, t.wHour, t.wMinute, s.action);
    if (StepErrorText[0]) {
        // Percent signs are dropped so that the text cannot act as a format anywhere later.
        char* w = StepErrorText;
        for (const char* r = StepErrorText; *r; r++)
            if (*r != '%') *w++ = *r;
        *w = 0;
        if (strlen(StepErrorText) <= 383) {
            size_t n = strlen(report);
            FormatText(report + n, size - n, "\nError:  %s", StepErrorText);
        } else {
            WriteLog("%s", StepErrorText);
        }
    }
    WriteLog("%s", report);
    gRun.logLevel = level;
    StepErrorText[0] = 0;
}

int JumpToFailLabel(int slot, int step, const char* caption) {
    const Step& s = gSlots[slot].steps[step];
    int target = FindLabelStep(slot, s.fail_option);
    if (target >= 0) {
        WriteLog("    Jumping to label \"%s\" [%s - STEP %d]", s.fail_option, ScriptName(slot), target + 1);
        return target;
    }
    WriteLog("    Label \"%s\" not found", s.fail_option);
    char text[320];
    FormatText(text, sizeof(text), "Label \"%s\" not found", s.fail_option);
    ShowBox(text, caption, MB_OK | MB_ICONWARNING);
    return -1;
}

void IncrementVariable(int slot, int step) {
    Step& s = gSlots[slot].steps[step];
    if (!s.fail_option[0]) return;
    char expanded[260];
    ExpandVariablesInto(s.fail_option, slot, step, expanded, sizeof(expanded));
    int value = TextToInt(expanded) + 1;
    WriteLog("    Incrementing variable '%s' = %d", s.fail_option, value);
    char text[32];
    FormatText(text, sizeof(text), "%d", value);
    if (int index = MemoryVariableIndex(s.fail_option)) {
        SetMemoryVariable(index, text);
        return;
    }
    // Stored like a "Variable" output of the step; its own output settings are put back after.
    char output[sizeof(s.output)];
    char option[sizeof(s.output_option)];
    CopyText(output, sizeof(output), s.output);
    CopyText(option, sizeof(option), s.output_option);
    int attempts = s.run_attempts;
    CopyText(s.output, sizeof(s.output), "Variable");
    CopyText(s.output_option, sizeof(s.output_option), s.fail_option);
    s.run_attempts = 1;  // the new value is stored even when it is "0"
    SaveStepOutput(slot, step, text);
    CopyText(s.output, sizeof(s.output), output);
    CopyText(s.output_option, sizeof(s.output_option), option);
    s.run_attempts = attempts;
}

void StartFailProgram(const Step& s) {
    char command[259];
    DWORD n = ExpandEnvironmentStringsA(s.fail_option, command, sizeof(command));
    if (!n || n > sizeof(command)) CopyText(command, sizeof(command), s.fail_option);
    WriteLog("    Running program: [%s]", command);
    // The command is a program with optional arguments after it.
    char program[259];
    const char* args = nullptr;
    if (command[0] == '"') {
        const char* close = strchr(command + 1, '"');
        size_t len = close ? (size_t)(close - command - 1) : strlen(command + 1);
        CopyText(program, len + 1 < sizeof(program) ? len + 1 : sizeof(program), command + 1);
        args = close ? close + 1 : nullptr;
    } else {
        CopyText(program, sizeof(program), command);
        if (char* blank = strchr(program, ' ')) {
            // Only split at a blank when the whole text is not itself an existing file.
            if (GetFileAttributesA(command) == INVALID_FILE_ATTRIBUTES) {
                *blank = 0;
                args = command + (blank - program) + 1;
            }
        }
    }
    while (args && *args == ' ') args++;
    HINSTANCE started = ShellExecuteA(nullptr, "open", program, args && *args ? args : nullptr, nullptr, SW_SHOWNORMAL);
    if ((INT_PTR)started <= 32) WriteLog("    Unable to start program \"%s\"", command);
}

// The failure mode's answer: the next step, or -1 to end the run. `failedLogged` tells
// whether "RUN FAILED" was already written.
int ApplyFailureMode(int slot, int step, bool* failedLogged) {
    Step& s = gSlots[slot].steps[step];
    const char* mode = s.fail_mode;
    char report[1024];
    BuildReport(slot, step, report, sizeof(report));
    char caption[320];
    FormatText(caption, sizeof(caption), "%s - Step %d", ScriptName(slot), step + 1);

    if (Has(mode, "RETRY")) {
        int count = ++gRun.perRun.retryCount;
        if (TextToInt(s.fail_option) < count) {
            WriteLog("RUN FAILED");
            *failedLogged = true;
            return -1;
        }
        WriteLog("    Retrying step (retry %d of %s)", count, s.fail_option);
        LogStep(slot, step);
        return step;
    }
    if (Has(mode, "ERROR") || !mode[0]) {
        DWORD now = GetTickCount();
        if (!gBoxShown || now - gLastBoxTick >= kBoxInterval) ShowBox(report, caption, MB_OK | MB_ICONWARNING);
        return Has(mode, "ERROR AND CONTINUE") ? step + 1 : -1;
    }
    if (Has(mode, "SILENT")) {
        WriteLog("RUN FAILED");
        *failedLogged = true;
        return -1;
    }
    if (Has(mode, "ASK")) {
        char question[1100];
        FormatText(question, sizeof(question), "%s\n\nContinue?", report);
        if (ShowBox(question, caption, MB_YESNO | MB_ICONQUESTION) == IDYES) {
            WriteLog("    User chose to CONTINUE");
            return step + 1;
        }
        WriteLog("    User chose to STOP");
        WriteLog("RUN FAILED");
        *failedLogged = true;
        return -1;
    }
    if (Has(mode, "JUMP")) return JumpToFailLabel(slot, step, caption);
    if (Has(mode, "VARIABLE")) {
        IncrementVariable(slot, step);
        return step + 1;
    }
    if (Has(mode, "RESTART")) {
        WriteLog("    Restarting Run at at [Step 1]");
        LogStep(slot, step);
        gRun.perRun.retryCount = 0;
        return 0;
    }
    if (Has(mode, "PROGRAM")) {
        StartFailProgram(s);
        return -1;
    }
    return -1;
}

}  // namespace

int HandleStepFailure(int slot, int step) {
    if (slot < 0 || slot >= kSlotCount || step < 0 || step >= gSlots[slot].stepCount) return -1;
    Step& s = gSlots[slot].steps[step];
    if (s.category < 1 || s.category > 16) return -1;

    // An interrupted delay ends the run quietly.
    if (Has(s.action, "Delay") || Has(s.action, "Freeze")) {
        s.run_result = kResultRunning;
        return -1;
    }
    // A false block IF or ELSE IF moves on to its block's next branch.
    if (Has(s.action, "IF ") && !Has(s.options, "Quick")) {
        s.run_result = kResultIgnored;
        return FindElseOrEndIf(slot, step, false);
    }
    // Within its timeout the step is tried again at once.
    double seconds = TimeoutSeconds(slot, step);
    if (seconds * 1000.0 > (double)(GetTickCount() - gRun.perRun.stepStartTick)) {
        s.run_result = kResultRunning;
        return step;
    }
    if (s.fail_snapshot) SaveFailureSnapshot(slot, step);
    // The reason as the failure report shows it (the report empties the step error text).
    char reason[kStepErrorSize];
    CopyText(reason, sizeof(reason), StepErrorText);

    s.run_result = kResultFailed;
    WriteLog("    Failure Mode: %s", s.fail_mode[0] ? s.fail_mode : "(no failure mode selected)");
    if (Has(s.fail_mode, "IGNORE")) {
        s.run_result = kResultIgnored;
        ReportStepFailure(step, reason, step + 1);
        return step + 1;
    }
    WriteSetting(nullptr, step + 1, "SOFTWARE\\Zavik\\FailStep");

    bool failedLogged = false;
    int next = ApplyFailureMode(slot, step, &failedLogged);
    if (next < 0 && !failedLogged) WriteLog("RUN FAILED");
    ReportStepFailure(step, reason, next);
    return next;
}
