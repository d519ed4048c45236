// Naming and finding windows: the search over all top-level windows and their descendants by
// title, class, control ID, user data or handle; the window a window step acts on; the
// current window of the run; and small window operations shared by the desktop actions.
#pragma once
#include <windows.h>
#include "script/Step.h"

// Criteria flags of a window search.
enum WindowSearchFlags : unsigned {
    kSearchPartialTitle = 0x001,  // window text contains the title pattern, ignoring case and "&"
    kSearchExactTitle = 0x002,    // window text equals the exact title, case-sensitive
    kSearchClass = 0x004,         // class name equals the pattern (a trailing "*" makes a prefix)
    kSearchControlId = 0x008,     // control ID as decimal text
    kSearchUserData = 0x010,      // user data (GWLP_USERDATA) as decimal text
    kSearchHandle = 0x020,        // window handle
    kSearchFirst = 0x040,         // FindWindow shortcut before the enumeration
    kSearchMinimizeAll = 0x080,   // enumeration minimizes windows instead of matching
    kSearchCloseAll = 0x100,      // enumeration closes windows instead of matching
};

// Match counts of the last search; cleared by each search (and by Use Window before it looks).
struct WindowMatchCounts {
    int topLevel = 0;  // framed, visible top-level windows that matched
    int child = 0;     // descendants that matched
};
extern WindowMatchCounts gWindowMatches;
void ClearWindowMatchCounts();

// Searches the desktop for the window that `text` names ("|"-separated fields in the order
// title, class, control ID, user data, handle; one criterion uses the whole text). Returns the
// last match in enumeration order, or nullptr. `excluded`: descendants of this window are never
// matched (unless by handle) and it is never closed; pass the runner's main window. `parent`:
// child matches must lie within five levels below it (nullptr = anywhere). The FindWindow
// shortcut never gives a window of the runner's own process (it also finds hidden windows).
// `text` may be null only for the minimize-all and close-all modes.
HWND FindTargetWindow(unsigned flags, const char* text, HWND excluded, HWND parent);
// The same search, calling `onMatch` for every window it counts as a match, in enumeration order
// (the shortcuts call it once for the window they give). For tools that list what a search finds.
using WindowMatchVisitor = void (*)(HWND window, void* param);
HWND FindTargetWindow(unsigned flags, const char* text, HWND excluded, HWND parent, WindowMatchVisitor onMatch,
                      void* param);

// Criteria flags from the words of a step's `options`.
unsigned ParseWindowSearchOptions(const Step& step);

// The window that a window, typing or mouse step acts on: by "Title" or "Handle"/"HWND" in its
// options the window `windowText` names, else ("Top") the top window or the current window.
// nullptr when none; a failed title or handle search leaves "Unable to find window '%s'".
HWND ResolveStepWindow(int slot, int step, const char* windowText);

// The "Top" walk: from the foreground window down the Z-order, the first window that is no
// longer valid or framed and visible with WS_VISIBLE and not the runner's topmost message window.
HWND TopWindowWalk();

// Multiple-match rule of Use Window, applied after a search: 0 with the message in
// StepErrorText when "*\\MultipleWindowError" is on and the counts show more than one match.
int CheckMultipleMatches(const Step& step);

// The window chosen by the last Use Window step (cleared at run start).
HWND CurrentWindow();
void SetCurrentWindow(HWND window);
// The current window when it is still a window, else the foreground window (which then becomes
// the current window); for typing and mouse steps.
HWND ValidCurrentWindow();

// Kinds of control windows, in this order.
enum class ControlKind {
    Unknown, Static, Edit, ComboBox, RadioButton, Checkbox, Button, Listbox, Scrollbar,
    MultilineEdit, Treeview, Listview
};
ControlKind ClassifyControl(HWND window);
// Display name of a kind ("Unknown Window Type", "Static", "Edit", "Combo Box", ...).
const char* ControlKindName(ControlKind kind);

// True when `candidate` is the window's parent, grandparent, ... up to the fifth ancestor.
bool IsAncestorWithinFive(HWND candidate, HWND window);
// The first window from the foreground down the Z-order whose rectangle holds the point,
// skipping windows not framed and visible (and, with `topLevelOnly`, windows with a parent);
// the desktop window when none does.
HWND TopLevelWindowAtPoint(POINT point, bool topLevelOnly);
// The window under the point, preferring the smallest visible sibling control that holds it.
HWND ChildWindowAtPoint(POINT point);
// The keyboard focus window of the foreground thread.
HWND FocusedControl();
// The first top-level window (Z-order) of the process or thread `id`, or its parent.
HWND FindProcessWindow(DWORD id);

// Window style tests used by all desktop actions: framed = WS_DLGFRAME or WS_THICKFRAME;
// framed and visible adds IsWindowVisible.
bool IsFramed(HWND window);
bool IsFramedVisible(HWND window);
// True for windows of this process.
bool IsOwnWindow(HWND window);

// Window text read with WM_GETTEXT sent with a time-out: at most `size` - 1 characters,
// always terminated; an empty text when the window does not answer in time. Returns the length.
int ReadWindowTextTimeout(HWND window, char* buffer, int size, UINT timeoutMs);
// The window text as the search's per-window test sees it: at most 254 characters read with the
// search's time-out, every "&" removed. `size` should be at least 255. Returns the length.
int ReadSearchWindowText(HWND window, char* text, int size);

// Handle texts: decimal (a "-" just before the first digit run negates it) and hexadecimal
// (every character up to the first of 1-9, a-f, A-F is skipped, then hex digits are read).
HWND HandleFromDecimalText(const char* text);
HWND HandleFromHexText(const char* text);
