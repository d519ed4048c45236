// Starting and watching the test target program (target_app.exe, tests/target): a test starts
// it with its own report file and title, reads the window handles from its "ready" line and
// checks the report lines that the target writes for every event. Test programs that use it
// add `add_dependencies(<test> target_app)`.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "../target/TargetIds.h"

struct TargetApp {
    HANDLE process = nullptr;
    DWORD pid = 0;
    HWND main = nullptr;    // from the "ready" line
    HWND second = nullptr;  // with "-second"
    std::string report;     // path of the report file
    TargetApp() = default;
    TargetApp(const TargetApp&) = delete;
    TargetApp& operator=(const TargetApp&) = delete;
    TargetApp(TargetApp&& other) noexcept;
    ~TargetApp();  // terminates the target when it still runs
    // The report's lines so far.
    std::vector<std::string> Lines() const;
    // Waits until a report line matches `pattern` (LineMatches: '#' a digit, '*' any run);
    // true when it did within `timeoutMs`.
    bool WaitFor(const std::string& pattern, DWORD timeoutMs = 5000) const;
    bool Has(const std::string& pattern) const { return WaitFor(pattern, 0); }
    // A control of the main window by its ID.
    HWND Control(int id) const { return GetDlgItem(main, id); }
    // Waits for the process to end; true when it did.
    bool WaitExit(DWORD timeoutMs) const;
};

// Starts target_app.exe with "-report <new file> <arguments>"; with `waitReady` waits (up to
// 10 s) for its "ready" line and fills the handles. `arguments` should give a "-title" unique
// to the test, so that tests never see each other's targets. `desktop` ("WinSta0\\name") starts
// it on another desktop, where a thread of the test set to that desktop sees it alone.
bool StartTarget(TargetApp& app, const std::string& arguments, bool waitReady = true, const char* desktop = nullptr);
// A title unique to this test process: "<base> <pid>".
std::string UniqueTitle(const char* base);
