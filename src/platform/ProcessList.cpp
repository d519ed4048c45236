// Process enumeration through the process-status interface (PSAPI) or the tool-help snapshot.
// Both are looked up at run time: either may be missing on a given system.
#include "platform/ProcessList.h"

#include <tlhelp32.h>
#include <cstring>

#include "text/AutoHandle.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"

namespace {

// Walks the running processes and hands each one, as an id and name pair, to a visitor.
// FindProcess supplies that visitor, a lambda that counts, lists, matches and, when asked,
// terminates in a single pass, so the two enumerators need to know nothing about modes. A visitor
// returning false ends the walk early. Results travel back through the variables the lambda
// captures by reference, not through the enumerators' own return values.
struct ProcessEntry {
    DWORD id;
    char name[MAX_PATH];
};

// Calls `visit` for every process; stops early when it returns false.
template <typename Visit>
bool EnumerateWithToolHelp(Visit visit) {
    AutoHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    // CreateToolhelp32Snapshot reports failure as INVALID_HANDLE_VALUE rather than null, so a null
    // test alone would let a failed snapshot through.
    if (!snapshot || snapshot.Get() == INVALID_HANDLE_VALUE) {
        snapshot.Release();
        return false;
    }
    PROCESSENTRY32 entry;
    // Process32First fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot.Get(), &entry); more; more = Process32Next(snapshot.Get(), &entry)) {
        ProcessEntry e;
        e.id = entry.th32ProcessID;
        CopyText(e.name, sizeof(e.name), entry.szExeFile);
        if (!visit(e)) break;
    }
    return true;
}

// Here a process must be opened and its first module read to get a name. Processes that refuse
// either step are skipped, so counts and lists can be shorter than with the tool-help snapshot.
template <typename Visit>
bool EnumerateWithProcessStatus(Visit visit) {
    using EnumProcessesFn = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
    using EnumModulesFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);
    using BaseNameFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);
    HMODULE psapi = LoadLibraryA("PSAPI.DLL");
    AutoLibrary library(psapi);
    if (!psapi) return false;
    auto enumProcesses = (EnumProcessesFn)(void*)GetProcAddress(psapi, "EnumProcesses");
    auto enumModules = (EnumModulesFn)(void*)GetProcAddress(psapi, "EnumProcessModules");
    auto baseName = (BaseNameFn)(void*)GetProcAddress(psapi, "GetModuleBaseNameA");
    if (!enumProcesses || !enumModules || !baseName) return false;
    // The id list grows until it comes back with room to spare.
    DWORD capacity = 1024 / sizeof(DWORD);
    DWORD* ids = nullptr;
    DWORD bytes = 0;
    for (;;) {
        ids = (DWORD*)ResizeBuffer((char*)ids, capacity * sizeof(DWORD));
        if (!ids || !enumProcesses(ids, capacity * sizeof(DWORD), &bytes)) {
            FreeBuffer((char*)ids);
            return false;
        }
        // EnumProcesses does not say when the array was too small; a completely filled one may
        // have been cut. With room for 256 ids, 255 returned ids end the loop, while 256 double
        // the capacity and ask again.
        if (bytes < capacity * sizeof(DWORD)) break;
        capacity *= 2;
    }
    for (DWORD i = 0; i < bytes / sizeof(DWORD); i++) {
        AutoHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]));
        if (!process) continue;
        HMODULE module;
        DWORD needed;
        ProcessEntry e;
        e.id = ids[i];
        e.name[0] = 0;
        // Room for one module is enough: the first one is the program itself, whose base name is
        // wanted.
        if (!enumModules(process.Get(), &module, sizeof(module), &needed)) continue;
        if (!baseName(process.Get(), module, e.name, sizeof(e.name))) continue;
        // Leaves the loop instead of returning, so that the id list is still freed below.
        if (!visit(e)) break;
    }
    FreeBuffer((char*)ids);
    return true;
}

struct WindowSearch {
    DWORD id;
    HWND found;
};

// Returning FALSE stops EnumWindows at the first hit, which makes it the topmost match.
BOOL CALLBACK MatchProcessWindow(HWND hwnd, LPARAM param) {
    auto* s = (WindowSearch*)param;
    DWORD pid = 0;
    DWORD tid = GetWindowThreadProcessId(hwnd, &pid);
    if (pid != s->id && tid != s->id) return TRUE;
    HWND parent = GetParent(hwnd);
    // For an owned top-level window, such as a dialog, GetParent gives the owner, which is
    // reported instead.
    s->found = parent && parent != GetDesktopWindow() ? parent : hwnd;
    return FALSE;
}

// Decides between id and name: "1234" is an id, "1234.exe" a name. Empty text is not a number.
bool AllDigits(const char* text) {
    if (!*text) return false;
    for (; *text; text++)
        if (*text < '0' || *text > '9') return false;
    return true;
}

}  // namespace

// The first top-level window (in Z-order) of a process; its parent when it has one.
HWND FirstWindowOfProcess(DWORD id) {
    WindowSearch search = {id, nullptr};
    EnumWindows(MatchProcessWindow, (LPARAM)&search);
    return search.found;
}

int EnableDebugPrivilege() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return 0;
    AutoHandle token(raw);
    TOKEN_PRIVILEGES privileges = {};
    if (!LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &privileges.Privileges[0].Luid)) return 0;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr);
    return 1;
}

int FindProcess(const char* target, int mode, char* list, size_t listSize, HWND* window, int method) {
    if (window) *window = nullptr;
    bool haveTarget = target && *target;
    if (!haveTarget && !list) return 0;
    DWORD targetId = 0;
    char targetName[260] = "";
    bool byId = haveTarget && AllDigits(target);
    if (byId)
        targetId = (DWORD)strtoul(target, nullptr, 10);
    else if (haveTarget)
        GetPathPart(target, targetName, kPathName | kPathExtension);
    if (list && listSize) list[0] = 0;
    size_t listLength = 0;
    int count = 0;
    int result = 0;
    bool done = false;
    // Must come before the walk, because the visitor opens processes for termination and the
    // privilege widens which ones it may open.
    if (mode == kProcessTerminate) EnableDebugPrivilege();

    auto visit = [&](const ProcessEntry& e) -> bool {
        count++;
        if (list && listSize) {
            char line[MAX_PATH + 16];
            size_t n = FormatText(line, sizeof(line), "%s|%d\n", e.name, (int)e.id);
            // Keeps a reserve of 8 bytes: with a listSize of 64 and 40 bytes used, a 15-character
            // line is added (63), a 16-character one is not. Lines are left out whole, and a
            // later, shorter one may still fit.
            if (listLength + n + 8 < listSize) {
                memcpy(list + listLength, line, n + 1);
                listLength += n;
            }
        }
        if (!haveTarget) return true;
        const char* name = strrchr(e.name, '\\') ? strrchr(e.name, '\\') + 1 : e.name;
        // Names compare without regard to case, and a process with an empty name never matches.
        bool match = byId ? e.id == targetId : (name[0] && !lstrcmpiA(name, targetName));
        if (!match) return true;
        if (mode == kProcessTerminate) {
            AutoHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, e.id));
            if (process && TerminateProcess(process.Get(), 0)) {
                result++;
                return true;
            }
            // One match that cannot be ended stops the walk and turns the result into 0, even if
            // earlier matches were already terminated.
            result = 0;
            done = true;
            return false;
        }
        if (mode == kProcessFind) {
            result = (int)e.id;
            // For a search by id, `window` keeps the null set on entry.
            if (window && !byId) *window = FirstWindowOfProcess(e.id);
            done = true;
            return false;
        }
        return true;
    };
    if (method == kProcessStatus)
        EnumerateWithProcessStatus(visit);
    else
        EnumerateWithToolHelp(visit);
    // In this mode the visitor never stops early, so the count covers every process visited, not
    // just those matching the target.
    if (mode == kProcessCount) return count;
    (void)done;
    return result;
}
