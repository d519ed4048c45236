// State of the active run, shared by the run thread and the user-interface thread.
#pragma once
#include <windows.h>
#include <cstdint>
#include "script/Step.h"

// Marker of a log level forced by "-L" for the first run.
constexpr uint8_t kLogLevelForced = 0xFF;
constexpr int kRepeatForever = 2000000000;

constexpr int kLoopEntries = 16;
constexpr int kGosubEntries = 64;
constexpr int kIfEntries = 16;

// Open loops of one slot as parallel arrays; entry 0 is the innermost loop.
struct LoopStack {
    int startStep[kLoopEntries] = {};  // 1-based number of the loop's start step, 0 = no loop
    int passes[kLoopEntries] = {};     // completed passes (NEXT LOOP executions)
    double endValue[kLoopEntries] = {};
    double increment[kLoopEntries] = {};
    double counter[kLoopEntries] = {};  // For value, or the 1-based pass number
};

// Members reset by StartRun at the start of every run. Modules add their per-run state here
// (loop, GOSUB and IF stacks, workbook flags, ...) so that one assignment resets it all.
struct PerRunState {
    HWND currentWindow = nullptr;
    int stepsRun = 0;
    DWORD startTick = 0;
    int lastEnteredStep = -1;
    int retryCount = 0;
    DWORD stepStartTick = 0;
    int heldModifiers = 0;  // keys typing holds down: 1 Ctrl, 2 Shift, 4 Alt, 8 left Windows key
    // Flow control: loop stacks per slot (entry 0 = innermost open loop), the GOSUB stack and
    // the IF-block stack.
    LoopStack loops[kSlotCount];
    int gosubDepth = 0;
    int gosubStack[kGosubEntries] = {};  // entry 1 = first call: 0-based index of the calling step
    int ifDepth = 0;
    int ifEntry[kIfEntries] = {};  // 1-based number of the IF step whose branch was taken, 0 = none yet
    // Workbook flags, bit N for workbook slot N (0..7): opened by "Open Workbook", opened hidden,
    // modified and not saved. Read by the end of the run.
    uint8_t workbookOpened = 0;
    uint8_t workbookHidden = 0;
    uint8_t workbookModified = 0;
};

struct RunState {
    HANDLE thread = nullptr;  // non-null while a run is active; taken with InterlockedExchangePointer
    DWORD threadId = 0;       // id of the current (or last) run thread
    HWND mainWindow = nullptr;
    HWND trackingWindow = nullptr;  // run-tracking window, when shown
    DWORD trackingTick = 0;         // tick of the last tracking-window update
    volatile LONG StopRequested = 0;
    uint8_t StopKey = VK_PAUSE;
    int NextStepOverride = -1;
    int RepeatCount[kSlotCount] = {};
    int interStepDelay[kSlotCount] = {};
    uint8_t logLevel = 0;
    int currentSlot = 0;
    int currentStep = 0;
    PerRunState perRun;
};

extern RunState gRun;

// Shared message buffer in which a failing handler leaves its reason (4096 bytes).
constexpr int kStepErrorSize = 4096;
extern char StepErrorText[kStepErrorSize];
void SetStepError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The stop key as GetAsyncKeyState reports it (0x8000 down now, 0x0001 pressed since the last
// query). Pause with Control down arrives as Break (VK_CANCEL), which stops a run as well.
SHORT StopKeyState();
// The system's message for `code` (at most 2047 characters), after `prefix` when given.
void SetStepErrorFromSystem(DWORD code, const char* prefix = nullptr);
