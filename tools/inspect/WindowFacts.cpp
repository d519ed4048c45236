// Reading the facts of a window for the inspector.
#include "WindowFacts.h"

#include <cstdio>
#include <cstring>
#include "text/AutoHandle.h"

namespace {

// The window search's own time-out for one text request.
constexpr UINT kTextTimeoutMs = 100;
constexpr int kHungSlots = 64;

// Threads that did not answer a text request: their other windows are not asked again, so a
// hung program costs one time-out however many controls it has.
DWORD gHungThreads[kHungSlots];
int gHungCount = 0;

bool IsKnownHung(DWORD thread) {
    for (int i = 0; i < gHungCount; ++i)
        if (gHungThreads[i] == thread) return true;
    return false;
}

// Reads the text with the time-out; false when the window's thread did not answer.
bool ReadText(HWND window, std::string& text) {
    text.clear();
    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    if (IsKnownHung(thread)) return false;
    char buffer[kFactsTextLimit + 1] = {};
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                             SMTO_NORMAL | SMTO_ABORTIFHUNG, kTextTimeoutMs, &copied)) {
        if (IsWindow(window) && gHungCount < kHungSlots) gHungThreads[gHungCount++] = thread;
        return false;
    }
    buffer[kFactsTextLimit] = 0;
    if (copied < sizeof buffer) buffer[copied] = 0;
    text = buffer;
    return true;
}

// Base name of a process's program, remembered per process id.
std::string ProcessName(DWORD pid) {
    static DWORD lastPid = 0;
    static std::string lastName;
    if (pid == lastPid && !lastName.empty()) return lastName;
    std::string name;
    AutoHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    char path[MAX_PATH] = {};
    DWORD size = sizeof path;
    if (process.Get() && QueryFullProcessImageNameA(process.Get(), 0, path, &size)) {
        const char* base = strrchr(path, '\\');
        name = base ? base + 1 : path;
    }
    lastPid = pid;
    lastName = name;
    return name;
}

}  // namespace

std::string HandleDecimal(HWND window) {
    char text[32];
    snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(window)));
    return text;
}

bool ReadWindowFacts(HWND window, WindowFacts& facts) {
    facts = WindowFacts();
    if (!window || !IsWindow(window)) return false;
    facts.window = window;
    facts.topLevel = GetAncestor(window, GA_ROOT);
    if (!facts.topLevel) facts.topLevel = window;
    for (HWND w = window; w != facts.topLevel && w; w = GetAncestor(w, GA_PARENT)) ++facts.depth;
    char className[256] = {};
    GetClassNameA(window, className, sizeof className);
    facts.className = className;
    facts.answering = ReadText(window, facts.text);
    if (facts.answering) {
        char search[256] = {};
        ReadSearchWindowText(window, search, sizeof search);
        facts.searchText = search;
    }
    facts.controlId = GetDlgCtrlID(window);
    facts.userData = static_cast<long long>(GetWindowLongPtrA(window, GWLP_USERDATA));
    facts.kind = ClassifyControl(window);
    GetWindowRect(window, &facts.rect);
    facts.visible = IsWindowVisible(window) != 0;
    GetWindowThreadProcessId(window, &facts.pid);
    facts.process = ProcessName(facts.pid);
    return true;
}
