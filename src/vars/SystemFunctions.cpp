// Formula functions that reach the platform, and the hooks the pure evaluator calls for the
// clock, the locale and random numbers.
#include "vars/SystemFunctions.h"
#include "platform/SystemInfo.h"
#include "text/AutoHandle.h"
#include "text/TextToolkit.h"
#include "vars/Formatting.h"
#include "vars/FunctionLibrary.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Carries out the formula functions that need Windows: windows, messages, files, keys, pixels and
// system facts. RunSystemFunction picks the work by opcode and leaves a number or a text in the
// result. When an IF follows, the four action opcodes are only packed into a text, which
// RunDeferredAction later unpacks and runs through the same helpers. The title search, shell start
// and focus change are functions of their own that both paths build on. The date and time reader
// at the end stands apart and learns the field order by formatting a probe date.
constexpr unsigned char kOpFindWindow = 0xED, kOpIsWindow = 0xE1, kOpTopWindow = 0xAA, kOpSetFocus = 0xF3,
                        kOpCloseWindow = 0xA3, kOpMsgBox = 0xFA, kOpRun = 0xF1, kOpIsKeyPressed = 0xBF,
                        kOpGetPixel = 0xA5, kOpTickCount = 0x83, kOpFileExist = 0xC6, kOpFolderExist = 0xF4,
                        kOpFileSize = 0xF6, kOpInfo = 0xFB;
// Separates the style number from the message text in a deferred MSGBOX.
constexpr char kDeferredTextMark = '\x01';

// Formulas carry a window handle as a plain number. Going through 32 bits is enough, as Windows
// keeps only 32 significant bits in a window handle even in 64-bit programs.
inline HWND HandleOf(double number) {
    return (HWND)(uintptr_t)(uint32_t)IntegerPart(number);
}
// The unsigned step keeps a handle with its top bit set positive; a null window becomes 0, which
// formulas can test as "not found".
inline double NumberOfHandle(HWND window) {
    return (double)(uint32_t)(uintptr_t)window;
}

// The text must be emptied as well, because a value with any text in it counts as text and not as
// a number.
void SetNumber(FormulaResult *r, double x) {
    r->number = x;
    r->text[0] = 0;
}

// Gives an argument as text whichever kind it is: the number 42 is written into the scratch
// buffer, while a plain 0 comes back as the empty text. The pointer leads into the value or into
// the scratch buffer, so both must outlive its use.
const char *ArgText(const FormulaValue &v, char *scratch, size_t size) {
    if (v.text[0] || v.number == 0) return v.text;
    FormatNumber(scratch, size, v.number, 15);
    return scratch;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The result tells whether WM_CLOSE was queued, not whether the window has gone.
int CloseWindowNow(HWND window) {
    int posted = PostMessageA(window, WM_CLOSE, 0, 0) ? 1 : 0;
    // A window of this thread that ignores the request is destroyed; other processes' windows
    // refuse DestroyWindow, so for them only the posted request counts.
    if (IsWindow(window) && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) DestroyWindow(window);
    return posted;
}

// Waits until the user has answered. The result is 0 whichever button was pressed.
int ShowMessage(const char *text, UINT style) {
    MessageBoxA(nullptr, text, " ", style);
    return 0;
}

// The quotes make RunWithShell take a path with spaces as one file name; without them it would be
// cut at the first blank.
int RunTarget(const char *target) {
    char quoted[600];
    FormatText(quoted, sizeof(quoted), "\"%s\"", target);
    return RunWithShell(quoted);
}

// Windows title read with a short time-out, so a hung window cannot stall the search.
bool ReadTitle(HWND window, char *title, int size) {
    title[0] = 0;
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, (WPARAM)size, (LPARAM)title, SMTO_ABORTIFHUNG, 50, &copied))
        return false;
    // The text comes from another window's own handler, so the end mark is set here whatever that
    // handler wrote.
    title[size - 1] = 0;
    // An untitled window counts as unread, which makes the title search skip it.
    return title[0] != 0;
}


double FileSizeOf(const char *name) {
    char path[MAX_PATH];
    // An empty name stands for the running program's own file.
    if (!*name) {
        if (!GetModuleFileNameA(nullptr, path, sizeof(path))) return 0;
        name = path;
    }
    // Asking for no access rights is enough to query the size and, with full sharing, also works
    // on files that others hold open. A file that cannot be opened gives 0, the same as an empty
    // one.
    AutoFile file(CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 0;
    DWORD low = GetFileSize(file.Get(), nullptr);
    return low == INVALID_FILE_SIZE ? 0 : (double)low;
}

// A plain name must belong to something other than a folder. A name with * or ? is searched
// instead, and there the first entry besides "." and ".." is a hit, folders included.
int FileExists(const char *name) {
    if (!*name) return 0;
    if (!strpbrk(name, "*?")) {
        DWORD attributes = GetFileAttributesA(name);
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    WIN32_FIND_DATAA data;
    AutoFind find(FindFirstFileA(name, &data));
    if (!find) return 0;
    do {
        if (strcmp(data.cFileName, ".") && strcmp(data.cFileName, "..")) return 1;
    } while (FindNextFileA(find.Get(), &data));
    return 0;
}

int FolderExists(const char *name) {
    DWORD attributes = *name ? GetFileAttributesA(name) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int KeyPressed(int code) {
    // For the lock keys the low bit is wanted: it tells whether the lock is on, not whether the
    // key is held down.
    if (code == VK_CAPITAL || code == VK_NUMLOCK || code == VK_SCROLL) return GetKeyState(code) & 1;
    // Mouse buttons are read from their state at this moment; the other keys below use the state
    // this thread has seen through its message queue.
    if (code == VK_LBUTTON || code == VK_RBUTTON) return (GetAsyncKeyState(code) & 0x8000) ? 1 : 0;
    return (GetKeyState(code) & 0x8000) ? 1 : 0;
}

// Physical memory: total and available bytes.
bool MemoryStatus(double *total, double *available) {
    typedef BOOL(WINAPI * StatusEx)(LPMEMORYSTATUSEX);
    // The function is looked up at run time, so the program still loads where kernel32.dll lacks
    // it; the older call below serves then.
    StatusEx statusEx = (StatusEx)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GlobalMemoryStatusEx");
    if (statusEx) {
        MEMORYSTATUSEX status = {};
        // Windows checks this size to learn which structure it was given, so it must be set before
        // the call.
        status.dwLength = sizeof(status);
        if (statusEx(&status)) {
            *total = (double)status.ullTotalPhys;
            *available = (double)status.ullAvailPhys;
            return true;
        }
    }
    MEMORYSTATUS status = {};
    status.dwLength = sizeof(status);
    GlobalMemoryStatus(&status);
    *total = (double)status.dwTotalPhys;
    *available = (double)status.dwAvailPhys;
    return true;
}

int ScreenBitsPerPixel() {
    ScopedGetDC screen(nullptr);
    if (!screen) return 0;
    return GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
}

// The first keyword part found decides, so the order of the tests matters when a keyword holds
// several of them. An unknown keyword gives the number 0.
void SystemInfo(const char *keyword, FormulaResult *result) {
    auto has = [keyword](const char *word) { return FindTextNoCase(keyword, word) != nullptr; };
    double total = 0, available = 0;
    if (has("bpp")) {
        SetNumber(result, ScreenBitsPerPixel());
    } else if (has("maxcolor")) {
        int bits = ScreenBitsPerPixel();
        // Counts at most 24 bits, so 32 bits per pixel still gives 16777216 colours. The limits
        // also keep the shift within the width of the integer.
        SetNumber(result, (double)(1u << (bits > 24 ? 24 : (bits < 0 ? 0 : bits))));
    } else if (has("directory")) {
        char folder[MAX_PATH] = "";
        DWORD length = GetCurrentDirectoryA(sizeof(folder), folder);
        // When the buffer is too small the call returns the size it needs; that is treated as no
        // folder.
        if (length >= sizeof(folder)) length = 0;
        folder[length] = 0;
        // Trailing backslashes go, so the root "C:\" is given as "C:".
        while (length && folder[length - 1] == '\\')
            folder[--length] = 0;
        CopyText(result->text, kFormulaTextSize, folder);
    } else if (has("monitor")) {
        SetNumber(result, GetSystemMetrics(SM_CMONITORS));
    } else if (has("osname")) {
        OsNameText(result->text, kFormulaTextSize);
    } else if (has("osversionex") || has("osversion")) {
        OSVERSIONINFOA version = {};
        version.dwOSVersionInfoSize = sizeof(version);
        GetVersionExA(&version);
        // "osversionex" contains "osversion", so the longer word has to be tested first to get the
        // build number added.
        if (has("osversionex"))
            FormatText(result->text, kFormulaTextSize, "%lu.%lu.%lu", version.dwMajorVersion, version.dwMinorVersion,
                       version.dwBuildNumber);
        else
            FormatText(result->text, kFormulaTextSize, "%lu.%lu", version.dwMajorVersion, version.dwMinorVersion);
    } else if (has("memavail") || has("memfree")) {
        MemoryStatus(&total, &available);
        SetNumber(result, available);
    } else if (has("totmem") || has("memtot")) {
        MemoryStatus(&total, &available);
        SetNumber(result, total);
    } else if (has("memused")) {
        MemoryStatus(&total, &available);
        SetNumber(result, total - available);
    } else if (has("screenx")) {
        SetNumber(result, GetSystemMetrics(SM_CXSCREEN));
    } else if (has("screeny")) {
        SetNumber(result, GetSystemMetrics(SM_CYSCREEN));
    } else {
        SetNumber(result, 0);
    }
}

} // namespace

// CompareStringA answers 1, 2 or 3, and taking off CSTR_EQUAL (2) gives -1, 0 or 1 as strcmp users
// expect. Its 0 means failure, and plain byte order decides then.
int CompareTextLocale(const char *a, const char *b) {
    int order = CompareStringA(LOCALE_USER_DEFAULT, 0, a, -1, b, -1);
    return order ? order - CSTR_EQUAL : strcmp(a, b);
}

// Each draw seeds rand afresh from the performance counter and keeps the low 15 bits, so the
// result lies in 0..32767. Without a counter the running sequence simply goes on.
unsigned RandomDraw15() {
    LARGE_INTEGER counter;
    if (QueryPerformanceCounter(&counter)) srand((unsigned)counter.QuadPart);
    return (unsigned)rand() & 0x7FFF;
}

// Keep this list in step with the cases of RunDeferredAction: an opcode added only here would be
// packed and then do nothing but give 0.
bool IsDeferredActionOpcode(unsigned char opcode) {
    return opcode == kOpMsgBox || opcode == kOpSetFocus || opcode == kOpCloseWindow || opcode == kOpRun;
}

// Reverses the packing done in RunSystemFunction. The text must hold at least the opcode byte; the
// argument starts right behind it.
void RunDeferredAction(const char *text, FormulaResult *result) {
    unsigned char opcode = (unsigned char)text[0];
    const char *rest = text + 1;
    const char *digits = rest;
    // For the window actions the handle follows as decimal digits; anything before the first digit
    // is skipped.
    while (*digits && (*digits < '0' || *digits > '9'))
        digits++;
    HWND window = (HWND)(uintptr_t)strtoul(digits, nullptr, 10);
    double value = 0;
    switch (opcode) {
    case kOpSetFocus:
        value = FocusWindow(window);
        break;
    case kOpCloseWindow:
        value = CloseWindowNow(window);
        break;
    case kOpRun:
        value = RunTarget(rest);
        break;
    case kOpMsgBox: {
        // The deferred form keeps both the style and the message: "<style>\x01<text>".
        const char *mark = strchr(rest, kDeferredTextMark);
        // The number reader stops at the mark, so "64", the mark and "Done" show "Done" with style
        // 64. Without a mark the whole rest is the message.
        value = ShowMessage(mark ? mark + 1 : rest, mark ? (UINT)strtoul(rest, nullptr, 10) : MB_OK);
        break;
    }
    default:
        break;
    }
    SetNumber(result, value);
}

// Returns 1 when the opcode was handled here and 0 when it belongs to no function of this switch.
// Missing arguments read as an empty text or 0, so the cases need not check the count.
int RunSystemFunction(unsigned char opcode, const FormulaValue *args, int count, FormulaResult *result,
                      const FormulaCallContext &context) {
    // One buffer per argument lets several number arguments be held as text at once; text() may
    // therefore be asked for the first four only.
    char scratch[4][kNumberTextSize];
    auto text = [&](int i) -> const char * {
        return i < count ? ArgText(args[i], scratch[i], sizeof(scratch[i])) : "";
    };
    auto num = [&](int i) { return i < count ? args[i].number : 0.0; };

    if (context.deferActions && IsDeferredActionOpcode(opcode) && count > 0) {
        // Inside IF the action waits for the branch to be chosen: its value is the opcode
        // followed by its argument, and IF carries it out.
        const FormulaValue &last = args[count - 1];
        char argument[kFormulaTextSize];
        // A number is written unsigned, so a handle with its top bit set keeps its digits and has
        // no minus sign, which the reader in RunDeferredAction would skip.
        if (last.number != 0)
            FormatText(argument, sizeof(argument), "%u", (unsigned)(uint32_t)IntegerPart(last.number));
        else
            CopyText(argument, sizeof(argument), last.text);
        // The last argument, the style, goes before the mark and the message after it: the message
        // "Done" with style 64 becomes the opcode byte, "64", the mark and "Done".
        if (opcode == kOpMsgBox)
            FormatText(result->text, kFormulaTextSize, "%c%s%c%s", (char)opcode, argument, kDeferredTextMark, text(0));
        else
            FormatText(result->text, kFormulaTextSize, "%c%s", (char)opcode, argument);
        // The packed action has to travel as a text value, and a text has the number 0.
        result->number = 0;
        return 1;
    }

    switch (opcode) {
    case kOpFindWindow:
        SetNumber(result, NumberOfHandle(FindWindowByTitle(text(0))));
        break;
    case kOpIsWindow: {
        HWND window = HandleOf(num(0));
        SetNumber(result, window && IsWindow(window) ? 1 : 0);
        break;
    }
    case kOpTopWindow:
        SetNumber(result, NumberOfHandle(GetForegroundWindow()));
        break;
    case kOpSetFocus:
        SetNumber(result, FocusWindow(HandleOf(num(0))));
        break;
    case kOpCloseWindow:
        SetNumber(result, CloseWindowNow(HandleOf(num(0))));
        break;
    case kOpMsgBox:
        SetNumber(result, ShowMessage(text(0), (UINT)IntegerPart(num(1))));
        break;
    case kOpRun:
        SetNumber(result, RunTarget(text(0)));
        break;
    case kOpIsKeyPressed:
        // Virtual key codes fit in one byte, so higher bits are dropped.
        SetNumber(result, KeyPressed(IntegerPart(num(0)) & 0xFF));
        break;
    case kOpGetPixel: {
        ScopedGetDC screen(nullptr);
        // The colour is written red first: red 255, green 128 and blue 0 give "#FF8000".
        COLORREF color = screen ? GetPixel(screen, IntegerPart(num(0)), IntegerPart(num(1))) : CLR_INVALID;
        // A point off the screen has no colour: the result stays empty.
        if (color != CLR_INVALID)
            FormatText(result->text, kFormulaTextSize, "#%02X%02X%02X", GetRValue(color), GetGValue(color),
                       GetBValue(color));
        result->number = 0;
        break;
    }
    case kOpTickCount:
        // Milliseconds since Windows started; the 32-bit count begins again at 0 after about 49.7
        // days.
        SetNumber(result, (double)GetTickCount());
        break;
    case kOpFileExist:
        SetNumber(result, FileExists(text(0)));
        break;
    case kOpFolderExist:
        SetNumber(result, FolderExists(text(0)));
        break;
    case kOpFileSize:
        SetNumber(result, FileSizeOf(text(0)));
        break;
    case kOpInfo:
        SystemInfo(text(0), result);
        break;
    default:
        return 0;
    }
    return 1;
}

// Tries the exact title first, then walks the visible windows three times with looser tests: same
// text, same beginning, contained anywhere. A looser test starts only after the stricter one has
// failed on the whole list, so "Note" finds "Notepad" before "My Notes" even when the latter lies
// on top.
HWND FindWindowByTitle(const char *title) {
    if (!title || !*title) return nullptr;
    if (HWND exact = FindWindowA(nullptr, title)) return exact;
    // The walk goes down the stacking order from the active window, so of several equal matches
    // the uppermost one from there wins.
    HWND start = GetForegroundWindow();
    if (!start) start = GetTopWindow(nullptr);
    char text[64];
    for (int pass = 1; pass <= 3; pass++) {
        // A window list that changes under the walk could loop; the walk is bounded.
        int guard = 0;
        for (HWND w = start; w && guard < 100000; w = GetWindow(w, GW_HWNDNEXT), guard++) {
            if (!IsWindowVisible(w) || !ReadTitle(w, text, sizeof(text))) continue;
            bool match = pass == 1   ? strcmp(text, title) == 0
                         : pass == 2 ? StartsWithNoCase(text, title)
                                     : FindTextNoCase(text, title) != nullptr;
            if (match) return w;
        }
    }
    return nullptr;
}

// Splits a command line into a file and its parameters and opens the file through the shell. With
// "C:\My Docs\a.exe" in quotes followed by -x, the quoted part is the file and -x the parameter.
// Returns 1 when the shell accepted it.
int RunWithShell(const char *command) {
    if (!command) return 0;
    while (IsBlank(*command))
        command++;
    char file[256], parameters[256];
    const char *rest;
    if (*command == '"' || *command == '\'') {
        const char *start = command + 1;
        // Either kind of quote ends the name, whichever kind opened it; with no closing quote the
        // rest of the text is the name.
        const char *end = strpbrk(start, "\"'");
        size_t length = end ? (size_t)(end - start) : strlen(start);
        FormatText(file, sizeof(file), "%.*s", (int)length, start);
        rest = end ? end + 1 : start + length;
    } else {
        // An unquoted name ends at the first blank or at "#", and the "#" stays in the parameters:
        // "a.txt#5" gives "a.txt" and "#5".
        size_t length = strcspn(command, " \t\r\n#");
        FormatText(file, sizeof(file), "%.*s", (int)length, command);
        rest = command + length;
    }
    // Blanks and quotes are taken off both ends of the parameters only; those in between stay.
    auto strip = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; };
    while (*rest && strip(*rest))
        rest++;
    size_t length = strlen(rest);
    while (length && strip(rest[length - 1]))
        length--;
    FormatText(parameters, sizeof(parameters), "%.*s", (int)length, rest);
    if (!file[0]) return 0;
    HINSTANCE done = ShellExecuteA(nullptr, "open", file, parameters[0] ? parameters : nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteA returns no real handle: values above 32 mean success, the others are error
    // codes.
    return (INT_PTR)done > 32 ? 1 : 0;
}

// Asks for the focus in several ways, since Windows may refuse SetForegroundWindow, and
// SetActiveWindow and SetFocus work only on windows of the calling thread's own input queue. The
// result 1 says that the window existed, not that it received the focus.
int FocusWindow(HWND window) {
    if (!window || !IsWindow(window)) return 0;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    // The time limit of one second keeps a hung window from blocking the caller.
    SendMessageTimeoutA(window, WM_SYSCOMMAND, SC_HOTKEY, (LPARAM)window, SMTO_ABORTIFHUNG, 1000, nullptr);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    BringWindowToTop(window);
    SetActiveWindow(window);
    SetFocus(window);
    return 1;
}

namespace {

// The order of the date (digits 1 year, 2 month, 3 day) or time (4 hour, 5 minute, 6 second)
// fields in the user's format, found by formatting a probe date or time.
void ProbeFieldOrder(bool date, char *order, size_t size) {
    SYSTEMTIME probe = {};
    // Each field gets its own digit, so the digits left in the formatted text spell the order.
    probe.wYear = 2001, probe.wMonth = 2, probe.wDay = 3, probe.wHour = 4, probe.wMinute = 5, probe.wSecond = 6;
    char text[128] = "";
    if (date)
        GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &probe, nullptr, text, sizeof(text));
    else
        GetTimeFormatA(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, &probe, nullptr, text, sizeof(text));
    // The year must shrink to its digit first, or the 2 in 2001 would be read as the month.
    // "2/3/2001" becomes "2/3/1" and gives the order "231".
    ReplaceText(text, "2001", "1", 0, true);
    size_t n = 0;
    for (const char *p = text; *p && n < size - 1; p++)
        if (*p >= '1' && *p <= '6') order[n++] = *p;
    order[n] = 0;
    // When the format yields no usable digit, month, day, year or hour, minute, second is assumed.
    if (!n) CopyText(order, size, date ? "231" : "456");
}

// The place of the digit in the order is the index of its field: with "231" the year, digit 1, is
// the third field. A digit that is absent or beyond the third place gives 0.
int FieldValue(const char fields[3][64], const char *order, char digit) {
    const char *at = strchr(order, digit);
    if (!at || at - order > 2) return 0;
    return TextToInt(fields[at - order]);
}

void SplitFields(const char *text, char fields[3][64]) {
    // One separator is chosen for the whole text, in this order of preference.
    char separator = strchr(text, '/') ? '/' : strchr(text, '.') ? '.' : strchr(text, ':') ? ':' : '-';
    const char *start = text;
    for (int i = 0; i < 3; i++) {
        // "12:30" gives "12", "30" and an empty third field; whatever follows a third separator is
        // dropped.
        const char *end = start ? strchr(start, separator) : nullptr;
        if (!start) {
            fields[i][0] = 0;
            continue;
        }
        size_t length = end ? (size_t)(end - start) : strlen(start);
        FormatText(fields[i], 64, "%.*s", (int)length, start);
        start = end ? end + 1 : nullptr;
    }
}

} // namespace

// Starts from the present moment and overwrites what the texts give. It returns 0 only without a
// result to fill; the fields are not checked for range, so 1 does not promise a valid date.
int ParseDateTimeByLocale(const char *dateText, const char *timeText, SYSTEMTIME *result, const char *unitName) {
    if (!result) return 0;
    if (!dateText) dateText = "";
    if (!timeText) timeText = "";
    if (!unitName) unitName = "";
    GetLocalTime(result);
    const char *given = *dateText ? dateText : timeText;
    if (strlen(given) <= 2 && CountText(unitName, "{") == 1) {
        // A bare number sets one field of now, the one the unit names.
        auto unit = [unitName](const char *upper, const char *lower) {
            // Leaving out the first letter lets two spellings cover three: "ay" matches "day" and
            // "Day", "AY" matches "DAY".
            return strstr(unitName, upper) || strstr(unitName, lower);
        };
        if (unit("AY", "ay"))
            result->wDay = (WORD)TextToInt(dateText);
        else if (unit("ONTH", "onth"))
            result->wMonth = (WORD)TextToInt(dateText);
        else if (unit("EAR", "ear"))
            result->wYear = (WORD)TextToInt(dateText);
        else if (unit("OUR", "our"))
            result->wHour = (WORD)TextToInt(timeText);
        else if (unit("INUTE", "inute"))
            result->wMinute = (WORD)TextToInt(timeText);
        else if (unit("ECOND", "econd"))
            result->wSecond = (WORD)TextToInt(timeText);
        return 1;
    }
    char fields[3][64], order[16];
    if (*dateText) {
        ProbeFieldOrder(true, order, sizeof(order));
        SplitFields(dateText, fields);
        // With the ranges below, 24 becomes 2024 and 85 becomes 1985.
        int year = FieldValue(fields, order, '1');
        // Short years read as in the formula date reader; a missing year is this year.
        if (year >= 1 && year <= 29)
            year += 2000;
        else if (year >= 30 && year <= 999)
            year += 1900;
        if (year) result->wYear = (WORD)year;
        result->wMonth = (WORD)FieldValue(fields, order, '2');
        result->wDay = (WORD)FieldValue(fields, order, '3');
        // A date alone means midnight. This has to happen before the time text is read, which then
        // sets its own fields.
        result->wHour = result->wMinute = result->wSecond = result->wMilliseconds = 0;
    }
    if (*timeText) {
        ProbeFieldOrder(false, order, sizeof(order));
        SplitFields(timeText, fields);
        bool afternoon = strstr(timeText, "PM") || strstr(timeText, "pm") || strstr(timeText, "Pm");
        int hour = FieldValue(fields, order, '4');
        // 2 PM becomes 14, while 12 PM is noon and stays 12.
        if (afternoon && hour < 12) hour += 12;
        result->wHour = (WORD)hour;
        result->wMinute = (WORD)FieldValue(fields, order, '5');
        result->wSecond = (WORD)FieldValue(fields, order, '6');
        result->wMilliseconds = 0;
    }
    // A month outside 1..12 has no weekday to compute, so the one from the clock stays.
    if (result->wMonth >= 1 && result->wMonth <= 12)
        result->wDayOfWeek = (WORD)DayOfWeek(result->wYear, result->wMonth, result->wDay);
    return 1;
}
