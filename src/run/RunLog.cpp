// Run log: the header and end lines of a run, one line per entered step and the lines that
// handlers write, appended to one plain-text file.
//
// The file stays open for appending while lines come in: opening and closing it per line costs
// more than the line itself. Each line goes out in one WriteFile call on a handle opened with
// append access only, so the system puts it at the end of the file in one piece (also when
// another runner appends to the same file) and nothing waits in a user-space buffer when the
// process is killed. A lock keeps the lines of the run thread and of the user-interface thread
// apart and guards the handle itself; it survives the termination of a thread that holds it.
#include "run/RunLog.h"

#include <windows.h>
#include <cstring>
#include "run/RunState.h"
#include "platform/SettingsStore.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"

namespace {

// The log's lock records its owner's thread id. A thread that is terminated while it holds the
// lock (a forced stop, the tear-down of the main window) would leave a critical section taken
// for good; this lock is taken over from an owner that no longer runs.
class OwnerLock {
public:
    void Lock() {
        LONG me = (LONG)GetCurrentThreadId();
        if (owner_ == me) {
            depth_++;
            return;
        }
        for (unsigned spins = 0;; ++spins) {
            LONG held = InterlockedCompareExchange(&owner_, me, 0);
            if (held == 0) break;
            if (spins % 256 == 255 && OwnerIsGone((DWORD)held) &&
                InterlockedCompareExchange(&owner_, me, held) == held)
                break;
            if (spins < 64)
                YieldProcessor();
            else
                SwitchToThread();
        }
        depth_ = 1;
    }
    void Unlock() {
        if (--depth_ == 0) InterlockedExchange(&owner_, 0);
    }

private:
    static bool OwnerIsGone(DWORD threadId) {
        HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, threadId);
        if (!thread) return true;
        bool gone = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
        CloseHandle(thread);
        return gone;
    }
    volatile LONG owner_ = 0;  // id of the holding thread, 0 = free
    int depth_ = 0;            // touched by the owner only
};

struct LogFile {
    OwnerLock lock;
    HANDLE handle = INVALID_HANDLE_VALUE;
};
LogFile gLog;
LogLineTap gLogLineTap = nullptr;

class LogLock {
public:
    LogLock() { gLog.lock.Lock(); }
    ~LogLock() { gLog.lock.Unlock(); }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;
};

// Appends under the lock; opens the file on first use. A file that cannot be opened loses the
// line silently (the run goes on without its log).
int AppendLocked(const char* bytes, DWORD length) {
    if (gLog.handle == INVALID_HANDLE_VALUE) {
        char path[260];
        GetLogFilePath(path);
        if (!path[0]) return 0;
        // No delete sharing: a log in use cannot vanish under the runner with its lines.
        gLog.handle = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (gLog.handle == INVALID_HANDLE_VALUE) return 0;
    }
    DWORD written = 0;
    return WriteFile(gLog.handle, bytes, length, &written, nullptr) && written == length;
}

// One formatted line into its final form: escape bytes decoded, tabs as blanks, every LF not
// preceded by CR turned into CR LF, and the line's own CR LF at the end. `out` holds at least
// 2 * strlen(line) + 3 bytes.
DWORD FinishLine(const char* line, char* out) {
    char* o = out;
    char previous = 0;
    for (const char* p = line; *p; ++p) {
        char c = *p;
        if (c == kLogPercent) c = '%';
        else if (c == kLogQuote) c = '"';
        else if (c == '\t') c = ' ';
        if (c == '\n' && previous != '\r') *o++ = '\r';
        *o++ = c;
        previous = c;
    }
    *o++ = '\r';
    *o++ = '\n';
    return (DWORD)(o - out);
}

const char* SkipDigits(const char* p) {
    while (*p >= '0' && *p <= '9') ++p;
    return p;
}

// Writes one finished text (at most kLogLineMax characters) as a log line.
void WriteLogLine(const char* line) {
    char out[2 * kLogLineMax + 4];
    DWORD length = FinishLine(line, out);
    LogLock lock;
    AppendLocked(out, length);
    if (gLogLineTap) gLogLineTap(out, length);
}

// Appends `piece` to the step line, cut so that the line keeps `limit` characters at most.
void AppendCut(char* line, size_t& length, const char* piece, size_t limit) {
    while (*piece && length < limit) line[length++] = *piece++;
    line[length] = 0;
}

// The run-tracking window's text for an entered step: at most one update per 100 ms, except for
// comments and for waits outside a loop, which always show.
void UpdateTrackingText(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    const LoopStack& loops = gRun.perRun.loops[slot];
    bool inLoop = loops.startStep[0] != 0;
    DWORD now = GetTickCount();
    bool always = (s.category == 16 && s.action[0] == 'C' && s.action[1] == 'o') || (s.category == 7 && !inLoop);
    if (!always && now - gRun.trackingTick < 100) return;
    gRun.trackingTick = now;

    char name[260];
    GetPathPart(gSlots[slot].fileName, name, kPathName | kPathExtension);
    char title[261];
    if (inLoop)
        FormatText(title, sizeof(title), "Step %d : Loop %d/%d : \"%s\"\n\x95 %s", step + 1, (int)loops.counter[0],
                   (int)loops.endValue[0], name, s.action);
    else
        FormatText(title, sizeof(title), "Step %d : \"%s\"\n\x95 %s", step + 1, name, s.action);
    const char* detail = (s.text && s.text[0]) ? s.text : s.comment;
    if (detail && detail[0]) {
        size_t length = strlen(title);
        AppendCut(title, length, " \"", 260);
        for (const char* p = detail; *p && length < 260; ++p)
            title[length++] = (*p == '\r' || *p == '\n' || *p == '\t') ? ' ' : *p;
        title[length] = 0;
        AppendCut(title, length, "\"", 260);
    }
    SetWindowTextA(gRun.trackingWindow, title);
    InvalidateRect(gRun.trackingWindow, nullptr, TRUE);
}

}  // namespace

// Refuses argument lists that would give "%s" a null pointer. Each conversion takes the
// arguments its own type needs ("%%" takes none, '*' widths take an int), so the check walks
// the list exactly as the formatter will.
bool CheckFormatArgs(const char* format, va_list args) {
    if (!format) return false;
    va_list ap;
    va_copy(ap, args);
    bool ok = true;
    for (const char* p = strchr(format, '%'); ok && p; p = strchr(p, '%')) {
        ++p;
        if (*p == '%') {
            ++p;
            continue;
        }
        while (*p && strchr("-+ #0'", *p)) ++p;
        if (*p == '*') {
            (void)va_arg(ap, int);
            ++p;
        } else {
            p = SkipDigits(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                (void)va_arg(ap, int);
                ++p;
            } else {
                p = SkipDigits(p);
            }
        }
        // Length modifiers: "ll", "q" and "I64" take 64 bits, "z", "t", "j" and a bare "I" a
        // pointer-sized integer; "h", "l", "L" and "I32" change nothing here.
        int longs = 0;
        bool wide = false;
        for (;; ++p) {
            if (*p == 'l') {
                longs++;
            } else if (*p == 'q') {
                longs = 2;
            } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
                longs = 2;
                p += 2;
            } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
                p += 2;
            } else if (*p == 'z' || *p == 't' || *p == 'j' || *p == 'I') {
                wide = true;
            } else if (*p != 'h' && *p != 'L') {
                break;
            }
        }
        switch (*p) {
        case 's':
        case 'S':
            if (!va_arg(ap, const void*)) ok = false;
            break;
        case 'p':
        case 'n':
            (void)va_arg(ap, void*);
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            (void)va_arg(ap, double);
            break;
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': case 'C':
            if (longs >= 2) (void)va_arg(ap, long long);
            else if (wide) (void)va_arg(ap, size_t);
            else (void)va_arg(ap, int);
            break;
        default:
            // A conversion the formatter does not know takes nothing; an unfinished one ends the text.
            if (!*p) p = nullptr;
            break;
        }
        if (!p) break;
        ++p;
    }
    va_end(ap);
    return ok;
}

void GetLogFilePath(char* buffer) {
    buffer[0] = 0;
    ReadSettingText(buffer, 260, "*\\Logfile");
    CleanPath(buffer);
    if (buffer[0]) return;
    char program[MAX_PATH + 8] = "";
    DWORD n = GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    program[n] = 0;
    // "runner.exe" logs to "runnerLog.txt": the first ".exe" (any case) becomes "Log.txt".
    char* exe = FindTextNoCase(program, ".exe");
    if (exe) *exe = 0;
    FormatText(buffer, 260, "%s%s%s", program, "Log.txt", exe ? exe + 4 : "");
}

void WriteLogV(const char* format, va_list args) {
    if (!format || gRun.logLevel == 0) return;
    char line[kLogLineMax + 1];
    if (strchr(format, '%') && strnlen(format, kLogLineMax + 1) <= kLogLineMax) {
        if (CheckFormatArgs(format, args))
            FormatTextV(line, sizeof(line), format, args);
        else
            line[0] = 0;
    } else {
        CopyText(line, sizeof(line), format);
    }
    WriteLogLine(line);
}

void WriteLog(const char* format, ...) {
    if (!format || gRun.logLevel == 0) return;
    va_list args;
    va_start(args, format);
    WriteLogV(format, args);
    va_end(args);
}

int AppendToLog(const char* bytes, size_t length) {
    if (!bytes || length == 0) return 1;
    LogLock lock;
    // Written in pieces that WriteFile takes in one call; the lock keeps them together.
    while (length > 0) {
        DWORD piece = length > 0x40000000 ? 0x40000000 : (DWORD)length;
        if (!AppendLocked(bytes, piece)) return 0;
        bytes += piece;
        length -= piece;
    }
    return 1;
}

void SetLogLineTap(LogLineTap tap) { gLogLineTap = tap; }

void LockRunLog() { gLog.lock.Lock(); }
void UnlockRunLog() { gLog.lock.Unlock(); }

void CloseLogFile() {
    LogLock lock;
    if (gLog.handle != INVALID_HANDLE_VALUE) CloseHandle(gLog.handle);
    gLog.handle = INVALID_HANDLE_VALUE;
}

// The line of a step that is being entered. Also starts the step's clock (its time-out counts
// from here), resets its attempt count and empties the step error text.
void LogStep(int slot, int step) {
    Step& s = gSlots[slot].steps[step];
    s.run_attempts = 0;
    gRun.perRun.stepStartTick = GetTickCount();
    StepErrorText[0] = 0;
    if (gRun.trackingWindow) UpdateTrackingText(slot, step);
    if (gRun.logLevel == 0) return;

    char line[kStepLineMax + 64];
    size_t length;
    if (gRun.logLevel == 1) {
        length = FormatText(line, sizeof(line), "[STEP %d]: %s", step + 1, s.action);
        if (s.category == 14) {
            if (FindTextNoCase(s.options, "ELSE IF")) AppendCut(line, length, " ELSE", sizeof(line) - 1);
            if (FindTextNoCase(s.options, "IF NOT")) AppendCut(line, length, " NOT", sizeof(line) - 1);
            if (FindTextNoCase(s.options, "QUICK")) AppendCut(line, length, " (checkpoint)", sizeof(line) - 1);
        }
    } else {
        SYSTEMTIME t;
        GetLocalTime(&t);
        length = FormatText(line, sizeof(line), "[STEP %d] (%02lu:%02lu:%02lu.%04lu):  %s ", step + 1,
                            (unsigned long)t.wHour, (unsigned long)t.wMinute, (unsigned long)t.wSecond,
                            (unsigned long)t.wMilliseconds, s.action);
    }
    const char* detail = nullptr;
    if (s.text && s.text[0]) detail = s.text;
    else if (s.value1[0]) detail = s.value1;
    else if (s.value2[0]) detail = s.value2;
    else if (s.comment && s.comment[0]) detail = s.comment;
    if (detail) {
        AppendCut(line, length, " \"", kStepLineMax);
        AppendCut(line, length, detail, kStepLineMax);
        AppendCut(line, length, "\"", sizeof(line) - 1);
    }
    if (gRun.logLevel >= 2 && s.options[0]) {
        AppendCut(line, length, ", Options: ", kStepLineMax);
        AppendCut(line, length, s.options, kStepLineMax);
    }
    // Line breaks and tabs of the texts become blanks, and percent signs travel as escape bytes
    // so that WriteLog takes the line as it is.
    char* o = line;
    for (char* p = line; *p; ++p) {
        char c = *p;
        if (c == '\r') continue;
        if (c == '\n' || c == '\t') c = ' ';
        else if (c == '%') c = kLogPercent;
        *o++ = c;
    }
    *o = 0;
    WriteLogLine(line);
}

void SetStatusText(void* window, int force, int part, const char* format, ...) {
    // The runner creates no status window; there is nothing to update.
}
