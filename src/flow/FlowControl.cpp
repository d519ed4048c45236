// Flow control: the "Loops & Flow" actions. Jumps and loops work by setting NextStepOverride;
// open loops live in the run state's loop stack of the slot, subroutine calls in its GOSUB
// stack. Loop items (files, folders, processes, ...) are produced one per pass and handed to
// the step's output destination.
#include "flow/FlowControl.h"

#include <windows.h>
#include <cstdlib>
#include <cstring>

#include "data/Dataset.h"
#include "data/RegistryActions.h"
#include "flow/Conditions.h"
#include "run/Dispatch.h"
#include "engine/OutputDestinations.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "run/StepStructure.h"
#include "platform/FilePrimitives.h"
#include "platform/SettingsStore.h"
#include "run/ProcessState.h"
#include "platform/ProcessList.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/Formatting.h"

namespace {

// Loop lists are names separated by LF; they start small and grow up to this size.
constexpr size_t kListLimit = 32u << 20;
constexpr size_t kListFirstSize = 64u << 10;

// A list of loop items with a cursor, so that walking it pass by pass costs O(1) per pass
// instead of rescanning from the start.
struct LoopList {
    char* text = nullptr;
    int cursorIndex = 0;   // entry found at cursorOffset
    size_t cursorOffset = 0;

    void Free() {
        FreeBuffer(text);
        text = nullptr;
        cursorIndex = 0;
        cursorOffset = 0;
    }
    // Copies entry `index` (0-based) into `out`; 0 when there is no such entry or it is empty.
    int Entry(int index, char* out, size_t size) {
        out[0] = 0;
        if (!text || index < 0) return 0;
        if (index < cursorIndex) {
            cursorIndex = 0;
            cursorOffset = 0;
        }
        const char* p = text + cursorOffset;
        while (cursorIndex < index) {
            const char* lf = strchr(p, '\n');
            if (!lf) return 0;
            p = lf + 1;
            cursorIndex++;
            cursorOffset = (size_t)(p - text);
        }
        const char* end = strchr(p, '\n');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n >= size) n = size - 1;
        memcpy(out, p, n);
        out[n] = 0;
        if (n && out[n - 1] == '\r') out[--n] = 0;
        return n > 0;
    }
};

// The Files loop's lists are stacked with the loop stack; Folders and Process loops have one
// list each.
LoopList gFileLists[kLoopEntries];
LoopList gFolderList;
LoopList gProcessList;
// Column copies of the Dataset loop.
constexpr int kDatasetLoopColumns = 16;
char* gDatasetCopies[kDatasetLoopColumns];
int gDatasetWidths[kDatasetLoopColumns];
int gDatasetColumns = 0;
// The text of the current row, made in place on every pass (room for the widest row).
char* gDatasetRow;

bool Enabled(const Step& s) { return (s.run_status & 3) == 0; }


bool IsLoopStart(const Step& s) { return Has(s.action, "START") && Has(s.action, "LOOP"); }

// Loop counters are shown with 7 significant digits; `out` holds kNumberTextSize bytes.
void CounterText(double value, char* out) { FormatNumber(out, kNumberTextSize, value, 7); }

LoopStack& Loops(int slot) { return gRun.perRun.loops[slot]; }

// Opens a new innermost loop; the outermost record (entry 15) falls off the stack.
void PushLoop(int slot) {
    LoopStack& l = Loops(slot);
    gFileLists[kLoopEntries - 1].Free();
    for (int i = kLoopEntries - 1; i > 0; i--) {
        l.startStep[i] = l.startStep[i - 1];
        l.passes[i] = l.passes[i - 1];
        l.endValue[i] = l.endValue[i - 1];
        l.increment[i] = l.increment[i - 1];
        l.counter[i] = l.counter[i - 1];
        gFileLists[i] = gFileLists[i - 1];
    }
    gFileLists[0] = LoopList();
}

void PopLoop(int slot) {
    LoopStack& l = Loops(slot);
    gFileLists[0].Free();
    for (int i = 0; i < kLoopEntries - 1; i++) {
        l.startStep[i] = l.startStep[i + 1];
        l.passes[i] = l.passes[i + 1];
        l.endValue[i] = l.endValue[i + 1];
        l.increment[i] = l.increment[i + 1];
        l.counter[i] = l.counter[i + 1];
        gFileLists[i] = gFileLists[i + 1];
    }
    const int last = kLoopEntries - 1;
    l.startStep[last] = l.passes[last] = 0;
    l.endValue[last] = l.increment[last] = l.counter[last] = 0;
    gFileLists[last] = LoopList();
}

// Ends the innermost loop: continues after its NEXT LOOP.
int EndLoop(int slot, int step) {
    LoopStack& l = Loops(slot);
    int target = MatchingLoopEnd(slot, step);
    gRun.NextStepOverride = target + 1;
    char counter[kNumberTextSize];
    CounterText(l.counter[0], counter);
    WriteLog("    END OF LOOP from [Step %d], Final Value: %s, Total Loops: %d, Continuing with [Step %d]...",
             l.startStep[0], counter, l.passes[0], target + 2);
    PopLoop(slot);
    return 1;
}

// Builds a list of files or folders into `list` (grown as needed up to the limit).
unsigned long BuildFileList(LoopList& list, const char* pattern, bool recursive, bool folders) {
    list.Free();
    size_t size = kListFirstSize;
    for (;;) {
        list.text = ResizeBuffer(nullptr, size);
        if (!list.text) return 0;
        unsigned long count = ListFiles(pattern, list.text, size, recursive, folders, "\n");
        // Every match fitted when the list holds as many separators as there were matches.
        if ((unsigned long)CountText(list.text, "\n") >= count || size >= kListLimit) return count;
        FreeBuffer(list.text);
        list.text = nullptr;
        size = size * 4 < kListLimit ? size * 4 : kListLimit;
    }
}

bool PassesWindowTest(HWND hwnd, bool anyWindow) {
    if (anyWindow) return true;
    LONG style = GetWindowLongA(hwnd, GWL_STYLE);
    return (style & (WS_DLGFRAME | WS_THICKFRAME)) && IsWindowVisible(hwnd) && !GetParent(hwnd);
}

// One pass of a Windows loop: 1 with the pass's window in the current window, 0 when done.
int NextLoopWindow(int slot, int step, bool firstPass) {
    const Step& s = gSlots[slot].steps[step];
    bool controls = Has(s.options, "Controls");
    bool anyWindow = controls || Has(s.options, "Child");
    HWND& current = gRun.perRun.currentWindow;
    if (firstPass || !current) {
        HeapText start(ExpandCopy(slot, step, s.value1));
        HWND hwnd = (HWND)(INT_PTR)TextToInt(start.c());
        if (!hwnd) hwnd = GetTopWindow(nullptr);
        if (!hwnd) hwnd = GetForegroundWindow();
        if (controls) {
            hwnd = hwnd ? GetWindow(hwnd, GW_CHILD) : nullptr;
        } else {
            while (hwnd && !PassesWindowTest(hwnd, anyWindow)) hwnd = GetWindow(hwnd, GW_HWNDNEXT);
        }
        current = hwnd;
    } else {
        HWND hwnd = GetWindow(current, GW_HWNDNEXT);
        while (hwnd && !PassesWindowTest(hwnd, anyWindow)) hwnd = GetWindow(hwnd, GW_HWNDNEXT);
        current = hwnd;
    }
    return current != nullptr;
}

void FreeDatasetCopies() {
    for (int i = 0; i < kDatasetLoopColumns; i++) {
        FreeBuffer(gDatasetCopies[i]);
        gDatasetCopies[i] = nullptr;
        gDatasetWidths[i] = 0;
    }
    gDatasetColumns = 0;
    FreeBuffer(gDatasetRow);
    gDatasetRow = nullptr;
}

// Copies the columns (at most 16) of the last query result; the row count is the end value.
void CopyDataset(LoopStack& l) {
    FreeDatasetCopies();
    l.endValue[0] = 0;
    if (!gDataset.columns || gDataset.columnCount < 1) return;
    l.endValue[0] = gDataset.rowCount;
    int columns = gDataset.columnCount < kDatasetLoopColumns ? gDataset.columnCount : kDatasetLoopColumns;
    for (int c = 0; c < columns; c++) {
        const DatasetColumn& col = gDataset.columns[c];
        size_t bytes = (size_t)(col.width + 1) * (size_t)(gDataset.rowCount > 0 ? gDataset.rowCount : 0);
        gDatasetCopies[c] = ResizeBuffer(nullptr, bytes + 1);
        if (gDatasetCopies[c] && col.values && bytes) memcpy(gDatasetCopies[c], col.values, bytes);
        gDatasetWidths[c] = col.width;
    }
    gDatasetColumns = columns;
    size_t total = 1;
    for (int c = 0; c < columns; c++) total += (size_t)gDatasetWidths[c] + 3;
    gDatasetRow = ResizeBuffer(nullptr, total);
}

// The text of row `row` (0-based): the column values joined by ", ". Null when out of memory.
const char* DatasetRowText(int row) {
    char* out = gDatasetRow;
    if (!out) return nullptr;
    size_t n = 0;
    for (int c = 0; c < gDatasetColumns; c++) {
        if (!gDatasetCopies[c]) continue;
        const char* value = gDatasetCopies[c] + (size_t)(gDatasetWidths[c] + 1) * (size_t)row;
        size_t len = strnlen(value, (size_t)gDatasetWidths[c]);
        if (c) {
            memcpy(out + n, ", ", 2);
            n += 2;
        }
        memcpy(out + n, value, len);
        n += len;
    }
    out[n] = 0;
    return out;
}

void SaveText(int slot, int step, const char* text) { SaveStepOutput(slot, step, text, -1); }

// A loop start: opens the loop on its first pass, then produces this pass's item or ends it.
int RunLoopStart(int slot, int step) {
    Step& s = gSlots[slot].steps[step];
    LoopStack& l = Loops(slot);
    HeapText text(ExpandCopy(slot, step, s.text));
    if (l.startStep[0] != step + 1) {
        // With no loop open, lists still held are left over from loops that a jump or the end
        // of an earlier run abandoned.
        if (!l.startStep[0])
            for (LoopList& list : gFileLists) list.Free();
        PushLoop(slot);
        l.increment[0] = 1;
        l.counter[0] = 1;
        l.startStep[0] = step + 1;
        l.passes[0] = 0;
        l.endValue[0] = text.c()[0] ? strtod(text.c(), nullptr) : 1;
        if (Has(s.action, "FOR")) {
            HeapText from(ExpandCopy(slot, step, s.value1));
            l.counter[0] = from.c()[0] ? strtod(from.c(), nullptr) : 1;
            HeapText by(ExpandCopy(slot, step, s.value2));
            l.increment[0] = by.c()[0] ? strtod(by.c(), nullptr) : 1;
        }
    }
    const double counter = l.counter[0];
    const int index = (int)counter - 1;  // 0-based item of this pass
    const bool firstPass = counter <= 1;
    char item[1024];

    if (Has(s.action, "FOR")) {
        double inc = l.increment[0], end = l.endValue[0];
        if ((inc < 0 && end > counter) || (inc > 0 && end < counter)) {
            l.counter[0] -= inc;
            return EndLoop(slot, step);
        }
        // The counter's text is made only for an output destination or the log: formatting two
        // numbers is most of a pass's own cost.
        if (s.output[0] || gRun.logLevel > 0) {
            char value[kNumberTextSize], endText[kNumberTextSize];
            CounterText(counter, value);
            CounterText(end, endText);
            SaveText(slot, step, value);
            WriteLog("    Loop %s of %s", value, endText);
        }
    } else if (Has(s.action, "WHILE")) {
        int holds = EvaluateCondition(text.c());
        if (gRun.logLevel >= 2) {
            char shown[224];
            CopyText(shown, sizeof(shown), text.c());
            if (strlen(text.c()) > 208) CopyText(shown + 208, sizeof(shown) - 208, "...");
            WriteLog("    Expression: [%s] = %s", shown, holds ? "TRUE" : "FALSE");
        }
        char value[kNumberTextSize];
        CounterText(counter, value);
        SaveText(slot, step, value);
        if (!holds) return EndLoop(slot, step);
    } else if (Has(s.action, "TEXT")) {
        // The separator comes from value1 (62 characters, LF when empty); pieces are split
        // case-sensitively and without regard to quotes.
        char separator[63];
        HeapText sepText(ExpandCopy(slot, step, s.value1));
        CopyText(separator, sizeof(separator), sepText.c());
        if (!separator[0]) CopyText(separator, sizeof(separator), "\n");
        const char* p = text.c();
        size_t sepLen = strlen(separator);
        int pieces = CountText(p, separator) + 1;
        for (int i = 0; i < index && p; i++) {
            p = strstr(p, separator);
            if (p) p += sepLen;
        }
        if (!p || index < 0) p = "";
        const char* end = strstr(p, separator);
        size_t n = end ? (size_t)(end - p) : strlen(p);
        char* piece = ResizeBuffer(nullptr, n + 1);
        if (piece) {
            memcpy(piece, p, n);
            piece[n] = 0;
        }
        SaveText(slot, step, piece ? piece : "");
        FreeBuffer(piece);
        if (!text.c()[0] || index >= pieces) return EndLoop(slot, step);
    } else if (Has(s.action, "FILE LINE")) {
        char path[260];
        ResolveFilePath(text.c(), gSlots[slot].fileName, path, sizeof(path));
        const size_t lineSize = 1048576;
        HeapText line(ResizeBuffer(nullptr, lineSize));
        if (!line.p || !ReadFileLine(path, (int)counter, line.p, lineSize)) return EndLoop(slot, step);
        SaveText(slot, step, line.c());
    } else if (Has(s.action, "FILE")) {
        LoopList& list = gFileLists[0];
        if (firstPass) {
            char filePattern[259];
            CopyText(filePattern, sizeof(filePattern), text.c());
            bool wild = strchr(filePattern, '*') || strchr(filePattern, '?');
            size_t len = strlen(filePattern);
            if (len && filePattern[len - 1] == '\\' && !wild) {
                CopyText(filePattern + len, sizeof(filePattern) - len, "*.*");
                wild = true;
            }
            if (!wild && !strchr(filePattern, '.')) WriteLog("    WARNING!  The filespec does not appear to contain any wildcards");
            unsigned long count = BuildFileList(list, filePattern, Has(s.options, "Recur"), false);
            WriteLog("    %lu %s match for file spec [%s]", count, count == 1 ? "file" : "total files", filePattern);
        }
        if (!list.Entry(index, item, sizeof(item))) {
            list.Free();
            return EndLoop(slot, step);
        }
        SaveText(slot, step, item);
    } else if (Has(s.action, "FOLDER")) {
        if (firstPass) BuildFileList(gFolderList, text.c(), Has(s.options, "Recur"), true);
        if (!gFolderList.Entry(index, item, sizeof(item))) return EndLoop(slot, step);
        SaveText(slot, step, item);
    } else if (Has(s.action, "PROCESS")) {
        if (firstPass) {
            gProcessList.Free();
            // Room for thousands of "name|id" lines: a list that does not fit would silently
            // leave processes out.
            const size_t size = 1u << 20;
            gProcessList.text = ResizeBuffer(nullptr, size);
            if (gProcessList.text) FindProcess(nullptr, kProcessCount, gProcessList.text, size, nullptr, kProcessToolHelp);
        }
        char line[300];
        if (!gProcessList.Entry(index, line, sizeof(line))) return EndLoop(slot, step);
        char* bar = strrchr(line, '|');
        const char* id = "";
        if (bar) {
            *bar = 0;
            id = bar + 1;
        }
        if (Has(s.options, "ID,"))
            FormatText(item, sizeof(item), "%s,%s", id, line);
        else if (Has(s.options, "EXE,"))
            FormatText(item, sizeof(item), "%s,%s", line, id);
        else if (Has(s.options, "ID"))
            CopyText(item, sizeof(item), id);
        else
            CopyText(item, sizeof(item), line);
        SaveText(slot, step, item);
    } else if (Has(s.action, "REGISTRY")) {
        // The key as every registry access reads it: "*\\" and the user's own product key
        // included, a trailing backslash allowed.
        char keyPath[1024];
        if (NamesUnknownRoot(text.c())) return FailUnknownRoot(text.c());
        HKEY root = RegistryKeyPath(text.c(), keyPath, sizeof(keyPath));
        char name[1024] = "";
        if (index < 0 || !root || !EnumRegistryName(root, keyPath, index, name, Has(s.options, "Parent")))
            return EndLoop(slot, step);
        SaveText(slot, step, name);
    } else if (Has(s.action, "WINDOW")) {
        if (!NextLoopWindow(slot, step, firstPass)) return EndLoop(slot, step);
        HWND hwnd = gRun.perRun.currentWindow;
        if (Has(s.options, "handle"))
            FormatText(item, sizeof(item), "%lu", (unsigned long)(ULONG_PTR)hwnd);
        else
            GetWindowTextA(hwnd, item, 260);
        SaveText(slot, step, item);
    } else if (Has(s.action, "DATA")) {
        if (firstPass) CopyDataset(l);
        if (!gDatasetColumns || l.endValue[0] < 1 || counter > l.endValue[0]) return EndLoop(slot, step);
        const char* row = DatasetRowText(index);
        SaveText(slot, step, row ? row : "");
    }
    gRun.NextStepOverride = step + 1;
    return 1;
}

// Jumps to a label; GOSUB also records the calling step.
int JumpToLabel(int slot, int step) {
    Step& s = gSlots[slot].steps[step];
    HeapText label(ExpandCopy(slot, step, s.text));
    if (!label.c()[0]) {
        SetStepError("No label name provided");
        return 0;
    }
    int target = FindLabelStep(slot, label.c());
    if (target < 0) {
        SetStepError("Label \"%s\" not found", label.c());
        return 0;
    }
    WriteLog("    Jumping to label \"%s\" at [Step %d]", label.c(), target + 1);
    gRun.NextStepOverride = target;
    if (StartsWithNoCase(s.action, "GOSUB")) {
        PerRunState& r = gRun.perRun;
        if (r.gosubDepth < kGosubEntries - 1) r.gosubDepth++;
        r.gosubStack[r.gosubDepth] = step;
        WriteLog("    GOSUB stack depth: %d", r.gosubDepth);
    } else if (gRun.perRun.ifDepth > 0) {
        int first = step < target ? step : target;
        int last = (step > target ? step : target) - 1;
        CloseIfBlocks(slot, first, last);
    }
    return 1;
}

int ReturnFromGosub(int slot) {
    PerRunState& r = gRun.perRun;
    if (r.gosubDepth < 1) {
        SetStepError("No matching GOSUB found");
        return 0;
    }
    int t = r.gosubStack[r.gosubDepth];
    int last = gSlots[slot].stepCount - 1;
    if (t > last) t = last;
    if (t < 0) t = 0;
    gRun.NextStepOverride = t + 1;
    WriteLog("    Returning from GOSUB to [Step %d]", t + 2);
    r.gosubStack[r.gosubDepth] = 0;
    r.gosubDepth--;
    return 1;
}

int SetRunRepeats(int slot, int step) {
    Step& s = gSlots[slot].steps[step];
    int& repeats = gRun.RepeatCount[slot];
    if (repeats == 0) {
        HeapText text(ExpandCopy(slot, step, s.text));
        repeats = strcmp(text.c(), "-1") == 0 ? kRepeatForever : TextToInt(text.c()) - 1;
    } else if (repeats == kRepeatForever) {
        WriteLog("    An eternity of Run Repeats still remaining....");
    } else {
        WriteLog("    %d Run Repeat(s) remaining", repeats < 0 ? 0 : repeats);
    }
    return 1;
}

int ExitRun(int slot, int step) {
    Step& s = gSlots[slot].steps[step];
    HeapText text(ExpandCopy(slot, step, s.text));
    ReturnCode = TextToInt(text.c());
    return -1;
}

int BreakLoop(int slot, int step) {
    // Without an open loop there is nothing to end: continuing after some NEXT LOOP further
    // down would silently skip steps.
    if (!Loops(slot).startStep[0]) {
        SetStepError("\"Break out of Loop\" is not inside a running loop");
        return 0;
    }
    if (gRun.perRun.ifDepth > 0) {
        int end = MatchingLoopEnd(slot, step);
        gRun.NextStepOverride = end;
        CloseIfBlocks(slot, step, end);
    }
    return EndLoop(slot, step);
}

int NextLoop(int slot, int step) {
    LoopStack& l = Loops(slot);
    int target = MatchingLoopStart(slot, step);
    // No loop start before it: jumping to the first step would run the script again forever.
    const Step& first = gSlots[slot].steps[0];
    if (target == 0 && !(Enabled(first) && IsLoopStart(first) && step > 0)) {
        SetStepError("\"NEXT LOOP\" has no matching loop start");
        return 0;
    }
    l.counter[0] += l.increment[0] != 0 ? l.increment[0] : 1;
    l.passes[0]++;
    gRun.NextStepOverride = target;
    WriteLog("    Jumping to START LOOP at [Step %d]...", target + 1);
    return 1;
}

}  // namespace

void FreeLoopBuffers() {
    for (LoopList& list : gFileLists) list.Free();
    gFolderList.Free();
    gProcessList.Free();
    FreeDatasetCopies();
}

// Actions are recognised by parts of their names, in this order (GOTO before GOSUB's
// "RETURN", "Exit Run" before the other Exit action, "Break" and the loop starts before
// NEXT LOOP).
int RunFlowAction(int slot, int step) {
    if (slot < 0 || slot >= kSlotCount || step < 0 || step >= gSlots[slot].stepCount) return 0;
    const char* action = gSlots[slot].steps[step].action;
    if (Has(action, "GOTO") || Has(action, "to Label") || StartsWithNoCase(action, "GOSUB"))
        return JumpToLabel(slot, step);
    if (Has(action, "RETURN")) return ReturnFromGosub(slot);
    if (Has(action, "Repeats")) return SetRunRepeats(slot, step);
    if (Has(action, "Exit Run")) return ExitRun(slot, step);
    if (Has(action, "Exit ")) return ExitRun(slot, step);
    if (Has(action, "Break")) return BreakLoop(slot, step);
    if (Has(action, "Start")) return RunLoopStart(slot, step);
    if (Has(action, "NEXT LOOP")) return NextLoop(slot, step);
    return 1;  // Label and any other action: go on with the next step
}
