// End to end: stopping a long run from outside the runner. However the run is stopped, the
// runner lets go of the keys its typing held down, its popups go, the file it kept open (its
// run log) is free again, a write it was making leaves no temporary file, and the process ends
// with its exit code. "Close all Windows" ends the run the same way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <string>
#include <vector>
#include "E2eRunHelpers.h"
#include "TestSupport.h"

namespace {

constexpr DWORD kExitCode = 23;  // "DefaultReturnCode": the code of a run that sets none
const char kHoldKeys[] = "{ShiftDown}{ControlDown}{WinKeyDown}";
const char kHeldWarning[] = "WARNING!  Key was pressed with the {-Down} TYPE command, but not released with {-Up}";

// A long run: it holds Shift, Control and the Windows key down, opens a status popup and a screen message that
// never time out, then goes through many comments with a pause after each (from step 6 on).
RunnerProcess StartLongRun(const char* name, DWORD stepDelayMs) {
    std::vector<std::string> steps(400, "<action>Comment</action><text>tick</text>");
    steps.insert(steps.begin(),
                 {"<action>Set Run Repeats</action><text>3</text><onfail>Ignore/Continue</onfail>",
                  StepXml("Type", Tag("text", kHoldKeys)),
                  StepXml("Status Popup", "<text>stop test popup</text><timeout>0</timeout>"),
                  StepXml("Screen Message", "<text>stop test message</text><timeout>0</timeout>"),
                  StepXml("Set Step Delay", Tag("timeout", std::to_string(stepDelayMs)))});
    return StartScript(name, 1, steps, {{"DefaultReturnCode", kExitCode}});
}

int CountRuns(const std::vector<std::string>& lines) {
    int runs = 0;
    for (const std::string& line : lines)
        if (LineMatches("---- START OF RUN *", line)) runs++;
    return runs;
}

bool KeyDown(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

// Whether the last synthesized event of Shift (0), Control (1) and the left Windows key (2)
// pressed the key. The system's
// key state alone is no witness: a display driver may bring it back in line with the physical
// keyboard when a window takes the focus, releasing a key that the runner never released.
constexpr int kWatchedKeys = 3;
volatile LONG gInjectedDown[kWatchedKeys];

int ModifierIndex(DWORD key) {
    switch (key) {
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT: return 0;
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL: return 1;
    case VK_LWIN: return 2;
    default: return -1;
    }
}

LRESULT CALLBACK WatchKeys(int code, WPARAM wParam, LPARAM lParam) {
    const KBDLLHOOKSTRUCT* key = (const KBDLLHOOKSTRUCT*)lParam;
    if (code == HC_ACTION && (key->flags & LLKHF_INJECTED)) {
        int index = ModifierIndex(key->vkCode);
        if (index >= 0) InterlockedExchange(&gInjectedDown[index], (key->flags & LLKHF_UP) ? 0 : 1);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A low-level keyboard hook on a thread of its own (the hook needs a message loop).
class InjectedKeyWatch {
public:
    InjectedKeyWatch() {
        for (int i = 0; i < kWatchedKeys; i++) gInjectedDown[i] = 0;
        ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, Loop, this, 0, &threadId_);
        WaitForSingleObject(ready_, 5000);
    }
    ~InjectedKeyWatch() {
        PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, 5000);
        CloseHandle(thread_);
        CloseHandle(ready_);
    }
    bool Installed() const { return installed_; }
    static bool Down(int index) { return gInjectedDown[index] != 0; }

private:
    static DWORD WINAPI Loop(LPVOID self) {
        InjectedKeyWatch* watch = (InjectedKeyWatch*)self;
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for WM_QUIT
        HHOOK hook = SetWindowsHookExA(WH_KEYBOARD_LL, WatchKeys, GetModuleHandleA(nullptr), 0);
        watch->installed_ = hook != nullptr;
        SetEvent(watch->ready_);
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
        if (hook) UnhookWindowsHookEx(hook);
        return 0;
    }
    HANDLE ready_ = nullptr, thread_ = nullptr;
    DWORD threadId_ = 0;
    bool installed_ = false;
};

struct WindowQuery {
    DWORD processId;
    const char* className;
    HWND found;
};

BOOL CALLBACK MatchProcessWindow(HWND window, LPARAM param) {
    WindowQuery* query = (WindowQuery*)param;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char name[64] = "";
    GetClassNameA(window, name, sizeof(name));
    if (owner != query->processId || lstrcmpiA(name, query->className) != 0 || !IsWindowVisible(window)) return TRUE;
    query->found = window;
    return FALSE;
}

// A visible top-level window of `className` that belongs to the process.
HWND VisibleWindowOf(DWORD processId, const char* className) {
    WindowQuery query = {processId, className, nullptr};
    EnumWindows(MatchProcessWindow, (LPARAM)&query);
    return query.found;
}

// The run is under way with what a stop has to clean up: the keys down, both popups shown.
// Returns the runner's process id.
DWORD ExpectHeldState(const RunnerProcess& runner, const char* logLine) {
    DWORD id = GetProcessId(runner.process);
    EXPECT_TRUE(WaitForLogLine(runner.dir, logLine, 30000)) << logLine;
    EXPECT_TRUE(InjectedKeyWatch::Down(0));
    EXPECT_TRUE(InjectedKeyWatch::Down(1));
    EXPECT_TRUE(InjectedKeyWatch::Down(2));
    EXPECT_NE(VisibleWindowOf(id, "MorvaPopup"), nullptr);
    EXPECT_NE(VisibleWindowOf(id, "tooltips_class32"), nullptr);
    return id;
}

// After the stop: no key left down, no popup left, the log free for anyone, the run's exit code.
void ExpectCleanEnd(const RunnerResult& result, DWORD processId) {
    EXPECT_EQ(result.exitCode, kExitCode);
    EXPECT_FALSE(InjectedKeyWatch::Down(0));
    EXPECT_FALSE(InjectedKeyWatch::Down(1));
    EXPECT_FALSE(InjectedKeyWatch::Down(2)) << "the Windows key was left down";
    EXPECT_FALSE(KeyDown(VK_SHIFT));
    EXPECT_FALSE(KeyDown(VK_CONTROL));
    EXPECT_FALSE(KeyDown(VK_LWIN));
    EXPECT_EQ(VisibleWindowOf(processId, "MorvaPopup"), nullptr);
    EXPECT_EQ(VisibleWindowOf(processId, "tooltips_class32"), nullptr);
    EXPECT_NE(FindLine(SplitLines(result.log), kHeldWarning), -1) << result.log;
    std::string log = result.dir + "\\runnerLog.txt";
    HANDLE exclusive = CreateFileA(log.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
    EXPECT_TRUE(DeleteFileA(log.c_str())) << "error " << GetLastError();
}

// A failed test must not leave the desktop with keys down for the tests after it.
class StopEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(watch_.Installed()); }
    void TearDown() override {
        if (KeyDown(VK_CONTROL) || InjectedKeyWatch::Down(1))
            keybd_event(VK_CONTROL, 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
        if (KeyDown(VK_SHIFT) || InjectedKeyWatch::Down(0)) keybd_event(VK_SHIFT, 0, KEYEVENTF_KEYUP, 0);
        if (KeyDown(VK_LWIN) || InjectedKeyWatch::Down(2))
            keybd_event(VK_LWIN, 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
    }
    InjectedKeyWatch watch_;
};


TEST_F(StopEndToEnd, StopCommandEndsTheRunAfterTheStep) {
    RunnerProcess runner = StartLongRun("e2e_stop", 50);
    DWORD id = ExpectHeldState(runner, "[STEP 8]: Comment \"tick\"");
    HWND window = FindRunnerWindow(runner.process, 5000);
    ASSERT_NE(window, nullptr);
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(1032, 0), 0);
    RunnerResult result = runner.Finish(10000);
    std::vector<std::string> lines = SplitLines(result.log);
    int attempt = FindLine(lines, "Attempting to stop run...");
    int stop = FindLine(lines, "Stopping run at [STEP #*]");
    ASSERT_NE(attempt, -1) << result.log;
    ASSERT_NE(stop, -1) << result.log;
    EXPECT_LT(attempt, stop);
    EXPECT_EQ(lines[stop + 1], "Run Completed: \"" + runner.script + "\"");
    EXPECT_EQ(FindLine(lines, "Run forcibly terminated"), -1);
    EXPECT_EQ(CountRuns(lines), 1);  // remaining repeats dropped
    ExpectCleanEnd(result, id);
}

TEST_F(StopEndToEnd, StopCommandForcesTheEndAfterGraceTime) {
    RunnerProcess runner = StartLongRun("e2e_force", 30000);
    DWORD id = ExpectHeldState(runner, "[STEP 5]: Set Step Delay*");
    HWND window = FindRunnerWindow(runner.process, 5000);
    ASSERT_NE(window, nullptr);
    DWORD start = GetTickCount();
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(1032, 0), 0);
    RunnerResult result = runner.Finish(15000);
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 3400u);
    EXPECT_LT(elapsed, 8000u);
    std::vector<std::string> lines = SplitLines(result.log);
    int attempt = FindLine(lines, "Attempting to stop run...");
    int forced = FindLine(lines, "Run forcibly terminated");
    ASSERT_NE(attempt, -1) << result.log;
    ASSERT_NE(forced, -1) << result.log;
    EXPECT_LT(attempt, forced);
    EXPECT_EQ(FindLine(lines, "Run Completed*"), -1);
    EXPECT_EQ(CountRuns(lines), 1);
    ExpectCleanEnd(result, id);
}

TEST_F(StopEndToEnd, ClosingTheMainWindowEndsTheRunAtOnce) {
    RunnerProcess runner = StartLongRun("e2e_close", 30000);
    DWORD id = ExpectHeldState(runner, "[STEP 5]: Set Step Delay*");
    HWND window = FindRunnerWindow(runner.process, 5000);
    ASSERT_NE(window, nullptr);
    DWORD start = GetTickCount();
    PostMessageA(window, WM_CLOSE, 0, 0);
    RunnerResult result = runner.Finish(10000);
    EXPECT_LT(GetTickCount() - start, 3000u);
    std::vector<std::string> lines = SplitLines(result.log);
    EXPECT_EQ(FindLine(lines, "Run Completed*"), -1) << result.log;
    EXPECT_EQ(FindLine(lines, "[STEP 7]*"), -1);
    EXPECT_EQ(CountRuns(lines), 1);
    ExpectCleanEnd(result, id);
}

// A key pressed by the user during the run: the run stops after its step.
void ExpectKeyStopsTheRun(const char* name, BYTE key, BYTE scan, DWORD flags) {
    RunnerProcess runner = StartLongRun(name, 50);
    DWORD id = ExpectHeldState(runner, "[STEP 8]: Comment \"tick\"");
    keybd_event(key, scan, flags, 0);
    keybd_event(key, scan, flags | KEYEVENTF_KEYUP, 0);
    RunnerResult result = runner.Finish(10000);
    std::vector<std::string> lines = SplitLines(result.log);
    int stop = FindLine(lines, "Stopping run at [STEP #*]");
    ASSERT_NE(stop, -1) << result.log;
    EXPECT_EQ(lines[stop + 1], "Run Completed: \"" + runner.script + "\"");
    EXPECT_EQ(CountRuns(lines), 1);
    ExpectCleanEnd(result, id);
}

TEST_F(StopEndToEnd, PauseKeyStopsTheRun) { ExpectKeyStopsTheRun("e2e_pause", VK_PAUSE, 0, 0); }

// Pause with Control down (the run holds it) is Break: the keyboard reports VK_CANCEL with the
// Pause key's extended scan code.
TEST_F(StopEndToEnd, CtrlBreakStopsTheRun) { ExpectKeyStopsTheRun("e2e_break", VK_CANCEL, 0x46, KEYEVENTF_EXTENDEDKEY); }

// A desktop of the test's own, so that "Close all Windows" closes nothing of the other tests.
struct PrivateDesktop {
    explicit PrivateDesktop(const char* name) {
        snprintf(path, sizeof path, "WinSta0\\%s_%lu", name, (unsigned long)GetCurrentProcessId());
        handle = CreateDesktopA(path + 8, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    }
    ~PrivateDesktop() {
        if (handle) CloseDesktop(handle);
    }
    char path[96] = "";
    HDESK handle = nullptr;
};

// "Close all Windows" closes the runner itself: no later step runs (not even one that only
// writes to the log or sets the exit code), and the run ends as when its main window is closed:
// at once, without "Run Completed", with the exit code of a run that set none.
TEST_F(StopEndToEnd, CloseAllWindowsEndsTheRunAtOnce) {
    PrivateDesktop desktop("e2e_closeall");
    ASSERT_NE(desktop.handle, nullptr);
    RunnerProcess runner = StartScript("e2e_closeall", 1,
                                       {StepXml("Write to Log", Tag("text", "before")),
                                        StepXml("Close all Windows"),
                                        StepXml("Write to Log", Tag("text", "after")),
                                        StepXml("Exit Run", Tag("text", "5")),
                                        StepXml("Delay", Tag("timeout", "2")),
                                        StepXml("Write to Log", Tag("text", "after delay"))},
                                       {{"DefaultReturnCode", kExitCode}}, "", desktop.path);
    ASSERT_NE(runner.process, nullptr);
    RunnerResult result = runner.Finish(15000);
    std::vector<std::string> lines = SplitLines(result.log);
    EXPECT_NE(FindLine(lines, "[STEP 2]: Close all Windows*"), -1) << result.log;
    EXPECT_EQ(FindLine(lines, "*after*"), -1) << result.log;
    EXPECT_EQ(FindLine(lines, "[STEP 3]*"), -1) << result.log;
    EXPECT_EQ(FindLine(lines, "Run Completed*"), -1) << result.log;
    EXPECT_EQ(result.exitCode, kExitCode);
}

// A clipboard whose text is rendered only when asked for, and only once the test allows it: a
// run that reads the clipboard waits inside that read as long as the test wants.
class HeldClipboard {
public:
    HeldClipboard() {
        requested_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, Loop, this, 0, &threadId_);
        WaitForSingleObject(ready_, 5000);
    }
    ~HeldClipboard() {
        SetEvent(release_);
        PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, 5000);
        for (HANDLE h : {thread_, requested_, release_, ready_}) CloseHandle(h);
    }
    bool Offered() const { return offered_; }
    bool WaitForRequest(DWORD timeoutMs) const { return WaitForSingleObject(requested_, timeoutMs) == WAIT_OBJECT_0; }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        HeldClipboard* self = (HeldClipboard*)GetWindowLongPtrA(window, GWLP_USERDATA);
        if (message == WM_RENDERFORMAT && self) {
            SetEvent(self->requested_);
            WaitForSingleObject(self->release_, 20000);
            HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, 8);
            memcpy(GlobalLock(text), "late", 5);
            GlobalUnlock(text);
            SetClipboardData(CF_TEXT, text);
            return 0;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
    static DWORD WINAPI Loop(LPVOID param) {
        HeldClipboard* self = (HeldClipboard*)param;
        WNDCLASSA wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "HeldClipboardOwner";
        RegisterClassA(&wc);
        HWND window = CreateWindowA(wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        SetWindowLongPtrA(window, GWLP_USERDATA, (LONG_PTR)self);
        if (window && OpenClipboard(window)) {
            self->offered_ = EmptyClipboard() && SetClipboardData(CF_TEXT, nullptr) == nullptr &&
                             IsClipboardFormatAvailable(CF_TEXT);
            CloseClipboard();
        }
        SetEvent(self->ready_);
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
        if (window) DestroyWindow(window);
        return 0;
    }
    HANDLE requested_, release_, ready_, thread_;
    DWORD threadId_ = 0;
    bool offered_ = false;
};

// A forced stop while "Write/Create File" with "Erase" is writing (here: waiting for the clipboard
// text it writes) leaves the old file as it was and no temporary file beside it.
TEST_F(StopEndToEnd, ForcedStopDuringAnErasingWriteLeavesNoTemporaryFile) {
    HeldClipboard clipboard;
    ASSERT_TRUE(clipboard.Offered());
    std::string dir = MakeTempDir("e2e_erase");
    std::string target = dir + "\\report.txt";
    ASSERT_TRUE(WriteFileText(target, "old"));
    RunnerProcess runner = StartScript("e2e_erase", 1,
                                       {StepXml("Write/Create File", Tag("value1", target) + Tag("text", "{CLIPBOARD}") +
                                                                         Tag("options", "Erase"))},
                                       {{"DefaultReturnCode", kExitCode}});
    ASSERT_TRUE(clipboard.WaitForRequest(15000)) << "the write did not read the clipboard";
    HWND window = FindRunnerWindow(runner.process, 5000);
    ASSERT_NE(window, nullptr);
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(1032, 1), 0);
    RunnerResult result = runner.Finish(10000);
    EXPECT_NE(FindLine(SplitLines(result.log), "Run forcibly terminated"), -1) << result.log;
    EXPECT_EQ(result.exitCode, kExitCode);
    EXPECT_EQ(ReadFileText(target), "old");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    std::vector<std::string> names;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (found.cFileName[0] != '.') names.push_back(found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    EXPECT_EQ(names, std::vector<std::string>{"report.txt"});
}

}  // namespace
