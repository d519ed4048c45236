// Starting a program from a script's command line. Scripts name programs loosely ("notepad",
// "C:\Reports\May.xls", "app.exe /x"), so several ways are tried in turn: the command as one
// quoted program, the program found on the search folders, the program associated with a
// document's extension, the shell's own start of the command, of its first word with the rest as
// parameters, and the program the shell finds for a document.
#include "system/Programs.h"

#include <shellapi.h>
#include <cstring>

#include "run/RunLog.h"
#include "run/RunState.h"
#include "platform/FilePrimitives.h"
#include "platform/ProcessList.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"

namespace {

constexpr size_t kPathSize = 260;
constexpr size_t kCommandExtra = 520;
constexpr size_t kCommandMin = 4096;
constexpr size_t kExtensionMax = 14;
constexpr DWORD kIdleWaitMinMs = 5000;
constexpr DWORD kPollMs = 100;
constexpr DWORD kGraceMs = 500;
constexpr DWORD kHideWindowDelayMs = 100;
constexpr DWORD kShellHideDelayMs = 2000;
constexpr size_t kUnstartedShown = 121;

// The process StartProgram waits for; read by the user-interface thread when the runner closes.
HANDLE volatile gWaitedProcess = nullptr;

bool HasNoCase(const char* text, const char* word) { return FindTextNoCase(text, word) != nullptr; }

bool Append(char* out, size_t size, const char* text) {
    size_t used = strlen(out), n = strlen(text);
    if (used + n + 1 > size) return false;
    memcpy(out + used, text, n + 1);
    return true;
}

// One try of process creation; on success `info` holds the new process and its thread.
bool Create(char* commandLine, const char* folder, bool visible, PROCESS_INFORMATION* info) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = visible ? SW_SHOWDEFAULT : SW_HIDE;
    DWORD flags = NORMAL_PRIORITY_CLASS | (visible ? 0 : CREATE_NO_WINDOW);
    *info = PROCESS_INFORMATION();
    return CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, flags, nullptr,
                          folder && folder[0] ? folder : nullptr, &startup, info) != 0;
}

// The extension of the command's file name (from its last dot, so that a dot in a folder name
// does not count), at most 14 characters.
void FileExtension(const char* command, char* out, size_t size) {
    out[0] = 0;
    const char* name = strrchr(command, '\\');
    name = name ? name + 1 : command;
    const char* dot = strrchr(name, '.');
    if (!dot) return;
    CopyText(out, size < kExtensionMax + 1 ? size : kExtensionMax + 1, dot);
    // The closing quote of a quoted document name is not part of its extension.
    char* quote = strchr(out, '"');
    if (quote) *quote = 0;
}

// "program" followed by the document as one argument.
bool ProgramWithDocument(char* out, size_t size, const char* program, const char* document) {
    out[0] = 0;
    return AppendArgument(out, size, program) && Append(out, size, " ") && AppendArgument(out, size, document);
}

// The shell's start of `file`. With `process` the caller gets the started process's handle, or
// none when the shell handed the file to a program without starting a process.
bool ShellStart(HWND owner, const char* file, const char* parameters, bool visible, HANDLE* process) {
    SHELLEXECUTEINFOA info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI | (process ? SEE_MASK_NOCLOSEPROCESS : 0);
    info.hwnd = owner;
    info.lpFile = file;
    info.lpParameters = parameters && parameters[0] ? parameters : nullptr;
    info.nShow = visible ? SW_SHOWNORMAL : SW_HIDE;
    if (!ShellExecuteExA(&info) || (INT_PTR)info.hInstApp <= 32) return false;
    if (process) *process = info.hProcess;
    return true;
}

// The shell's start: by the whole command, then split into a file and its parameters (at the
// first quote, else the first blank), then with ".EXE" added to a file without it.
bool StartThroughShell(const char* command, char* work, size_t workSize, bool visible, HANDLE* process) {
    HWND owner = GetForegroundWindow();
    if (ShellStart(owner, command, nullptr, visible, process)) return true;
    CopyText(work, workSize, command);
    char* split = strchr(work, '"');
    if (!split) split = strchr(work, ' ');
    const char* parameters = "";
    if (split) {
        *split = 0;
        // The quote that opened the parameters belongs to them.
        parameters = command + (split - work) + (command[split - work] == ' ' ? 1 : 0);
    }
    TrimText(work, "", kTrimLeadingBlanks);
    TrimText(work, "", kTrimTrailingBlanks);
    if (!work[0]) return false;
    if (ShellStart(owner, work, parameters, visible, process)) return true;
    if (HasNoCase(work, ".EXE") || !Append(work, workSize, ".EXE")) return false;
    return ShellStart(owner, work, parameters, visible, process);
}

// After a hidden start through the shell: whatever came to the front meanwhile is hidden and the
// window that was in front before gets the foreground back.
void HideShellStartedWindow(HWND previous) {
    Sleep(kShellHideDelayMs);
    HWND now = GetForegroundWindow();
    if (now && now != previous && now != gRun.mainWindow) ShowWindow(now, SW_HIDE);
    if (previous && IsWindow(previous)) SetForegroundWindow(previous);
}

void LogUnstarted(const char* command, bool log) {
    if (!log || gRun.logLevel == 0) return;
    if (strlen(command) > kUnstartedShown)
        WriteLog("    Unable to start [%.*s...] with any method", (int)kUnstartedShown + 1, command);
    else
        WriteLog("    Unable to start [%s] with any method", command);
}

}  // namespace

int AppendArgument(char* out, size_t size, const char* text) {
    size_t n = strlen(text);
    // Already one quoted argument: kept as written.
    if (n >= 2 && text[0] == '"' && text[n - 1] == '"' && !memchr(text + 1, '"', n - 2) && text[n - 2] != '\\')
        return Append(out, size, text) ? 1 : 0;
    size_t start = strlen(out);
    size_t w = start;
    auto put = [&](char c) {
        if (w + 2 > size) return false;
        out[w++] = c;
        return true;
    };
    bool ok = put('"');
    size_t backslashes = 0;
    for (const char* p = text; ok && *p; p++) {
        if (*p == '\\') {
            backslashes++;
            ok = put('\\');
            continue;
        }
        if (*p == '"') {
            // Backslashes before a quote are doubled, and the quote itself escaped.
            for (size_t i = 0; ok && i < backslashes + 1; i++) ok = put('\\');
        }
        backslashes = 0;
        if (ok) ok = put(*p);
    }
    // Backslashes at the end would escape the closing quote.
    for (size_t i = 0; ok && i < backslashes; i++) ok = put('\\');
    if (ok) ok = put('"');
    if (!ok) {
        out[start] = 0;
        return 0;
    }
    out[w] = 0;
    return 1;
}

int StartProgram(const char* command, bool visible, int waitMs, bool log) {
    if (!command || !command[0]) return kStartFailed;
    HWND previous = visible ? nullptr : GetForegroundWindow();
    size_t length = strlen(command);
    size_t size = length + kCommandExtra < kCommandMin ? kCommandMin : length + kCommandExtra;
    HeapText work(ResizeBuffer(nullptr, size));
    if (!work.p) {
        if (log && gRun.logLevel) WriteLog("    Out of memory: %li\r\n", (long)size);
        return 0;
    }

    // The working folder is the command's own folder (for programs that look beside themselves).
    char unquoted[kPathSize];
    CopyText(unquoted, sizeof(unquoted), command);
    char* to = unquoted;
    for (const char* from = unquoted; *from; from++)
        if (*from != '"') *to++ = *from;
    *to = 0;
    char folder[kPathSize] = "";
    GetPathPart(unquoted, folder, kPathDrive | kPathFolder);

    PROCESS_INFORMATION info = {};
    bool created = false;
    bool shellStarted = false;
    // a. The command as one program name, in its own folder.
    if (strchr(command, '"'))
        CopyText(work.p, size, command);
    else
        FormatText(work.p, size, "\"%s\"", command);
    created = Create(work.p, folder, visible, &info);
    // b. A program found on the search folders (the runner's, Windows', the system's, ...).
    if (!created && HasNoCase(command, ".EXE")) {
        ResolveFilePath(command, nullptr, work.p, size);
        created = Create(work.p, nullptr, visible, &info);
    }
    // c. The program registered for the document's extension, with the document.
    if (!created && strchr(command, '.')) {
        char extension[kExtensionMax + 1];
        char program[2048];
        FileExtension(command, extension, sizeof(extension));
        if (extension[0] && GetAssociatedProgram(extension, program, sizeof(program), command) &&
            ProgramWithDocument(work.p, size, program, command))
            created = Create(work.p, nullptr, visible, &info);
    }
    if (!created) {
        // d. and e. The shell's start. A step that waits needs the process the shell started:
        // without one it cannot wait, and an exit code would be made up.
        HANDLE started = nullptr;
        if (StartThroughShell(command, work.p, size, visible, waitMs != 0 ? &started : nullptr)) {
            if (!visible) HideShellStartedWindow(previous);
            if (waitMs == 0) return 1;
            if (!started) {
                if (log && gRun.logLevel) WriteLog("    Started [%s] through the shell, which gave no process to wait for", command);
                return kStartNotWaited;
            }
            info.hProcess = started;
            info.dwProcessId = GetProcessId(started);
            created = shellStarted = true;
        }
        // f. The program that the shell finds for a document (".exe" written in lower case
        // still counts as a document here).
        if (!created && !strstr(command, ".EXE")) {
            char program[MAX_PATH] = "";
            if ((INT_PTR)FindExecutableA(command, nullptr, program) > 32 && program[0] &&
                ProgramWithDocument(work.p, size, program, command))
                created = Create(work.p, nullptr, visible, &info);
        }
    }
    if (!created) {
        LogUnstarted(command, log);
        return kStartFailed;
    }

    if (info.hThread) CloseHandle(info.hThread);
    HANDLE process = info.hProcess;
    WaitForInputIdle(process, waitMs < 0 ? INFINITE : ((DWORD)waitMs < kIdleWaitMinMs ? kIdleWaitMinMs : (DWORD)waitMs));
    if (!visible && !shellStarted) {
        Sleep(kHideWindowDelayMs);
        HWND window = FirstWindowOfProcess(info.dwProcessId);
        if (window && IsWindowVisible(window)) ShowWindow(window, SW_HIDE);
    }
    if (waitMs == 0) {
        CloseHandle(process);
        return 1;
    }

    InterlockedExchangePointer((PVOID volatile*)&gWaitedProcess, process);
    DWORD start = GetTickCount();
    DWORD limit = waitMs < 0 ? INFINITE : (DWORD)waitMs + kGraceMs;
    while (WaitForSingleObject(process, kPollMs) == WAIT_TIMEOUT) {
        if (limit != INFINITE && GetTickCount() - start >= limit) break;
    }
    // When the user-interface thread took the handle meanwhile (the runner is closing), it
    // closes it once this thread has been ended.
    bool owned = InterlockedExchangePointer((PVOID volatile*)&gWaitedProcess, nullptr) != nullptr;
    int result = kStartTimedOut;
    DWORD code = 0;
    if (WaitForSingleObject(process, 0) != WAIT_TIMEOUT && GetExitCodeProcess(process, &code)) result = (int)code;
    if (owned) CloseHandle(process);
    return result;
}

HANDLE EndWaitedProcess() {
    HANDLE process = InterlockedExchangePointer((PVOID volatile*)&gWaitedProcess, nullptr);
    if (process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 0);
    return process;
}
