/*
 * Starts the target program with a report file of its own and follows it by rereading that file.
 * StartTarget names the file, launches the process and, if asked, polls until the "ready" line
 * appears, then takes the window handles from it. WaitFor reads the whole report again on each
 * pass, so no read position is kept between calls. The TargetApp owns the process handle, and its
 * destructor ends a target that still runs.
 */
#include "TargetDriver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "TestSupport.h"

TargetApp::TargetApp(TargetApp&& other) noexcept
    : process(other.process), pid(other.pid), main(other.main), second(other.second), report(std::move(other.report)) {
    // Without this the moved-from object's destructor would terminate the process that now belongs
    // to the new one.
    other.process = nullptr;
}

TargetApp::~TargetApp() {
    if (!process) return;
    // A zero timeout only polls. TerminateProcess can return before the process is gone, hence the
    // second wait of up to 5 s.
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
    }
    CloseHandle(process);
}

std::vector<std::string> TargetApp::Lines() const { return SplitLines(ReadFileText(report)); }

bool TargetApp::WaitFor(const std::string& pattern, DWORD timeoutMs) const {
    DWORD start = GetTickCount();
    for (;;) {
        if (FindLine(Lines(), pattern) >= 0) return true;
        // Tested after the search, so a timeout of 0 still looks once, which Has relies on. The
        // unsigned difference stays right when the tick count wraps.
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(50);
    }
}

bool TargetApp::WaitExit(DWORD timeoutMs) const {
    return process && WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
}

// Reads the decimal number after `name`: "main=" in "ready main=12 second=34" gives 12, as strtoul
// stops at the space. An absent field gives 0, which becomes a null handle.
static unsigned long FieldValue(const std::string& line, const char* name) {
    size_t at = line.find(name);
    return at == std::string::npos ? 0 : strtoul(line.c_str() + at + strlen(name), nullptr, 10);
}

bool StartTarget(TargetApp& app, const std::string& arguments, bool waitReady, const char* desktop) {
    static int counter = 0;
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%starget_%lu_%d.txt", tmp, (unsigned long)GetCurrentProcessId(), ++counter);
    // Process ids are reused, and an old report's "ready" line would end the wait too early.
    DeleteFileA(path);
    app.report = path;
    std::string command = "\"" + BinDir() + "\\target_app.exe\" -report \"" + app.report + "\" " + arguments;
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    std::vector<char> desktopName;
    if (desktop) {
        desktopName.assign(desktop, desktop + strlen(desktop) + 1);
        si.lpDesktop = desktopName.data();
    }
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    app.process = pi.hProcess;
    app.pid = pi.dwProcessId;
    if (!waitReady) return true;
    // On failure `app` already holds the process, so its destructor still cleans up.
    if (!app.WaitFor("ready *", 30000)) return false;
    for (const std::string& l : app.Lines()) {
        if (l.rfind("ready ", 0) != 0) continue;
        app.main = reinterpret_cast<HWND>(static_cast<UINT_PTR>(FieldValue(l, "main=")));
        app.second = reinterpret_cast<HWND>(static_cast<UINT_PTR>(FieldValue(l, "second=")));
    }
    return app.main != nullptr;
}

std::string UniqueTitle(const char* base) {
    char title[128];
    snprintf(title, sizeof title, "%s %lu", base, (unsigned long)GetCurrentProcessId());
    return title;
}
