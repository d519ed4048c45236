/*
 * Starts a runner on a prepared folder and script, then follows it from outside through its
 * process handle, its windows and its log file. StartScript turns a step list into script text and
 * passes it to StartScriptText, which has folder, settings and script ready before the process
 * starts. The returned RunnerProcess owns the handle until Finish or its destructor takes it. Both
 * waiting functions poll, and look at least once even with a timeout of 0.
 */
#include "E2eRunHelpers.h"

RunnerProcess::~RunnerProcess() {
    if (!process) return;
    TerminateProcess(process, 0xFFFFFFFF);
    // TerminateProcess only begins the end, so up to 5 s are given for the process to be gone
    // before the handle is closed.
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
}

RunnerResult RunnerProcess::Finish(DWORD timeoutMs) {
    HANDLE p = process;
    // Cleared before the wait, so the destructor finds null and does not touch a handle that
    // FinishRunner was given.
    process = nullptr;
    return FinishRunner(p, dir, timeoutMs);
}

RunnerProcess StartScript(const char* name, int logLevel, const std::vector<std::string>& steps,
                          const std::vector<std::pair<const char*, DWORD>>& settings,
                          const std::string& extraArguments, const char* desktop) {
    return StartScriptText(name, logLevel, ScriptText(steps), settings, extraArguments, desktop);
}

RunnerProcess StartScriptText(const char* name, int logLevel, const std::string& text,
                              const std::vector<std::pair<const char*, DWORD>>& settings,
                              const std::string& extraArguments, const char* desktop) {
    RunnerSetup setup;
    setup.productKey = UniqueProductKey(name);
    setup.logLevel = logLevel;
    RunnerProcess runner;
    runner.dir = PrepareRunner(setup, name);
    for (const auto& s : settings) SetProductSetting(setup.productKey, s.first, s.second);
    runner.script = WriteScript(runner.dir, "script.xml", text);
    std::string arguments = "-r \"" + runner.script + "\"";
    if (!extraArguments.empty()) arguments += " " + extraArguments;
    runner.process = StartRunner(runner.dir, arguments, desktop);
    return runner;
}

namespace {
struct WindowSearch {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
    WindowSearch* search = (WindowSearch*)param;
    char cls[64] = "";
    GetClassNameA(window, cls, sizeof(cls));
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->pid && strcmp(cls, "ZavikClass") == 0) {
        search->found = window;
        // FALSE ends the enumeration, so the first matching window is the one kept.
        return FALSE;
    }
    return TRUE;
}
}  // namespace

HWND FindRunnerWindow(HANDLE process, DWORD timeoutMs) {
    WindowSearch search{GetProcessId(process), nullptr};
    // The unsigned difference of two tick counts stays right when the counter wraps to zero
    // between them.
    DWORD start = GetTickCount();
    do {
        EnumWindows(MatchWindow, (LPARAM)&search);
        if (search.found) return search.found;
        Sleep(20);
    } while (GetTickCount() - start < timeoutMs);
    return nullptr;
}

std::vector<std::string> RunnerLogLines(const std::string& dir) {
    return SplitLines(ReadFileText(dir + "\\runnerLog.txt"));
}

bool WaitForLogLine(const std::string& dir, const std::string& pattern, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    do {
        // The whole log is read again on each pass, so a line written before the call counts too.
        if (FindLine(RunnerLogLines(dir), pattern) != -1) return true;
        Sleep(30);
    } while (GetTickCount() - start < timeoutMs);
    return false;
}
