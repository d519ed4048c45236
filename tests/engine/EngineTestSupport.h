// Helpers of the run engine tests: a script slot filled in memory, a settings key of the test's
// own, a window that stands in for the runner's main window, and the log read back as lines.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

struct TestStep {
    const char* action;
    int category;
    const char* text = "";
    int runStatus = 0;
    const char* options = "";
    const char* value1 = "";
    const char* comment = "";
    const char* timeout = "";
    const char* failMode = "";
};

// Loads `steps` into slot 0 as script `fileName` (steps built field by field, as the loader would).
void FillSlot(const std::vector<TestStep>& steps, const char* fileName = "C:\\scripts\\test.xml");
// Many copies of one step.
void FillSlotRepeated(const TestStep& step, int count, const char* fileName = "C:\\scripts\\test.xml");
void ClearSlot();

// Points the settings at a product key of this test and the log at a fresh file in a temporary
// folder; the log level is set as given. Restores everything in the destructor.
class EngineFixture {
public:
    explicit EngineFixture(const char* name, int logLevel);
    ~EngineFixture();
    void SetSetting(const char* name, DWORD value);
    void SetSettingText(const char* name, const char* value);
    std::vector<std::string> LogLines() const;
    std::string LogText() const;
    const std::string& LogPath() const { return logPath_; }
    const std::string& Key() const { return key_; }

private:
    std::string key_;
    std::string dir_;
    std::string logPath_;
};

// A message-only window standing in for the main window: it records WM_CLOSE and, like the
// main window, turns the force-stop timer into EndRun with the force flag.
class FakeMainWindow {
public:
    FakeMainWindow();
    ~FakeMainWindow();
    HWND Handle() const { return window_; }
    // Pumps messages until the window was asked to close or `timeoutMs` passed; true when closed.
    bool WaitForClose(DWORD timeoutMs);
    // Pumps messages for `ms` milliseconds.
    void Pump(DWORD ms);
    int closeCount = 0;
    int forceStops = 0;

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND window_ = nullptr;
};
