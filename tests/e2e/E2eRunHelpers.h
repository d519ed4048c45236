// Helpers of the run-engine end-to-end tests: a runner in its own folder with a script beside
// it, its main window found by class and process, and its log read while it runs.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "TestSupport.h"

// A started runner; one still running when this goes out of scope is terminated, so a failed
// test leaves no process behind.
struct RunnerProcess {
    std::string dir;
    std::string script;  // full path of the script file
    HANDLE process = nullptr;
    RunnerProcess() = default;
    RunnerProcess(const RunnerProcess&) = delete;
    RunnerProcess& operator=(const RunnerProcess&) = delete;
    RunnerProcess(RunnerProcess&& other) noexcept
        : dir(std::move(other.dir)), script(std::move(other.script)), process(other.process) {
        other.process = nullptr;
    }
    ~RunnerProcess();
    // Waits for the end (FinishRunner) and gives up the process handle.
    RunnerResult Finish(DWORD timeoutMs);
};

// Prepares a runner with `steps` as its script "script.xml" and `settings` (name, value) under
// its product key, then starts "runner.exe -r <script> <extraArguments>" (on `desktop` when
// given, "WinSta0\\name").
RunnerProcess StartScript(const char* name, int logLevel, const std::vector<std::string>& steps,
                          const std::vector<std::pair<const char*, DWORD>>& settings = {},
                          const std::string& extraArguments = "", const char* desktop = nullptr);
// The same with a whole script text (which need not be a script at all).
RunnerProcess StartScriptText(const char* name, int logLevel, const std::string& text,
                              const std::vector<std::pair<const char*, DWORD>>& settings = {},
                              const std::string& extraArguments = "", const char* desktop = nullptr);
// The runner's hidden main window (class ZavikClass of that process); waits up to `timeoutMs`.
HWND FindRunnerWindow(HANDLE process, DWORD timeoutMs);
// Waits until a line of the runner's log matches `pattern`; true when it did in time.
bool WaitForLogLine(const std::string& dir, const std::string& pattern, DWORD timeoutMs);
// The run log's lines.
std::vector<std::string> RunnerLogLines(const std::string& dir);
