// The DLL call engine: a call expression such as MessageBox( 0, "Hi", "Title", 64 ) is parsed
// into up to twelve argument slots, the function is found (also under its ANSI names), called
// through GuardedCall, and what it wrote into its text arguments can be handed back to user
// variables. A set of frequently used Windows functions gets a fixed argument treatment so that
// their structures and optional arguments work from a script.
#include "system/DllCall.h"

#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/OutputDestinations.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "platform/FilePrimitives.h"
#include "text/AutoHandle.h"
#include "run/UiThread.h"
#include "platform/SettingsStore.h"
#include "run/ProcessState.h"
#include "system/GuardedCall.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/Formatting.h"
#include "vars/Formula.h"
#include "vars/UserVariables.h"

const char* const SystemDllList[] = {
    "USER32.DLL",   "GDI32.DLL", "KERNEL32.DLL", "SHELL32.DLL",  "COMCTL32.DLL", "COMDLG32.DLL",
    "ADVAPI32.DLL", "WSOCK32.DLL", "WS2_32.DLL", "WININET.DLL", "ODBC32.DLL",   "OLE32.DLL",
    "OLEAUT32.DLL", "MPR.DLL",   "WINMM.DLL",    "MFC40.DLL",
};
const int kSystemDllCount = (int)(sizeof(SystemDllList) / sizeof(SystemDllList[0]));

namespace {

constexpr size_t kArgumentBufferSize = 1048576;
constexpr UINT_PTR kLargestCount = kArgumentBufferSize - 1;
constexpr size_t kFunctionNameMax = 126;
constexpr size_t kOutputNameMax = 30;
constexpr size_t kResultNameMax = 62;
constexpr int kFormatArguments = 10;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetterOrDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool OnlyOf(const char* text, const char* allowed) {
    for (; *text; text++)
        if (!strchr(allowed, *text)) return false;
    return true;
}
// ---- Argument slots ----

struct ArgumentSlot {
    char* text = nullptr;  // kArgumentBufferSize bytes; the called function may write into it
    bool numeric = false;  // passed as the integer of its text, else as the buffer's address
    bool null = false;     // written as NULL: a null pointer where a text would be passed
    char outputName[kOutputNameMax + 1] = "";
};

// The twelve slot buffers in one zero-filled allocation (pages are committed only when
// touched), released on every way out.
class CallArguments {
public:
    CallArguments() {
        block_ = (char*)VirtualAlloc(nullptr, kArgumentBufferSize * kDllArgumentSlots, MEM_RESERVE | MEM_COMMIT,
                                     PAGE_READWRITE);
        for (int i = 0; block_ && i < kDllArgumentSlots; i++) slots[i].text = block_ + i * kArgumentBufferSize;
    }
    ~CallArguments() {
        if (block_) VirtualFree(block_, 0, MEM_RELEASE);
    }
    CallArguments(const CallArguments&) = delete;
    CallArguments& operator=(const CallArguments&) = delete;
    explicit operator bool() const { return block_ != nullptr; }

    ArgumentSlot slots[kDllArgumentSlots];
    int used = 0;     // slots holding an argument
    int written = 0;  // arguments written in the call (may be more than there are slots)

private:
    char* block_ = nullptr;
};

// The integer of an argument text: its first run of digits, negative when a "-" stands right
// before it. On 32-bit the digits wrap to 32 bits, as an unsigned constant such as 4294967295
// (HWND_TOPMOST) must; the 64-bit build extends such 32-bit values by their sign so that they
// stay the same handles and flags.
INT_PTR ArgumentInteger(const char* text) {
    const char* p = text;
    while (*p && !IsDigit(*p)) p++;
    if (!*p) return 0;
    bool negative = p > text && p[-1] == '-';
    unsigned long long number = 0;
    for (; IsDigit(*p); p++) number = number * 10 + (unsigned long long)(*p - '0');
#ifdef _WIN64
    if (number >= 0x80000000ull && number <= 0xFFFFFFFFull) number = (unsigned long long)(long long)(int)(unsigned)number;
#endif
    INT_PTR value = (INT_PTR)(UINT_PTR)number;
    return negative ? (INT_PTR)(0 - (UINT_PTR)value) : value;
}

// The function name: the expression up to its first "(" (at most 126 characters) without
// surrounding blanks, and of that the trailing run of letters, digits, "_" and "-"
// ("%r = MessageBox" gives MessageBox).
void FunctionName(const char* expression, char* out, size_t size) {
    const char* open = strchr(expression, '(');
    size_t n = open ? (size_t)(open - expression) : strlen(expression);
    if (n > kFunctionNameMax) n = kFunctionNameMax;
    char head[kFunctionNameMax + 1];
    memcpy(head, expression, n);
    head[n] = 0;
    TrimText(head, "", kTrimTrailingBlanks);
    size_t start = strlen(head);
    while (start > 0 && (IsLetterOrDigit(head[start - 1]) || head[start - 1] == '_' || head[start - 1] == '-')) start--;
    CopyText(out, size, head + start);
}

// One argument as written (leading blanks skipped), `length` bytes.
void AddArgument(const char* text, size_t length, CallArguments& args) {
    char outputName[kOutputNameMax + 1] = "";
    if (length && text[0] == '%') {
        size_t n = 0;
        while (n + 1 < length && n < kOutputNameMax && !strchr(" \t\r\n),", text[n + 1])) {
            outputName[n] = text[n + 1];
            n++;
        }
        outputName[n] = 0;
        if (!OnlyOf(outputName, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.[]_"))
            outputName[0] = 0;
    }
    if (!length || _strnicmp(text, "VOID", 4) == 0) return;
    args.written++;
    if (args.used >= kDllArgumentSlots) return;
    ArgumentSlot& slot = args.slots[args.used++];
    if (length > kArgumentBufferSize - 1) length = kArgumentBufferSize - 1;
    memcpy(slot.text, text, length);
    slot.text[length] = 0;
    CopyText(slot.outputName, sizeof(slot.outputName), outputName);
    // Arithmetic of numbers ("2*3", "-5") is worked out here: the function gets the result.
    if (OnlyOf(slot.text, "0123456789()<>=., \r\n\t+-*/^%") && strpbrk(slot.text, "*/+-=!(")) {
        char resultText[256] = "";
        double value = EvaluateFormula(slot.text, resultText, sizeof(resultText));
        // A text the evaluator cannot read ("+5") is passed as written rather than as 0.
        if (_strnicmp(resultText, "Formula Error", 13) != 0) FormatNumber(slot.text, kArgumentBufferSize, value, 15);
    }
}

// Splits the text after the first "(" at the commas outside quotes (a quote character opens a
// part that the same character closes). The call's closing ")" and a ";" after it are not part
// of the last argument; an argument that begins with ")" ends the list.
void ParseArguments(const char* expression, CallArguments& args) {
    const char* open = strchr(expression, '(');
    if (!open) return;
    const char* list = open + 1;
    size_t length = strlen(list);
    while (length && IsBlank(list[length - 1])) length--;
    if (length && list[length - 1] == ';') length--;
    while (length && IsBlank(list[length - 1])) length--;
    if (length && list[length - 1] == ')') length--;
    for (size_t i = 0; i <= length;) {
        size_t start = i;
        char quote = 0;
        for (; i < length && (quote || list[i] != ','); i++) {
            if (quote) {
                if (list[i] == quote) quote = 0;
            } else if (list[i] == '"' || list[i] == '\'') {
                quote = list[i];
            }
        }
        size_t end = i++;
        while (start < end && IsBlank(list[start])) start++;
        if (start < end && list[start] == ')') break;
        AddArgument(list + start, end - start, args);
    }
}

// Decides how each slot is passed: NULL, quoted texts, numbers and other texts.
void ClassifyArguments(CallArguments& args) {
    for (int i = 0; i < args.used; i++) {
        ArgumentSlot& slot = args.slots[i];
        char* text = slot.text;
        if (text[0] == '%') continue;  // an output variable: its buffer, as written
        char trimmed[8];
        CopyText(trimmed, sizeof(trimmed), text);
        TrimText(trimmed, "", kTrimTrailingBlanks);
        if (strlen(text) < sizeof(trimmed) && _stricmp(trimmed, "NULL") == 0) {
            CopyText(text, kArgumentBufferSize, "0");
            slot.null = true;
        } else if (text[0] == '"' || text[0] == '\'') {
            char quote = text[0];
            size_t n = strlen(text);
            memmove(text, text + 1, n);
            TrimText(text, "", kTrimTrailingBlanks);
            n = strlen(text);
            if (n && text[n - 1] == quote) text[n - 1] = 0;
        } else if (OnlyOf(text, "0123456789.+- \t\r\n")) {
            slot.numeric = true;
        } else {
            TrimText(text, "", kTrimTrailingBlanks);
        }
    }
}

// ---- Finding the function ----

FARPROC LookUp(HMODULE module, const char* name, char* found, size_t size) {
    static const char* const kSuffixes[] = {"", "A", "ExA"};
    for (const char* suffix : kSuffixes) {
        char candidate[kFunctionNameMax + 8];
        FormatText(candidate, sizeof(candidate), "%s%s", name, suffix);
        if (FARPROC function = GetProcAddress(module, candidate)) {
            CopyText(found, size, candidate);
            return function;
        }
    }
    return nullptr;
}

// Tries the DLL as named, then under its file name in the Windows and the system folder, then
// every DLL of the system list; without a DLL name only the list.
FARPROC FindFunction(const char* dllName, const char* name, char* found, size_t size, AutoLibrary& library) {
    char attempts[3][MAX_PATH];
    int count = 0;
    if (dllName && *dllName) {
        const char* file = dllName;
        for (const char* p = dllName; *p; p++)
            if (*p == '\\' || *p == '/' || *p == ':') file = p + 1;
        if (*file) {
            CopyText(attempts[count++], MAX_PATH, dllName);
            char folder[MAX_PATH];
            UINT n = GetWindowsDirectoryA(folder, sizeof(folder));
            if (n && n < sizeof(folder)) FormatText(attempts[count++], MAX_PATH, "%s\\%s", folder, file);
            n = GetSystemDirectoryA(folder, sizeof(folder));
            if (n && n < sizeof(folder)) FormatText(attempts[count++], MAX_PATH, "%s\\%s", folder, file);
        }
    }
    // A DLL that is missing or broken must not stop the run with a system dialog.
    DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    FARPROC function = nullptr;
    for (int i = 0; i < count + kSystemDllCount && !function; i++) {
        library.Reset(LoadLibraryA(i < count ? attempts[i] : SystemDllList[i - count]));
        if (!library) continue;
        function = LookUp(library.Get(), name, found, size);
        if (!function) library.Reset();
    }
    SetThreadErrorMode(oldMode, nullptr);
    return function;
}

// ---- Fixed treatments ----

// One letter per parameter, the arguments taken in order: i the integer of the argument's
// text (whatever its kind), t its buffer, n a null pointer, z its buffer or null when empty or
// "0", o its buffer or null when empty or beginning with "0", c a count of at most 1,048,575.
struct FixedCall {
    const char* name;
    const char* shape;
};

const FixedCall kFixedCalls[] = {
    {"RunScript", "it"},
    {"MessageBoxA", "itti"},
    {"MessageBoxExA", "ittii"},
    {"SendMessageA", "iiii"},
    {"PostMessageA", "iiii"},
    {"CreateWindowA", "ttiiiiiiiin"},
    {"CreateWindowExA", "ittiiiiiiiin"},
    {"ShowWindow", "ii"},
    {"GetDlgItem", "ii"},
    {"GetWindowLongA", "ii"},
    {"GetWindow", "ii"},
    {"ReleaseDC", "ii"},
    {"SetCursorPos", "ii"},
    {"UpdateWindow", "i"},
    {"DestroyWindow", "i"},
    {"GetDC", "i"},
    {"CloseHandle", "i"},
    {"IsWindow", "i"},
    {"IsWindowVisible", "i"},
    {"SetFocus", "i"},
    {"InvalidateRect", "ini"},
    {"Sleep", "i"},
    {"GetWindowTextA", "iti"},
    {"SetWindowLongA", "iii"},
    {"GetFileSize", "it"},
    {"SetWindowTextA", "it"},
    {"SetWindowPos", "iiiiiii"},
    {"FindWindowA", "zz"},
    {"MoveWindow", "iiiiii"},
    {"GetForegroundWindow", ""},
    {"GetDesktopWindow", ""},
    {"GetFocus", ""},
    {"GetTickCount", ""},
    {"GetWindowPlacement", "it"},
    {"GetWindowRect", "it"},
    {"GetClientRect", "it"},
    {"TextOutA", "iiiti"},
    {"DrawTextA", "itiii"},
    {"GetCursorPos", "t"},
    {"DeleteFileA", "t"},
    {"lstrlen", "t"},
    {"CreateFileA", "tiiniii"},
    {"WriteFile", "ititn"},
    {"WriteFileEx", "ititn"},
    {"ReadFile", "itctn"},
    {"ReadFileEx", "itctn"},
    {"SetFilePointer", "iini"},
    {"MoveFileA", "tt"},
    {"lstrcpy", "tt"},
    {"lstrcat", "tt"},
    {"lstrcmp", "tt"},
    {"StrStrA", "tt"},
    {"GetComputerNameA", "tt"},
    {"CopyFileA", "tti"},
    {"lstrcpyn", "tti"},
    {"GetModuleFileNameA", "itc"},
    {"ShellExecuteA", "iotooi"},
    {"GetVersionExA", "t"},
};

const FixedCall* FindFixedCall(const char* found) {
    for (const FixedCall& call : kFixedCalls)
        if (_stricmp(call.name, found) == 0) return &call;
    return nullptr;
}

bool Is(const char* found, const char* name) { return _stricmp(found, name) == 0; }

int BuildFixedArguments(const char* shape, CallArguments& args, INT_PTR* values) {
    int n = 0;
    for (; shape[n] && n < kDllArgumentSlots; n++) {
        char* text = args.slots[n].text;
        switch (shape[n]) {
        case 'i': values[n] = ArgumentInteger(text); break;
        case 't': values[n] = (INT_PTR)text; break;
        case 'z': values[n] = (!text[0] || strcmp(text, "0") == 0) ? 0 : (INT_PTR)text; break;
        case 'o': values[n] = (!text[0] || text[0] == '0') ? 0 : (INT_PTR)text; break;
        case 'c': {
            UINT_PTR count = (UINT_PTR)ArgumentInteger(text);
            values[n] = (INT_PTR)(count > kLargestCount ? kLargestCount : count);
            break;
        }
        default: values[n] = 0; break;
        }
    }
    return n;
}

// Structures that a function filled are turned into text in their buffer.
void DescribeStructures(const char* found, CallArguments& args, INT_PTR returned) {
    if (!returned) return;  // the function failed: its structure holds nothing to show
    if (Is(found, "GetWindowRect") || Is(found, "GetClientRect")) {
        RECT r;
        memcpy(&r, args.slots[1].text, sizeof(r));
        FormatText(args.slots[1].text, kArgumentBufferSize, "%d,%d,%d,%d", (int)r.left, (int)r.top, (int)r.right,
                   (int)r.bottom);
    } else if (Is(found, "GetCursorPos")) {
        POINT p;
        memcpy(&p, args.slots[0].text, sizeof(p));
        FormatText(args.slots[0].text, kArgumentBufferSize, "%d,%d", (int)p.x, (int)p.y);
    } else if (Is(found, "GetVersionExA")) {
        OSVERSIONINFOA v;
        memcpy(&v, args.slots[0].text, sizeof(v));
        v.szCSDVersion[sizeof(v.szCSDVersion) - 1] = 0;
        FormatText(args.slots[0].text, kArgumentBufferSize, "%lu,%lu,%lu,%lu,%lu,%s",
                   (unsigned long)v.dwOSVersionInfoSize, (unsigned long)v.dwMajorVersion,
                   (unsigned long)v.dwMinorVersion, (unsigned long)v.dwBuildNumber, (unsigned long)v.dwPlatformId,
                   v.szCSDVersion);
    } else if (Is(found, "GetWindowPlacement")) {
        // length, flags, show command, minimized position x and y, maximized position x
        int fields[6];
        memcpy(fields, args.slots[1].text, sizeof(fields));
        FormatText(args.slots[1].text, kArgumentBufferSize, "%d,%d,%d,%d,%d,%d", fields[0], fields[1], fields[2],
                   fields[3], fields[4], fields[5]);
    }
}

// ---- wsprintfA ----

// The runner's own formatted print: the format is slot 2, the output slot 1, and up to ten
// further slots are the values, each passed by its kind. A "%s" whose argument is a number
// prints the number's text: a number is never read as an address.
int FormatIntoFirstArgument(CallArguments& args) {
    if (args.used < 1) return 0;
    std::string format = args.used >= 2 ? args.slots[1].text : "";
    std::string out;
    int next = 2;
    for (size_t i = 0; i < format.size(); i++) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        size_t start = i++;
        if (i < format.size() && format[i] == '%') {
            out += '%';
            continue;
        }
        std::string flags;
        while (i < format.size() && strchr("-+ #0", format[i])) flags += format[i++];
        int width = 0, precision = -1;
        while (i < format.size() && IsDigit(format[i]) && width < 100000) width = width * 10 + (format[i++] - '0');
        if (i < format.size() && format[i] == '.') {
            precision = 0;
            for (i++; i < format.size() && IsDigit(format[i]) && precision < 100000; i++)
                precision = precision * 10 + (format[i] - '0');
        }
        bool wide = false;
        if (format.compare(i, 3, "I64") == 0) {
            wide = true;
            i += 3;
        } else if (format.compare(i, 2, "ll") == 0) {
            wide = true;
            i += 2;
        } else if (i < format.size() && (format[i] == 'l' || format[i] == 'h')) {
            i++;
        }
        if (i >= format.size()) {
            out += format.substr(start);
            break;
        }
        char type = format[i];
        const ArgumentSlot* slot = next < args.used && next < 2 + kFormatArguments ? &args.slots[next] : nullptr;
        if (!strchr("diuxXoscCSp", type)) {
            out += format.substr(start, i - start + 1);
            continue;
        }
        next++;
        INT_PTR value = !slot ? 0 : slot->numeric ? ArgumentInteger(slot->text) : (INT_PTR)slot->text;
        std::string piece;
        if (type == 's' || type == 'S' || type == 'c' || type == 'C') {
            if (type == 'c' || type == 'C')
                piece = std::string(1, slot && !slot->numeric ? slot->text[0] : (char)value);
            else
                piece = slot ? slot->text : "";
            if (precision >= 0 && piece.size() > (size_t)precision) piece.resize((size_t)precision);
            if ((size_t)width > piece.size()) {
                size_t pad = (size_t)width - piece.size();
                if (flags.find('-') != std::string::npos)
                    piece.append(pad, ' ');
                else
                    piece.insert(0, pad, ' ');
            }
        } else {
            // Numbers: the C library's own conversion, with width and precision kept in bounds.
            char conversion[48], text[160];
            char precisionText[8] = "";
            if (precision >= 0) FormatText(precisionText, sizeof(precisionText), ".%d", precision > 100 ? 100 : precision);
            FormatText(conversion, sizeof(conversion), "%%%s%d%s%s%c", flags.c_str(), width > 100 ? 100 : width, precisionText,
                       wide ? "ll" : "", type == 'p' ? 'X' : type);
            if (wide)
                snprintf(text, sizeof(text), conversion, (long long)value);
            else
                snprintf(text, sizeof(text), conversion, (int)value);
            piece = text;
        }
        out += piece;
        if (out.size() >= kArgumentBufferSize) break;
    }
    if (out.size() > kArgumentBufferSize - 1) out.resize(kArgumentBufferSize - 1);
    memcpy(args.slots[0].text, out.c_str(), out.size() + 1);
    return (int)out.size();
}

// ---- Write-back ----

void WriteBack(CallArguments& args) {
    for (int i = 0; i < args.used; i++) {
        ArgumentSlot& slot = args.slots[i];
        if (!slot.outputName[0]) continue;
        if (slot.numeric || (unsigned char)slot.text[0] < 32) {
            // A number the function wrote into the buffer.
            int number;
            memcpy(&number, slot.text, sizeof(number));
            FormatText(slot.text, kArgumentBufferSize, "%d", number);
        }
        WriteUserVariable(slot.outputName, slot.text);
    }
    for (int i = 0; i < kDllArgumentSlots; i++) {
        char* text = i < args.used ? args.slots[i].text : (char*)"";
        // The registry copies the data; the slot buffer is not written to.
        RegistryAccess(kRegWrite, REG_EXPAND_SZ, text, (DWORD)strlen(text) + 1,
                       "SOFTWARE\\Zavik\\UserVariables\\parameter%d", i + 1);
    }
}

void LogSystemError(const char* prefix, DWORD code) {
    char reason[2048] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, reason, sizeof(reason),
                   nullptr);
    TrimText(reason, "", kTrimTrailingBlanks);
    if (!reason[0]) FormatText(reason, sizeof(reason), "System error %lu", (unsigned long)code);
    WriteLog("%s%s", prefix, reason);
}

}  // namespace

int CallDllFunction(const char* dllName, const char* expression, bool cdeclConvention, bool writeBack) {
    if (!expression || !*expression) {
        SetStepError("No function call was given");
        return kDllCallFailed;
    }
    char name[kFunctionNameMax + 1];
    FunctionName(expression, name, sizeof(name));
    AutoLibrary library;
    char found[kFunctionNameMax + 8] = "";
    FARPROC function = name[0] ? FindFunction(dllName, name, found, sizeof(found), library) : nullptr;
    if (!function) {
        SetStepError("The function call \"%s\" could not be located", name);
        return kDllCallFailed;
    }
    CallArguments args;
    if (!args) {
        SetStepError("Insufficient memory available");
        return kDllCallFailed;
    }
    ParseArguments(expression, args);
    ClassifyArguments(args);

    int returned = 0;
    if (Is(found, "wsprintfA")) {
        returned = FormatIntoFirstArgument(args);
    } else {
        INT_PTR values[kDllArgumentSlots] = {};
        int count = 0;
        const FixedCall* fixed = FindFixedCall(found);
        if (fixed) {
            count = BuildFixedArguments(fixed->shape, args, values);
            // Structures whose size field the function checks.
            if (Is(found, "GetWindowPlacement")) {
                UINT length = sizeof(WINDOWPLACEMENT);
                memcpy(args.slots[1].text, &length, sizeof(length));
            } else if (Is(found, "GetVersionExA")) {
                DWORD length = sizeof(OSVERSIONINFOA);
                memcpy(args.slots[0].text, &length, sizeof(length));
            }
        } else {
            if (args.written > kDllArgumentSlots) {
                SetStepError("Parameter count incorrect (%d)", args.written);
                return kDllCallFailed;
            }
            count = args.used;
            for (int i = 0; i < count; i++) {
                const ArgumentSlot& slot = args.slots[i];
                values[i] = slot.numeric ? ArgumentInteger(slot.text) : slot.null ? 0 : (INT_PTR)slot.text;
            }
        }
        GuardedCallResult call;
        if (!GuardedCall(function, values, count, cdeclConvention, &call)) {
            if (call.faultCode)
                SetStepError("The function call \"%s\" crashed: %s (exception 0x%08lX at address %p)", found,
                             FaultName(call.faultCode), (unsigned long)call.faultCode, call.faultAddress);
            else
                SetStepError("The function call \"%s\" could not be made", found);
            return kDllCallFailed;
        }
        if (call.stackShift)
            WriteLog("    WARNING: %s removed %d bytes %s from the stack than it was given (argument count or "
                     "calling convention do not match); the stack was put back",
                     found, call.stackShift > 0 ? call.stackShift : -call.stackShift,
                     call.stackShift > 0 ? "more" : "fewer");
        returned = (int)call.value;
        if (Is(found, "ReadFile") || Is(found, "ReadFileEx")) args.slots[1].text[values[2]] = 0;
        if (Is(found, "CreateFileA") && (HANDLE)call.value == INVALID_HANDLE_VALUE)
            LogSystemError("Function Error: ", call.lastError);
        DescribeStructures(found, args, call.value);
    }
    library.Reset();
    if (writeBack) WriteBack(args);
    return returned;
}

// ---- The two steps ----

namespace {

// Stores the call's result as decimal text through the step's output destination.
int StoreCallResult(int slot, int step, int value) {
    char text[16];
    FormatText(text, sizeof(text), "%d", value);
    return SaveStepOutput(slot, step, text) == 0 ? 0 : 1;
}

}  // namespace

int CallDllStep(int slot, int step) {
    if (slot < 0 || slot >= kSlotCount || step < 0 || step >= gSlots[slot].stepCount) return 0;
    // A called function may show windows: it runs on the thread of the runner's message loop.
    if (!OnMainWindowThread()) return RunOnUiThread(kUiGroupPrograms, slot, step);
    const Step& s = gSlots[slot].steps[step];
    // The call text first: like every program action, a step without one fails before anything
    // else is looked at.
    HeapText call(ExpandCopy(slot, step, s.text));
    if (!call.p) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    if (!call.p[0]) {
        SetStepError("No program name or command line provided");
        return 0;
    }
    char dll[MAX_PATH];
    {
        HeapText name(ExpandCopy(slot, step, s.value1));
        if (!name.p) {
            SetStepError("Insufficient memory available");
            return 0;
        }
        TrimText(name.p, "", kTrimLeadingBlanks);
        TrimText(name.p, "", kTrimTrailingBlanks);
        if (name.p[0])
            ResolveFilePath(name.p, gSlots[slot].fileName, dll, sizeof(dll));
        else
            dll[0] = 0;
    }
    int result = CallDllFunction(dll, call.p, Has(s.options, "cdecl"), true);
    if (result == kDllCallFailed) return 0;
    if (!StoreCallResult(slot, step, result)) return 0;
    return result >= 1 ? result : 1;
}

int WindowsApiStep(int slot, int step) {
    if (slot < 0 || slot >= kSlotCount || step < 0 || step >= gSlots[slot].stepCount) return 0;
    if (!OnMainWindowThread()) return RunOnUiThread(kUiGroupSystem, slot, step);
    const Step& s = gSlots[slot].steps[step];
    const char* raw = s.text ? s.text : "";

    // "%r = GetTickCount()": the part before "=" names a variable for the result.
    char resultName[kResultNameMax + 1] = "";
    const char* equals = strchr(raw, '=');
    const char* open = strchr(raw, '(');
    if (equals && (!open || equals < open) && strchr(raw, '%')) {
        size_t n = (size_t)(equals - raw);
        if (n > kResultNameMax) n = kResultNameMax;
        memcpy(resultName, raw, n);
        resultName[n] = 0;
        TrimText(resultName, "", kTrimLeadingBlanks);
        resultName[strcspn(resultName, " =")] = 0;
        TrimText(resultName, "", kTrimTrailingBlanks);
        if (resultName[0] == '%') memmove(resultName, resultName + 1, strlen(resultName));
    }

    HeapText call(ExpandCopy(slot, step, raw));
    if (!call.p) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    int result = CallDllFunction(nullptr, call.p, false, true);
    if (result == kDllCallFailed) return 0;
    if (!StoreCallResult(slot, step, result)) return 0;
    if (resultName[0]) {
        char text[16];
        FormatText(text, sizeof(text), "%d", result);
        WriteUserVariable(resultName, text);
    }
    return result >= 1 ? result : 1;
}
