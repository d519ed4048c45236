// End to end: stopping a long run from outside the runner. However the run is stopped, the
// runner lets go of the modifier keys its typing held down, its popups go, the file it kept
// open (its run log) is free again, and the process ends with its exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "E2eRunHelpers.h"
#include "TestSupport.h"

namespace {

constexpr DWORD kExitCode = 23;  // "DefaultReturnCode": the code of a run that sets none
const char kHoldKeys[] = "{ShiftDown}{ControlDown}";
const char kHeldWarning[] = "WARNING!  Key was pressed with the {-Down} TYPE command, but not released with {-Up}";

// A long run: it holds Shift and Control down, opens a status popup and a screen message that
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

// Whether the last synthesized event of Shift (0) and Control (1) pressed the key. The system's
// key state alone is no witness: a display driver may bring it back in line with the physical
// keyboard when a window takes the focus, releasing a key that the runner never released.
volatile LONG gInjectedDown[2];

int ModifierIndex(DWORD key) {
    switch (key) {
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT: return 0;
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL: return 1;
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
        gInjectedDown[0] = gInjectedDown[1] = 0;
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

// The run is under way with what a stop has to clean up: both keys down, both popups shown.
// Returns the runner's process id.
DWORD ExpectHeldState(const RunnerProcess& runner, const char* logLine) {
    DWORD id = GetProcessId(runner.process);
    EXPECT_TRUE(WaitForLogLine(runner.dir, logLine, 15000)) << logLine;
    EXPECT_TRUE(InjectedKeyWatch::Down(0));
    EXPECT_TRUE(InjectedKeyWatch::Down(1));
    EXPECT_NE(VisibleWindowOf(id, "MorvaPopup"), nullptr);
    EXPECT_NE(VisibleWindowOf(id, "tooltips_class32"), nullptr);
    return id;
}

// After the stop: no key left down, no popup left, the log free for anyone, the run's exit code.
void ExpectCleanEnd(const RunnerResult& result, DWORD processId) {
    EXPECT_EQ(result.exitCode, kExitCode);
    EXPECT_FALSE(InjectedKeyWatch::Down(0));
    EXPECT_FALSE(InjectedKeyWatch::Down(1));
    EXPECT_FALSE(KeyDown(VK_SHIFT));
    EXPECT_FALSE(KeyDown(VK_CONTROL));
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

TEST_F(StopEndToEnd, PauseKeyStopsTheRun) {
    RunnerProcess runner = StartLongRun("e2e_pause", 50);
    DWORD id = ExpectHeldState(runner, "[STEP 8]: Comment \"tick\"");
    keybd_event(VK_PAUSE, 0, 0, 0);
    keybd_event(VK_PAUSE, 0, KEYEVENTF_KEYUP, 0);
    RunnerResult result = runner.Finish(10000);
    std::vector<std::string> lines = SplitLines(result.log);
    int stop = FindLine(lines, "Stopping run at [STEP #*]");
    ASSERT_NE(stop, -1) << result.log;
    EXPECT_EQ(lines[stop + 1], "Run Completed: \"" + runner.script + "\"");
    EXPECT_EQ(CountRuns(lines), 1);
    ExpectCleanEnd(result, id);
}

}  // namespace
