// Finding windows: the desktop search with its criteria and counts, the window of a step, and
// the shared window operations (control kinds, ancestors, windows at a point, focus).
#include "desktop/WindowSearch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "desktop/WindowActions.h"
#include "run/RunState.h"
#include "run/UiThread.h"
#include "platform/SettingsStore.h"
#include "run/ProcessState.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"

// Finds windows by title, class, control ID, user data or handle, and answers which window lies at
// a point, holds the focus or is the run's current one. FindTargetWindow tries two shortcuts and
// otherwise enumerates the desktop, where the visitors test windows against a SearchContext filled
// from the search text. The visitors add to the match counts below, which FindTargetWindow resets
// on entry, so CheckMultipleMatches has to run before another search starts. ResolveStepWindow
// sits on top and chooses between a title search, a parsed handle and the current or top window.
WindowMatchCounts gWindowMatches;

void ClearWindowMatchCounts() { gWindowMatches = WindowMatchCounts(); }

namespace {

// Text of a WM_GETTEXT sent during a search (characters, terminating zero included).
constexpr int kSearchTextSize = 255;
// Paid once per window that does not answer, so it is kept short: a desktop search can send this
// request to hundreds of controls.
constexpr UINT kSearchTextTimeoutMs = 100;
// Once the slots are full, further hung threads are not remembered and cost the time-out again for
// each of their windows.
constexpr int kHungThreadSlots = 16;

// One search: the criteria of the caller and what the enumeration has found so far.
struct SearchContext {
    // Lives on the stack of FindTargetWindow and reaches the visitors as the enumeration's LPARAM,
    // which works because EnumWindows returns only after the last callback.
    unsigned flags = 0;
    char title[259] = {};       // partial-title pattern without "&"
    char exactTitle[259] = {};  // exact-title pattern as given
    char className[63] = {};
    char controlId[31] = {};
    char userData[31] = {};
    char handle[31] = {};
    HWND parent = nullptr;
    HWND excluded = nullptr;
    // Overwritten by each match, so a search ends with the last match in enumeration order, not
    // the first.
    HWND result = nullptr;
    WindowMatchVisitor onMatch = nullptr;
    void* onMatchParam = nullptr;
    // Threads that did not answer a text request in time during this search: their other
    // windows count as having an empty text at once, so a hung program costs one time-out per
    // search and not one per control.
    DWORD hungThreads[kHungThreadSlots] = {};
    int hungCount = 0;
};

// Works in place: the write position never passes the read position, so no second buffer is
// needed. "&File" becomes "File", and a doubled "&&" disappears completely.
void RemoveAmpersands(char* text) {
    char* out = text;
    for (const char* in = text; *in; ++in)
        if (*in != '&') *out++ = *in;
    *out = 0;
}

// Looks at threads and not at processes, since a program may have one stuck thread while its other
// windows still answer.
bool IsHungThread(const SearchContext& c, DWORD thread) {
    for (int i = 0; i < c.hungCount; ++i)
        if (c.hungThreads[i] == thread) return true;
    return false;
}

// The window text for the per-window test: read with the search time-out, "&" removed.
void ReadSearchText(SearchContext& c, HWND window, char* text) {
    text[0] = 0;
    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    // The text stays empty, so a title criterion fails at once, while the class, ID, user data and
    // handle tests can still succeed without the program's help.
    if (IsHungThread(c, thread)) return;
    DWORD start = GetTickCount();
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, kSearchTextSize, reinterpret_cast<LPARAM>(text), SMTO_NORMAL,
                             kSearchTextTimeoutMs, &copied)) {
        text[0] = 0;
        // The tick count advances in coarse steps, so a wait of 90 ms or more also counts as a
        // time-out when the error code does not say so. The unsigned subtraction stays right when
        // the tick counter wraps.
        bool timedOut = GetLastError() == ERROR_TIMEOUT || GetTickCount() - start >= kSearchTextTimeoutMs - 10;
        // The searching thread itself is left out; marking it would blank the texts of its own
        // windows for the rest of the search.
        if (timedOut && thread != GetCurrentThreadId() && c.hungCount < kHungThreadSlots) c.hungThreads[c.hungCount++] = thread;
        return;
    }
    // The terminator is set at the end of the buffer and at the reported length, so the text is
    // closed even when the window's own handler did not terminate it.
    text[kSearchTextSize - 1] = 0;
    if (copied < static_cast<DWORD_PTR>(kSearchTextSize)) text[copied] = 0;
    RemoveAmpersands(text);
}

// Ignores case. A trailing "*" compares only the characters before it: "Afx*" checks three
// characters, and "*" alone checks none and so accepts any class.
bool ClassMatches(const char* className, const char* pattern) {
    size_t n = strlen(pattern);
    if (n && pattern[n - 1] == '*') return _strnicmp(className, pattern, n - 1) == 0;
    return _stricmp(className, pattern) == 0;
}

unsigned long HandleValue(HWND window) { return static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(window)); }

// The per-window test of the matching mode.
bool WindowMatches(SearchContext& c, HWND window) {
    char text[kSearchTextSize];
    ReadSearchText(c, window, text);
    if (c.flags & kSearchClass) {
        // The same size as the pattern field, so a class name longer than 62 characters is cut at
        // the same place on both sides.
        char className[63] = {};
        GetClassNameA(window, className, sizeof className);
        if (!ClassMatches(className, c.className)) return false;
    }
    if (c.flags & kSearchControlId) {
        char id[32];
        // The ID is compared as text in plain decimal form, so the pattern "7" fits control 7 but
        // "007" does not.
        snprintf(id, sizeof id, "%d", GetDlgCtrlID(window));
        if (_stricmp(id, c.controlId) != 0) return false;
    }
    if (c.flags & kSearchUserData) {
        char data[32];
        // Printed as a signed number: a stored -1 is matched by "-1" and not by its unsigned form.
        snprintf(data, sizeof data, "%lld", static_cast<long long>(GetWindowLongPtrA(window, GWLP_USERDATA)));
        if (_stricmp(data, c.userData) != 0) return false;
    }
    if (c.flags & kSearchHandle) {
        // Both sides are reduced to 32 bits, so the sign extension of a handle on 64-bit Windows
        // cannot make equal handles differ.
        if (HandleValue(window) != HandleValue(HandleFromDecimalText(c.handle))) return false;
    }
    if (!(c.flags & (kSearchExactTitle | kSearchPartialTitle))) return true;
    // A window without text, or one that did not answer, never fits a title criterion, not even an
    // empty pattern.
    if (!text[0]) return false;
    if (c.flags & kSearchExactTitle) return strcmp(text, c.exactTitle) == 0;
    return FindTextNoCase(text, c.title) != nullptr;
}

// Takes unowned, framed, visible top-level windows; owned dialogs and windows already minimized
// are left as they are.
void MinimizeIfQualifies(HWND window) {
    if (IsFramedVisible(window) && !GetParent(window) && IsWindow(window) &&
        (GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE) && !IsIconic(window))
        ShowWindow(window, SW_MINIMIZE);
}

// CloseWindowHard may terminate the owning process, so the desktop and the caller's excluded
// window must be filtered out before the call.
void CloseIfQualifies(SearchContext& c, HWND window) {
    if (IsFramedVisible(window) && !GetParent(window) && IsWindow(window) && window != GetDesktopWindow() &&
        window != c.excluded)
        CloseWindowHard(window, 250);
}

// EnumChildWindows already descends through nested children, so this visitor does not recurse. It
// returns TRUE even after a match, because the counts need the complete enumeration.
BOOL CALLBACK VisitDescendant(HWND window, LPARAM param) {
    SearchContext& c = *reinterpret_cast<SearchContext*>(param);
    if (c.flags & kSearchMinimizeAll) {
        MinimizeIfQualifies(window);
        return TRUE;
    }
    if (!WindowMatches(c, window)) return TRUE;
    // The ancestor tests come after the criteria and look up to five levels; a control nested
    // deeper below the wanted parent is not reported.
    if (c.parent && !IsAncestorWithinFive(c.parent, window)) return TRUE;
    // A search by handle names one exact window, so the exclusion is not applied to it.
    if (c.excluded && !(c.flags & kSearchHandle) && IsAncestorWithinFive(c.excluded, window)) return TRUE;
    ++gWindowMatches.child;
    c.result = window;
    if (c.onMatch) c.onMatch(window, c.onMatchParam);
    return TRUE;
}

BOOL CALLBACK VisitTopLevel(HWND window, LPARAM param) {
    SearchContext& c = *reinterpret_cast<SearchContext*>(param);
    if (c.flags & kSearchCloseAll) {
        CloseIfQualifies(c, window);
        return TRUE;
    }
    if (c.flags & kSearchMinimizeAll) {
        MinimizeIfQualifies(window);
        return TRUE;
    }
    // A top-level window must also be framed and visible to count, whereas VisitDescendant accepts
    // hidden children.
    if (WindowMatches(c, window) && IsFramedVisible(window)) {
        ++gWindowMatches.topLevel;
        c.result = window;
        if (c.onMatch) c.onMatch(window, c.onMatchParam);
    }
    // Runs whether or not the top-level window matched, so a match among its children replaces it
    // as the result.
    EnumChildWindows(window, VisitDescendant, param);
    return TRUE;
}

// Splits the window text into the fields of the criteria present, in the fixed order
// title, class, control ID, user data, handle. A single criterion takes the whole text.
void FillPatterns(SearchContext& c, const char* text) {
    struct Field {
        unsigned flags;
        char* out;
        size_t size;
    } fields[] = {
        {kSearchPartialTitle | kSearchExactTitle, nullptr, 0},
        {kSearchClass, c.className, sizeof c.className},
        {kSearchControlId, c.controlId, sizeof c.controlId},
        {kSearchUserData, c.userData, sizeof c.userData},
        {kSearchHandle, c.handle, sizeof c.handle},
    };
    fields[0].out = (c.flags & kSearchExactTitle) ? c.exactTitle : c.title;
    // Both title buffers have the same size, so one sizeof serves either choice.
    fields[0].size = sizeof c.title;
    int present = 0;
    for (const Field& f : fields)
        if (c.flags & f.flags) ++present;
    const char* p = text;
    for (const Field& f : fields) {
        if (!(c.flags & f.flags)) continue;
        // With a single criterion the separator is not looked for, so a title such as "A|B" stays
        // whole.
        const char* end = present > 1 ? strchr(p, '|') : nullptr;
        size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        // Text that is too long for its field is cut, while the read position still moves past the
        // whole part, which keeps the following fields aligned.
        if (n > f.size - 1) n = f.size - 1;
        memcpy(f.out, p, n);
        f.out[n] = 0;
        p = end ? end + 1 : p + strlen(p);
    }
    RemoveAmpersands(c.title);
    if (c.flags & kSearchHandle) {
        const char* h = c.handle;
        // A handle marked as hexadecimal is rewritten in decimal, the form WindowMatches parses:
        // "0x1F" becomes "31". The value is computed before snprintf starts writing, so using the
        // same buffer for input and output works.
        if (h[0] == '#' || h[0] == 'x' || h[0] == 'X' || (h[0] == '0' && (h[1] == 'x' || h[1] == 'X')))
            snprintf(c.handle, sizeof c.handle, "%lu", HandleValue(HandleFromHexText(h)));
    }
}

}  // namespace

// Captioned windows pass as well, because WS_CAPTION contains WS_DLGFRAME.
bool IsFramed(HWND window) { return (GetWindowLongA(window, GWL_STYLE) & (WS_DLGFRAME | WS_THICKFRAME)) != 0; }

bool IsFramedVisible(HWND window) { return IsFramed(window) && IsWindowVisible(window); }

// For an invalid handle the process ID stays 0, which is never the current process, so the answer
// is false.
bool IsOwnWindow(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid == GetCurrentProcessId();
}

// A missing window, a time-out and a window without text all give 0 and an empty buffer; the
// caller cannot tell them apart.
int ReadWindowTextTimeout(HWND window, char* buffer, int size, UINT timeoutMs) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    DWORD_PTR copied = 0;
    if (!window || !SendMessageTimeoutA(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer),
                                        SMTO_NORMAL, timeoutMs, &copied)) {
        buffer[0] = 0;
        return 0;
    }
    buffer[size - 1] = 0;
    if (copied < static_cast<DWORD_PTR>(size)) buffer[copied] = 0;
    return static_cast<int>(strlen(buffer));
}

// Skips to the first run of digits and ignores what follows it: "HWND 1234 x" gives 1234. Text
// without digits gives a null handle.
HWND HandleFromDecimalText(const char* text) {
    if (!text) return nullptr;
    const char* p = text;
    while (*p && (*p < '0' || *p > '9')) ++p;
    unsigned long long value = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<unsigned>(*p++ - '0');
    // Keeping the low 32 bits and then sign-extending lets both spellings of a high handle meet:
    // "4294967295" and "-1" give the same value.
    long long number = static_cast<long long>(value & 0xFFFFFFFFull);
    if (digits > text && digits[-1] == '-') number = -number;
    // Window handles are 32-bit values (sign-extended on 64-bit Windows).
    return reinterpret_cast<HWND>(static_cast<INT_PTR>(static_cast<int32_t>(static_cast<uint32_t>(number))));
}

// Starts at the first hexadecimal digit other than 0, which steps over "#", "x" and "0x": "0x1A2B"
// gives 6699. Letters count as digits, so a word before the number would be read as part of it if
// it holds a to f.
HWND HandleFromHexText(const char* text) {
    if (!text) return nullptr;
    const char* p = text;
    auto isStart = [](char ch) { return (ch >= '1' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); };
    while (*p && !isStart(*p)) ++p;
    uint32_t value = 0;
    for (;; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        else if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
        else break;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return reinterpret_cast<HWND>(static_cast<INT_PTR>(static_cast<int32_t>(value)));
}

// Reads text the way a search sees it, with the same length limit, time-out and "&" removal, so
// the result can serve as a title pattern. The buffer must exist and hold at least one byte, since
// it is scanned even when the read fails.
int ReadSearchWindowText(HWND window, char* text, int size) {
    if (size > kSearchTextSize) size = kSearchTextSize;
    ReadWindowTextTimeout(window, text, size, kSearchTextTimeoutMs);
    RemoveAmpersands(text);
    return static_cast<int>(strlen(text));
}

HWND FindTargetWindow(unsigned flags, const char* text, HWND excluded, HWND parent) {
    return FindTargetWindow(flags, text, excluded, parent, nullptr, nullptr);
}

HWND FindTargetWindow(unsigned flags, const char* text, HWND excluded, HWND parent, WindowMatchVisitor onMatch,
                      void* param) {
    // Reset before the shortcuts too: a window found by one of them leaves both counts at 0, and
    // CheckMultipleMatches then lets it pass.
    ClearWindowMatchCounts();
    const bool modeAll = (flags & (kSearchMinimizeAll | kSearchCloseAll)) != 0;
    if (!text && !modeAll) return nullptr;
    if (text && !modeAll) {
        // The handle shortcut reads the whole text as the handle, so it applies only when the
        // handle is the only criterion: with more fields the text's first number belongs to
        // another criterion, and the enumeration tests them all.
        if ((flags & (kSearchPartialTitle | kSearchExactTitle | kSearchClass | kSearchControlId | kSearchUserData |
                      kSearchHandle)) == kSearchHandle) {
            HWND direct = HandleFromDecimalText(text);
            // A number that is not a live window falls through to the enumeration.
            if (direct && IsWindow(direct)) {
                if (onMatch) onMatch(direct, param);
                return direct;
            }
        }
        if (!parent && (flags & kSearchFirst)) {
            HWND found = nullptr;
            // FindWindow compares the complete title, even when a partial one was asked for. It is
            // only a quick first try; a miss leads to the full enumeration.
            if (flags & (kSearchPartialTitle | kSearchExactTitle)) found = FindWindowA(nullptr, text);
            else if (flags & kSearchClass) found = FindWindowA(text, nullptr);
            // FindWindow also finds hidden windows, the runner's own hidden main window among them.
            if (found && !IsOwnWindow(found)) {
                if (onMatch) onMatch(found, param);
                return found;
            }
        }
    }
    SearchContext c;
    c.flags = flags;
    // A parent that is no longer a window is dropped, and the search then covers the whole
    // desktop.
    c.parent = parent && IsWindow(parent) ? parent : nullptr;
    c.excluded = excluded;
    // The minimize and close modes act on windows directly and report nothing: no visitor is
    // called and the result is null.
    c.onMatch = modeAll ? nullptr : onMatch;
    c.onMatchParam = param;
    if (text && !modeAll) FillPatterns(c, text);
    EnumWindows(VisitTopLevel, reinterpret_cast<LPARAM>(&c));
    return modeAll ? nullptr : c.result;
}

unsigned ParseWindowSearchOptions(const Step& step) {
    const char* o = step.options;
    unsigned flags = 0;
    // Exact wins over Title when both are given, so one search never carries both title flags.
    if (Has(o, "Exact")) flags |= kSearchExactTitle;
    else if (Has(o, "Title")) flags |= kSearchPartialTitle;
    if (Has(o, "Class")) flags |= kSearchClass;
    if (Has(o, "ID")) flags |= kSearchControlId;
    if (Has(o, "User")) flags |= kSearchUserData;
    if (Has(o, "Handle") || Has(o, "HWND")) flags |= kSearchHandle;
    // The default must be set before First is added; otherwise First alone would make the flags
    // non-zero and leave the search without a criterion.
    if (!flags) flags = kSearchPartialTitle;
    if (Has(o, "First")) flags |= kSearchFirst;
    return flags;
}

HWND TopWindowWalk() {
    HWND window = GetForegroundWindow();
    if (!window) window = GetTopWindow(nullptr);
    // The Z order can change during the walk and lead back to windows already seen, so the number
    // of steps is bounded.
    for (int guard = 0; window && guard < 100000; ++guard, window = GetWindow(window, GW_HWNDNEXT)) {
        if (!IsWindow(window)) return window;
        if (!IsFramedVisible(window) || !(GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE)) continue;
        char className[64] = {};
        GetClassNameA(window, className, sizeof className);
        // The tracking window may lie on top of the others and must not be taken for the user's
        // window.
        if (strcmp(className, kTrackingWindowClass) != 0) return window;
    }
    return nullptr;
}

// An invalid slot, step or category gives null without setting a step error; a failed lookup sets
// one. Without Handle, HWND or Title, or with Use, no search is made and the text is ignored.
HWND ResolveStepWindow(int slot, int step, const char* windowText) {
    if (slot < 0 || slot >= kSlotCount || step < 0 || step >= gSlots[slot].stepCount) return nullptr;
    const Step& s = gSlots[slot].steps[step];
    if (s.category < 1 || s.category > 16) return nullptr;
    const char* o = s.options;
    if ((!Has(o, "Handle") && !Has(o, "HWND") && !Has(o, "Title")) || Has(o, "Use")) {
        if (Has(o, "Top")) return TopWindowWalk();
        HWND current = CurrentWindow();
        return current && IsWindow(current) ? current : GetForegroundWindow();
    }
    char text[1024];
    // Text that already lies in the expansion buffer is recognised by its address and copied as it
    // is, not expanded a second time.
    if (windowText && windowText == ExpansionBuffer()) {
        CopyText(text, sizeof text, windowText);
    } else {
        int flags = Has(o, "No Variable Expansion") ? kExpandNone : 0;
        CopyText(text, sizeof text, ExpandVariables(windowText ? windowText : "", slot, step, flags));
    }
    HWND window;
    if (Has(o, "Title")) {
        HWND main = gRun.mainWindow ? gRun.mainWindow : gMainWindow;
        // The exact pass comes first so that a window titled "Notes" is preferred to "Notes -
        // Draft". If the partial pass runs, it resets the counts, which then describe that pass
        // alone.
        window = FindTargetWindow(kSearchExactTitle, text, main, nullptr);
        if (!window) window = FindTargetWindow(kSearchPartialTitle, text, main, nullptr);
    } else {
        // A marker anywhere in the text selects hexadecimal. Without one, "1A2B" is read as
        // decimal and gives 1.
        window = strpbrk(text, "xXhH#") ? HandleFromHexText(text) : HandleFromDecimalText(text);
    }
    if (window && IsWindow(window)) return window;
    SetStepError("Unable to find window '%s'", text);
    return nullptr;
}

// Gives 1 to go on and 0 after setting the step error. The test is skipped when the setting is
// off, when the step ignores failures, or when it asked for the first match.
int CheckMultipleMatches(const Step& step) {
    if (!ReadSettingInt("*\\MultipleWindowError") || Has(step.fail_mode, "Ignore") || Has(step.options, "First")) return 1;
    if (gWindowMatches.topLevel > 1) {
        SetStepError("There are %d top-level windows that match the search criteria", gWindowMatches.topLevel);
        return 0;
    }
    // Child matches matter only when no top-level window matched: one top-level window and five
    // children pass, five children alone do not.
    if (gWindowMatches.topLevel == 0 && gWindowMatches.child > 1) {
        SetStepError("There are %d child windows that match the search criteria", gWindowMatches.child);
        return 0;
    }
    return 1;
}

HWND CurrentWindow() { return gRun.perRun.currentWindow; }

void SetCurrentWindow(HWND window) { gRun.perRun.currentWindow = window; }

// Unlike CurrentWindow, this replaces a missing or closed window with the foreground window and
// stores it, so later steps work on the same window. The result can still be null when nothing is
// in the foreground.
HWND ValidCurrentWindow() {
    HWND window = gRun.perRun.currentWindow;
    if (!window || !IsWindow(window)) gRun.perRun.currentWindow = window = GetForegroundWindow();
    return window;
}

// The class tests run in order and the first hit decides; the style only separates kinds within
// the edit and button classes.
ControlKind ClassifyControl(HWND window) {
    if (!window || !IsWindow(window)) return ControlKind::Unknown;
    char className[128] = {};
    GetClassNameA(window, className, sizeof className);
    LONG style = GetWindowLongA(window, GWL_STYLE);
    if (Has(className, "STATIC")) return ControlKind::Static;
    if (Has(className, "EDIT") || Has(className, "RICHEDIT"))
        return (style & ES_MULTILINE) ? ControlKind::MultilineEdit : ControlKind::Edit;
    if (Has(className, "SysTreeView")) return ControlKind::Treeview;
    if (Has(className, "SysListView")) return ControlKind::Listview;
    if (Has(className, "COMBOBOX")) return ControlKind::ComboBox;
    if (Has(className, "LISTBOX")) return ControlKind::Listbox;
    if (Has(className, "SCROLLBAR")) return ControlKind::Scrollbar;
    if (Has(className, "BUTTON")) {
        // The low four bits hold the button type. Types mapped to Static are passed over by
        // NextNonStaticTabItem like a label; 0, 1 and 8 remain plain buttons.
        switch (style & 0xF) {
        case 7: case 15: return ControlKind::Static;
        case 4: case 9: case 11: case 12: case 13: case 14: return ControlKind::RadioButton;
        case 2: case 3: case 5: case 6: case 10: return ControlKind::Checkbox;
        default: return ControlKind::Button;
        }
    }
    return ControlKind::Unknown;
}

const char* ControlKindName(ControlKind kind) {
    // Indexed by the value of ControlKind, so the order here must follow the enumeration. Values
    // outside the table give the first name.
    static const char* const kNames[] = {"Unknown Window Type", "Static", "Edit", "Combo Box", "Radio Button", "Checkbox",
                                         "Button", "Listbox", "Scrollbar", "Multiline Edit", "Treeview", "Listview"};
    unsigned i = static_cast<unsigned>(kind);
    return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : kNames[0];
}

// The window itself does not count as its own ancestor. GetParent also gives the owner of a popup,
// so a dialog counts as lying below the window that owns it.
bool IsAncestorWithinFive(HWND candidate, HWND window) {
    if (!candidate || !window) return false;
    HWND ancestor = window;
    for (int level = 0; level < 5; ++level) {
        ancestor = GetParent(ancestor);
        if (!ancestor) return false;
        if (ancestor == candidate) return true;
    }
    return false;
}

HWND TopLevelWindowAtPoint(POINT point, bool topLevelOnly) {
    HWND window = GetForegroundWindow();
    bool first = true;
    if (!window) {
        window = GetTopWindow(nullptr);
        first = false;
    }
    for (int guard = 0; window && guard < 100000; ++guard) {
        // The foreground window needs only to contain the point; windows after it must also be
        // framed and visible. With `topLevelOnly`, those having a parent or owner are passed over.
        bool qualifies = first || (IsFramedVisible(window) && !(topLevelOnly && GetParent(window)));
        first = false;
        RECT r;
        if (qualifies && GetWindowRect(window, &r) && PtInRect(&r, point)) return window;
        window = GetWindow(window, GW_HWNDNEXT);
    }
    return GetDesktopWindow();
}

// Prefers the smallest sibling under the point, because a large control can cover the ones it
// surrounds: with a 400 by 300 frame around an 80 by 25 button, area 2000 beats 120000.
HWND ChildWindowAtPoint(POINT point) {
    HWND window = WindowFromPoint(point);
    if (!window) return nullptr;
    HWND parent = GetParent(window);
    if (!parent) return window;
    HWND best = window;
    RECT r;
    GetWindowRect(best, &r);
    // Computed in 64 bits, since the product of two large side lengths can exceed an int.
    long long bestArea = static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
    int guard = 0;
    for (HWND sibling = GetWindow(window, GW_HWNDNEXT); sibling && guard < 100000;
         sibling = GetWindow(sibling, GW_HWNDNEXT), ++guard) {
        if (GetParent(sibling) != parent || !IsWindowVisible(sibling) || !GetWindowRect(sibling, &r) || !PtInRect(&r, point))
            continue;
        long long area = static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
        // On equal areas the earlier window in the Z order is kept.
        if (area < bestArea) {
            best = sibling;
            bestArea = area;
        }
    }
    return best;
}

// GetFocus sees only the input state of the calling thread, so this thread is joined to the
// foreground thread for the query. If neither direction can be attached, the answer is this
// thread's own focus, which may be null.
HWND FocusedControl() {
    DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    DWORD self = GetCurrentThreadId();
    BOOL attached = AttachThreadInput(foregroundThread, self, TRUE);
    bool reversed = false;
    if (!attached) reversed = AttachThreadInput(self, foregroundThread, TRUE) != 0;
    HWND focus = GetFocus();
    // The attachment has to be undone before returning; otherwise the two threads would go on
    // sharing input state, and a hang in one could stall the other.
    if (attached) {
        if (!AttachThreadInput(foregroundThread, self, FALSE)) AttachThreadInput(self, foregroundThread, FALSE);
    } else if (reversed) {
        AttachThreadInput(self, foregroundThread, FALSE);
    }
    return focus;
}

namespace {
struct ProcessSearch {
    DWORD id;
    HWND found;
};
BOOL CALLBACK VisitForProcess(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<ProcessSearch*>(param);
    DWORD pid = 0;
    DWORD thread = GetWindowThreadProcessId(window, &pid);
    // The ID may name either a thread or a process. Returning FALSE ends the enumeration at the
    // first hit.
    if (thread != search->id && pid != search->id) return TRUE;
    search->found = window;
    return FALSE;
}
}  // namespace

// Hidden and unframed windows count too. If the hit has a parent or owner other than the desktop,
// that window is given instead, one level up.
HWND FindProcessWindow(DWORD id) {
    ProcessSearch search = {id, nullptr};
    EnumWindows(VisitForProcess, reinterpret_cast<LPARAM>(&search));
    if (!search.found) return nullptr;
    HWND parent = GetParent(search.found);
    return parent && parent != GetDesktopWindow() ? parent : search.found;
}
