/*
 * Prepares the global state of the run engine for a test and puts it back afterwards. Steps are
 * built one at a time and appended to slot 0, replacing what was there. The fixture directs
 * settings and log to places of its own for as long as it lives, so it has to exist before a run
 * starts and outlive the reading of the log. The fake window receives the messages of the run
 * thread, which arrive only while the test pumps them.
 */
#include "EngineTestSupport.h"

#include <cstdlib>
#include <cstring>
#include "TestSupport.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "engine/RunThread.h"
#include "platform/SettingsStore.h"
#include "text/TextToolkit.h"

namespace {

char* HeapText(const char* text) {
    char* buffer = ResizeBuffer(nullptr, strlen(text) + 1);
    CopyText(buffer, BufferSize(buffer), text);
    return buffer;
}

// Fields that a TestStep does not carry, such as value2 and output, stay zero from the memset. The
// text and comment buffers belong to the caller afterwards.
void FillStep(Step& s, const TestStep& t) {
    memset(&s, 0, sizeof(s));
    CopyText(s.action, sizeof(s.action), t.action);
    s.category = t.category;
    s.run_status = t.runStatus;
    s.text = HeapText(t.text);
    s.comment = HeapText(t.comment);
    CopyText(s.options, sizeof(s.options), t.options);
    CopyText(s.value1, sizeof(s.value1), t.value1);
    CopyText(s.timeout, sizeof(s.timeout), t.timeout);
    CopyText(s.fail_mode, sizeof(s.fail_mode), t.failMode);
}

}  // namespace

void ClearSlot() { FreeSlot(0); }

void FillSlot(const std::vector<TestStep>& steps, const char* fileName) {
    ClearSlot();
    ScriptSlot& slot = gSlots[0];
    for (const TestStep& s : steps) {
        Step step = {};
        FillStep(step, s);
        slot.steps.Append(step);
        // The heap texts are still owned by this loop and are released on each pass, once the step
        // has been appended.
        FreeBuffer(step.text);
        FreeBuffer(step.comment);
    }
    slot.stepCount = (int)steps.size();
    CopyText(slot.fileName, sizeof(slot.fileName), fileName);
}

void FillSlotRepeated(const TestStep& step, int count, const char* fileName) {
    FillSlot(std::vector<TestStep>(count, step), fileName);
}

EngineFixture::EngineFixture(const char* name, int logLevel) {
    key_ = UniqueProductKey(name);
    CopyText(gUserRegistryKey, sizeof(gUserRegistryKey), key_.c_str());
    dir_ = MakeTempDir(name);
    logPath_ = dir_ + "\\run.log";
    SetProductSettingText(key_, "Logfile", logPath_.c_str());
    SetProductSetting(key_, "LogLevel", (DWORD)logLevel);
    // Closes a log left open by earlier work, so that this test's lines do not go there.
    CloseLogFile();
    gRun.logLevel = (uint8_t)logLevel;
    for (int& r : gRun.RepeatCount) r = 0;
}

EngineFixture::~EngineFixture() {
    CloseLogFile();
    gRun.logLevel = 0;
    DeleteProductKey(key_);
    gUserRegistryKey[0] = 0;
    ClearSlot();
}

void EngineFixture::SetSetting(const char* name, DWORD value) { SetProductSetting(key_, name, value); }
void EngineFixture::SetSettingText(const char* name, const char* value) { SetProductSettingText(key_, name, value); }

std::string EngineFixture::LogText() const { return ReadFileText(logPath_); }

std::vector<std::string> EngineFixture::LogLines() const { return SplitLines(LogText()); }

FakeMainWindow::FakeMainWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "EngineTestMainWindow";
    RegisterClassA(&wc);  // fails harmlessly when already registered
    window_ = CreateWindowA("EngineTestMainWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    // Windows sends messages during CreateWindowA, before this pointer is set, which is why Proc
    // checks `self` for null.
    SetWindowLongPtrA(window_, GWLP_USERDATA, (LONG_PTR)this);
}

FakeMainWindow::~FakeMainWindow() {
    // A run still going would post to a dead window: end it first.
    TerminateRunThread();
    DestroyWindow(window_);
}

LRESULT CALLBACK FakeMainWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    FakeMainWindow* self = (FakeMainWindow*)GetWindowLongPtrA(window, GWLP_USERDATA);
    if (message == WM_CLOSE) {
        if (self) self->closeCount++;
        return 0;
    }
    if (message == WM_TIMER && wParam == 32873) {
        // A window timer repeats until it is killed, so it is stopped before EndRun to count one
        // forced stop.
        KillTimer(window, wParam);
        if (self) self->forceStops++;
        EndRun(gRun.currentSlot, window, 1, gRun.currentStep);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void FakeMainWindow::Pump(DWORD ms) {
    DWORD start = GetTickCount();
    // The unsigned subtraction stays correct when the tick count wraps to zero. Waiting in slices
    // of at most 10 ms keeps the loop from spinning and lets new messages through quickly.
    while (GetTickCount() - start < ms) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

bool FakeMainWindow::WaitForClose(DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (closeCount == 0 && GetTickCount() - start < timeoutMs) Pump(10);
    // The run thread posts the close as its very last act; let it return.
    Pump(30);
    return closeCount > 0;
}
