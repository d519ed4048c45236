// The run report and unattended runs.
//
// While a run goes, the report costs one clock read per step call: each step has a record of 16
// bytes (time spent, calls, handled failures) in one table made when the first step begins, and
// the log lines of the step being run are copied into a fixed buffer as they are written (so
// that the step that ends the run can show them). Everything else (names, counts, the XML) is
// made once, when the runner ends, and written to a temporary file beside the report that then
// replaces it: a reader never sees half a report, and a runner killed on the way leaves the old
// report or none.
#include "engine/RunReport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "run/RunLog.h"
#include "run/RunState.h"
#include "script/Step.h"
#include "text/JunitXml.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"

bool gUnattended = false;

namespace {

constexpr size_t kCaptureSize = 16384;
constexpr int kNoteCount = 64;
constexpr size_t kNoteSize = 256;
constexpr size_t kDetailMax = 80;
constexpr int kReportSlot = 0;

enum EndKind { kEndNone, kEndFailure, kEndError };

struct StepRecord {
    uint64_t ticks;    // performance-counter ticks spent in the step over all its calls
    uint32_t calls;    // handler calls
    uint32_t handled;  // failures that its failure mode handled
};

// The error text of a step's last handled failure (for the first kNoteCount steps that have one).
struct HandledNote {
    int step;
    char text[kNoteSize];
};

struct Report {
    bool wanted = false;
    bool written = false;
    bool failed = false;
    char path[MAX_PATH] = "";
    char scriptFile[MAX_PATH] = "";
    char variableNames[1024] = "";
    char timestamp[32] = "";
    int firstStep = 1;
    StepRecord* steps = nullptr;
    int stepCount = 0;
    LARGE_INTEGER frequency = {};
    uint64_t startCounter = 0;
    uint64_t mark = 0;
    int current = -1;  // step whose time is running, -1 between runs
    // The step that ended the run: its outcome, message, type and log lines.
    int endStep = -1;
    EndKind endKind = kEndNone;
    char endMessage[2048] = "";
    char endType[64] = "";
    char endLines[kCaptureSize] = "";
    // Log lines written since the current step was entered.
    char capture[kCaptureSize] = "";
    size_t captureLength = 0;
    int captureStep = -1;
    HandledNote notes[kNoteCount] = {};
    int noteCount = 0;
    int snapshotStep = -1;
    char snapshotPath[400] = "";
    char loaderMessages[2048] = "";
    char loadError[2048] = "";
    bool loadFailed = false;
};

Report gReport;

uint64_t Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return (uint64_t)counter.QuadPart;
}

double Seconds(uint64_t ticks) {
    return gReport.frequency.QuadPart > 0 ? (double)ticks / (double)gReport.frequency.QuadPart : 0.0;
}

// Log-line tap (called under the log's lock): the lines of the current step, up to the buffer.
void CaptureLine(const char* bytes, size_t length) {
    size_t room = kCaptureSize - 1 - gReport.captureLength;
    if (length > room) length = room;
    memcpy(gReport.capture + gReport.captureLength, bytes, length);
    gReport.captureLength += length;
    gReport.capture[gReport.captureLength] = 0;
}

void ResetCapture(int step) {
    LockRunLog();
    gReport.captureLength = 0;
    gReport.capture[0] = 0;
    gReport.captureStep = step;
    UnlockRunLog();
}

bool ValidStep(int step) { return step >= 0 && step < gSlots[kReportSlot].stepCount; }

// The record table, made for the script's steps when the first step begins.
StepRecord* Records() {
    if (!gReport.wanted) return nullptr;
    if (!gReport.steps) {
        int count = gSlots[kReportSlot].stepCount;
        if (count <= 0) return nullptr;
        gReport.steps = (StepRecord*)calloc((size_t)count, sizeof(StepRecord));
        if (gReport.steps) gReport.stepCount = count;
    }
    return gReport.steps;
}

void ChargeCurrent(uint64_t now) {
    int current = gReport.current;
    if (current >= 0 && current < gReport.stepCount) gReport.steps[current].ticks += now - gReport.mark;
    gReport.mark = now;
}

void AppendLine(char* buffer, size_t size, const char* text) {
    size_t length = strlen(buffer);
    if (length && length + 1 < size) buffer[length++] = '\n';
    CopyText(buffer + length, size - length, text);
}

// Marks the step that ended the run; the first end wins (a forced stop after a failure keeps the
// failure).
void SetEnd(int step, EndKind kind, const char* message, const char* type) {
    if (gReport.endKind != kEndNone) return;
    gReport.endStep = step;
    gReport.endKind = kind;
    CopyText(gReport.endMessage, sizeof(gReport.endMessage), message);
    CopyText(gReport.endType, sizeof(gReport.endType), type);
    LockRunLog();
    // Lines captured for another step are not this step's.
    CopyText(gReport.endLines, sizeof(gReport.endLines), gReport.captureStep == step ? gReport.capture : "");
    UnlockRunLog();
}

const char* AnswerName(int answer) {
    switch (answer) {
    case IDNO: return "No";
    case IDCANCEL: return "Cancel";
    default: return "OK";
    }
}

// ---- Writing ----

// "STEP N: ACTION "TEXT"": the step's detail as its log line shows it (the first non-empty of
// text, value 1, value 2 and comment), cut to kDetailMax characters, line breaks as blanks.
void CaseName(const Step& s, int step, char* out, size_t size) {
    size_t length = FormatText(out, size, "STEP %d: %s", step + 1, s.action);
    const char* detail = nullptr;
    if (s.text && s.text[0]) detail = s.text;
    else if (s.value1[0]) detail = s.value1;
    else if (s.value2[0]) detail = s.value2;
    else if (s.comment && s.comment[0]) detail = s.comment;
    if (!detail || length + kDetailMax + 4 >= size) return;
    out[length++] = ' ';
    out[length++] = '"';
    for (size_t n = 0; detail[n] && n < kDetailMax; ++n) {
        char c = detail[n];
        if (c == '\r') continue;
        out[length++] = (c == '\n' || c == '\t') ? ' ' : c;
    }
    out[length++] = '"';
    out[length] = 0;
}

const char* HandledNoteOf(int step) {
    for (int n = 0; n < gReport.noteCount; ++n)
        if (gReport.notes[n].step == step) return gReport.notes[n].text;
    return nullptr;
}

JunitOutcome OutcomeOf(int step) {
    if (step == gReport.endStep && gReport.endKind == kEndFailure) return kJunitFailure;
    if (step == gReport.endStep && gReport.endKind == kEndError) return kJunitError;
    if (!gReport.steps || gReport.steps[step].calls == 0) return kJunitSkipped;
    return kJunitPassed;
}

void RunnerVersion(char* out, size_t size) {
    CopyText(out, size, "unknown");
    char program[MAX_PATH] = "";
    if (!GetModuleFileNameA(nullptr, program, sizeof(program))) return;
    DWORD ignored = 0;
    DWORD length = GetFileVersionInfoSizeA(program, &ignored);
    if (!length) return;
    void* data = malloc(length);
    if (!data) return;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    if (GetFileVersionInfoA(program, 0, length, data) && VerQueryValueA(data, "\\", (void**)&info, &infoSize) && info)
        FormatText(out, size, "%lu.%lu.%lu.%lu", (unsigned long)HIWORD(info->dwFileVersionMS),
                   (unsigned long)LOWORD(info->dwFileVersionMS), (unsigned long)HIWORD(info->dwFileVersionLS),
                   (unsigned long)LOWORD(info->dwFileVersionLS));
    free(data);
}

void BuildReport(XmlText* out, int exitCode) {
    char name[MAX_PATH];
    GetPathPart(gReport.scriptFile, name, kPathName | kPathExtension);
    const ScriptSlot& slot = gSlots[kReportSlot];
    int stepCount = gReport.loadFailed ? 0 : slot.stepCount;
    Step scratch;
    char texts[2 * (kDetailMax + 8)];

    JunitSuite suite = {};
    suite.name = name;
    suite.timestamp = gReport.timestamp;
    char host[MAX_COMPUTERNAME_LENGTH + 64] = "";
    DWORD hostSize = sizeof(host);
    if (!GetComputerNameExA(ComputerNameDnsHostname, host, &hostSize)) {
        hostSize = sizeof(host);
        GetComputerNameA(host, &hostSize);
    }
    suite.hostname = host;
    suite.seconds = Seconds(Now() - gReport.startCounter);
    if (gReport.loadFailed) {
        suite.tests = 1;
        suite.errors = 1;
    }
    for (int i = 0; i < stepCount; ++i) {
        JunitOutcome outcome = OutcomeOf(i);
        suite.tests++;
        if (outcome == kJunitFailure) suite.failures++;
        if (outcome == kJunitError) suite.errors++;
        if (outcome == kJunitSkipped) suite.skipped++;
    }

    char version[64], exit[16], logFile[MAX_PATH] = "", firstStep[16], level[8];
    RunnerVersion(version, sizeof(version));
    FormatText(exit, sizeof(exit), "%d", exitCode);
    char logPath[MAX_PATH];
    GetLogFilePath(logPath);
    if (!GetFullPathNameA(logPath, sizeof(logFile), logFile, nullptr)) CopyText(logFile, sizeof(logFile), logPath);
    FormatText(firstStep, sizeof(firstStep), "%d", gReport.firstStep);
    FormatText(level, sizeof(level), "%d", gRun.logLevel);
    const JunitProperty properties[] = {
        {"runner.version", version},
        {"exit.code", exit},
        {"log.file", logFile},
        {"user.variables", gReport.variableNames},
        {"first.step", firstStep},
        {"log.level", level},
    };
    suite.properties = properties;
    suite.propertyCount = (int)(sizeof(properties) / sizeof(properties[0]));
    JunitWriteHead(out, suite);

    if (gReport.loadFailed) {
        JunitCase c = {};
        c.name = "load";
        c.outcome = kJunitError;
        c.message = gReport.loadError;
        c.type = "load";
        c.detail = gReport.capture;
        JunitWriteCase(out, name, c);
    }
    char caseName[kStepLineMax + 16];
    char attachment[sizeof(gReport.snapshotPath) + 32];
    char handled[kNoteSize + 64];
    for (int i = 0; i < stepCount; ++i) {
        const Step& s = slot.steps.Peek(i, scratch, texts, sizeof(texts));
        CaseName(s, i, caseName, sizeof(caseName));
        JunitCase c = {};
        c.name = caseName;
        c.outcome = OutcomeOf(i);
        const StepRecord* record = gReport.steps && i < gReport.stepCount ? &gReport.steps[i] : nullptr;
        c.seconds = record ? Seconds(record->ticks) : 0.0;
        if (c.outcome == kJunitFailure || c.outcome == kJunitError) {
            c.message = gReport.endMessage;
            c.type = gReport.endType;
            c.detail = gReport.endLines;
        } else if (c.outcome == kJunitSkipped) {
            c.message = (s.run_status & 1) ? "skipped (marked to skip)" : "not reached";
        }
        if (i == gReport.snapshotStep && gReport.snapshotPath[0]) {
            FormatText(attachment, sizeof(attachment), "[[ATTACHMENT|%s]]", gReport.snapshotPath);
            c.systemOut = attachment;
        }
        if (record && record->handled) {
            const char* note = HandledNoteOf(i);
            FormatText(handled, sizeof(handled), "%u handled failure%s%s%s", record->handled,
                       record->handled == 1 ? "" : "s", note ? "; last: " : "", note ? note : "");
            c.systemErr = handled;
        }
        JunitWriteCase(out, name, c);
    }
    JunitWriteTail(out);
}

// Writes the text to a temporary file beside the report and renames it over the report.
bool SaveReport(const XmlText& text, DWORD* error) {
    char temporary[MAX_PATH + 32];
    FormatText(temporary, sizeof(temporary), "%s.%lu.tmp", gReport.path, (unsigned long)GetCurrentProcessId());
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    const char* p = text.data;
    size_t left = text.length;
    bool ok = true;
    while (ok && left > 0) {
        DWORD piece = left > 0x40000000 ? 0x40000000 : (DWORD)left, written = 0;
        ok = WriteFile(file, p, piece, &written, nullptr) && written == piece;
        p += piece;
        left -= piece;
    }
    if (!ok) *error = GetLastError();
    CloseHandle(file);
    if (ok && !MoveFileExA(temporary, gReport.path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = GetLastError();
        ok = false;
    }
    if (!ok) DeleteFileA(temporary);
    return ok;
}

// A notice of the runner's own goes to the log whatever the log level: it stands for a box or
// a report that nobody would see otherwise.
void LogNotice(const char* text) {
    uint8_t level = gRun.logLevel;
    if (level == 0) gRun.logLevel = 1;
    WriteLog("%s", text);
    gRun.logLevel = level;
}

}  // namespace

void BeginRunReport(const char* path, const char* scriptFile, const char* variableNames, int firstStep) {
    QueryPerformanceFrequency(&gReport.frequency);
    gReport.startCounter = gReport.mark = Now();
    SYSTEMTIME t;
    GetLocalTime(&t);
    FormatText(gReport.timestamp, sizeof(gReport.timestamp), "%04d-%02d-%02dT%02d:%02d:%02d", t.wYear, t.wMonth,
               t.wDay, t.wHour, t.wMinute, t.wSecond);
    CopyText(gReport.scriptFile, sizeof(gReport.scriptFile), scriptFile ? scriptFile : "");
    CopyText(gReport.variableNames, sizeof(gReport.variableNames), variableNames ? variableNames : "");
    gReport.firstStep = firstStep > 0 ? firstStep : 1;
    if (!path || !path[0]) return;
    if (!GetFullPathNameA(path, sizeof(gReport.path), gReport.path, nullptr))
        CopyText(gReport.path, sizeof(gReport.path), path);
    gReport.wanted = true;
    SetLogLineTap(CaptureLine);
}

int ShowRunnerBox(const char* text, const char* caption, UINT type) {
    if (!gUnattended) return MessageBoxA(nullptr, text, caption, type);
    UINT buttons = type & MB_TYPEMASK;
    int answer = buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDNO
                 : buttons == MB_OKCANCEL || buttons == MB_RETRYCANCEL ? IDCANCEL
                                                                        : IDOK;
    char line[kLogLineMax + 1];
    FormatText(line, sizeof(line), "Message box \"%s\" (unattended run: answered %s):\n%s", caption, AnswerName(answer),
               text);
    LogNotice(line);
    return answer;
}

void ReportStepBegin(int step) {
    StepRecord* records = Records();
    if (!records || step < 0 || step >= gReport.stepCount) return;
    uint64_t now = Now();
    ChargeCurrent(now);
    if (step != gReport.captureStep) ResetCapture(step);
    gReport.current = step;
    records[step].calls++;
}

void ReportRunThreadEnded() {
    if (!gReport.steps) return;
    ChargeCurrent(Now());
    gReport.current = -1;
}

void ReportStepFailure(int step, const char* errorText, int next) {
    if (next < 0) gReport.failed = true;
    if (!gReport.wanted || !ValidStep(step)) return;
    const char* text = errorText && errorText[0] ? errorText : "Failure during Run (the step gave no error text)";
    if (next < 0) {
        SetEnd(step, kEndFailure, text, gSlots[kReportSlot].steps[step].action);
        return;
    }
    StepRecord* records = Records();
    if (records && step < gReport.stepCount) records[step].handled++;
    for (int n = 0; n < gReport.noteCount; ++n) {
        if (gReport.notes[n].step == step) {
            CopyText(gReport.notes[n].text, kNoteSize, text);
            return;
        }
    }
    if (gReport.noteCount < kNoteCount) {
        gReport.notes[gReport.noteCount].step = step;
        CopyText(gReport.notes[gReport.noteCount].text, kNoteSize, text);
        gReport.noteCount++;
    }
}

void ReportInvalidStep(int step, const char* text) {
    gReport.failed = true;
    if (!gReport.wanted || !ValidStep(step)) return;
    // The step never began: the lines of its refusal are its own.
    if (step != gReport.captureStep) ResetCapture(step);
    SetEnd(step, kEndFailure, text, gSlots[kReportSlot].steps[step].action);
}

void ReportRunStopped(int step, const char* why) {
    if (!gReport.wanted || !ValidStep(step)) return;
    SetEnd(step, kEndError, why, "stop");
}

void ReportRunInterrupted(const char* why) {
    if (!gReport.steps || gReport.current < 0) return;
    int step = gReport.current;
    ReportRunThreadEnded();
    ReportRunStopped(step, why);
}

void ReportSnapshot(int step, const char* path) {
    gReport.snapshotStep = step;
    CopyText(gReport.snapshotPath, sizeof(gReport.snapshotPath), path);
}

void ReportLoaderMessage(const char* caption, const char* text) {
    AppendLine(gReport.loaderMessages, sizeof(gReport.loaderMessages), text);
    ShowRunnerBox(text, caption, MB_OK | MB_ICONWARNING | MB_TASKMODAL | MB_SETFOREGROUND);
}

void ReportLoadError(const char* text) {
    gReport.failed = true;
    gReport.loadFailed = true;
    if (text && text[0]) AppendLine(gReport.loadError, sizeof(gReport.loadError), text);
    else if (gReport.loaderMessages[0]) AppendLine(gReport.loadError, sizeof(gReport.loadError), gReport.loaderMessages);
    if (!gReport.loadError[0]) CopyText(gReport.loadError, sizeof(gReport.loadError), "The script did not load");
}

bool RunHasFailed() { return gReport.failed; }

void WriteRunReport(int exitCode) {
    if (!gReport.wanted || gReport.written) return;
    gReport.written = true;
    if (gReport.current >= 0) ReportRunThreadEnded();
    XmlText text;
    BuildReport(&text, exitCode);
    DWORD error = ERROR_OUTOFMEMORY;
    if (!text.failed && SaveReport(text, &error)) return;
    char reason[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, reason,
                   sizeof(reason), nullptr);
    for (size_t n = strlen(reason); n > 0 && (reason[n - 1] == '\r' || reason[n - 1] == '\n' || reason[n - 1] == ' ');)
        reason[--n] = 0;
    char line[kLogLineMax + 1];
    FormatText(line, sizeof(line), "WARNING!  Unable to write the report file [%s]: %s", gReport.path, reason);
    LogNotice(line);
}
