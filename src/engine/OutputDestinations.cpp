// Output destinations: a step's result goes to a user or memory variable, the environment,
// the clipboard, a file, the log or a message box, as the step's output word says.
#include "engine/OutputDestinations.h"

#include <windows.h>
#include <cstring>

#include "platform/Clipboard.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "platform/FilePrimitives.h"
#include "documents/PdfWriter.h"
#include "documents/XlsWriter.h"
#include "platform/SettingsStore.h"
#include "run/ProcessState.h"
#include "platform/Environment.h"
#include "engine/RunReport.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/UserVariables.h"

namespace {

constexpr char kTruncated[] = "  <<< DATA TRUNCATED >>>";
constexpr size_t kShownLimit = 487;

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("%.[]_{}", c);
}

// The user-variable name of an output option: its leading run of name characters, expanded
// when it is built from other variables ("%row{loop}", "%cell%i"); a leading '%' is not part
// of the stored name.
void UserVariableName(int slot, int step, const char* option, char* name, size_t size) {
    char raw[63];
    size_t n = 0;
    while (option[n] && IsNameChar(option[n]) && n < sizeof(raw) - 1) {
        raw[n] = option[n];
        n++;
    }
    raw[n] = 0;
    const char* bare = raw[0] == '%' ? raw + 1 : raw;
    if (strchr(raw, '{') || CountText(raw, "%") > 1) {
        // Expanded without its leading '%', so that a variable of the name's first part is not
        // substituted for the name itself.
        ExpandVariablesInto(bare, slot, step, name, size);
    } else {
        CopyText(name, size, bare);
    }
}

// A result as a log text: cut to `limit` characters with "..." behind.
void ShownText(char* out, size_t size, const char* text, size_t limit) {
    CopyText(out, size < limit + 1 ? size : limit + 1, text);
    if (strlen(text) > limit) CopyText(out + strlen(out), size - strlen(out), "...");
}

void SaveUserVariable(int slot, int step, const char* result, int size) {
    const Step& s = gSlots[slot].steps[step];
    char name[260];
    UserVariableName(slot, step, s.output_option, name, sizeof(name));
    // Without a name the value would land in the default value of the variables' key.
    if (!name[0]) {
        WriteLog("    WARNING: Invalid \"Save Output\" destination for [Step %d]", step + 1);
        return;
    }
    const char* value = result ? result : "";
    WriteUserVariable(name, value, result ? size : 0);
    int scan = size < 257 ? size : 257;
    bool binary = false;
    for (int i = 0; i < scan; i++) {
        unsigned char c = (unsigned char)value[i];
        if ((c >= 1 && c <= 8) || c == 0xFF) binary = true;
    }
    if (binary) {
        WriteLog("    %s = %d bytes (binary)", name, size);
    } else if (strlen(value) > 5 || strspn(value, "0123456789.-") != strlen(value)) {
        char shown[240];
        ShownText(shown, sizeof(shown), value, 228);
        WriteLog("    %s = \"%s\" (%li bytes)", name, shown, (long)strlen(value));
    } else {
        WriteLog("    %s = \"%s\"", name, value);
    }
}

// A copy of the result cut for display, with the truncation marker when it was longer.
void DisplayText(char* out, size_t size, const char* result, const char* marker) {
    size_t n = strlen(result);
    size_t keep = n < kShownLimit ? n : kShownLimit;
    if (keep >= size) keep = size - 1;
    memcpy(out, result, keep);
    out[keep] = 0;
    if (n > 485) CopyText(out + keep, size - keep, marker);
}

// Writes the result to the log and the debugger output line by line; the first empty line ends.
void SaveToOutputLines(const char* result) {
    char text[kShownLimit + sizeof(kTruncated) + 4];
    DisplayText(text, sizeof(text), result, "  <<< DATA TRUNCATED >>>\r\n");
    const char* p = text;
    while (*p) {
        const char* lf = strchr(p, '\n');
        size_t n = lf ? (size_t)(lf - p) : strlen(p);
        char line[255];
        size_t keep = n < sizeof(line) - 1 ? n : sizeof(line) - 1;
        memcpy(line, p, keep);
        line[keep] = 0;
        // A line holding nothing but the CR of a CR LF pair counts as empty.
        if (!line[0] || !strcmp(line, "\r")) break;
        for (char* c = line; *c; c++)
            if (*c == '\r' || *c == '\n') *c = ' ';
        WriteLog("%s", line);
        OutputDebugStringA(line);
        OutputDebugStringA("\r\n");
        if (!lf) break;
        p = lf + 1;
    }
}

int SaveToMessageBox(int step, const char* result) {
    // The box waits for an answer and carries no time limit: unattended, nobody would give one.
    if (gUnattended) {
        SetStepError("The \"Message Box\" output of [Step %d] waits for an answer: choose another destination to run "
                     "the script unattended (-u)",
                     step + 1);
        return 0;
    }
    char text[kShownLimit + sizeof(kTruncated) + 4];
    DisplayText(text, sizeof(text), result, kTruncated);
    char caption[80];
    FormatText(caption, sizeof(caption), "[Step %d] Data Result  (Press Cancel to Stop)", step + 1);
    HWND owner = gMainWindow && IsWindowVisible(gMainWindow) ? gMainWindow : nullptr;
    UINT flags = MB_OKCANCEL | MB_TOPMOST | MB_SETFOREGROUND | (owner ? 0 : MB_TASKMODAL);
    if (MessageBoxA(owner, text, caption, flags) == IDCANCEL) {
        InterlockedExchange(&gRun.StopRequested, 1);
        return -1;
    }
    return 1;
}

int SaveToFile(int slot, int step, const char* result, int size) {
    const Step& s = gSlots[slot].steps[step];
    char fileName[260];
    ExpandVariablesInto(s.output_option, slot, step, fileName, sizeof(fileName));
    DeleteFileA(fileName);
    char shown[520];
    CopyText(shown, sizeof(shown) < 518 ? sizeof(shown) : 518, result);
    WriteLog("    Saving %li byte(s) to file [%s]: \"%s\"", (long)size, fileName, shown);
    if (size <= 0) return 1;
    if (WriteFileBytes(fileName, 0, result, (uint32_t)size) != (uint32_t)size) {
        DWORD code = GetLastError();
        WriteLog("    ERROR saving %li byte(s) to file \"%s\"", (long)size, fileName);
        char prefix[320];
        FormatText(prefix, sizeof(prefix), "Unable to save the result to \"%s\": ", fileName);
        SetStepErrorFromSystem(code, prefix);
        return 0;
    }
    return 1;
}

// The spreadsheet and PDF destinations: the result becomes a one-sheet workbook (cells split
// at tabs, commas or bars, rows at line breaks) or a PDF document with a bookmark per page.
int SaveToDocument(int slot, int step, const char* result, bool pdf) {
    const Step& s = gSlots[slot].steps[step];
    char fileName[260];
    ExpandVariablesInto(s.output_option, slot, step, fileName, sizeof(fileName));
    int written;
    if (pdf) {
        PdfOptions options;
        options.outline = true;
        options.fontName = "Helvetica";
        options.fontSize = 14;
        options.leftMargin = 1;
        options.topMargin = 0.75;
        options.pageWidth = 8.5;
        options.pageHeight = 11;
        written = WritePdfText(fileName, result, options);
    } else {
        written = WriteWorkbookText(fileName, result, nullptr, nullptr, nullptr);
    }
    if (written) return 1;
    DWORD code = GetLastError();
    WriteLog("    ERROR saving %li byte(s) to file \"%s\"", (long)strlen(result), fileName);
    char prefix[320];
    FormatText(prefix, sizeof(prefix), "Unable to save the result to \"%s\": ", fileName);
    if (fileName[0])
        SetStepErrorFromSystem(code, prefix);
    else
        SetStepError("No file name given for the \"%s\" output", s.output);
    return 0;
}

}  // namespace

int MemoryVariableIndex(const char* name) {
    if (!name || name[0] != '{' || name[1] < '1' || name[1] > '9' || name[2] != '}' || name[3]) return 0;
    return name[1] - '0';
}

// Destinations are tested in a fixed order; the first that matches the output word wins.
int SaveStepOutput(int slot, int step, const char* result, int length) {
    if (slot < 0 || slot >= kSlotCount || step < 0 || step >= gSlots[slot].stepCount) return 0;
    const Step& s = gSlots[slot].steps[step];
    if (!s.output[0]) return 1;
    const bool isText = length < 0;
    int size = result ? (isText ? (int)strlen(result) : length) : 0;
    // A retried step does not overwrite its earlier result with a trivial one.
    if (s.run_attempts > 1 && size <= 1 && (!result || !result[0] || (result[0] == '0' && size == 1))) return 1;

    // The result may live in the shared expansion buffer, which the expansions below replace:
    // work on a copy of it.
    char* copy = ResizeBuffer(nullptr, (size_t)size + 1);
    if (!copy) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    if (result && size) memcpy(copy, result, (size_t)size);
    copy[size] = 0;
    int answer = 1;

    const char* out = s.output;
    const char first = out[0];
    int memoryIndex = MemoryVariableIndex(s.output_option);
    if ((first == 'M' || first == 'V') && memoryIndex) {
        answer = SetMemoryVariable(memoryIndex, copy, size);
        if (size <= 257) WriteLog("    %s = \"%s\" (%d bytes)", s.output_option, copy, size);
    } else if (first == 'V' || first == 'v') {
        SaveUserVariable(slot, step, result ? copy : nullptr, size);
    } else if (Has(out, "Env")) {
        if (!SetEnvironmentVar(s.output_option, copy)) {
            SetStepErrorFromSystem(GetLastError());
            answer = 0;
        }
    } else if (Has(out, "clip")) {
        if (size) {
            char shown[520];
            CopyText(shown, 518, copy);
            WriteLog("    Saving %li byte(s) to clipboard: \"%s\"", (long)size, shown);
        }
        if (!SetClipboardText(copy)) {
            SetStepError("Unable to put the result on the clipboard");
            answer = 0;
        }
    } else if (Has(out, "File") && s.output_option[0]) {
        answer = SaveToFile(slot, step, copy, size);
    } else if (Has(out, "Excel")) {
        answer = SaveToDocument(slot, step, copy, false);
    } else if (Has(out, "PDF") || Has(out, "Adobe")) {
        answer = SaveToDocument(slot, step, copy, true);
    } else if (Has(out, "Output")) {
        SaveToOutputLines(copy);
    } else if (Has(out, "Message")) {
        answer = SaveToMessageBox(step, copy);
    } else {
        WriteLog("    WARNING: Invalid \"Save Output\" destination for [Step %d]", step + 1);
    }
    FreeBuffer(copy);
    return answer;
}
