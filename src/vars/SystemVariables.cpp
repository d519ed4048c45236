// System variables: the table of "{name}" values and the step accessors, applied as pass 9 of
// the expansion.
//
// The names are handled in groups. A group runs only when the text holds its gate ("{C", "{F",
// ...), so the usual text pays for a handful of scans. Inside a group the names are replaced in
// table order; a value is computed only when its name occurs, and once for all its aliases. A
// value inserted for one name is not scanned for that name again, while later names of the
// table are replaced inside it too.
#include "vars/SystemVariables.h"

#include <windows.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "run/RunLog.h"
#include "run/RunState.h"
#include "platform/FilePrimitives.h"
#include "text/AutoHandle.h"
#include "platform/SettingsStore.h"
#include "run/ProcessState.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"
#include "vars/Calendar.h"
#include "vars/Expand.h"
#include "vars/Formatting.h"
#include "vars/UserVariables.h"

// Expands system names such as "{month}" in a caller's text buffer and keeps the state behind some
// of them: the last command, the replaceable clock and the temporary file. The entry point copies
// the buffer into a Text object, passes it through the group functions in a fixed order and writes
// it back when something was replaced. Groups hand small value makers to Text, which calls a maker
// when it meets a name. Most date and time names share one clock reading made at the start. The
// end of the code holds the calendar, language and Windows version helpers that the makers use.
LastCommandState LastCommand;

namespace {

// Shares the value of npos, so results of Text::Find and of std::string searches can be tested
// alike.
constexpr size_t kNotFound = std::string::npos;
constexpr size_t kAccessorMax = 63;  // longest "{step[...]...}" read
constexpr size_t kTitleMax = 510;
constexpr size_t kClassMax = 258;

LocalClockReader gClockReader = nullptr;
char gTempFile[MAX_PATH];  // "{tempfile}": made once, kept for the life of the process

// Date and time values come through here, so an installed reader replaces the clock for the shared
// reading as well as for "{TODAY}", "{TIME}" and "{NOW}".
void ReadClock(SYSTEMTIME* now) {
    if (gClockReader)
        gClockReader(now);
    else
        GetLocalTime(now);
}

// Folds ASCII letters alone and ignores the locale, so bytes above 127 in names or text must match
// exactly.
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

// The text under work. Names are matched without case unless a caller asks otherwise.
struct Text {
    std::string s;
    // Set by a replacement and never reset; when it stays false the caller's buffer is left
    // untouched.
    bool changed = false;

    // Returns the index of the first match at or after `from`, or kNotFound. An empty pattern
    // never matches, which keeps the replace loops from running on the spot. For example, "{C" is
    // found at index 2 of "ab{cmd}" when case is ignored.
    size_t Find(size_t from, const char* pattern, bool noCase = true) const {
        size_t n = strlen(pattern);
        if (!n || s.size() < n) return kNotFound;
        char first = Lower(pattern[0]);
        // Every name opens with a brace, which has no case: jump from brace to brace.
        bool brace = pattern[0] == '{';
        for (size_t i = from; i + n <= s.size(); i++) {
            if (brace) {
                // The jump can land near the end of the text, so the length is tested again before
                // the characters after the brace are compared.
                i = s.find('{', i);
                if (i == kNotFound || i + n > s.size()) return kNotFound;
            } else if (noCase ? Lower(s[i]) != first : s[i] != pattern[0]) {
                continue;
            }
            // The first character has already matched, so the comparison starts at the second.
            size_t k = 1;
            if (noCase)
                while (k < n && Lower(s[i + k]) == Lower(pattern[k])) k++;
            else
                while (k < n && s[i + k] == pattern[k]) k++;
            if (k == n) return i;
        }
        return kNotFound;
    }
    bool Has(const char* pattern, bool noCase = true) const { return Find(0, pattern, noCase) != kNotFound; }

    // Replaces every occurrence of the names by one value, made by `make` at the first hit.
    template <typename Make>
    void Names(std::initializer_list<const char*> names, Make make) {
        std::string value;
        bool made = false;
        for (const char* name : names) {
            size_t n = strlen(name);
            for (size_t i = Find(0, name); i != kNotFound; i = Find(i, name)) {
                if (!made) {
                    value = make();
                    made = true;
                }
                s.replace(i, n, value);
                // Stepping past the inserted value keeps the loop finite when the value contains
                // the very name it replaced.
                i += value.size();
                changed = true;
            }
        }
    }
    template <typename Make>
    void Name(const char* name, Make make) {
        Names({name}, make);
    }
    // A fixed text for the names.
    void Fixed(std::initializer_list<const char*> names, const char* value) {
        Names(names, [value] { return std::string(value); });
    }
};

std::string Number(long long n) {
    char text[32];
    FormatText(text, sizeof(text), "%lld", n);
    return text;
}

std::string Unsigned(unsigned long long n) {
    char text[32];
    FormatText(text, sizeof(text), "%llu", n);
    return text;
}

// The width is a minimum, not a limit: 7 with width 2 gives "07", while 123 with width 2 stays
// "123".
std::string Padded(int n, int width) {
    char text[32];
    FormatText(text, sizeof(text), "%0*d", width, n);
    return text;
}

// Strips all trailing backslashes, so a drive root such as "C:\" comes out as "C:".
std::string NoTrailingBackslash(std::string folder) {
    while (!folder.empty() && folder.back() == '\\') folder.pop_back();
    return folder;
}

// The first call asks for the size and the second one reads the value. A missing variable and an
// empty one both give an empty string.
std::string Environment(const char* name) {
    DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (!size) return std::string();
    std::vector<char> value(size + 1);
    DWORD got = GetEnvironmentVariableA(name, value.data(), (DWORD)value.size());
    // When the value has grown between the two calls, the second returns the size it needs instead
    // of a length. Such a result is dropped, because it would run past the vector.
    if (!got || got >= value.size()) return std::string();
    return std::string(value.data(), got);
}

std::string SpecialFolder(int kind) {
    char folder[MAX_PATH] = "";
    if (!GetSpecialFolder(kind, folder)) return std::string();
    return NoTrailingBackslash(folder);
}

// Gives an empty string for a slot out of range or a slot without a file name. `parts` is a
// combination of the path flags, such as drive plus folder.
std::string ScriptPathPart(int slot, int parts) {
    if (slot < 0 || slot >= kSlotCount || !gSlots[slot].fileName[0]) return std::string();
    char out[MAX_PATH] = "";
    GetPathPart(gSlots[slot].fileName, out, parts);
    return out;
}

// Passes no picture string, so the user's regional settings decide the format. If the system call
// fails, the text stays empty.
std::string LocaleDate(const SYSTEMTIME& t, bool date) {
    char text[128] = "";
    if (date)
        GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, text, sizeof(text));
    else
        GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, nullptr, text, sizeof(text));
    return text;
}

std::string DayMonthName(int index, int kind) {
    char name[80] = "";
    LocaleDayMonthName(index, kind, name, sizeof(name));
    return name;
}

// Counts from 1. For 1 March 2024 it adds the 59 days before March, day 1 and one leap day, which
// makes 61. A month out of range is counted as January, so the table is never read outside its
// bounds.
int DayOfYear(const SYSTEMTIME& t) {
    static const int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int month = t.wMonth >= 1 && t.wMonth <= 12 ? t.wMonth : 1;
    return kBefore[month - 1] + t.wDay + (month > 2 && MonthDays(t.wYear, 2) == 29 ? 1 : 0);
}

// The rectangle of the second monitor, the two first ones ordered by their left edges.
struct MonitorList {
    RECT rects[8];
    int count;
};

// Returning TRUE keeps the enumeration going. Monitors after the eighth are passed over, because
// the array has eight places.
BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    MonitorList* list = (MonitorList*)data;
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    if (list->count < 8 && GetMonitorInfoA(monitor, &info)) list->rects[list->count++] = info.rcMonitor;
    return TRUE;
}

// Compares the first two monitors enumerated and picks the one further right; with equal left
// edges the later one wins. With fewer than two it returns false and leaves `rect` unset.
bool SecondMonitor(RECT* rect) {
    MonitorList list = {};
    EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, (LPARAM)&list);
    if (list.count < 2) return false;
    *rect = list.rects[0].left <= list.rects[1].left ? list.rects[1] : list.rects[0];
    return true;
}

// Later calls return the stored name, so a script can use "{tempfile}" in several steps and reach
// the same file. A failure gives an empty name and stores nothing, so the next call tries again.
const char* TempFileName() {
    if (gTempFile[0]) return gTempFile;
    char folder[MAX_PATH] = "";
    DWORD n = GetTempPathA(sizeof(folder), folder);
    if (!n || n >= sizeof(folder)) return "";
    // GetTempFileName with a zero number creates the file under a name no other file has.
    char name[MAX_PATH] = "";
    if (!GetTempFileNameA(folder, "zvk", 0, name)) return "";
    CopyText(gTempFile, sizeof(gTempFile), name);
    return gTempFile;
}

// Step accessors: "{step[n].field}". A number below 1 leaves this and every later accessor as
// written; a step beyond the script gives nothing.
std::string StepField(const Step& s, const char* accessor) {
    char text[300];
    struct Field {
        const char* fragment;
        const char* text;
        long long number;
        bool isText;
    };
    // The first fragment found in the accessor wins, so the order of the rows matters.
    // ".output_option" must stand before ".output", since the shorter fragment also occurs in the
    // longer one. Unlike the opening "{step[", the fields are matched with case.
    const Field fields[] = {
        {".action", s.action, 0, true},
        {".category", nullptr, s.category, false},
        {".image", nullptr, (long long)s.ActionId + 1, false},
        {".text", nullptr, 0, true},
        {".comment", nullptr, 0, true},
        {".options", s.options, 0, true},
        {".timeout", s.timeout, 0, true},
        {".output_option", s.output_option, 0, true},
        {".output", s.output, 0, true},
        {".fail_mode", s.fail_mode, 0, true},
        {".fail_option", s.fail_option, 0, true},
        {".fail_snapshot", nullptr, s.fail_snapshot, false},
        {".fail_log", nullptr, s.fail_log, false},
        {".grid_text_column", nullptr, s.grid_text_column, false},
        {".run_status", nullptr, s.run_status, false},
        {".run_result", nullptr, s.run_result, false},
        {".run_attempts", nullptr, s.run_attempts, false},
        {".custom", s.custom, 0, true},
    };
    for (const Field& f : fields) {
        if (!strstr(accessor, f.fragment)) continue;
        if (!f.isText) return Number(f.number);
        // A null text pointer in a text row marks the two long fields, which are picked by
        // fragment below.
        if (f.text) return f.text;
        // The long texts give their first 254 characters.
        const char* heap = strcmp(f.fragment, ".text") == 0 ? s.text : s.comment;
        CopyText(text, 255, heap ? heap : "");
        return text;
    }
    // StepValue takes a non-const Step, so the const is cast away for the call.
    Step& writable = const_cast<Step&>(s);
    for (int n = 1; n <= 8; n++) {
        char fragment[8];
        FormatText(fragment, sizeof(fragment), ".value%d", n);
        if (strstr(accessor, fragment)) return StepValue(writable, n);
    }
    // An unknown field gives an empty string, so the caller removes the accessor instead of
    // leaving it in the text.
    return std::string();
}

void ExpandStepAccessors(Text& t, int slot) {
    // The count stays 0 for a bad slot or one without steps. A number of 1 or more is then beyond
    // the script, and the step array is not touched.
    int stepCount = slot >= 0 && slot < kSlotCount && gSlots[slot].steps ? gSlots[slot].stepCount : 0;
    for (size_t i = t.Find(0, "{step["); i != kNotFound; i = t.Find(i, "{step[")) {
        size_t close = t.s.find('}', i);
        // An opening without a closing brace, or one longer than the limit, stays as written. The
        // search goes on one character further, so a later accessor can still be replaced.
        if (close == kNotFound || close - i + 1 > kAccessorMax) {
            i++;
            continue;
        }
        std::string accessor = t.s.substr(i, close - i + 1);
        size_t digit = accessor.find_first_of("0123456789");
        long long n = 0;
        if (digit != kNotFound) {
            // Digits stop being added once the number reaches 100000000, so it ends at 999999999
            // at most and cannot overflow.
            for (size_t k = digit; k < accessor.size() && accessor[k] >= '0' && accessor[k] <= '9' && n < 100000000; k++)
                n = n * 10 + (accessor[k] - '0');
            if (digit > 0 && accessor[digit - 1] == '-') n = -n;
        }
        // An accessor without a digit leaves the number at 0 and ends the pass here too, just like
        // "{step[-2].text}".
        if (n < 1) return;
        // Script numbers start at 1 and the array at 0, so "{step[3].action}" reads element 2.
        std::string value = n > stepCount ? std::string() : StepField(gSlots[slot].steps[n - 1], accessor.c_str());
        t.s.replace(i, accessor.size(), value);
        t.changed = true;
        i += value.size();
    }
}

// Without a valid window the four position and size names stay in the text as written, while the
// title, class, id and data names become empty.
void ExpandWindowNames(Text& t) {
    HWND window = gRun.perRun.currentWindow;
    bool isWindow = window && IsWindow(window);
    if (isWindow) {
        RECT r = {};
        GetWindowRect(window, &r);
        // Positions count from 1, so a window at the left edge of the screen, with left equal to
        // 0, gives "1". Width and height are plain differences and need no such shift.
        t.Name("{window_x}", [&] { return Number((long long)r.left + 1); });
        t.Name("{window_y}", [&] { return Number((long long)r.top + 1); });
        t.Name("{window_width}", [&] { return Number((long long)r.right - r.left); });
        t.Name("{window_height}", [&] { return Number((long long)r.bottom - r.top); });
    }
    t.Names({"{WINDOW}", "{WIN_TITLE}", "{WIN_TEXT}"}, [&] {
        char title[kTitleMax + 1] = "";
        if (isWindow) GetWindowTextA(window, title, sizeof(title));
        return std::string(title);
    });
    t.Names({"{WIN_CLASS}", "{WINCLASS}"}, [&] {
        char name[kClassMax + 1] = "";
        if (isWindow) GetClassNameA(window, name, sizeof(name));
        return std::string(name);
    });
    t.Names({"{WIN_ID}", "{WINID}"},
            [&] { return isWindow ? Unsigned((unsigned)GetDlgCtrlID(window)) : std::string(); });
    t.Names({"{WIN_DATA}", "{WIN_USERDATA}", "{WINDATA}", "{WINUSERDATA}", "{USERDATA}"}, [&] {
        return isWindow ? Unsigned((unsigned long long)(ULONG_PTR)GetWindowLongPtrA(window, GWLP_USERDATA))
                        : std::string();
    });
}

// The runner's own names under its three family prefixes.
void ExpandRunnerNames(Text& t) {
    static const char* const kPrefixes[] = {"zavik", "Morvane", "Kelvaro"};
    struct Suffix {
        const char* name;
        std::string (*make)();
    };
    // The makers capture nothing, which lets the lambdas convert to the plain function pointers of
    // the table.
    static const Suffix kSuffixes[] = {
        {"exe",
         [] {
             char path[MAX_PATH] = "";
             DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
             // On a path that doesn't fit, GetModuleFileName returns the full buffer size. Such a
             // cut path is given up as empty rather than inserted.
             return n && n < sizeof(path) ? std::string(path) : std::string();
         }},
        {"dir",
         [] {
             char path[MAX_PATH] = "", folder[MAX_PATH] = "";
             DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
             if (n && n < sizeof(path)) GetPathPart(path, folder, kPathDrive | kPathFolder);
             return std::string(folder);
         }},
        {"hwnd", [] { return Unsigned((unsigned long long)(ULONG_PTR)gMainWindow); }},
        {"ver",
         [] {
             char version[64] = "";
             GetFileVersionText("", version, sizeof(version), true);
             return std::string(version);
         }},
        {"output", [] { return Unsigned((unsigned long long)(ULONG_PTR)gOutputList); }},
        {"list", [] { return std::string("0"); }},
        {"status", [] { return std::string("0"); }},
        {"menu",
         [] { return Unsigned((unsigned long long)(ULONG_PTR)(gMainWindow ? GetMenu(gMainWindow) : nullptr)); }},
    };
    for (const Suffix& suffix : kSuffixes) {
        char names[3][32];
        // Builds the three spellings of one suffix, for example "{zavik_exe}", so that one call
        // replaces them as aliases with a single value.
        for (int p = 0; p < 3; p++) FormatText(names[p], sizeof(names[p]), "{%s_%s}", kPrefixes[p], suffix.name);
        t.Names({names[0], names[1], names[2]}, suffix.make);
    }
}

// The names include their closing brace, so "{t}" leaves "{ticks}" alone and "{n}" leaves "{now}"
// alone. Upper case works too, as matching ignores case.
void ExpandEscapeNames(Text& t) {
    t.Fixed({"{ENTER}", "{linefeed}", "{n}"}, "\n");
    t.Fixed({"{newline}", "{rn}"}, "\r\n");
    t.Fixed({"{r}"}, "\r");
    t.Fixed({"{t}"}, "\t");
}

void ExpandGroupC(Text& t, int slot, int step) {
    // The prefix test is a cheap filter; the full name with its closing brace is still matched
    // afterwards. A directory that cannot be read, or is too long for the buffer, gives an empty
    // value.
    if (t.Has("{CURDIR")) t.Name("{CURDIR}", [] {
        char folder[MAX_PATH] = "";
        DWORD n = GetCurrentDirectoryA(sizeof(folder), folder);
        return NoTrailingBackslash(n && n < sizeof(folder) ? folder : "");
    });
    t.Names({"{command}", "{cmd}"}, [] { return std::string(LastCommand.text); });
    t.Names({"{command_id}", "{cmd_id}"}, [] { return Number(LastCommand.number); });
    if (t.Has("{cmdline")) t.Name("{cmdline}", [] { return std::string(GetCommandLineA()); });
    if (t.Has("{color_depth")) t.Name("{color_depth}", [] {
        ScopedGetDC screen(nullptr);
        // Multiplies bits per pixel by colour planes, so 32 bits on 1 plane give "32". Without a
        // screen context the value is 0.
        return Number(screen ? GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES) : 0);
    });
    // Step and slot indexes start at 0 inside the program and at 1 in scripts, so step 0 is shown
    // as "1". The file number below is shifted the same way.
    t.Names({"{currentstep}", "{current_step}"}, [step] { return Number((long long)step + 1); });
    t.Names({"{currentfile}", "{current_file}"}, [slot] { return Number((long long)slot + 1); });
}

void ExpandGroupF(Text& t, int slot) {
    if (t.Has("{FILENAME"))
        t.Name("{FILENAME}", [slot] { return slot >= 0 && slot < kSlotCount ? std::string(gSlots[slot].fileName) : ""; });
    // This name gives the file name with its extension, without drive or folder.
    if (t.Has("{FILEBASENAME"))
        t.Name("{FILEBASENAME}", [slot] { return ScriptPathPart(slot, kPathName | kPathExtension); });
    if (t.Has("{FILEPATH"))
        t.Name("{FILEPATH}", [slot] { return NoTrailingBackslash(ScriptPathPart(slot, kPathDrive | kPathFolder)); });
    if (t.Has("{FILEEXT")) t.Name("{FILEEXT}", [slot] { return ScriptPathPart(slot, kPathExtension); });
    if (t.Has("{fail"))
        t.Names({"{failstep}", "{fail_step}"}, [] { return Number(ReadSettingInt("SOFTWARE\\Zavik\\FailStep")); });
}

void ExpandGroupL(Text& t) {
    t.Names({"{login_username}", "{login_name}"}, [] {
        char name[260] = "";
        ReadSettingText(name, sizeof(name), "*\\UserVariables\\login_username");
        return std::string(name);
    });
    t.Name("{login_password}", [] {
        char password[260] = "";
        ReadSettingText(password, sizeof(password), "*\\UserVariables\\login_password");
        // The stored text is run through ScrambleText in place before it is inserted, whereas the
        // user name above is inserted as it was read.
        ScrambleText(password, -1, true);
        return std::string(password);
    });
    if (t.Has("{LOGFILE")) t.Name("{LOGFILE}", [] {
        char path[MAX_PATH] = "";
        GetLogFilePath(path);
        return std::string(path);
    });
    if (t.Has("{LANGUAGE"))
        t.Name("{LANGUAGE}", [] { return std::string(LanguageName((int)(GetUserDefaultLCID() & 0x3FF))); });
}

void MemoryStatus(unsigned long long* total, unsigned long long* available) {
    MEMORYSTATUSEX status = {};
    // Windows requires the structure size to be set before the call. If the call fails, both
    // results stay 0.
    status.dwLength = sizeof(status);
    *total = *available = 0;
    if (GlobalMemoryStatusEx(&status)) {
        *total = status.ullTotalPhys;
        *available = status.ullAvailPhys;
    }
}

void ExpandGroupM(Text& t, const SYSTEMTIME& now) {
    unsigned long long total = 0, available = 0;
    t.Name("{memtotal}", [&] {
        MemoryStatus(&total, &available);
        return Unsigned(total);
    });
    t.Name("{memfree}", [&] {
        MemoryStatus(&total, &available);
        return Unsigned(available);
    });
    POINT mouse = {};
    bool mouseRead = false;
    // Reads the cursor once for both names, so "{mouse_x}" and "{mouse_y}" in one text describe
    // the same point even while the mouse moves.
    auto readMouse = [&] {
        if (!mouseRead) GetCursorPos(&mouse);
        mouseRead = true;
    };
    t.Name("{mouse_x}", [&] {
        readMouse();
        // Screen coordinates are given as read, counted from 0, unlike "{window_x}", which adds 1.
        return Number(mouse.x);
    });
    t.Name("{mouse_y}", [&] {
        readMouse();
        return Number(mouse.y);
    });
    // The gate of this one name is compared with case: "{Monitors}" is left alone.
    if (t.Has("{monitor", false)) t.Name("{monitors}", [] { return Number(GetSystemMetrics(SM_CMONITORS)); });
    t.Names({"{month_name}", "{monthname}"}, [&] { return DayMonthName(now.wMonth, kMonthFull); });
    t.Names({"{month_abbr}", "{monthabbr}"}, [&] { return DayMonthName(now.wMonth, kMonthShort); });
    t.Names({"{month_days}", "{monthdays}"}, [&] { return Number(MonthDays(now.wYear, now.wMonth)); });
    t.Names({"{month}", "{month2}"}, [&] { return Padded(now.wMonth, 2); });
    t.Name("{month1}", [&] { return Number(now.wMonth); });
    t.Names({"{minute}", "{minute2}"}, [&] { return Padded(now.wMinute, 2); });
    t.Name("{minute1}", [&] { return Number(now.wMinute); });
    t.Name("{millisecond}", [&] { return Number(now.wMilliseconds); });
}

void ExpandGroupP(Text& t) {
    t.Name("{PROGRAMFILES}", [] { return NoTrailingBackslash(Environment("PROGRAMFILES")); });
    t.Name("{PATH}", [] { return NoTrailingBackslash(Environment("PATH")); });
}

void ExpandGroupR(Text& t, int slot) {
    // Replaced before the slot is tested, because it doesn't depend on a script. With a bad slot
    // the repeat names below stay in the text.
    t.Fixed({"{return}"}, "\r");
    if (!t.Has("{repeat") || slot < 0 || slot >= kSlotCount) return;
    // A negative counter is shown as 0.
    int count = gRun.RepeatCount[slot] < 0 ? 0 : gRun.RepeatCount[slot];
    // Builds the padded variants for widths 5 down to 2. A count of 7 gives "00007" for
    // "{repeatcount5}" and "07" for "{repeats2}".
    for (int width = 5; width >= 2; width--) {
        char a[32], b[32];
        FormatText(a, sizeof(a), "{repeatcount%d}", width);
        FormatText(b, sizeof(b), "{repeats%d}", width);
        t.Names({a, b}, [&] { return Padded(count, width); });
    }
    t.Names({"{repeatcount}", "{repeats}", "{repeat}"}, [&] { return Number(count); });
}

void ExpandGroupS(Text& t, int slot, const SYSTEMTIME& now) {
    t.Fixed({"{SPACE}"}, " ");
    t.Name("{SYSDIR}", [] {
        char folder[MAX_PATH] = "";
        UINT n = GetSystemDirectoryA(folder, sizeof(folder));
        return std::string(n && n < sizeof(folder) ? folder : "");
    });
    t.Name("{STARTMENU}", [] { return SpecialFolder(kFolderStartMenu); });
    ExpandStepAccessors(t, slot);
    // Despite the suffixes, these two names give the width and height of the primary screen, not a
    // position.
    t.Name("{screen_x}", [] { return Number(GetSystemMetrics(SM_CXSCREEN)); });
    t.Name("{screen_y}", [] { return Number(GetSystemMetrics(SM_CYSCREEN)); });
    // Both names below contain "_" and "2}", so a text lacking either one skips the second-monitor
    // work.
    if (t.Has("2}", false) && t.Has("_", false)) {
        RECT second = {};
        bool known = false, read = false;
        auto readSecond = [&] {
            // The monitors are enumerated once for both names. Without a second monitor, width and
            // height are given as 0.
            if (!read) known = SecondMonitor(&second);
            read = true;
        };
        t.Name("{screen_x2}", [&] {
            readSecond();
            return Number(known ? second.right - second.left : 0);
        });
        t.Name("{screen_y2}", [&] {
            readSecond();
            return Number(known ? second.bottom - second.top : 0);
        });
    }
    t.Names({"{second}", "{second2}"}, [&] { return Padded(now.wSecond, 2); });
    t.Name("{second1}", [&] { return Number(now.wSecond); });
}

void ExpandGroupT(Text& t, int slot) {
    t.Fixed({"{TAB}", "{tab}"}, "\t");
    if (t.Has("{temp")) {
        t.Name("{tempdir}", [] {
            char folder[MAX_PATH] = "";
            DWORD n = GetTempPathA(sizeof(folder), folder);
            // GetTempPath returns the folder with a trailing backslash, and it is kept here,
            // unlike in "{CURDIR}".
            return std::string(n && n < sizeof(folder) ? folder : "");
        });
        t.Name("{tempfile}", [] { return std::string(TempFileName()); });
    }
    t.Names({"{totalsteps}", "{total_steps}"},
            [slot] { return Number(slot >= 0 && slot < kSlotCount ? gSlots[slot].stepCount : 0); });
    t.Name("{ticks}", [] { return Number((int)GetTickCount()); });
    t.Name("{timezone}", [] {
        TIME_ZONE_INFORMATION zone = {};
        GetTimeZoneInformation(&zone);
        // Bias is the number of minutes added to local time to reach UTC, so a zone one hour ahead
        // of UTC gives -60 / 60 = -1. The division drops part hours: -330 becomes -5.
        return Number(zone.Bias / 60);
    });
    t.Name("{TODAY}", [] {
        SYSTEMTIME now;
        // Reads the clock again instead of using the shared reading, so this date can be slightly
        // later than the one behind "{day}" or "{hour}".
        ReadClock(&now);
        return LocaleDate(now, true);
    });
    t.Name("{TIME}", [] {
        SYSTEMTIME now;
        ReadClock(&now);
        return LocaleDate(now, false);
    });
}

void ExpandGroupW(Text& t, const SYSTEMTIME& now) {
    t.Name("{WINDIR}", [] {
        char folder[MAX_PATH] = "";
        UINT n = GetWindowsDirectoryA(folder, sizeof(folder));
        return std::string(n && n < sizeof(folder) ? folder : "");
    });
    t.Name("{WINVER}", [] {
        char name[64];
        CurrentWindowsName(name, sizeof(name));
        return std::string(name);
    });
    ExpandWindowNames(t);
    t.Name("{weeknum}", [&] {
        // Works back from today's weekday (0 is Sunday) to that of 1 January. Friday 1 March 2024
        // is day 61, so (5 - 60 % 7 + 7) % 7 = 1, a Monday. Adding 7 keeps the result from going
        // negative, as on Sunday 7 January, where 0 - 6 + 7 also gives 1.
        int jan1 = (now.wDayOfWeek - (DayOfYear(now) - 1) % 7 + 7) % 7;
        return Number(WeekNumberOf(jan1, DayOfYear(now)));
    });
    t.Names({"{weekday_abbr}", "{weekdayabbr}"}, [&] { return DayMonthName(now.wDayOfWeek, kDayShort); });
    t.Name("{weekday}", [&] { return DayMonthName(now.wDayOfWeek, kDayFull); });
    // Counts from 0 for Sunday to 6 for Saturday.
    t.Name("{weekday1}", [&] { return Number(now.wDayOfWeek); });
    t.Name("{weekday2}", [&] { return Padded(now.wDayOfWeek, 2); });
}

// Runs for every text without a gate of its own, after the gated groups, so names brought in by
// their values are still replaced here.
void ExpandClosingGroup(Text& t, const SYSTEMTIME& now) {
    t.Name("{username}", [] {
        char name[256] = "";
        DWORD size = sizeof(name);
        if (!GetUserNameA(name, &size)) name[0] = 0;
        return std::string(name);
    });
    t.Name("{HWND}", [] { return Unsigned((unsigned long long)(ULONG_PTR)gRun.perRun.currentWindow); });
    t.Name("{DESKTOP}", [] { return SpecialFolder(kFolderDesktop); });
    t.Name("{Documents}", [] { return SpecialFolder(kFolderDocuments); });
    t.Name("{AppData}", [] { return SpecialFolder(kFolderAppData); });
    std::string year2 = Padded(now.wYear - 2000, 2);
    t.Name("{year2}", [&] { return year2; });
    // Takes the last digit of the two-digit year: 2024 gives "24" and from it "4".
    t.Name("{year1}", [&] { return year2.size() > 1 ? year2.substr(1, 1) : std::string(); });
    t.Names({"{year}", "{year4}"}, [&] { return Padded(now.wYear, 4); });
    t.Names({"{day}", "{day2}"}, [&] { return Padded(now.wDay, 2); });
    t.Name("{day1}", [&] { return Number(now.wDay); });
    t.Name("{dayofyear}", [&] { return Number(DayOfYear(now)); });
    // Hours 0 and 12 both become 12, and 13 becomes 1. "{AMPM}" tells the two halves of the day
    // apart.
    int hour12 = now.wHour % 12 == 0 ? 12 : now.wHour % 12;
    t.Name("{hour24}", [&] { return Padded(now.wHour, 2); });
    t.Name("{hour2}", [&] { return Padded(hour12, 2); });
    t.Names({"{hour}", "{hour12}", "{hour1}"}, [&] { return Number(hour12); });
    t.Fixed({"{AMPM}"}, now.wHour < 12 ? "AM" : "PM");
    t.Name("{NOW}", [] {
        SYSTEMTIME clock;
        // One reading serves both halves, so the date and the time cannot fall on different sides
        // of midnight.
        ReadClock(&clock);
        return LocaleDate(clock, true) + " " + LocaleDate(clock, false);
    });
}

// True when a "{" is directly followed by the first letter of a runner-family prefix.
bool HasRunnerGate(const Text& t) {
    for (size_t i = t.s.find('{'); i != kNotFound && i + 1 < t.s.size(); i = t.s.find('{', i + 1)) {
        char c = Lower(t.s[i + 1]);
        if (c == 'z' || c == 'm' || c == 'k') return true;
    }
    return false;
}

}  // namespace

// Returns 0 when nothing was replaced, 1 when the buffer holds new text and -1 when it could not
// grow. The buffer may move, so callers must read the pointer again after the call.
int ExpandSystemVariables(char** buffer, int slot, int step) {
    if (!buffer || !*buffer) return 0;
    Text t;
    t.s = *buffer;

    // Window names refer to the current window; without one the foreground window becomes it.
    if (!gRun.perRun.currentWindow) gRun.perRun.currentWindow = GetForegroundWindow();
    SYSTEMTIME now = {};
    // One reading is shared by the groups, so "{hour}", "{minute}" and "{second}" in a text agree
    // even if the clock ticks during the expansion.
    ReadClock(&now);

    ExpandEscapeNames(t);
    // Each gate looks at the text as it stands now, so a value inserted by an earlier group can
    // open a later one. Changing the order of the groups changes such results.
    if (t.Has("{C")) ExpandGroupC(t, slot, step);
    if (t.Has("{F")) ExpandGroupF(t, slot);
    if (t.Has("{L")) ExpandGroupL(t);
    if (t.Has("{M")) ExpandGroupM(t, now);
    if (t.Has("{P")) ExpandGroupP(t);
    if (t.Has("{R")) ExpandGroupR(t, slot);
    if (t.Has("{S")) ExpandGroupS(t, slot, now);
    if (t.Has("{T")) ExpandGroupT(t, slot);
    if (HasRunnerGate(t)) ExpandRunnerNames(t);
    if (t.Has("{W")) ExpandGroupW(t, now);
    ExpandClosingGroup(t, now);

    if (!t.changed) return 0;
    // Includes the terminating zero, which the final copy writes as well.
    size_t need = t.s.size() + 1;
    if (need > BufferSize(*buffer)) {
        // The extra 4096 bytes leave room for later growth without another resize.
        char* bigger = ResizeBuffer(*buffer, need + 4096);
        if (!bigger) {
            // On failure the old buffer is released and the caller's pointer cleared, so nobody
            // keeps using or frees the old block.
            FreeBuffer(*buffer);
            *buffer = nullptr;
            return -1;
        }
        *buffer = bigger;
    }
    memcpy(*buffer, t.s.c_str(), need);
    return 1;
}

// Passing null brings back the system's local time. The function is stored for the whole process,
// not for one expansion.
void SetSystemVariableClock(LocalClockReader reader) { gClockReader = reader; }

// Expects a primary language id without the regional bits. An id missing from the table gives
// "English". The result is a constant string and must not be freed.
const char* LanguageName(int primaryLanguage) {
    struct Entry {
        int language;
        const char* name;
    };
    static const Entry kLanguages[] = {
        {1, "Arabic"},     {4, "Chinese"},   {5, "Czech"},     {6, "Danish"},     {7, "German"},
        {8, "Greek"},      {10, "Spanish"},  {11, "Finnish"},  {12, "French"},    {16, "Italian"},
        {17, "Japanese"},  {18, "Korean"},   {19, "Dutch"},    {20, "Norwegian"}, {21, "Polish"},
        {22, "Portuguese"}, {24, "Romanian"}, {25, "Russian"}, {26, "Croatian"},  {29, "Swedish"},
        {30, "Thai"},      {31, "Turkish"},  {34, "Ukrainian"}, {36, "Slovenian"}, {38, "Latvian"},
        {39, "Lithuanian"}, {41, "Farsi"},   {57, "Hindi"},    {70, "Punjabi"},
    };
    for (const Entry& e : kLanguages)
        if (e.language == primaryLanguage) return e.name;
    return "English";
}

// The order of the tests matters: the server test covers 6.0 and 6.1 and must come before the
// Vista and Windows 7 lines, which ignore `server`. Version 6.1 gives "Windows Server 2008" with
// the flag and "Windows 7" without it. Versions not listed, such as 10.0, give "Unknown".
const char* WindowsVersionName(unsigned major, unsigned minor, bool server) {
    if (major == 5 && minor == 1) return "Windows XP";
    if (major == 6 && minor <= 1 && server) return "Windows Server 2008";
    if (major == 6 && minor == 0) return "Windows Vista";
    if (major == 6 && minor == 1) return "Windows 7";
    if (major == 5 && minor == 2) return "Windows 2003";
    if (major == 5 && minor == 0) return "Windows 2000";
    if (major == 4 && minor == 90) return "Windows ME";
    if (major == 4 && minor == 10) return "Windows 98";
    if (major == 4 && minor == 0) return "Windows NT";
    return "Unknown";
}

void CurrentWindowsName(char* out, size_t size) {
    OSVERSIONINFOEXA version = {};
    // The size tells Windows that the extended structure is passed; the product type used below
    // exists only in that form.
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExA((OSVERSIONINFOA*)&version)) {
        CopyText(out, size, "Unknown");
        return;
    }
    CopyText(out, size,
             WindowsVersionName(version.dwMajorVersion, version.dwMinorVersion, version.wProductType != VER_NT_WORKSTATION));
}

// Returns 0 for a month outside 1 to 12. Century years are leap years only when divisible by 400,
// so February has 29 days in 2000 and 28 in 1900.
int MonthDays(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Records what "{command}" and "{command_id}" will insert. The names follow the Windows dialog
// button ids, from 1 for OK to 9 for Help. Any other number is kept, but its text is empty.
void SetLastCommand(int number) {
    static const char* const kNames[] = {"OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No", "Close", "Help"};
    LastCommand.number = number;
    CopyText(LastCommand.text, sizeof(LastCommand.text), number >= 1 && number <= 9 ? kNames[number - 1] : "");
}
