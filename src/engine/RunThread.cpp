// Run lifecycle: StartRun prepares a run and creates the run thread, RunThread walks the steps
// and dispatches each one to the handler of its category, EndRun cleans up afterwards and either
// starts the run again (repeats) or closes the runner.
#include "engine/RunThread.h"

#include <cstdlib>
#include <cstring>
#include "run/Dispatch.h"
#include "engine/FailureHandling.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "run/TrackingWindow.h"
#include "run/UiThread.h"
#include "platform/SettingsStore.h"
#include "run/ProcessState.h"
#include "engine/RunReport.h"
#include "text/TextToolkit.h"
#include "vars/Formatting.h"

namespace {

constexpr int kFirstCategory = 1;
constexpr int kRunLinesWidth = 60;
// Thread parameter: slot in the top four bits, start step in the 28 bits below (steps go up to
// 100000, more than 16 bits hold).
constexpr int kSlotShift = 28;
constexpr UINT_PTR kStepMask = (1u << kSlotShift) - 1;

bool IsValidSlot(int slot) { return slot >= 0 && slot < kSlotCount; }

// A thread made before the start delay, which waits to be handed its run. A new thread first
// runs the start-up of a thread in every loaded DLL (under Wine on a busy machine, tens of
// milliseconds); made ahead, it does so while start-up waits out its delay, and the run begins
// as soon as StartRun hands it over.
struct ThreadAhead {
    HANDLE thread;
    DWORD id;
    HANDLE go;  // set once the run (or nothing) is handed over
    UINT_PTR parameter;
    bool run;
};

// The thread owns its ThreadAhead and frees it once it has been handed its run.
DWORD WINAPI WaitForRun(LPVOID context) {
    ThreadAhead* ahead = (ThreadAhead*)context;
    WaitForSingleObject(ahead->go, INFINITE);
    CloseHandle(ahead->go);
    bool run = ahead->run;
    UINT_PTR parameter = ahead->parameter;
    free(ahead);
    return run ? RunThread((LPVOID)parameter) : 0;
}

// Null when the thread cannot be made: the run then gets a thread of its own as usual.
ThreadAhead* MakeThreadAhead() {
    ThreadAhead* ahead = (ThreadAhead*)calloc(1, sizeof(ThreadAhead));
    if (!ahead) return nullptr;
    ahead->go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (ahead->go) ahead->thread = CreateThread(nullptr, 0, WaitForRun, ahead, 0, &ahead->id);
    if (!ahead->thread) {
        if (ahead->go) CloseHandle(ahead->go);
        free(ahead);
        return nullptr;
    }
    return ahead;
}

// Hands the waiting thread its run (run true: `parameter` is RunThread's) or lets it end; the
// thread frees `ahead`, which must not be used afterwards.
void ReleaseThreadAhead(ThreadAhead* ahead, bool run, UINT_PTR parameter) {
    ahead->parameter = parameter;
    ahead->run = run;
    HANDLE thread = ahead->thread;
    SetEvent(ahead->go);
    if (!run) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

// The steps the run has left most recently keep their records, so that the steps of a loop are
// not made again on every pass; the record of a step that drops out of this window goes (unless
// it holds changes of its own, see StepTable::Release), so that a long script does not keep the
// records of every step it has run.
class RecentSteps {
public:
    void Left(StepTable& steps, int step) {
        for (int n = 0; n < used_; n++)
            if (steps_[n] == step) return;
        if (used_ < kKept) {
            steps_[used_++] = step;
            return;
        }
        steps.Release(steps_[next_]);
        steps_[next_] = step;
        next_ = (next_ + 1) % kKept;
    }

private:
    static constexpr int kKept = 64;
    int steps_[kKept];
    int used_ = 0;
    int next_ = 0;
};

// A line of `fill` characters that starts with `title`, kRunLinesWidth characters in all.
void WriteRuleLine(const char* title, char fill) {
    char line[kRunLinesWidth + 1];
    size_t length = CopyText(line, sizeof(line), title);
    while (length < kRunLinesWidth) line[length++] = fill;
    line[length] = 0;
    WriteLog("%s", line);
}

// The stop key counts when it is down now or was pressed since the last query.
bool StopKeyPressed() { return StopKeyState() != 0; }

void CloseTrackingWindow() {
    HWND tracking = gRun.trackingWindow;
    if (!tracking) return;
    gRun.trackingWindow = nullptr;
    // Only the owning thread may destroy a window; any other asks it to close.
    if (OnThreadOf(tracking))
        DestroyWindow(tracking);
    else
        PostMessageA(tracking, WM_CLOSE, 0, 0);
}

// The tracking window lives on the user-interface thread: a window made by the run thread would
// die with it at the run's end. A restart from the run thread keeps the open one.
void OpenTrackingWindow(HWND mainWindow) {
    if (!ReadSettingInt("*\\RunTrackingShow")) return;
    if (!OnThreadOf(mainWindow)) return;
    CloseTrackingWindow();
    OpenRunTrackingWindow(mainWindow);
}

void WriteRunHeader(int slot) {
    WriteLog(" ");
    WriteRuleLine("---- START OF RUN ", '-');
    WriteLog("SCRIPT: \"%s\"", gSlots[slot].fileName);
    SYSTEMTIME t;
    GetLocalTime(&t);
    // LOCALE_SDAYNAME1 is Monday; wDayOfWeek counts from Sunday.
    char day[80] = "", month[80] = "";
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDAYNAME1 + (t.wDayOfWeek + 6) % 7, day, sizeof(day));
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SMONTHNAME1 + t.wMonth - 1, month, sizeof(month));
    WriteLog("TIME:   %d:%02d:%02d on %s, %d %s %d", t.wHour, t.wMinute, t.wSecond, day, t.wDay, month, t.wYear);
    if (gRun.logLevel > 1) WriteLog("LOG LEVEL HIGH");
}

void WriteRunEnd(int slot, int lastStep) {
    const ScriptSlot& s = gSlots[slot];
    WriteLog("Run Completed: \"%s\"", s.fileName);
    char elapsed[64];
    DurationText(GetTickCount() - gRun.perRun.startTick, elapsed, sizeof(elapsed));
    SYSTEMTIME t;
    GetLocalTime(&t);
    int steps = gRun.perRun.stepsRun;
    WriteLog("Run Completed on [STEP %d] at %d:%02d:%02d   ELAPSED TIME: %s   STEPS RUN: %d step%s",
             lastStep + 1 < s.stepCount ? lastStep + 1 : s.stepCount, t.wHour, t.wMinute, t.wSecond, elapsed, steps,
             steps == 1 ? "" : "s");
    WriteRuleLine("==== END OF RUN ", '=');
    WriteLog(" ");
}

// A popup shown by the last step stays visible for at least a second before the runner closes.
void PopupGraceTime(int slot) {
    int last = gRun.perRun.lastEnteredStep;
    if (last < 0 || last >= gSlots[slot].stepCount) return;
    const Step& s = gSlots[slot].steps[last];
    if (!FindTextNoCase(s.action, " Popup") && !FindTextNoCase(s.action, "Display Image")) return;
    int ms = TextToInt(s.timeout);
    if (ms <= 0) return;
    Sleep(ms < 1000 ? 1000 : ms > 3000 ? 3000 : ms);
}

// Keeps the screen saver off for the run; the user's value is parked in a setting.
void HoldScreenSaver() {
    if (!ReadSettingInt("*\\DisableScreenSaver")) return;
    char active[16] = "";
    ReadSettingText(active, sizeof(active), "HKEY_CURRENT_USER\\Control Panel\\Desktop\\ScreenSaveActive");
    WriteSetting(active, 0, "*\\ScreenSaverHolder");
    WriteSetting("0", 0, "HKEY_CURRENT_USER\\Control Panel\\Desktop\\ScreenSaveActive");
}

void RestoreScreenSaver() {
    if (!ReadSettingInt("*\\DisableScreenSaver")) return;
    char held[256] = "";
    ReadSettingText(held, sizeof(held), "*\\ScreenSaverHolder");
    RegistryAccess(kRegDelete, 0, nullptr, 0, "SOFTWARE\\Zavik\\ScreenSaverHolder");
    WriteSetting(held, 0, "HKEY_CURRENT_USER\\Control Panel\\Desktop\\ScreenSaveActive");
}

// Keys that typing pressed with "Down" and never released are let go at the run's end.
void ReleaseHeldKeys() {
    int held = gRun.perRun.heldModifiers;
    if (!held) return;
    WriteLog("WARNING!  Key was pressed with the {-Down} TYPE command, but not released with {-Up}");
    if (held & 1) keybd_event(VK_CONTROL, 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
    if (held & 2) keybd_event(VK_SHIFT, 0, KEYEVENTF_KEYUP, 0);
    if (held & 4) keybd_event(VK_MENU, 0, KEYEVENTF_KEYUP, 0);
    if (held & 8) keybd_event(VK_LWIN, 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
    gRun.perRun.heldModifiers = 0;
}

}  // namespace

void RestoreDesktopAfterRun() {
    ReleaseHeldKeys();
    RestoreScreenSaver();
}

namespace {

// Gives up the run-active marker; true when this call held it.
bool ReleaseRunHandle() {
    HANDLE thread = (HANDLE)InterlockedExchangePointer((PVOID volatile*)&gRun.thread, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
}

// Brings the failure report of a failing step to the front, so a stop request is seen to wait
// for it.
void ShowRunFailureBox() {
    HWND box = FindWindowA(nullptr, "Run Failure");
    if (!box) return;
    if (IsIconic(box)) ShowWindow(box, SW_RESTORE);
    SetForegroundWindow(box);
    BringWindowToTop(box);
}

}  // namespace

bool IsRunActive() { return gRun.thread != nullptr; }

bool TerminateRunThread() {
    HANDLE thread = (HANDLE)InterlockedExchangePointer((PVOID volatile*)&gRun.thread, nullptr);
    if (!thread) return false;
    // Holding the log lock while the thread dies means it cannot die halfway through a line and
    // leave the lock taken for good.
    LockRunLog();
    TerminateThread(thread, 0);
    WaitForSingleObject(thread, 2000);
    UnlockRunLog();
    CloseHandle(thread);
    return true;
}

namespace {

HANDLE BeginRun(int slot, HWND mainWindow, bool resetRepeats, int startStep, ThreadAhead* ahead);

}  // namespace

HANDLE StartRun(int slot, HWND mainWindow, int startCode, bool resetRepeats, int startStep, int delayMs) {
    ThreadAhead* ahead = nullptr;
    if (delayMs > 0) {
        ahead = MakeThreadAhead();
        Sleep(delayMs);
    }
    HANDLE thread = BeginRun(slot, mainWindow, resetRepeats, startStep, ahead);
    if (!thread && ahead) ReleaseThreadAhead(ahead, false, 0);
    return thread;
}

namespace {

// StartRun after its delay; `ahead` (may be null) is the thread for the run, kept by the caller
// when no run begins.
HANDLE BeginRun(int slot, HWND mainWindow, bool resetRepeats, int startStep, ThreadAhead* ahead) {
    if (!IsValidSlot(slot)) return nullptr;
    if (resetRepeats) gRun.RepeatCount[slot] = 0;
    if (gRun.thread) return nullptr;
    ScriptSlot& s = gSlots[slot];
    if (s.stepCount <= 0 || !s.steps) {
        const char* empty = "The file is empty.\n\nPlease add commands before using this feature.";
        ReportLoadError(empty);
        ShowRunnerBox(empty, "System Message", MB_OK | MB_ICONINFORMATION | MB_TASKMODAL | MB_SETFOREGROUND);
        return nullptr;
    }
    if (startStep >= s.stepCount) return nullptr;

    // The log path is taken afresh for every run.
    CloseLogFile();
    if (ReadSettingInt("*\\RestartLog")) {
        char path[260];
        GetLogFilePath(path);
        if (path[0]) DeleteFileA(path);
    }

    s.steps.ResetRunState(s.stepCount);
    gRun.perRun = PerRunState();
    gRun.NextStepOverride = -1;
    gRun.currentSlot = slot;
    gRun.currentStep = startStep > 0 ? startStep : 0;
    gRun.mainWindow = mainWindow;
    RegistryAccess(kRegDelete, 0, nullptr, 0, "SOFTWARE\\Zavik\\FailStep");
    RegistryAccess(kRegDelete, 0, nullptr, 0, "SOFTWARE\\Zavik\\InterStepDelay-%d", slot);

    // The log level is loaded before the header so that the first run of a process logs its
    // header too. "-L" forces level 2 for the first run only.
    if (gLogLevelOverride == kLogLevelForced) {
        gRun.logLevel = 2;
        gLogLevelOverride = 0;
    } else {
        int level = ReadSettingInt("*\\LogLevel");
        gRun.logLevel = (uint8_t)(level < 0 ? 0 : level > 2 ? 2 : level);
    }
    WriteRunHeader(slot);

    HoldScreenSaver();
    InterlockedExchange(&gRun.StopRequested, 0);
    StopKeyState();  // forgets a press from before the run
    OpenTrackingWindow(mainWindow);

    int start = startStep >= 0 ? startStep : 0;
    UINT_PTR parameter = ((UINT_PTR)slot << kSlotShift) | ((UINT_PTR)start & kStepMask);
    if (ahead) {
        // The run may be over before this returns: the handle is taken first.
        HANDLE thread = ahead->thread;
        gRun.threadId = ahead->id;
        gRun.thread = thread;
        ReleaseThreadAhead(ahead, true, parameter);
        return thread;
    }
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, RunThread, (LPVOID)parameter, CREATE_SUSPENDED, &threadId);
    if (!thread) return nullptr;
    gRun.threadId = threadId;
    gRun.thread = thread;
    ResumeThread(thread);
    return thread;
}

}  // namespace

DWORD WINAPI RunThread(LPVOID parameter) {
    int slot = (int)(((UINT_PTR)parameter >> kSlotShift) & 0xF);
    int i = (int)((UINT_PTR)parameter & kStepMask);
    HWND mainWindow = gRun.mainWindow;
    if (!IsValidSlot(slot) || i >= gSlots[slot].stepCount || gSlots[slot].steps[i].category < kFirstCategory ||
        gSlots[slot].steps[i].category > kLastCategory) {
        const char* file = IsValidSlot(slot) ? gSlots[slot].fileName : "";
        char text[512];
        FormatText(text, sizeof(text), "Invalid [STEP %d] in \"%s\"!\n\nDiscontinuing Execution", i + 1, file);
        WriteLog("%s", text);
        ReportInvalidStep(i, text);
        ShowRunnerBox(text, "Run Error", MB_OK | MB_ICONWARNING | MB_TASKMODAL | MB_SETFOREGROUND);
        ReleaseRunHandle();
        EndRun(IsValidSlot(slot) ? slot : 0, mainWindow, 0, i);
        return 0;
    }

    int delay = ReadSettingInt("*\\InterStepDelay");
    if (!delay) delay = ReadSettingInt("*\\InterStepDelay-%d", slot);
    gRun.interStepDelay[slot] = delay;

    RecentSteps recent;
    PerRunState& run = gRun.perRun;
    run.stepsRun = 0;
    run.startTick = GetTickCount();
    run.lastEnteredStep = -1;
    const HANDLE process = GetCurrentProcess();

    while (i >= 0 && i < gSlots[slot].stepCount) {
        Step& step = gSlots[slot].steps[i];
        gRun.currentStep = i;
        if (step.category < kFirstCategory || step.category > kLastCategory) {
            char text[160];
            FormatText(text, sizeof(text), "Invalid next step in File %d at [STEP %d]!  Discontinuing Execution",
                       slot + 1, i + 1);
            WriteLog("%s", text);
            ReportInvalidStep(i, text);
            break;
        }
        if (step.run_status & 1) {
            step.run_result = kResultNone;
            if (gRun.logLevel >= 2) WriteLog("[STEP %d]: (SKIPPED) \"%s\"", i + 1, step.action);
            ++i;
            continue;
        }
        if (step.run_status & 2) {
            step.run_result = kResultNone;
            WriteLog("[STEP %d]: <<BREAKPOINT>> \"%s\"", i + 1, step.action);
            break;
        }
        ReportStepBegin(i);
        if (i != run.lastEnteredStep) {
            LogStep(slot, i);
            run.retryCount = 0;
            run.stepsRun++;
            run.lastEnteredStep = i;
        }
        gRun.NextStepOverride = -1;
        step.run_result = kResultRunning;
        step.run_attempts++;

        int result;
        if (step.category == 7) {
            // Waits poll; they should not take the processor from the programs they wait for.
            DWORD previous = GetPriorityClass(process);
            SetPriorityClass(process, IDLE_PRIORITY_CLASS);
            result = gRunHooks.handlers[step.category](slot, i);
            SetPriorityClass(process, previous ? previous : NORMAL_PRIORITY_CLASS);
        } else {
            result = gRunHooks.handlers[step.category](slot, i);
        }

        if (result < 0 || StopKeyPressed() || gRun.StopRequested) {
            step.run_result = strncmp(step.action, "Exit ", 5) == 0 ? kResultSuccess : kResultRunning;
            gRun.RepeatCount[slot] = 0;
            WriteLog("Stopping run at [STEP %d]", i + 1);
            if (step.run_result != kResultSuccess) ReportRunStopped(i, "The run was stopped during this step");
            break;
        }
        int next;
        if (result) {
            // A handler may have given its step a result of its own (a false IF, an ELSE
            // passed over); only a step still marked as running becomes a success.
            if (step.run_result == kResultRunning) step.run_result = kResultSuccess;
            if (gRun.logLevel >= 2) WriteLog("    [STEP %d] Return: Success", i + 1);
            next = gRun.NextStepOverride >= 0 ? gRun.NextStepOverride : i + 1;
            int pause = gRun.interStepDelay[slot];
            if (pause > 0) Sleep(pause);
        } else {
            if (gRun.logLevel >= 2) WriteLog("    [STEP %d] Return: Failure", i + 1);
            next = HandleStepFailure(slot, i);
            if (next < 0) break;
        }
        if (next != i) recent.Left(gSlots[slot].steps, i);
        i = next;
    }

    PopupGraceTime(slot);
    ReportRunThreadEnded();
    WriteRunEnd(slot, i);
    ReleaseRunHandle();
    EndRun(slot, mainWindow, 0, i);
    return 0;
}

void EndRun(int slot, HWND mainWindow, int force, int lastStep) {
    if (!IsValidSlot(slot)) slot = 0;
    bool fromRunThread = GetCurrentThreadId() == gRun.threadId;
    if (!fromRunThread) {
        // A stop from outside the run.
        if (!gRun.thread) {
            // The run has ended by itself meanwhile; its own EndRun does the rest.
            if (OnThreadOf(mainWindow)) KillTimer(mainWindow, kTimerForceStop);
            return;
        }
        CloseTrackingWindow();
        gRunHooks.clearWaits(mainWindow);
        if (force == 0) {
            InterlockedExchange(&gRun.StopRequested, 1);
            WriteLog("Attempting to stop run...");
            ShowRunFailureBox();
            SetTimer(mainWindow, kTimerForceStop, kForceStopDelayMs, nullptr);
            return;
        }
        gRun.RepeatCount[slot] = 0;
        gRunHooks.closePopup();
        if (!TerminateRunThread()) return;  // it ended just now and cleans up itself
        gRunHooks.clearWaits(mainWindow);
        WriteLog("Run forcibly terminated");
        ReportRunInterrupted("The run was forcibly terminated during this step");
    }

    if (OnThreadOf(mainWindow)) KillTimer(mainWindow, kTimerForceStop);
    // The run thread has ended here (or is the caller): what the families keep for the run goes
    // (a program a step was still waiting for, a port its last step left open, ...).
    gRunHooks.endOfRun(mainWindow);
    RestoreDesktopAfterRun();

    // A stop requested from outside while the run was ending on its own still drops the repeats.
    if (gRun.StopRequested) gRun.RepeatCount[slot] = 0;
    int& repeats = gRun.RepeatCount[slot];
    if (repeats > 0) {
        if (repeats != kRepeatForever) repeats--;
        if (repeats == 0) repeats = -1;  // one more run follows; its end finds -1 and closes
        // The tracking window stays open across the restart (it belongs to the user-interface thread).
        CloseLogFile();
        StartRun(slot, mainWindow, kStartRunCode, false, 0, 0);
        return;
    }
    CloseTrackingWindow();
    CloseLogFile();
    if (mainWindow) PostMessageA(mainWindow, WM_CLOSE, 0, 0);
}
