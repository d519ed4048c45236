// Category 7 "Wait". Fixed delays and the key and mouse waits poll on the run thread. Every
// other wait is a timer wait: the run thread registers the waiting step, has the main window arm
// a check timer and a time-out timer, and blocks; the main window tests the condition on its
// own thread and releases the run thread exactly once with the result.
#include "desktop/Waits.h"

#include <cstring>
#include "platform/Clipboard.h"
#include "desktop/ImageSearch.h"
#include "desktop/Playback.h"
#include "desktop/Typing.h"
#include "desktop/WindowSearch.h"
#include "engine/RunThread.h"
#include "run/Dispatch.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "text/AutoHandle.h"
#include "run/UiThread.h"
#include "platform/SettingsStore.h"
#include "run/ProcessState.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"
#include "vars/DataRoutines.h"
#include "vars/Expand.h"
#include "vars/Formatting.h"
#include "vars/Formula.h"
#include "vars/FunctionLibrary.h"

namespace {

// Makes a script step wait for a delay, an input event, a restart or some condition of the system.
// RunWaitAction chooses the way; delays and input waits loop on the run thread, while TimerWait
// fills gWait, arms the main window's timers and blocks on gResumeEvent. From then on
// WaitCheckTick tests the condition and sets the timer again until ResumeRunThread stores the
// result and sets the event. A folder that is already present is watched by a helper thread, which
// reports back with a posted message. The record must be filled before its active flag is set, and
// the result stored before the event is.
constexpr int kTypedMax = 30;
// Window titles are compared by their first 30 characters only.
constexpr int kTitleMax = 30;
constexpr int kWindowTextMax = 258;
// Also the longest a polled wait sleeps before it looks at the stop request again.
constexpr DWORD kPollMs = 250;
// Lets the input that led up to the step die down before the key states are cleared.
constexpr DWORD kInputSettleMs = 350;
constexpr UINT kFirstCheckMs = 1000;
constexpr UINT kTypedCheckMs = 10;
constexpr UINT kTypedFirstCheckMs = 250;
constexpr UINT kWindowCheckMs = 1000;
constexpr UINT kOtherCheckMs = 3000;
// Upper limit between two looks at the clock; close to the target DateTimeCondition asks for a
// shorter time.
constexpr UINT kDateCheckMs = 60000;
constexpr DWORD kIdleSettleMs = 1000;
constexpr size_t kCrcBlock = 1 << 20;
// The placeholder takes the script's file name. Windows starts the programs listed under this key
// when the user logs on.
constexpr const char kRunKey[] = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\%s";

// The one wait record of the process: only the run thread waits.
struct WaitRecord {
    volatile LONG active = 0;  // the run thread is blocked in a timer wait
    int slot = -1;             // the waiting step, -1 = none
    int step = -1;
    int result = 0;
    LONG generation = 0;       // tells a late watcher signal from one of the current wait
    // Condition state.
    bool fileRecorded = false;
    // Size and checksum from the first check; later checks compare with these and do not update
    // them.
    uint64_t fileSize = 0;
    uint32_t fileCrc = 0;
    // Set when a check finds the folder absent, so that its later appearance meets the wait.
    bool folderSeen = false;
    // Cleared by StopWatcher, which makes HandleWaitMessage ignore a report still in the message
    // queue.
    bool watching = false;
    char typedTarget[kTypedMax + 1] = "";   // reversed
    char typedHistory[kTypedMax + 1] = "";  // newest first
    // Key states at the previous check, so that a key held down counts once and not at each check.
    bool keyDown[256] = {};
    // Cursor position and window title at the last activity; IdleCondition takes a difference from
    // them as new activity.
    POINT cursor = {};
    char title[kTitleMax + 1] = "";
    DWORD lastActivity = 0;
};

// The run thread fills it while no wait is active; during a wait the main window's thread works on
// it.
WaitRecord gWait;
HANDLE gResumeEvent = nullptr;    // auto-reset: set once per wait to release the run thread
HANDLE gWatcherThread = nullptr;
HANDLE gWatcherCancel = nullptr;  // manual-reset: ends the watcher

bool StopWanted() { return gRun.StopRequested || StopKeyState() != 0; }


bool IsValidStep(int slot, int step) {
    return slot >= 0 && slot < kSlotCount && gSlots[slot].steps && step >= 0 && step < gSlots[slot].stepCount;
}

// The step's time-out: the expanded `timeout` evaluated as seconds, in milliseconds.
int TimeoutMs(int slot, int step, char* expanded, size_t size) {
    ExpandVariablesInto(gSlots[slot].steps[step].timeout, slot, step, expanded, size);
    // Limited before the conversion, because a double outside the int range has no defined int
    // value. "1.5" gives 1500; "3000000" would be 3000000000 and becomes 2000000000. A negative
    // value stays negative, which the polled waits read as "no time-out".
    double ms = EvaluateFormula(expanded, nullptr, 0) * 1000.0;
    if (ms > 2000000000.0) return 2000000000;
    if (ms < -2000000000.0) return -2000000000;
    return (int)ms;
}

// Sets every key of this thread to up and reads each key's asynchronous state once, so that
// only presses from now on count.
void ClearKeyboardState() {
    BYTE keys[256] = {};
    SetKeyboardState(keys);
    for (int key = 0; key < 255; ++key) GetAsyncKeyState(key);
}

// Tests the whole value and not just the top bit: the low bit reports a press since the previous
// call, so a short tap between two polls is noticed.
bool KeyPressed(int key) { return GetAsyncKeyState(key) != 0; }

// ---- Folder watcher ----

struct WatcherJob {
    char folder[MAX_PATH];
    // Copied when the watcher starts, since gWait may belong to a later wait by the time the
    // thread reports.
    LONG generation;
    HANDLE cancel;  // the thread's own duplicate
    HWND mainWindow;
};

// Waits for the first change or for the cancel event, reports at most once and ends. It owns the
// job and the duplicated handle and releases both.
DWORD WINAPI FolderWatcher(LPVOID parameter) {
    WatcherJob* job = (WatcherJob*)parameter;
    // TRUE includes the subfolders, so a change deep in the tree counts as well.
    HANDLE change = FindFirstChangeNotificationA(
        job->folder, TRUE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES |
            FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION);
    // Stays 0 when the watch cannot be set up or fails; the main window turns that into an early
    // time-out instead of waiting for good.
    LPARAM seen = 0;
    bool cancelled = false;
    if (change != INVALID_HANDLE_VALUE) {
        HANDLE handles[2] = {change, job->cancel};
        // The change handle comes first, so if both are signalled the change is reported; a report
        // that is then out of date is dropped by HandleWaitMessage.
        DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        cancelled = which == WAIT_OBJECT_0 + 1;
        seen = which == WAIT_OBJECT_0 ? 1 : 0;
        FindCloseChangeNotification(change);
    }
    // Posted, not sent: the main window's thread may be inside StopWatcher waiting for this
    // thread, and a sent message would hold both up.
    if (!cancelled) PostMessageA(job->mainWindow, kMsgWaitWatcher, (WPARAM)job->generation, seen);
    CloseHandle(job->cancel);
    delete job;
    return 0;
}

void StopWatcher() {
    if (gWatcherCancel) {
        SetEvent(gWatcherCancel);
        CloseHandle(gWatcherCancel);
        gWatcherCancel = nullptr;
    }
    if (gWatcherThread) {
        // Bounded to a second. A watcher that takes longer can still finish later, because it uses
        // only its own job and its own duplicate of the cancel event.
        WaitForSingleObject(gWatcherThread, 1000);
        CloseHandle(gWatcherThread);
        gWatcherThread = nullptr;
    }
    gWait.watching = false;
}

bool StartWatcher(HWND mainWindow, const char* folder) {
    // Ends an earlier watcher first, as the globals have room for only one.
    StopWatcher();
    HANDLE cancel = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!cancel) return false;
    // Belongs to this function until the thread exists; from then on the watcher deletes it, so
    // the failure paths must free it here.
    WatcherJob* job = new WatcherJob();
    CopyText(job->folder, sizeof(job->folder), folder);
    job->generation = gWait.generation;
    job->mainWindow = mainWindow;
    if (!DuplicateHandle(GetCurrentProcess(), cancel, GetCurrentProcess(), &job->cancel, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        CloseHandle(cancel);
        delete job;
        return false;
    }
    HANDLE thread = CreateThread(nullptr, 0, FolderWatcher, job, 0, nullptr);
    if (!thread) {
        CloseHandle(job->cancel);
        CloseHandle(cancel);
        delete job;
        return false;
    }
    // The globals are set only after everything has succeeded, so StopWatcher does not meet a
    // half-started watcher.
    gWatcherCancel = cancel;
    gWatcherThread = thread;
    gWait.watching = true;
    return true;
}

// Ends the current timer wait with `result` and releases the run thread; does nothing when no
// wait is active, so the run thread is released exactly once.
void ResumeRunThread(HWND mainWindow, int result) {
    if (!gWait.active) return;
    // Windows lets only the thread that owns the window remove its timers.
    if (OnThreadOf(mainWindow)) {
        KillTimer(mainWindow, kTimerWaitCheck);
        KillTimer(mainWindow, kTimerWaitTimeout);
        KillTimer(mainWindow, kTimerWaitFolder);
    }
    StopWatcher();
    // The result goes in before the event is set: once released, the run thread reads it and may
    // reset the whole record for its next wait.
    gWait.result = result;
    gWait.slot = -1;
    gWait.step = -1;
    InterlockedExchange(&gWait.active, 0);
    if (gResumeEvent) SetEvent(gResumeEvent);
}

// ---- Restart entry ----

const char* ScriptName(int slot) {
    // The file name without its folder names the registry value, and checking, writing and
    // deleting the entry all have to agree on it.
    const char* file = gSlots[slot].fileName;
    const char* name = strrchr(file, '\\');
    return name ? name + 1 : file;
}

bool RestartEntryExists(int slot) { return RegistryAccess(kRegExists, 0, nullptr, 0, kRunKey, ScriptName(slot)) != 0; }

void WriteRestartEntry(int slot, int step, char* commandLine, size_t size) {
    // The index counts from 0 and the command line from 1, so index 4 is written as "-s 5".
    RestartCommandLine(gProgramFile, gSlots[slot].fileName, step + 1, commandLine, size);
    WriteSetting(commandLine, 0, kRunKey, ScriptName(slot));
}

void DeleteRestartEntry(int slot) { RegistryAccess(kRegDelete, 0, nullptr, 0, kRunKey, ScriptName(slot)); }

int WaitForRestart(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    // Must be read before anything below writes or deletes the entry: an entry that was already
    // there is the sign that the restart has happened.
    bool existed = RestartEntryExists(slot);
    if (Has(s.options, "Remove")) {
        DeleteRestartEntry(slot);
        WriteLog("    Successfully removed restart entry for \"%s\"", ScriptName(slot));
        return 1;
    }
    char commandLine[MAX_PATH * 3] = "";
    // Built here as well because the log line below shows it even when the entry is not written
    // again.
    RestartCommandLine(gProgramFile, gSlots[slot].fileName, step + 1, commandLine, sizeof(commandLine));
    // Without options or with "Perm" the entry is written on each pass; "Temp" writes it only on
    // the first, before the restart.
    if (!s.options[0] || Has(s.options, "Perm") || (Has(s.options, "Temp") && !existed))
        WriteRestartEntry(slot, step, commandLine, sizeof(commandLine));
    // A runner of the product's own name without "-r" has no script to come back to yet.
    bool startedWithoutScript = Has(gProgramFile, "Zavik.EXE") && _stricmp(gScriptFile, gProgramFile) == 0;
    if (!existed || startedWithoutScript) {
        WriteLog("    Successfully saved restart configuration");
        WriteLog("    Script will be launched next time Windows is started [%s]", commandLine);
        // The same result that a stop gives in the polled waits, as opposed to 1 for a wait that
        // is over.
        return -1;
    }
    // After the restart a temporary entry has done its job; left in place, it would start the
    // script at the next logon too.
    if (Has(s.options, "Temp")) DeleteRestartEntry(slot);
    return 1;
}

// ---- Polled input waits ----

int PolledInputWait(int slot, int step, int timeoutMs) {
    const Step& s = gSlots[slot].steps[step];
    char* text = ExpandVariables(s.text, slot, step, 0);
    // 0 accepts any key in the range tested below.
    int key = 0;
    if (text[0]) {
        key = FirstKeyCode(text);
        if (s.run_attempts <= 1) WriteLog("    Waiting for keypress %s (%d)", text, key);
    }
    Sleep(kInputSettleMs);
    // Comes after the pause, so keys pressed during the pause are forgotten too.
    ClearKeyboardState();

    enum Mode { kNone, kKey, kMove, kLeft, kRight, kMiddle, kAny } mode = kNone;
    if (Has(s.action, "Keypress")) {
        mode = kKey;
    } else {
        // The first of the words that occurs in the options.
        const struct {
            const char* word;
            Mode mode;
        } words[] = {{"Move", kMove}, {"Left", kLeft}, {"Right", kRight}, {"Middle", kMiddle}, {"Any", kAny}};
        // The position in the options decides, not the order of the list: in "Left Move" the word
        // Left stands at 0 and Move at 5, so Left wins although Move is listed first.
        const char* earliest = nullptr;
        for (const auto& w : words) {
            const char* at = FindTextNoCase(s.options, w.word);
            if (at && (!earliest || at < earliest)) {
                earliest = at;
                mode = w.mode;
            }
        }
    }
    if (mode == kNone) return 0;
    POINT start = {};
    GetCursorPos(&start);
    // A time-out of 0 ends the wait without a single test; a negative one lets the loop run
    // without limit.
    if (timeoutMs == 0) return 0;

    DWORD began = GetTickCount();
    // The unsigned difference stays right when the tick count wraps around. The test comes after
    // the sleep, so even a time-out of 100 ms gets one look, after about 250 ms.
    while (timeoutMs < 0 || GetTickCount() - began < (DWORD)timeoutMs) {
        if (StopWanted()) return -1;
        Sleep(0);
        Sleep(kPollMs);
        switch (mode) {
        case kKey:
            if (key) {
                if (KeyPressed(key)) return 1;
            } else {
                // Starts at 8, above the mouse button codes, so a click does not count as a key
                // press.
                for (int k = 8; k <= 159; ++k)
                    if (KeyPressed(k)) return 1;
            }
            break;
        case kMove: {
            POINT now;
            GetCursorPos(&now);
            // Compared with the position at the start of the wait, so a slow movement adds up
            // until it shows.
            if (now.x != start.x || now.y != start.y) return 1;
            break;
        }
        case kLeft:
            if (KeyPressed(VK_LBUTTON)) return 1;
            break;
        case kRight:
            if (KeyPressed(VK_RBUTTON)) return 1;
            break;
        case kMiddle:
            if (KeyPressed(VK_MBUTTON)) return 1;
            break;
        case kAny:
            if (KeyPressed(VK_LBUTTON) || KeyPressed(VK_RBUTTON) || KeyPressed(VK_MBUTTON)) return 1;
            break;
        case kNone:
            break;
        }
    }
    return 0;
}

// ---- Delays ----

int Delay(int slot, int step, int timeoutMs, const char* timeoutText, bool freeze) {
    WriteLog("    Duration: %s second(s)", timeoutText);
    if (freeze) {
        // One uninterrupted sleep: a stop request is not noticed until it is over.
        if (timeoutMs > 0) Sleep((DWORD)timeoutMs);
        return 1;
    }
    DWORD began = GetTickCount();
    while (timeoutMs > 0 && GetTickCount() - began < (DWORD)timeoutMs) {
        // The last pause is shortened to what is left: 600 ms are slept as 250, 250 and 100.
        DWORD remaining = (DWORD)timeoutMs - (GetTickCount() - began);
        Sleep(0);
        Sleep(remaining < kPollMs ? remaining : kPollMs);
        if (StopWanted()) return -1;
    }
    return 1;
}

// ---- Timer waits ----

// The window the step waits for (none when it is absent); the runner's own windows are left out.
HWND FindWaitWindow(int slot, int step, unsigned extraFlags = 0) {
    const Step& s = gSlots[slot].steps[step];
    char text[kWindowTextMax + 1];
    ExpandVariablesInto(s.text, slot, step, text, sizeof(text));
    return FindTargetWindow(ParseWindowSearchOptions(s) | extraFlags, text, gMainWindow, nullptr);
}

int TimerWait(int slot, int step, int timeoutMs) {
    Step& s = gSlots[slot].steps[step];
    HWND mainWindow = gMainWindow;
    if (!mainWindow || !IsWindow(mainWindow)) {
        SetStepError("The wait needs the runner's main window, which does not exist.");
        return 0;
    }
    // The timers are delivered by that thread's message loop; blocked here, it could never run the
    // check that releases it.
    if (OnThreadOf(mainWindow)) {
        SetStepError("A wait cannot run on the main window's own thread.");
        return 0;
    }
    // Created once and used again by later waits.
    if (!gResumeEvent) gResumeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!gResumeEvent) {
        SetStepErrorFromSystem(GetLastError());
        return 0;
    }

    // Register the step and clear the condition state.
    LONG generation = gWait.generation + 1;
    gWait = WaitRecord();
    gWait.generation = generation;
    gWait.slot = slot;
    gWait.step = step;
    gWait.lastActivity = GetTickCount();
    s.run_attempts = 0;

    bool restart = Has(s.action, "Date/Time") && Has(s.options, "restart");
    UINT firstCheck = kFirstCheckMs;
    if (Has(s.action, "Idle")) {
        // Leaves time for the activity that started the step to pass before idle time begins to
        // count.
        Sleep(kIdleSettleMs);
        ClearKeyboardState();
        gWait.lastActivity = GetTickCount();
    } else if (Has(s.action, "Type")) {
        char* target = ExpandVariables(s.text, slot, step, 0);
        size_t n = strlen(target);
        if (n > kTypedMax) n = kTypedMax;
        // Stored backwards because the history has the newest character first: the target "abc" is
        // kept as "cba", which is how the history begins after a, b, c. Of a longer target only
        // the first 30 characters count.
        for (size_t i = 0; i < n; ++i) gWait.typedTarget[i] = target[n - 1 - i];
        gWait.typedTarget[n] = 0;
        firstCheck = kTypedFirstCheckMs;
    } else if (restart) {
        char commandLine[MAX_PATH * 3];
        // The entry exists while the step waits, so if Windows restarts meanwhile the script is
        // launched again at the next logon.
        WriteRestartEntry(slot, step, commandLine, sizeof(commandLine));
    }

    // Clears a signal left from an earlier wait, which would otherwise end this one at once.
    ResetEvent(gResumeEvent);
    // Set last, because the main window's thread takes the record as valid as soon as this is 1.
    InterlockedExchange(&gWait.active, 1);
    // Sent to the window because the timers must be set on its own thread. A time-out of 0 or less
    // is passed as 0, which arms no time-out timer. If a stop ends the wait before this arrives,
    // the event is already set and the next line returns immediately.
    SendMessageA(mainWindow, kMsgWaitArm, (WPARAM)(timeoutMs > 0 ? timeoutMs : 0), (LPARAM)firstCheck);
    WaitForSingleObject(gResumeEvent, INFINITE);

    // Removed whatever the result was, since a restart from now on must not return to this step.
    if (restart) DeleteRestartEntry(slot);
    return gWait.result;
}

// ---- Conditions (main window thread) ----

bool FileChanged(const char* path) {
    uint64_t size = 0;
    uint32_t crc = 0;
    // Shares reading, writing and deleting, so the check does not get in the way of the program
    // that is changing the file.
    AutoFile file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file) {
        LARGE_INTEGER length = {};
        GetFileSizeEx(file.Get(), &length);
        size = (uint64_t)length.QuadPart;
        if (size >= 0x100000000ull) return gWait.fileRecorded;  // too large to checksum: counts as changed
        HeapText block(AllocText(kCrcBlock));
        if (block.p) {
            DWORD read = 0;
            while (ReadFile(file.Get(), block.p, (DWORD)kCrcBlock, &read, nullptr) && read)
                crc = Crc32(block.p, read, crc);
        }
    }
    if (!gWait.fileRecorded) {
        gWait.fileRecorded = true;
        gWait.fileSize = size;
        gWait.fileCrc = crc;
        return false;
    }
    // Only the content counts: writing the same bytes again changes the file's time but does not
    // meet the wait.
    return size != gWait.fileSize || crc != gWait.fileCrc;
}

bool FileCondition(const Step& s, const char* path) {
    // Also true for "Not Exist", which contains the word; the difference is made when the result
    // is returned.
    if (Has(s.options, "Exist")) {
        bool present = false;
        if (PathExists(path) && !IsFolder(path, nullptr)) present = true;
        if (!present) {
            // Second test by attributes: an entry that is no folder and has a size above 0 counts
            // as present even if the first test did not find it.
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (GetFileAttributesExA(path, GetFileExInfoStandard, &data) &&
                !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && (data.nFileSizeLow || data.nFileSizeHigh))
                present = true;
        }
        return Has(s.options, "Not Exist") ? !present : present;
    }
    return FileChanged(path);
}

// 1 met, 0 not met, 2 stop checking (the watcher reports).
int FolderCondition(HWND mainWindow, const Step& s, const char* path) {
    bool folder = IsFolder(path, nullptr);
    if (Has(s.options, "Exist")) return (Has(s.options, "Not Exist") ? !folder : folder) ? 1 : 0;
    // The folder was absent at an earlier check and is there now, which is itself the change.
    if (folder && gWait.folderSeen) return 1;
    if (folder) {
        if (!StartWatcher(mainWindow, path)) {
            // Without a watcher the wait ends as timed out; setting the timer under the same id
            // replaces the step's own time-out.
            SetTimer(mainWindow, kTimerWaitTimeout, 1, nullptr);
            return 2;
        }
        return 2;
    }
    // From now on the folder is looked for at each check, as an absent folder cannot be watched.
    gWait.folderSeen = true;
    return 0;
}

bool TypedCondition() {
    // Handles one key change per call and returns; further changes are picked up by the next
    // checks, 10 ms apart.
    for (int key = 0; key < 255; ++key) {
        switch (key) {
        case 1: case 2: case 4: case 16: case 17: case 18: case 20: case 27: case 144: case 145: case 160: case 161:
            continue;
        }
        bool down = (GetAsyncKeyState(key) & 0x8000) != 0;
        if (down == gWait.keyDown[key]) continue;
        gWait.keyDown[key] = down;
        // A release is only recorded, so that the next press of the key counts again.
        if (!down) return false;
        char c = KeyToChar(key, (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0, (GetKeyState(VK_CAPITAL) & 1) != 0);
        // Keys without a character leave the history alone, so an arrow key between two letters
        // does not break the match.
        if (!c) return false;
        // Moves 29 characters up by one; when the history is full the oldest drops out and the
        // terminator at index 30 keeps its place.
        memmove(gWait.typedHistory + 1, gWait.typedHistory, kTypedMax - 1);
        gWait.typedHistory[0] = c;
        gWait.typedHistory[kTypedMax] = 0;
        size_t n = strlen(gWait.typedTarget);
        // Compares the newest n characters, with case. An empty target never matches.
        return n && gWait.typedTarget[0] == c && strncmp(gWait.typedHistory, gWait.typedTarget, n) == 0;
    }
    return false;
}

bool IdleCondition(int slot, int step) {
    POINT cursor = {};
    GetCursorPos(&cursor);
    char title[kTitleMax + 1] = "";
    HWND front = GetForegroundWindow();
    if (front) GetWindowTextA(front, title, sizeof(title));
    bool pressed = false;
    // Runs through all keys without stopping at a hit: reading a key clears its "pressed since"
    // mark, and a mark left behind would look like new activity at the next check.
    for (int key = 1; key <= 255; ++key)
        if (GetAsyncKeyState(key)) pressed = true;
    if (pressed || cursor.x != gWait.cursor.x || cursor.y != gWait.cursor.y || strcmp(title, gWait.title) != 0) {
        gWait.cursor = cursor;
        CopyText(gWait.title, sizeof(gWait.title), title);
        // The first check normally lands here too, since the recorded position and title start out
        // empty; the idle time then counts from that check.
        gWait.lastActivity = GetTickCount();
        return false;
    }
    int seconds = TextToInt(ExpandVariables(gSlots[slot].steps[step].text, slot, step, 0));
    // One second more than asked must pass: for 10 the time since the last activity has to exceed
    // 11000 ms. With checks 3 seconds apart that is usually seen at about 12 seconds.
    return GetTickCount() - gWait.lastActivity > (DWORD)seconds * 1000u + 1000u;
}

// Met when the target date and time has come; otherwise `nextCheck` gets the time to look again.
bool DateTimeCondition(int slot, int step, UINT* nextCheck) {
    Step& s = gSlots[slot].steps[step];
    SYSTEMTIME now;
    GetLocalTime(&now);
    // What the step leaves out falls back to today and to midnight. With neither date nor time the
    // target is 00:00:00 today, so the wait is met at its first check.
    int year = now.wYear, month = now.wMonth, day = now.wDay, hours = 0, minutes = 0, seconds = 0;
    char text[300];
    ExpandVariablesInto(s.value1, slot, step, text, sizeof(text));
    if (FirstNonBlank(text)) ParseDateText(text, &year, &month, &day);
    ExpandVariablesInto(s.text, slot, step, text, sizeof(text));
    if (FirstNonBlank(text)) ParseTimeText(text, &hours, &minutes, &seconds);
    // Whole days become seconds and then milliseconds, in 64 bits throughout because the product
    // is far beyond an int.
    int64_t target = ((int64_t)DateSerial(year, month, day) * 86400 + hours * 3600 + minutes * 60 + seconds) * 1000;
    int64_t current = ((int64_t)DateSerial(now.wYear, now.wMonth, now.wDay) * 86400 + now.wHour * 3600 +
                       now.wMinute * 60 + now.wSecond) * 1000 + now.wMilliseconds;
    if (target <= current) {
        if (gRun.logLevel >= 1)
            WriteLog("    \"%s\" Done!  Final Comparison: %02d-%02d-%02d %02d:%02d:%02d --> %02d-%02d-%02d %02d:%02d:%02d",
                     s.action, year, month, day, hours, minutes, seconds, now.wYear, now.wMonth, now.wDay, now.wHour,
                     now.wMinute, now.wSecond);
        return true;
    }
    // Sets the pace of the checks: with 90000 ms left the next look comes after 60000, and with
    // 30000 left after 30500, half a second past the target, so one check is enough at the end.
    int64_t remaining = target - current;
    char duration[64];
    DurationText(remaining, duration, sizeof(duration));
    WriteLog("    \"%s\" Duration Remaining: %s", s.action, duration);
    *nextCheck = remaining > 59999 ? kDateCheckMs : (UINT)(remaining + 500);
    return false;
}

bool ClipboardCondition(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    int size = ReadClipboardText(nullptr, 0);
    // A size of 1 is just the terminating zero, so it counts as empty like a clipboard without
    // text.
    if (size <= 1) return Has(s.options, "Empty");
    HeapText clip(AllocText((size_t)size + 1));
    if (!clip.p) return false;
    ReadClipboardText(clip.p, (size_t)size);
    clip.p[size] = 0;
    // Tested again on the text itself, because the clipboard can change between asking for the
    // size and reading.
    if (!clip.p[0]) return Has(s.options, "Empty");
    if (Has(s.options, "Any")) return true;
    char* text = ExpandVariables(s.text, slot, step, 0);
    // An empty search text would be found in any content, so it never meets the wait.
    if (!text[0]) return false;
    // The partial search ignores case; the exact comparison below does not.
    if (Has(s.options, "Partial")) return FindTextNoCase(clip.p, text) != nullptr;
    if (Has(s.options, "Exact")) return strcmp(clip.p, text) == 0;
    return false;
}

bool WindowCondition(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    HWND found = FindWaitWindow(slot, step);
    // Met when no such window is found, which includes one that was never open.
    if (Has(s.value1, "Close")) return !found;
    if (!found) return false;
    // Only fills the current window if there is none yet; one chosen earlier in the script stays.
    if (!CurrentWindow()) SetCurrentWindow(found);
    if (Has(s.value1, "Activ")) return found == GetTopWindow(nullptr) || found == GetForegroundWindow();
    return true;
}

bool ScreenSaverRunning() {
    BOOL running = FALSE;
    SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
    return running != FALSE;
}

}  // namespace

// ---- Category handler ----

int RunWaitAction(int slot, int step) {
    if (!IsValidStep(slot, step)) {
        SetStepError("Internal error: '%d'", slot);
        return 0;
    }
    Step& s = gSlots[slot].steps[step];
    char timeoutText[300];
    int timeoutMs = TimeoutMs(slot, step, timeoutText, sizeof(timeoutText));
    const char* a = s.action;
    if (Has(a, "Freeze")) return Delay(slot, step, timeoutMs, timeoutText, true);
    if (Has(a, "Delay")) return Delay(slot, step, timeoutMs, timeoutText, false);
    if (Has(a, "Keypress") || Has(a, "Mouse")) return PolledInputWait(slot, step, timeoutMs);
    if (Has(a, "Restart")) return WaitForRestart(slot, step);
    if (Has(a, "Window") && Has(s.value1, "Open")) {
        // A window that is already there needs no timers.
        HWND found = FindWaitWindow(slot, step, kSearchFirst);
        if (found) {
            if (!CurrentWindow()) SetCurrentWindow(found);
            return 1;
        }
    }
    return TimerWait(slot, step, timeoutMs);
}

bool IsTimerWaitActive() { return gWait.active != 0; }

void WaitCheckTick(HWND mainWindow) {
    // Makes the repeating timer fire once: the interval differs by condition, and a slow check
    // must not find further ticks waiting.
    KillTimer(mainWindow, kTimerWaitCheck);
    if (!gWait.active || !IsValidStep(gWait.slot, gWait.step)) return;
    if (StopWanted()) {
        // The stop key counts like a stop request: the run ends after this step.
        InterlockedExchange(&gRun.StopRequested, 1);
        // Result 0, as for a time-out; the stop flag set above tells the two apart.
        ResumeRunThread(mainWindow, 0);
        return;
    }
    int slot = gWait.slot, step = gWait.step;
    Step& s = gSlots[slot].steps[step];
    s.run_attempts++;
    const char* a = s.action;
    bool met = false;
    UINT next = kOtherCheckMs;
    if (Has(a, "FILE")) {
        char path[MAX_PATH];
        ExpandVariablesInto(s.text, slot, step, path, sizeof(path));
        met = FileCondition(s, path);
    } else if (Has(a, "FOLDER")) {
        char path[MAX_PATH];
        ExpandVariablesInto(s.text, slot, step, path, sizeof(path));
        int state = FolderCondition(mainWindow, s, path);
        // Returns without setting the check timer again, so from here only the watcher, the
        // time-out or a stop ends the wait.
        if (state == 2) return;  // the watcher takes over
        met = state == 1;
    } else if (Has(a, "TYPE")) {
        met = TypedCondition();
        next = kTypedCheckMs;
    } else if (Has(a, "IDLE")) {
        met = IdleCondition(slot, step);
    } else if (Has(a, "DATE") || Has(a, "TIME")) {
        next = kDateCheckMs;
        met = DateTimeCondition(slot, step, &next);
    } else if (Has(a, "CLIPBOARD")) {
        met = ClipboardCondition(slot, step);
    } else if (Has(a, "PIXEL") || Has(a, "IMAGE")) {
        met = SearchStepImage(slot, step, nullptr, nullptr, nullptr, nullptr) != 0;
        if (met) StepErrorText[0] = 0;  // a reason from an earlier check no longer holds
    } else if (Has(a, "WINDOW")) {
        met = WindowCondition(slot, step);
        next = kWindowCheckMs;
    } else if (Has(a, "SAVER")) {
        met = ScreenSaverRunning();
    }
    if (met) {
        ResumeRunThread(mainWindow, 1);
        return;
    }
    // Tested again because the wait may have ended while its condition was being checked; a timer
    // set then would tick for nothing.
    if (gWait.active) SetTimer(mainWindow, kTimerWaitCheck, next, nullptr);
}

void WaitTimeout(HWND mainWindow) {
    KillTimer(mainWindow, kTimerWaitTimeout);
    RemovePlaybackHook();
    // Result 0 also covers a watcher that could not start or failed, since both cases shorten this
    // timer to 1 ms.
    ResumeRunThread(mainWindow, 0);
}

void WaitFolderChanged(HWND mainWindow) {
    KillTimer(mainWindow, kTimerWaitFolder);
    // Runs after the settling time that followed the watcher's report, so a burst of changes is
    // over before the script goes on.
    ResumeRunThread(mainWindow, 1);
}

LRESULT HandleWaitMessage(HWND mainWindow, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kMsgWaitArm) {
        // The wait can have ended before the message arrived; timers set now would belong to no
        // wait.
        if (!gWait.active) return 0;
        if (wParam > 0) SetTimer(mainWindow, kTimerWaitTimeout, (UINT)wParam, nullptr);
        SetTimer(mainWindow, kTimerWaitCheck, (UINT)lParam, nullptr);
        return 1;
    }
    if (message == kMsgWaitWatcher) {
        // A watcher of an earlier wait that ended meanwhile must not end this one.
        if (!gWait.active || (LONG)wParam != gWait.generation || !gWait.watching) return 0;
        if (lParam)
            SetTimer(mainWindow, kTimerWaitFolder, kFolderChangeSettleMs, nullptr);
        else
            SetTimer(mainWindow, kTimerWaitTimeout, 1, nullptr);
        return 1;
    }
    return 0;
}

void EndWaitForStop(HWND mainWindow) {
    // The run thread gets 0, as it does when the check notices the stop by itself.
    if (gWait.active) ResumeRunThread(mainWindow, 0);
}

void ClearWaitState(HWND mainWindow) {
    StopWatcher();
    if (OnThreadOf(mainWindow)) {
        KillTimer(mainWindow, kTimerWaitCheck);
        KillTimer(mainWindow, kTimerWaitTimeout);
        KillTimer(mainWindow, kTimerWaitFolder);
    }
    // Called once the run thread is gone: nobody waits for the release any more.
    if (!IsRunActive()) {
        gWait.slot = -1;
        gWait.step = -1;
        // Clears the flag without setting the event, unlike ResumeRunThread. While the run thread
        // still exists the flag must stay, or ResumeRunThread would do nothing and leave it
        // blocked.
        InterlockedExchange(&gWait.active, 0);
    }
}

char KeyToChar(int virtualKey, bool shiftDown, bool capsLockOn) {
    if (virtualKey >= 'A' && virtualKey <= 'Z') {
        // Shift and Caps Lock cancel each other out: with both on, the A key gives "a".
        bool upper = shiftDown != capsLockOn;
        return (char)(upper ? virtualKey : virtualKey - 'A' + 'a');
    }
    // The two strings go together by position and must keep the same length and order: ";" and ":"
    // stand at the same index. The pairs follow the US keyboard whatever layout is active.
    static const char kPlain[] = "`1234567890-=[]\\;',./";
    static const char kShifted[] = "~!@#$%^&*()_+{}|:\"<>?";
    // The mask removes the top bit, with which Windows marks dead keys, so that such a key still
    // gives its plain character.
    UINT mapped = MapVirtualKeyA((UINT)virtualKey, MAPVK_VK_TO_CHAR) & 0x7FFF;
    // The digit keys count as their digit even where the layout puts another character there
    // unshifted.
    if (virtualKey >= '0' && virtualKey <= '9') mapped = (UINT)virtualKey;
    // Has to come before the search: strchr would find a 0 at the end of the string instead of
    // reporting no match.
    if (!mapped || mapped > 255) return 0;
    const char* at = strchr(kPlain, (int)mapped);
    if (at && shiftDown) return kShifted[at - kPlain];
    return (char)mapped;
}

void RestartCommandLine(const char* programFile, const char* scriptFile, int stepNumber, char* out, size_t size) {
    size_t used = FormatText(out, size, "\"%s\"", programFile);
    // Only the file name is searched for the program's name, so a folder of that name does not
    // count.
    const char* name = strrchr(programFile, '\\');
    name = name ? name + 1 : programFile;
    // The script is named only if the program is the runner or the script has its usual extension.
    // With C:\p.exe, C:\a.ZKM and step 5 the result is "C:\p.exe" -r "C:\a.ZKM" -s 5; the quotes
    // keep paths with spaces in one piece.
    if (FindTextNoCase(name, "Zavik.exe") || FindTextNoCase(scriptFile, ".ZKM"))
        used += FormatText(out + used, size - used, " -r \"%s\"", scriptFile);
    FormatText(out + used, size - used, " -s %d", stepNumber);
}
