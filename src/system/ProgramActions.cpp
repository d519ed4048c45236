// Category 2 "Run": programs, documents, console commands, control-panel applets and other
// scripts are started; processes are ended; the user's auto-run entries and Windows services are
// managed; menu commands are posted to a window. The action is chosen by case-insensitive parts
// of its name, in a fixed order (the first hit decides).
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "desktop/WindowActivation.h"
#include "run/Dispatch.h"
#include "engine/OutputDestinations.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "platform/FilePrimitives.h"
#include "text/AutoHandle.h"
#include "run/UiThread.h"
#include "run/ProcessState.h"
#include "system/DllCall.h"
#include "platform/ProcessList.h"
#include "system/ProgramActions.h"
#include "system/Programs.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/Formula.h"

namespace {

constexpr size_t kPathSize = 260;
// Headroom StartAction adds to the text length for its command buffer, which holds the resolved
// path first and later the whole script command line.
constexpr size_t kResolveExtra = 1048576;
// Longest list in characters; ListAutoRuns allocates one byte more for the terminator.
constexpr size_t kAutoRunListLimit = 1048320;
constexpr size_t kRunBufferShown = 254;
constexpr DWORD kForegroundSettleMs = 250;
constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Both callers leave `length` at -1 and pass zero-terminated text.
int StoreResult(int slot, int step, const char* value, int length = -1) {
    // A destination that could not take the value reports its reason; cancelling a result box
    // has already asked the run to stop.
    return SaveStepOutput(slot, step, value, length) == 0 ? 0 : 1;
}

// ---- Send Command ----

int SendCommand(int slot, int step, const char* text) {
    // The window found here is stored back into the run state, so later steps that use the current
    // window work on the same one.
    HWND window = gRun.perRun.currentWindow;
    if (!window) {
        Sleep(kForegroundSettleMs);
        window = GetForegroundWindow();
        gRun.perRun.currentWindow = window;
    }
    // The message is posted, not sent, so the step doesn't wait for the window to carry the
    // command out. A command id has 16 bits: 65537 would arrive as 1. The zero high word is what a
    // menu choice carries.
    PostMessageA(window, WM_COMMAND, MAKEWPARAM((WORD)TextToInt(text), 0), 0);
    return 1;
}

// ---- Manage AutoRuns ----

// The value name of an auto-run entry: the command's file name without folder and extension.
void AutoRunName(const char* command, char* name) {
    // `name` must have room for kPathSize characters. For "C:\Tools\Sync.exe" /min the quotes go
    // first, then everything after ".exe", which leaves C:\Tools\Sync.exe and so the name Sync.
    char program[kPathSize];
    size_t w = 0;
    for (const char* p = command; *p && w + 1 < sizeof(program); p++)
        if (*p != '"') program[w++] = *p;
    program[w] = 0;
    // Parameters after the program file are not part of its name.
    char* exe = FindTextNoCase(program, ".EXE");
    // Cuts behind the first ".EXE"; when that already ends the text, this only rewrites the
    // terminator.
    if (exe) exe[4] = 0;
    GetPathPart(program, name, kPathName);
}

// The entry is written for the current user only. The whole text is stored, parameters included,
// and an entry that already has the same name is replaced.
int AddAutoRun(const char* text) {
    if (!text[0]) {
        SetStepError("No program name or command line provided");
        return 0;
    }
    char name[kPathSize];
    AutoRunName(text, name);
    AutoKey key;
    // Opens the key when it exists and creates it otherwise. Registry calls return their error
    // code directly, which is why `rc` and not GetLastError is reported below.
    LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(), nullptr);
    if (rc == ERROR_SUCCESS)
        rc = RegSetValueExA(key.Get(), name, 0, REG_EXPAND_SZ, (const BYTE*)text, (DWORD)strlen(text) + 1);
    if (rc != ERROR_SUCCESS) {
        SetStepErrorFromSystem((DWORD)rc);
        return 0;
    }
    return 1;
}

// Walks the values of the Run key under `root`; `visit` (name, data) returns 1 to delete the
// value, 0 to keep it, -1 to stop the walk.
template <typename Visit>
void WalkAutoRuns(HKEY root, REGSAM access, Visit visit) {
    // A root that cannot be opened with `access` is passed over silently and `visit` is not called
    // for it. That can happen with HKEY_LOCAL_MACHINE, where write access normally needs
    // administrator rights.
    AutoKey key;
    if (RegOpenKeyExA(root, kRunKey, 0, access, key.Put()) != ERROR_SUCCESS) return;
    char name[16384];
    char data[8192];
    for (DWORD index = 0;;) {
        // The call overwrites both sizes with what it returned, so they must be set again for each
        // value. Registry strings may lack a terminator; the byte held back from `data` guarantees
        // room for one.
        DWORD nameSize = sizeof(name), dataSize = sizeof(data) - 1, type = 0;
        LONG rc = RegEnumValueA(key.Get(), index, name, &nameSize, nullptr, &type, (BYTE*)data, &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) {
            index++;
            continue;
        }
        // Data over 8191 bytes does not fit. It is handed to `visit` as empty text, so such an
        // entry can still be handled by its name.
        if (rc == ERROR_MORE_DATA) dataSize = 0;
        data[dataSize] = 0;
        // Values that are not strings also get empty data, because their bytes are not text to
        // compare or list.
        if (type != REG_SZ && type != REG_EXPAND_SZ) data[0] = 0;
        int verdict = visit(name, data);
        if (verdict < 0) break;
        // A deleted value moves the next one to this index.
        if (verdict > 0 && RegDeleteValueA(key.Get(), name) == ERROR_SUCCESS) continue;
        index++;
    }
}

// Removes the first matching entry, looking under the current user before the machine, or with
// `all` every entry the walks can reach.
int RemoveAutoRuns(const char* text, bool all) {
    int deleted = 0;
    bool done = false;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        if (done) break;
        WalkAutoRuns(root, KEY_READ | KEY_SET_VALUE, [&](const char* name, const char* data) {
            if (done) return -1;
            // The search runs from the entry to the text: the entry's name or data must occur
            // inside `text`, so "Sync Tool" matches an entry named Sync. Empty names and data are
            // excluded so that they cannot count as a hit.
            bool match = all || (name[0] && Has(text, name)) || (data[0] && Has(text, data));
            if (!match) return 0;
            deleted++;
            // This call must return 1 to have the value deleted, so it cannot stop the walk as
            // well. The flag makes the next call return -1 and keeps the second root from being
            // opened.
            if (!all) done = true;
            return 1;
        });
    }
    // Without "All" a text that matches nothing fails the step quietly.
    return all || deleted ? 1 : 0;
}

int ListAutoRuns(int slot, int step) {
    HeapText list(ResizeBuffer(nullptr, kAutoRunListLimit + 1));
    if (!list.p) return 0;
    size_t length = 0;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        WalkAutoRuns(root, KEY_READ, [&](const char* name, const char* data) {
            if (length >= kAutoRunListLimit) return -1;
            // snprintf returns the length the full line would have had, so `length` can overshoot
            // and is pulled back. At 1048310 a 30-character line writes only 10 characters,
            // `length` becomes 1048340 and is cut to 1048320; the next call then ends the walk.
            length += (size_t)snprintf(list.p + length, kAutoRunListLimit + 1 - length, "%s=%s\r\n", name, data);
            if (length > kAutoRunListLimit) length = kAutoRunListLimit;
            return 0;
        });
    }
    // Needed when no entry was found, since nothing has written a terminator yet.
    list.p[length] = 0;
    return StoreResult(slot, step, list.p);
}

int ManageAutoRuns(int slot, int step, const char* text) {
    const Step& s = gSlots[slot].steps[step];
    if (Has(s.options, "Add")) return AddAutoRun(text);
    if (Has(s.options, "Remove")) return RemoveAutoRuns(text, Has(s.options, "All"));
    if (Has(s.options, "List")) return ListAutoRuns(slot, step);
    SetStepError("Manage AutoRuns needs one of the options Add, Remove or List");
    return 0;
}

// ---- Kill Process ----

int KillProcess(const char* text) {
    // The second way of listing processes is tried only when the first did not find the process.
    if (FindProcess(text, kProcessTerminate, nullptr, 0, nullptr, kProcessToolHelp) ||
        FindProcess(text, kProcessTerminate, nullptr, 0, nullptr, kProcessStatus))
        return 1;
    SetStepError("Unable to find process '%s'", text);
    return 0;
}

// ---- Control Panel App ----

int ControlPanel(const char* written) {
    if (StartProgram(ControlPanelCommand(written), true, 0, true) == kStartFailed) return 0;
    return 1;
}

// ---- Services ----

int ServiceAction(int slot, int step, const char* name) {
    // "Startup" contains "Start", so it has to be recognised first. A name with neither word means
    // stop.
    const Step& s = gSlots[slot].steps[step];
    bool startup = Has(s.action, "Startup");
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) {
        SetStepErrorFromSystem(GetLastError());
        return 0;
    }
    // Asks only for the rights this action uses, so changing the startup type does not depend on
    // the right to start or stop the service.
    SC_HANDLE service = OpenServiceA(manager, name, startup ? SERVICE_CHANGE_CONFIG : SERVICE_START | SERVICE_STOP);
    // The error is saved at once, because closing the handles below could replace the thread's
    // last error.
    DWORD error = service ? ERROR_SUCCESS : GetLastError();
    if (service) {
        if (startup) {
            DWORD type = Has(s.value1, "Automatic") ? SERVICE_AUTO_START
                         : Has(s.value1, "Manual")  ? SERVICE_DEMAND_START
                         : Has(s.value1, "Disabled") ? SERVICE_DISABLED
                                                     : SERVICE_NO_CHANGE;
            // SERVICE_NO_CHANGE doubles as the mark for a `value1` with none of the three words;
            // passing it on would succeed without changing anything.
            if (type == SERVICE_NO_CHANGE)
                error = ERROR_INVALID_PARAMETER;
            else if (!ChangeServiceConfigA(service, SERVICE_NO_CHANGE, type, SERVICE_NO_CHANGE, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr))
                error = GetLastError();
        } else if (Has(s.action, "Start")) {
            // Success means that the start was accepted, not that the service has finished
            // starting. A service that is already running gives an error. The stop request below
            // likewise returns before the service has necessarily stopped.
            if (!StartServiceA(service, 0, nullptr)) error = GetLastError();
        } else {
            SERVICE_STATUS status = {};
            if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) error = GetLastError();
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    if (error != ERROR_SUCCESS) {
        SetStepErrorFromSystem(error);
        return 0;
    }
    return 1;
}

// ---- Start, Launch Document, MS-DOS Command, Call Script ----

bool SamePath(const char* a, const char* b) {
    // Both names are made absolute against the current folder, so "jobs\..\a.zkm" and "a.zkm"
    // compare equal. The files need not exist. If either name cannot be resolved or does not fit,
    // the names are compared as written, ignoring case.
    char fullA[MAX_PATH], fullB[MAX_PATH];
    DWORD na = GetFullPathNameA(a, sizeof(fullA), fullA, nullptr);
    DWORD nb = GetFullPathNameA(b, sizeof(fullB), fullB, nullptr);
    if (!na || na >= sizeof(fullA) || !nb || nb >= sizeof(fullB)) return _stricmp(a, b) == 0;
    return _stricmp(fullA, fullB) == 0;
}

bool IsDigits(const char* text) {
    if (!*text) return false;
    for (; *text; text++)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// Works in place: `to` never gets ahead of `from`, so no character is overwritten before it is
// read.
void RemoveBlanks(char* text) {
    char* to = text;
    for (const char* from = text; *from; from++)
        if (*from != ' ' && *from != '\t' && *from != '\r' && *from != '\n') *to++ = *from;
    *to = 0;
}

// The 1-based number of the step holding the label in a script file; 0 when it is not there.
int LabelStepNumber(const char* scriptPath, const char* label) {
    uint64_t size = GetFileSize64(scriptPath);
    // The limit keeps the size plus its extra byte, and the 32-bit read length, in range. An empty
    // or unreadable file counts as a label that is not there.
    if (!size || size > 0x7FFFFFF0u) return 0;
    HeapText script(ResizeBuffer(nullptr, (size_t)size + 1));
    if (!script.p || !ReadFileBytes(scriptPath, 0, script.p, (uint32_t)size)) return 0;
    RemoveBlanks(script.p);
    // The label is compared without its blanks too, as the file's text lost them.
    char bare[kPathSize];
    CopyText(bare, sizeof(bare), label);
    RemoveBlanks(bare);
    // The fixed tags take 35 characters and the label at most 259, so the pattern always fits.
    char pattern[kPathSize + 64];
    FormatText(pattern, sizeof(pattern), "<action>Label</action><text>%s</text>", bare);
    char* found = FindTextNoCase(script.p, pattern);
    if (!found) return 0;
    *found = 0;
    // The text now ends just before the label's action tag. The opening tag of the label's own
    // step is still included in the count, which makes the number 1-based: with three "<step"
    // before the hit the result is 3.
    return CountTextNoCase(script.p, "<step");
}

// The runner's own command line that runs another script: its program, "-r" and the script,
// then the start step and the logging switch.
int BuildScriptCall(int slot, int step, const char* script, char* command, size_t size) {
    // `script` must not point into `command`, because it is still read after `command` has been
    // written. A typical result is "C:\R\run.exe" -r "D:\jobs\a.zkm" -s 12.
    const Step& s = gSlots[slot].steps[step];
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof(self));
    if (!n || n >= sizeof(self)) return 0;
    // The runner reads a quoted switch value up to the next quote of either kind: a path with a
    // quote character is passed in its short form, which has none.
    char path[MAX_PATH];
    CopyText(path, sizeof(path), script);
    if (strpbrk(path, "'\"")) {
        DWORD got = GetShortPathNameA(script, path, sizeof(path));
        // The quotes are checked again because a volume without short names can return the long
        // name unchanged.
        if (!got || got >= sizeof(path) || strpbrk(path, "'\"")) {
            SetStepError("The script \"%s\" cannot be named on a command line", script);
            return 0;
        }
    }
    FormatText(command, size, "\"%s\" -r \"%s\"", self, path);
    HeapText start(ExpandCopy(slot, step, s.value1));
    if (start.c()[0]) {
        size_t used = strlen(command);
        // Digits are passed on as the step number; other text is looked up as a label in the
        // called script.
        if (IsDigits(start.c())) {
            FormatText(command + used, size - used, " -s %s", start.c());
        } else {
            int number = LabelStepNumber(script, start.c());
            if (number)
                FormatText(command + used, size - used, " -s %d", number);
            else
                FormatText(command + used, size - used, " -s ");
        }
    }
    // Level 2 is what the "HI" option of the runner's log setting stores. A script file started by
    // another action does not get this switch.
    if (Has(s.action, "CALL SCRIPT") && gRun.logLevel == 2) {
        size_t used = strlen(command);
        FormatText(command + used, size - used, " -L ");
    }
    return 1;
}

int StartAction(int slot, int step, const char* text) {
    Step& s = gSlots[slot].steps[step];
    size_t size = strlen(text) + kResolveExtra;
    HeapText command(ResizeBuffer(nullptr, size));
    if (!command.p) return 0;
    ResolveFilePath(text, gSlots[slot].fileName, command.p, size);

    bool callAction = Has(s.action, "CALL SCRIPT");
    bool hasExe = Has(command.p, ".EXE");
    // Besides the call action, a command that names a .ZKM file counts as a script call. An .EXE
    // anywhere in it rules that out: run.exe -r job.zkm is started as an ordinary program.
    bool scriptCall = (callAction && !hasExe) || (Has(command.p, ".ZKM") && !callAction && !hasExe);
    if (scriptCall) {
        // Must come before BuildScriptCall, which replaces the resolved path in `command` with a
        // full command line.
        if (SamePath(command.p, gSlots[slot].fileName)) {
            SetStepError("A script cannot call itself (it would cause an endless loop)");
            return 0;
        }
        char script[kPathSize];
        CopyText(script, sizeof(script), command.p);
        if (!BuildScriptCall(slot, step, script, command.p, size)) return 0;
    }

    // A step that is tried again logs its command only on the first attempt.
    if (s.run_attempts <= 1) {
        if (strlen(command.p) >= kRunBufferShown)
            WriteLog("    Translated run buffer: [%.*s...]", (int)kRunBufferShown, command.p);
        else
            WriteLog("    Translated run buffer: [%s]", command.p);
    }

    bool wait = Has(s.options, "Wait");
    bool hidden = Has(s.options, "hidden");
    // A waiting step is left out because it has to store an exit code, which an instance that is
    // merely activated would not give.
    if (Has(s.options, "Single") && !scriptCall && !wait) {
        HWND window = nullptr;
        int id = FindProcess(command.p, kProcessFind, nullptr, 0, &window, kProcessToolHelp);
        // The second listing is also asked when the first found the process but no window for it.
        // Without a window there is nothing to activate, and the program is started anew.
        if (!id || !window) id = FindProcess(command.p, kProcessFind, nullptr, 0, &window, kProcessStatus);
        if (id && window) {
            WriteLog("    Found existing program already running - Activating [%s]", command.p);
            ActivateWindow(window);
            return 1;
        }
    }

    // Script calls are waited for even without the "Wait" option.
    if (wait || scriptCall) {
        HeapText timeout(ExpandCopy(slot, step, s.timeout));
        char ignored[64];
        double seconds = timeout.c()[0] ? EvaluateFormula(timeout.c(), ignored, sizeof(ignored)) : 0;
        // Seconds become milliseconds: 1.5 gives 1500. The cap keeps the conversion inside an int,
        // as 3000000 seconds would be 3000000000. An empty, zero or negative timeout passes -1000
        // instead of a limit.
        int waitMs = seconds > 0 ? (seconds * 1000 > 2.0e9 ? 2000000000 : (int)(seconds * 1000)) : -1000;
        int result = StartProgram(command.p, !hidden, waitMs, true);
        // The start results share one int with the program's exit code, so they must be sorted out
        // before the value is stored as a code.
        if (result == kStartTimedOut) {
            SetStepError("Program still running after timeout limit of %s seconds", s.timeout);
            return 0;
        }
        if (result == kStartFailed) return 0;
        if (result == kStartNotWaited) {
            SetStepError("\"%s\" was started by the shell without a process to wait for: its exit code is unknown",
                         command.p);
            return 0;
        }
        // The exit code becomes the step's output and does not decide its success: a program that
        // ends with 5 still lets the step succeed once "5" is stored.
        char code[16];
        FormatText(code, sizeof(code), "%d", result);
        return StoreResult(slot, step, code);
    }

    // The "hidden" option is ignored when the command contains this program name.
    bool visible = !hidden || Has(command.p, "Zavik.exe");
    int result = StartProgram(command.p, visible, 0, true);
    // Nothing was waited for here, so 0 is no exit code as it is above, and it counts as a
    // failure.
    return result == kStartFailed || result == 0 ? 0 : 1;
}

}  // namespace

// Returns a constant string that the caller must not free. "System" is tested ahead of the table,
// and within the table the first word found decides, so a new entry must stand before any other
// whose word its text also contains.
const char* ControlPanelCommand(const char* text) {
    struct Applet {
        const char* word;
        const char* command;
    };
    static const Applet kApplets[] = {
        {"Add/Remove Programs", "rundll32.exe Shell32.dll Control_RunDLLA appwiz.cpl"},
        {"Internet", "rundll32.exe Shell32.dll Control_RunDLLA inetcpl.cpl 0"},
        {"Device Manager", "rundll32.exe DevMgr.dll DeviceManager_ExecuteA"},
        {"Display", "rundll32.exe Shell32.dll Control_RunDLLA desk.cpl"},
        {"Time/Date", "rundll32.exe Shell32.dll Control_RunDLLA timedate.cpl"},
        {"Regional", "rundll32.exe Shell32.dll Control_RunDLLA intl.cpl 0"},
        {"Keyboard", "rundll32.exe Shell32.dll Control_RunDLLA main.cpl @1"},
        {"Game Controllers", "rundll32.exe Shell32.dll Control_RunDLLA joy.cpl"},
        {"Mouse", "rundll32.exe Shell32.dll Control_RunDLLA main.cpl @0"},
        {"Power", "rundll32.exe Shell32.dll Control_RunDLLA powercfg.cpl"},
        {"Sounds", "rundll32.exe Shell32.dll Control_RunDLLA mmsys.cpl 0"},
        {"Network", "control.exe netconnections"},
        {"Ease of Access", "rundll32.exe Shell32.dll Control_RunDLLA access.cpl"},
        {"Admin", "control.exe admintools"},
        {"Phone", "control.exe telephony"},
        {"Scheduled", "control.exe schedtasks"},
        {"User", "control.exe userpasswords"},
        {"Fonts", "control.exe fonts"},
        {"Appearance", "control.exe color"},
    };
    if (Has(text, "System"))
        return Has(text, "Advanced") ? "rundll32.exe Shell32.dll Control_RunDLLA sysdm.cpl,,3"
                                     : "rundll32.exe Shell32.dll Control_RunDLLA sysdm.cpl";
    for (const Applet& a : kApplets)
        if (Has(text, a.word)) return a.command;
    // Text that names no known applet opens the Control Panel itself.
    return "control.exe";
}

int RunProgramAction(int slot, int step) {
    Step& s = gSlots[slot].steps[step];
    const char* a = s.action;
    // A name with both "Send" and "Command" is kept away from the DLL branch even if it contains
    // "DLL".
    bool sendCommand = Has(a, "Send") && Has(a, "Command");
    if (!sendCommand && Has(a, "DLL")) {
        // DLL calls run foreign code, which belongs on the user-interface thread.
        if (!OnMainWindowThread()) return RunOnUiThread(kUiGroupPrograms, slot, step);
        return CallDllStep(slot, step);
    }

    // The expanded copy is owned here and stays valid until the chosen handler returns. The DLL
    // branch above leaves before this point, so its text is not expanded here.
    HeapText text(ExpandCopy(slot, step, s.text));
    if (!text.p) return 0;
    // Listing the auto-run entries or removing all of them needs no text, so those steps may go on
    // without one; AddAutoRun makes the check itself.
    if (!text.p[0] && !Has(a, "AutoRun")) {
        SetStepError("No program name or command line provided");
        return 0;
    }
    if (sendCommand) return SendCommand(slot, step, text.p);
    if (Has(a, "AutoRun")) return ManageAutoRuns(slot, step, text.p);
    if (Has(a, "KILL")) return KillProcess(text.p);
    // The applet is chosen from the text as written, not from the expanded copy.
    if (Has(a, "Control Panel")) return ControlPanel(s.text);
    if (Has(a, "Service")) return ServiceAction(slot, step, text.p);
    // Every name not recognised above ends here, script calls included.
    return StartAction(slot, step, text.p);
}
