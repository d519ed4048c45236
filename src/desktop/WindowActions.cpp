// Window actions (category 3): Use Window, reading and writing window and control texts,
// window facts, moving, sizing, showing and closing windows, window styles, pressing and
// checking controls, and minimizing or closing all windows.
#include "desktop/WindowActions.h"

#include <commctrl.h>
#include <cstdio>
#include <cstring>
#include "platform/Clipboard.h"
#include "desktop/MouseActions.h"
#include "desktop/WindowActivation.h"
#include "desktop/ImageSearch.h"
#include "desktop/WindowSearch.h"
#include "run/Dispatch.h"
#include "engine/OutputDestinations.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "text/AutoHandle.h"
#include "run/ProcessState.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/Formula.h"

namespace {

// Text reading: the result buffer, and the longest text (terminating zero included) that one
// WM_GETTEXT or a list read puts into it.
constexpr size_t kTextResultSize = 1048576;
// The result buffer has 1024 bytes beyond this limit (1048576 - 1047552), so text cut at the limit
// still has room for its closing zero.
constexpr int kTextReadLimit = 1047552;
// 256 below kTextResultSize, so the zero behind a cut selection still lies inside the buffer.
constexpr int kSelectionLimit = 1048320;
// From this length on, ReadTextAction asks for length + 4096 bytes. 1044480 + 4096 is exactly
// kTextResultSize, so the fixed and the grown size meet without a gap; change the three numbers
// together.
constexpr size_t kLargeTextThreshold = 1044480;
// List and combo items are read only when shorter than this (in characters).
constexpr int kItemTextLimit = 512;
// Time-out of one plain text read, for ReadPlainText and for the shown text of a combo box.
constexpr UINT kPlainTextTimeoutMs = 250;

// The window of the current run goes first; gMainWindow stands in while the run has none.
HWND RunnerMainWindow() { return gRun.mainWindow ? gRun.mainWindow : gMainWindow; }

int ExpandInt(int slot, int step, const char* field) {
    HeapText text(ExpandCopy(slot, step, field));
    return TextToInt(text.c());
}

// Window handles carry only 32 significant bits, also in 64-bit programs, so the cut to unsigned
// long loses nothing.
unsigned long HandleNumber(HWND window) { return static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(window)); }

// The scan code is looked up from the virtual key, since some programs read that instead of the
// key code.
void KeyEvent(BYTE key, DWORD flags) { keybd_event(key, static_cast<BYTE>(MapVirtualKeyA(key, 0)), flags, 0); }

// Converts a UTF-16 text into the runner's ANSI text; gives the length.
int WideToAnsi(const wchar_t* wide, char* out, int size) {
    if (size <= 0) return 0;
    // The length -1 makes the call convert and count the terminating zero too. It returns 0 when
    // the buffer is too small.
    int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, out, size, nullptr, nullptr);
    if (n <= 0) {
        // Cut: convert what fits.
        out[size - 1] = 0;
        n = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(wcslen(wide)), out, size - 1, nullptr, nullptr);
        if (n < 0) n = 0;
        out[n] = 0;
        return n;
    }
    // Without the counted zero: "ab" converts to 3 bytes and gives 2.
    return n - 1;
}

// Item `index` of a list box or the list of a combo box, read with the wide messages (the ANSI
// ones come back as UTF-16 from programs of another process under some systems). 0 when the
// item is missing or not shorter than kItemTextLimit.
int ReadListItem(HWND list, bool combo, LRESULT index, char* out, int size) {
    out[0] = 0;
    // The length is asked first because LB_GETTEXT and CB_GETLBTEXT take no buffer size: whatever
    // the list holds is written in full.
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(list, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(index), 0,
                             SMTO_ABORTIFHUNG, 2000, &length))
        return 0;
    // A missing item answers with a negative value. The longest item accepted has 511 characters,
    // which with its zero fits the 513 places of the local array.
    if (static_cast<LRESULT>(length) < 0 || length >= static_cast<DWORD_PTR>(kItemTextLimit)) return 0;
    wchar_t item[kItemTextLimit + 1] = {};
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(list, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(index),
                             reinterpret_cast<LPARAM>(item), SMTO_ABORTIFHUNG, 2000, &copied))
        return 0;
    item[kItemTextLimit] = 0;
    // A negative answer means an error and leaves the text as it is. The array starts zeroed, so
    // it is then still terminated.
    if (static_cast<LRESULT>(copied) >= 0 && copied <= static_cast<DWORD_PTR>(kItemTextLimit)) item[copied] = 0;
    return WideToAnsi(item, out, size);
}

// Plain text with time-out: WM_GETTEXT, at most kTextReadLimit characters with the zero.
int ReadPlainText(HWND window, char* buffer) { return ReadWindowTextTimeout(window, buffer, kTextReadLimit, kPlainTextTimeoutMs); }

// The selection range of an edit control (EM_GETSEL), also beyond 65535 characters.
void ReadEditSelection(HWND edit, DWORD* start, DWORD* end) {
    *start = *end = 0;
    // The message's return value packs both positions into 16-bit halves, which is too narrow for
    // long texts; the two pointers deliver full 32-bit values.
    DWORD_PTR packed = 0;
    SendMessageTimeoutA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(start), reinterpret_cast<LPARAM>(end), SMTO_ABORTIFHUNG,
                        2000, &packed);
    // Both pointers untouched but a packed answer present: take the halves. 0x00050002 gives start
    // 2 and end 5. A caret at the very start packs to 0 and rightly stays 0 to 0.
    if (*start == 0 && *end == 0 && packed) {
        *start = LOWORD(packed);
        *end = HIWORD(packed);
    }
}

// Memory in another process for the list-view item requests (local for this process).
struct RemoteBuffer {
    // Stays null for a window of this process, and also when the other process could not be
    // opened.
    HANDLE process = nullptr;
    // Address in the process that owns the window. Unless `local` is set, it must not be
    // dereferenced here, only passed in messages or to Read and Write.
    void* address = nullptr;
    bool local = false;
    // A failed open or allocation leaves `address` null. There is no error return: Write and Read
    // then give false, which is how the caller notices. The object must not be copied, as each
    // copy would release the same memory.
    RemoteBuffer(HWND window, size_t size) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid == GetCurrentProcessId()) {
            local = true;
            address = VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
            return;
        }
        process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION, FALSE, pid);
        if (process) address = VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    }
    ~RemoteBuffer() {
        if (local && address) VirtualFree(address, 0, MEM_RELEASE);
        // The memory is released before the handle is closed, because VirtualFreeEx still needs
        // the handle. MEM_RELEASE demands a size of 0 and frees the whole block.
        if (process) {
            if (address) VirtualFreeEx(process, address, 0, MEM_RELEASE);
            CloseHandle(process);
        }
    }
    // The caller keeps offset + size within the size given to the constructor; the same holds for
    // Read.
    bool Write(size_t offset, const void* data, size_t size) {
        if (!address) return false;
        char* at = static_cast<char*>(address) + offset;
        if (local) {
            memcpy(at, data, size);
            return true;
        }
        return WriteProcessMemory(process, at, data, size, nullptr) != 0;
    }
    bool Read(size_t offset, void* data, size_t size) {
        if (!address) return false;
        char* at = static_cast<char*>(address) + offset;
        if (local) {
            memcpy(data, at, size);
            return true;
        }
        return ReadProcessMemory(process, at, data, size, nullptr) != 0;
    }
};

// The selected items of a list view, their main texts glued together.
int ReadListViewSelection(HWND list, char* result) {
    int length = 0;
    result[0] = 0;
    int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    int selected = static_cast<int>(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0));
    if (gRun.logLevel >= 2) WriteLog("    ListView Total Items: %d, Selected Items: %d", count, selected);
    constexpr size_t kItemText = 255;
    // One block serves all items: the LVITEMA request at offset 0 and the 255 bytes for the text
    // directly behind it. List-view messages are not marshalled between processes, so both must
    // lie in the memory of the list's process.
    RemoteBuffer remote(list, sizeof(LVITEMA) + kItemText);
    for (int i = 0; i < count && length < kTextReadLimit; ++i) {
        // Each item is asked for its state, so the texts come out in list order, whatever the
        // order of selecting.
        if (!(SendMessageA(list, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_SELECTED) & LVIS_SELECTED)) continue;
        if (gRun.logLevel >= 2) WriteLog("    Retrieving selected ListView item #%d", i + 1);
        LVITEMA item = {};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        // This pointer is followed by the list's process, so it is computed from the remote
        // address and not from a local array. If the allocation failed it is meaningless, but
        // Write then fails before the message is sent.
        item.pszText = reinterpret_cast<char*>(static_cast<char*>(remote.address) + sizeof(LVITEMA));
        item.cchTextMax = static_cast<int>(kItemText);
        char text[kItemText + 1] = {};
        // The order is fixed by the short-circuit: put the request over there, let the list fill
        // in the text, fetch the text back. The message is not sent if the request could not be
        // written.
        bool ok = remote.Write(0, &item, sizeof item) &&
                  SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(remote.address)) >= 0 &&
                  remote.Read(sizeof(LVITEMA), text, kItemText);
        if (!ok) {
            if (gRun.logLevel >= 2) WriteLog("    FAILURE during listview read item!");
            // One failed item ends the loop; the texts gathered so far are still returned.
            break;
        }
        text[kItemText - 1] = 0;
        int n = static_cast<int>(strlen(text));
        // Keeps one byte for the zero: with 1047550 characters gathered, only 1 more is taken.
        if (length + n > kTextReadLimit - 1) n = kTextReadLimit - 1 - length;
        memcpy(result + length, text, static_cast<size_t>(n));
        length += n;
        result[length] = 0;
    }
    return length;
}

// Every item of a list or combo box, each followed by CR LF.
int ReadAllItems(HWND list, bool combo, char* result) {
    int length = 0;
    result[0] = 0;
    DWORD_PTR count = 0;
    // An error answer of -1 is negative as LRESULT, so the loop below does not run and the result
    // stays empty.
    if (!SendMessageTimeoutW(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count)) return 0;
    for (LRESULT i = 0; i < static_cast<LRESULT>(count) && length < kTextReadLimit; ++i) {
        // Two bytes for each character, as ANSI code pages can need that many, plus room for CR
        // LF. ReadListItem is told 2 bytes less, so the line end always fits behind the text.
        char item[kItemTextLimit * 2 + 4];
        int n = ReadListItem(list, combo, i, item, sizeof item - 2);
        // An item that could not be read has length 0 and still gets its line end, so line numbers
        // keep matching the item positions.
        item[n++] = '\r';
        item[n++] = '\n';
        // At the limit the last line is cut, possibly in the middle of its CR LF.
        if (length + n > kTextReadLimit - 1) n = kTextReadLimit - 1 - length;
        memcpy(result + length, item, static_cast<size_t>(n));
        length += n;
        result[length] = 0;
    }
    return length;
}

// The control's selected text by its kind.
int ReadSelectedText(HWND window, ControlKind kind, char* result) {
    // Labels and buttons have no selection, so they give their whole text.
    switch (kind) {
    case ControlKind::Static:
    case ControlKind::RadioButton:
    case ControlKind::Checkbox:
    case ControlKind::Button:
        return ReadPlainText(window, result);
    case ControlKind::Edit:
    case ControlKind::MultilineEdit: {
        DWORD start = 0, end = 0;
        // The range is taken first, then the whole text is read into the result, and the selected
        // part is cut out of it in place.
        ReadEditSelection(window, &start, &end);
        int length = ReadPlainText(window, result);
        // The text may be shorter than the range, because it was cut, timed out or changed in
        // between. A range of 5 to 20 in a text of 12 becomes 5 to 12, so 7 characters are kept; a
        // range wholly behind the text gives an empty result.
        if (start > static_cast<DWORD>(length)) start = static_cast<DWORD>(length);
        if (end > static_cast<DWORD>(length)) end = static_cast<DWORD>(length);
        if (end < start) end = start;
        DWORD n = end - start;
        if (n > static_cast<DWORD>(kSelectionLimit)) n = kSelectionLimit;
        // Source and target overlap within the same buffer, hence memmove and not memcpy.
        memmove(result, result + start, n);
        result[n] = 0;
        return static_cast<int>(n);
    }
    case ControlKind::ComboBox: {
        // The control is looked up again by its ID in the parent; if that finds nothing, the
        // window itself is asked.
        HWND combo = GetDlgItem(GetParent(window), GetDlgCtrlID(window));
        ReadComboSelection(combo ? combo : window, result, kTextReadLimit);
        return static_cast<int>(strlen(result));
    }
    case ControlKind::Listbox: {
        DWORD_PTR index = 0;
        result[0] = 0;
        // With no selected item the list answers -1, and the result stays empty.
        if (SendMessageTimeoutW(window, LB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 2000, &index) &&
            static_cast<LRESULT>(index) >= 0)
            return ReadListItem(window, false, static_cast<LRESULT>(index), result, kTextReadLimit);
        return 0;
    }
    case ControlKind::Treeview:
        result[0] = 0;
        return 0;
    case ControlKind::Listview:
        return ReadListViewSelection(window, result);
    default:
        // The window is not passed on: the clipboard way copies from whatever has the keyboard
        // focus, so the control must have it already.
        return ReadSelectionViaClipboard(result, kTextReadLimit);
    }
}

// Get Text, and Get Window Info with "Text".
int ReadTextAction(int slot, int step, HWND window) {
    const Step& s = gSlots[slot].steps[step];
    const char* o = s.options;
    // ResizeBuffer on a null pointer makes the first buffer; `result` below is only a second
    // pointer to it.
    HeapText buffer(ResizeBuffer(nullptr, kTextResultSize));
    if (!buffer.p) return 0;
    char* result = buffer.p;
    result[0] = 0;
    int length = 0;
    ControlKind kind = ClassifyControl(window);
    // Get Window Info with "Text" takes this branch even without "Control" among its options.
    if (Has(o, "Control") || Has(s.action, "Get Window Info")) {
        if (Has(o, "selected")) length = ReadSelectedText(window, kind, result);
        else if (kind == ControlKind::ComboBox || kind == ControlKind::Listbox)
            length = ReadAllItems(window, kind == ControlKind::ComboBox, result);
        else length = ReadPlainText(window, result);
    } else if (Has(o, "interactive")) {
        // Same read as for a plain control, so a hanging window costs only the short time-out.
        length = ReadPlainText(window, result);
    } else if (Has(o, "GetWindowText")) {
        // For a window of another process this gives the caption the system keeps, without sending
        // the window a message, so it cannot hang. It does not give the text of another process's
        // control.
        length = GetWindowTextA(window, result, kTextReadLimit);
        if (length < 0) length = 0;
        result[length] = 0;
    } else {
        // The whole text, however long: the buffer grows with the length the window gives.
        LRESULT answer = SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
        size_t textLength = answer > 0 ? static_cast<size_t>(answer) : 0;
        // 2000000 characters ask for 2004096 bytes; the extra 4096 leave room for the zero and for
        // text added between the two messages. Shorter texts keep the first buffer.
        size_t size = textLength >= kLargeTextThreshold ? textLength + 4096 : kTextResultSize;
        if (size != kTextResultSize) {
            char* grown = ResizeBuffer(buffer.p, size);
            if (!grown) return 0;
            // Growing may move the block, so the owner and the working pointer are both set anew.
            buffer.p = result = grown;
        }
        result[0] = 0;
        LRESULT copied = SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(result));
        // The zero at the end of the buffer is set whatever the window answered, so that strlen
        // below stays inside it.
        result[size - 1] = 0;
        if (copied >= 0 && static_cast<size_t>(copied) < size) result[copied] = 0;
        length = static_cast<int>(strlen(result));
    }
    // Only a 1 from SaveStepOutput counts as success.
    return SaveStepOutput(slot, step, result, length) == 1 ? 1 : 0;
}

// GetModuleBaseNameA / GetModuleFileNameExA, looked up in KERNEL32.DLL and then in PSAPI.DLL.
using ModuleNameFunction = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);
ModuleNameFunction LookUpModuleFunction(const char* name) {
    if (HMODULE kernel = GetModuleHandleA("KERNEL32.DLL"))
        if (FARPROC f = GetProcAddress(kernel, name)) return reinterpret_cast<ModuleNameFunction>(f);
    HMODULE psapi = GetModuleHandleA("PSAPI.DLL");
    // The library is loaded when the process does not have it yet and is not freed again, since
    // the returned function lies inside it.
    if (!psapi) psapi = LoadLibraryA("PSAPI.DLL");
    if (psapi)
        if (FARPROC f = GetProcAddress(psapi, name)) return reinterpret_cast<ModuleNameFunction>(f);
    return nullptr;
}

// Gives 1 when a name was found and 0 otherwise, with `out` then empty.
int ProcessModuleText(HWND window, const char* options, char* out, int size) {
    out[0] = 0;
    bool base = Has(options, "Base");
    ModuleNameFunction read = LookUpModuleFunction(base ? "GetModuleBaseNameA" : "GetModuleFileNameExA");
    if (!read) return 0;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    AutoHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!process.Get()) return 0;
    // A null module asks for the program file of the process itself.
    DWORD n = read(process.Get(), nullptr, out, static_cast<DWORD>(size));
    // A name that fills the whole buffer is cut by one character, so that the zero lands inside
    // it.
    if (n >= static_cast<DWORD>(size)) n = static_cast<DWORD>(size) - 1;
    out[n] = 0;
    // Keeps the folder with its last backslash: C:\Tools\app.exe becomes C:\Tools\. A base name
    // has no folder, so it is left alone.
    if (!base && Has(options, "Path"))
        if (char* slash = strrchr(out, '\\')) slash[1] = 0;
    return out[0] != 0;
}

// Get Window Info without "Text": one fact of the window.
int WindowFactAction(int slot, int step, HWND window) {
    const Step& s = gSlots[slot].steps[step];
    const char* o = s.options;
    // Zeroed, so that a failing GetWindowRect yields 0 for the positions and sizes instead of
    // leftovers.
    RECT r = {};
    GetWindowRect(window, &r);
    char result[1024];
    // The first matching word decides, so the order of this chain matters when an option holds
    // several of them. Width is the outer size with the frame: left 100 and right 740 give 640.
    if (Has(o, "Width")) snprintf(result, sizeof result, "%ld", r.right - r.left);
    else if (Has(o, "Height")) snprintf(result, sizeof result, "%ld", r.bottom - r.top);
    else if (Has(o, "Left Coor")) snprintf(result, sizeof result, "%ld", r.left);
    else if (Has(o, "Right Coor")) snprintf(result, sizeof result, "%ld", r.right);
    else if (Has(o, "Bottom Coor")) snprintf(result, sizeof result, "%ld", r.bottom);
    else if (Has(o, "Top Coor")) snprintf(result, sizeof result, "%ld", r.top);
    else if (Has(o, "Style")) snprintf(result, sizeof result, "%lu", static_cast<unsigned long>(GetWindowLongA(window, GWL_STYLE)));
    else if (Has(o, "Visible")) snprintf(result, sizeof result, "%d", IsWindowVisible(window) ? 1 : 0);
    else if (Has(o, "Minimized")) snprintf(result, sizeof result, "%d", IsIconic(window) ? 1 : 0);
    else if (Has(o, "Maximized")) snprintf(result, sizeof result, "%d", IsZoomed(window) ? 1 : 0);
    else if (Has(o, "Checked")) snprintf(result, sizeof result, "%u", IsDlgButtonChecked(GetParent(window), GetDlgCtrlID(window)));
    else if (Has(o, "Enabled")) snprintf(result, sizeof result, "%d", IsWindowEnabled(window) ? 1 : 0);
    else if (Has(o, "Control ID")) snprintf(result, sizeof result, "%d", GetDlgCtrlID(window));
    else if (Has(o, "Class")) {
        result[0] = 0;
        GetClassNameA(window, result, 255);
    } else if (Has(o, "Process")) {
        // A process that cannot be opened or read fails the step before anything is saved.
        if (!ProcessModuleText(window, o, result, sizeof result)) return 0;
    } else if (Has(o, "Control Type")) {
        CopyText(result, sizeof result, ControlKindName(ClassifyControl(window)));
    } else {
        // An option that names no known fact fails the step and leaves the output untouched.
        return 0;
    }
    return SaveStepOutput(slot, step, result) == 1 ? 1 : 0;
}

void ApplyWindowStyle(HWND window, const char* value) {
    // The whole value is compared, without regard to case, so the longer names are not mistaken
    // for the shorter ones inside them. An unknown value changes no style but still goes through
    // the redraw below.
    auto is = [value](const char* word) { return _stricmp(value, word) == 0; };
    // Bits are removed first and then added, so a bit in both lists ends up set. "Not Resizable"
    // on style 0x00CF0000 takes out 0x00040000 and gives 0x00CB0000; the added 0x00400000 was
    // already there.
    auto changeStyle = [window](LONG add, LONG remove) {
        LONG style = GetWindowLongA(window, GWL_STYLE);
        SetWindowLongA(window, GWL_STYLE, (style & ~remove) | add);
    };
    // With these flags the zeros passed as position and size are ignored.
    const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    if (is("Always on Top")) SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, keep);
    else if (is("Not Always on Top")) SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, keep);
    else if (is("Visible")) ShowWindow(window, SW_SHOW);
    else if (is("Hidden")) ShowWindow(window, SW_HIDE);
    else if (is("Disabled")) EnableWindow(window, FALSE);
    else if (is("Enabled")) EnableWindow(window, TRUE);
    else if (is("Caption")) changeStyle(WS_CAPTION, 0);
    else if (is("Not Resizable")) changeStyle(WS_DLGFRAME, WS_THICKFRAME);
    else if (is("Resizable")) changeStyle(WS_THICKFRAME, 0);
    else if (is("Without Maximize Button")) changeStyle(0, WS_MAXIMIZEBOX);
    else if (is("Maximize Button")) changeStyle(WS_MAXIMIZEBOX, 0);
    else if (is("Without Minimize Button")) changeStyle(0, WS_MINIMIZEBOX);
    else if (is("Minimize Button")) changeStyle(WS_MINIMIZEBOX, 0);
    // Redraw, frame change and focus in every case.
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    DWORD_PTR answer = 0;
    // The paint messages go out with a time-out of one second each; the 1 in WM_NCPAINT asks for
    // the entire frame.
    SendMessageTimeoutA(window, WM_PAINT, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer);
    SendMessageTimeoutA(window, WM_NCPAINT, 1, 0, SMTO_ABORTIFHUNG, 1000, &answer);
    // Windows caches frame data, so style bits set with SetWindowLong show fully only after a
    // SetWindowPos with SWP_FRAMECHANGED.
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetFocus(window);
}

// Close Window, with the repetition of "All" and "Title". A window that survives its close is
// found again by the repetition; the repetition stops when it meets a window a second time.
int CloseWindowAction(int slot, int step, HWND window) {
    const Step& s = gSlots[slot].steps[step];
    DWORD timeoutMs = 0;
    {
        HeapText text(ExpandCopy(slot, step, s.timeout));
        char number[64];
        double seconds = EvaluateFormula(text.c(), number, sizeof number);
        // Fractions of a second are dropped: 2.7 gives 2000 ms, and 0.5 gives 0, which
        // CloseWindowHard raises to its minimum. The upper bound keeps the product within a DWORD,
        // at most 1999999000. Values outside the range count as 0.
        if (seconds > 0 && seconds < 2000000) timeoutMs = static_cast<DWORD>(static_cast<long long>(seconds)) * 1000;
    }
    int result = CloseWindowHard(window, timeoutMs);
    if (result && Has(s.options, "All") && Has(s.options, "Title")) {
        // The first window is entered at once, so finding it again also ends the repetition.
        HWND closed[64] = {window};
        int closedCount = 1;
        for (;;) {
            // The same search runs again after each close, so the next match moves up as earlier
            // ones disappear.
            HWND next = ResolveStepWindow(slot, step, s.data);
            if (!next) break;
            bool seen = false;
            for (int i = 0; i < closedCount; ++i) seen = seen || closed[i] == next;
            // A full list ends the repetition too, so one step closes at most 64 windows.
            if (seen || closedCount == 64) break;
            closed[closedCount++] = next;
            CloseWindowHard(next, timeoutMs);
        }
        StepErrorText[0] = 0;  // the search that ended the repetition is no failure
    }
    return result;
}

// The point named by a Use Window " X" text ("x,y").
POINT PointFromText(const char* text) {
    POINT p = {0, 0};
    // The whole text is passed, which relies on TextToInt stopping at the comma: "120,45" is meant
    // as x 120 and y 45. Without a comma y is 0.
    p.x = TextToInt(text);
    const char* comma = strchr(text, ',');
    p.y = comma ? TextToInt(comma + 1) : 0;
    return p;
}

// The Z- walk of Use Window: the window N qualifying windows below the first one.
HWND ZOrderWindow(int n) {
    // Children and frameless or invisible windows are passed over. A window destroyed during the
    // walk qualifies as well, which ends the skipping at that point.
    auto qualifies = [](HWND w) { return !IsWindow(w) || (IsFramedVisible(w) && !GetParent(w)); };
    HWND window = GetForegroundWindow();
    if (!window) window = GetTopWindow(nullptr);
    // Shared by both skipping loops. The Z-order can change during the walk and lead GetWindow
    // round in a circle, so the number of skipped windows is bounded.
    int guard = 0;
    while (window && !qualifies(window) && ++guard < 100000) window = GetWindow(window, GW_HWNDNEXT);
    // Each round goes one down and then on to the next qualifying window. With n = 0 the first one
    // is returned; if the stack ends early, the result is null.
    for (int i = 0; i < n && window; ++i) {
        window = GetWindow(window, GW_HWNDNEXT);
        while (window && !qualifies(window) && ++guard < 100000) window = GetWindow(window, GW_HWNDNEXT);
    }
    return window;
}

// Picks the window by the first matching option, makes it the current window, saves its handle as
// output and activates it if asked. Gives a positive number on success, 0 on failure and -1 when
// saving the output said so.
int UseWindow(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    const char* o = s.options;
    HWND parent = reinterpret_cast<HWND>(static_cast<INT_PTR>(ExpandInt(slot, step, s.value5)));
    HeapText text(s.text ? ExpandCopy(slot, step, s.text) : nullptr);
    // A step without any text fails for every option. An empty text fails only for the searches
    // that need something to compare; the others go on with it.
    if (!text.p || (!text.p[0] && (Has(o, "Title") || Has(o, "Class") || Has(o, "ID") || Has(o, "Userdata") || Has(o, "HWND")))) {
        SetStepError("Missing window information");
        return 0;
    }
    ClearWindowMatchCounts();
    HWND window = nullptr;
    if (Has(o, "Image")) {
        POINT corner = {0, 0};
        int x = 0, y = 0;
        if (!SearchStepImage(slot, step, &x, &y, nullptr, nullptr)) {
            // The general message is set only when no error text is there yet.
            if (!StepErrorText[0]) SetStepError("Image not found");
            return 0;
        }
        corner.x = x;
        corner.y = y;
        window = ChildWindowAtPoint(corner);
    } else if (Has(o, " X") || Has(o, "Mouse")) {
        POINT point = {0, 0};
        if (Has(o, " X")) {
            point = PointFromText(text.c());
            // The given parent serves as base if it still exists, otherwise the current window
            // does. With the base at 300,200 the text "10,20" means the screen point 310,220. If
            // neither exists, the point is taken as a screen position.
            if (Has(o, "Parent-Relative")) {
                HWND base = parent && IsWindow(parent) ? parent : CurrentWindow();
                RECT r;
                if (base && IsWindow(base) && GetWindowRect(base, &r)) {
                    point.x += r.left;
                    point.y += r.top;
                }
            }
        } else {
            GetCursorPos(&point);
        }
        window = Has(o, "Child") ? ChildWindowAtPoint(point) : TopLevelWindowAtPoint(point, true);
    } else if (Has(o, "Z-")) {
        int n = TextToInt(text.c());
        // The count is held between 0 and 10000.
        if (n > 10000) n = 10000;
        window = ZOrderWindow(n < 0 ? 0 : n);
    } else if (Has(o, "Top ")) {
        window = TopWindowWalk();
    } else if (Has(o, "Focus")) {
        window = FocusedControl();
    } else {
        window = FindTargetWindow(ParseWindowSearchOptions(s), text.c(), RunnerMainWindow(), parent);
    }
    // Also done when nothing was found: the current window is then null. The early returns above
    // leave the former one in place.
    SetCurrentWindow(window);
    char handle[32];
    snprintf(handle, sizeof handle, "%lu", HandleNumber(window));
    // The handle is saved before the failure test, so an unsuccessful search stores "0" and does
    // not leave an older handle in the output.
    if (SaveStepOutput(slot, step, handle) == -1) return -1;
    if (!window) {
        SetStepError("Unable to find window '%s'", text.c());
        return 0;
    }
    if (!CheckMultipleMatches(s)) return 0;
    if (Has(o, "Activ") || Has(o, "Force")) {
        if (gRun.logLevel >= 2) WriteLog("    TRACE [A]: %lu", GetTickCount());
        ControlKind kind = ClassifyControl(window);
        // For check boxes and radio buttons the window around them is activated, not the button.
        HWND target = (kind == ControlKind::Checkbox || kind == ControlKind::RadioButton) ? GetParent(window) : window;
        ActivateWindow(target, Has(o, "Force"));
        if (gRun.logLevel >= 2) WriteLog("    TRACE [B]: %lu", GetTickCount());
    }
    // The handle is the step's result; it must not read as failure (0) or stop (-1).
    int result = static_cast<int>(HandleNumber(window) & 0x7FFFFFFF);
    // The top bit is masked off above: handle 0x80001234 returns 0x1234, and a remainder of 0
    // becomes 1. The full handle is therefore found only in the saved output.
    return result > 0 ? result : 1;
}

}  // namespace

// Goes from mild to harsh: WM_CLOSE with time-out, ending the process if that got no answer, a
// posted WM_CLOSE, DestroyWindow and finally Alt+F4. Each later means is used only if the window
// still exists. The result is 1 in every case, so it does not prove that the window is gone.
int CloseWindowHard(HWND window, DWORD timeoutMs) {
    if (timeoutMs < 250) timeoutMs = 250;
    DWORD_PTR answer = 0;
    // No answer in time also covers a program that shows a question, such as whether to save,
    // while handling WM_CLOSE. Its process is then ended with all its windows and unsaved data, so
    // the time-out must leave room for an answer. An invalid handle fails here too; its pid stays
    // 0.
    if (!SendMessageTimeoutA(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &answer)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        // Never the runner itself: its own windows answer or are destroyed below.
        if (pid && pid != GetCurrentProcessId()) {
            AutoHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
            if (process.Get()) TerminateProcess(process.Get(), 0);
        }
    }
    // Each means gets 250 ms to take effect before the next test, so a call lasts at least 750 ms.
    Sleep(250);
    if (IsWindow(window)) PostMessageA(window, WM_CLOSE, 0, 0);
    Sleep(250);
    // Works only for windows created by the calling thread; for others it fails, and the keys
    // below are the last resort.
    if (IsWindow(window)) DestroyWindow(window);
    Sleep(250);
    if (!IsWindow(window)) return 1;
    // Keys go to the foreground window, so the window must be activated before Alt+F4 is sent.
    ActivateWindow(window, false);
    KeyEvent(VK_MENU, 0);
    KeyEvent(VK_F4, 0);
    KeyEvent(VK_F4, KEYEVENTF_KEYUP);
    KeyEvent(VK_MENU, KEYEVENTF_KEYUP);
    return 1;
}

int SetControlText(HWND window, const char* text) {
    if (!window || !IsWindow(window)) return 0;
    ControlKind kind = ClassifyControl(window);
    // Lists get new items behind or among those they have; nothing is removed first.
    if (kind == ControlKind::ComboBox || kind == ControlKind::Listbox) {
        const UINT add = kind == ControlKind::ComboBox ? CB_ADDSTRING : LB_ADDSTRING;
        const char* p = text ? text : "";
        for (;;) {
            const char* end = strchr(p, ';');
            size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
            // An empty part ends the list: "red;green;;blue" adds red and green only. A text
            // ending in a semicolon therefore adds no empty item.
            if (n == 0) break;
            char item[255];
            // Longer items are cut to 254 characters. The next part starts from `end`, so the cut
            // does not shift it.
            if (n > sizeof item - 1) n = sizeof item - 1;
            memcpy(item, p, n);
            item[n] = 0;
            SendMessageA(window, add, 0, reinterpret_cast<LPARAM>(item));
            if (!end) break;
            p = end + 1;
        }
        return 1;
    }
    // A null text counts as empty and clears the control. The control's answer is not looked at.
    SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
    return 1;
}

void PressControl(HWND control) {
    if (!control || !IsWindow(control)) return;
    ControlKind kind = ClassifyControl(control);
    ActivateWindow(GetParent(control), false);
    // The target can be another control than the given one; the mouse, the focus and the press all
    // go to the target.
    HWND target = NextNonStaticTabItem(control);
    MoveMouseToWindow(target, true, false);
    SetFocus(target);
    if (kind == ControlKind::Edit) {
        // An edit control is not clicked: the range 0 to -1 selects its whole text, so that typing
        // replaces it.
        SendMessageA(target, EM_SETSEL, 0, -1);
    } else {
        // The press carries the cursor position itself: a cursor just moved may not yet be where
        // the system takes the position of a plain button event from.
        POINT at;
        // The cursor position is only the fallback for a target whose rectangle cannot be read;
        // normally the centre is used.
        GetCursorPos(&at);
        RECT r;
        if (GetWindowRect(target, &r)) at = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
        // Absolute mouse positions run from 0 to 65535 across the primary screen. On a width of
        // 1920, x = 960 becomes 960 * 65535 / 1919, rounded to 32785. The test on the width
        // prevents a division by zero.
        DWORD x = width > 1 ? static_cast<DWORD>(MulDiv(at.x, 65535, width - 1)) : 0;
        DWORD y = height > 1 ? static_cast<DWORD>(MulDiv(at.y, 65535, height - 1)) : 0;
        mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN, x, y, 0, 0);
        // The button stays down for a moment, so that programs polling its state notice the press.
        Sleep(50);
        mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP, x, y, 0, 0);
        Sleep(50);
    }
    UpdateWindow(target);
    SetFocus(target);
}

void ReadComboSelection(HWND combo, char* buffer, int size) {
    buffer[0] = 0;
    DWORD start = 0, end = 0;
    DWORD_PTR packed = 0;
    SendMessageTimeoutA(combo, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end),
                        SMTO_ABORTIFHUNG, 2000, &packed);
    // A combo box without an edit field answers -1; the halves are then 65535 each, hence equal,
    // and the shown text is read below.
    if (start == 0 && end == 0 && packed) {
        start = LOWORD(packed);
        end = HIWORD(packed);
    }
    // No marked range: the text shown in the box is taken, at most 254 characters. If a range is
    // marked or that text is empty, the selected item of the list is used instead.
    if (start == end) {
        ReadWindowTextTimeout(combo, buffer, size < 255 ? size : 255, kPlainTextTimeoutMs);
        if (buffer[0]) return;
    }
    DWORD_PTR index = 0;
    // With no selected item the answer is -1, and the buffer stays empty.
    if (SendMessageTimeoutW(combo, CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 2000, &index) && static_cast<LRESULT>(index) >= 0)
        ReadListItem(combo, true, static_cast<LRESULT>(index), buffer, size);
}

// Saves the clipboard text, empties the clipboard, sends Ctrl+C, reads what arrived and puts the
// old text back. Only text is saved, not pictures or other formats.
int ReadSelectionViaClipboard(char* buffer, int maximum) {
    buffer[0] = 0;
    if (maximum <= 0) return 0;
    char* saved = nullptr;
    // A call without a buffer asks only for the size.
    int savedSize = ReadClipboardText(nullptr, 0);
    if (savedSize > 0 && (saved = ResizeBuffer(nullptr, static_cast<size_t>(savedSize) + 1)) != nullptr) {
        ReadClipboardText(saved, static_cast<size_t>(savedSize));
        saved[savedSize] = 0;
    }
    HeapText keep(saved);
    // Emptied first, so that old text is not taken for the selection when the copy brings nothing.
    SetClipboardText("");
    KeyEvent(VK_CONTROL, KEYEVENTF_EXTENDEDKEY);
    KeyEvent('C', 0);
    KeyEvent('C', KEYEVENTF_KEYUP);
    KeyEvent(VK_CONTROL, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP);
    // The focused program copies on its own time and gives no sign when it is done, hence the
    // fixed wait.
    Sleep(500);
    int length = ReadClipboardText(buffer, static_cast<size_t>(maximum));
    // The size is taken to include the terminating zero, so 6 stands for 5 characters; 0 or an
    // error gives an empty text.
    length = length > 0 ? length - 1 : 0;
    if (length > maximum - 1) length = maximum - 1;
    buffer[length] = 0;
    // With no earlier text to restore, the copied selection stays on the clipboard.
    if (saved) SetClipboardText(saved);
    return static_cast<int>(strlen(buffer));
}

namespace {

constexpr DWORD kCloseAllWaitMs = 30000;
// With kCloseAllWaitMs this makes at most 600 looks at the main window.
constexpr DWORD kCloseAllPollMs = 50;

// The runner closes itself: the main window's tear-down terminates the run thread, which waits
// here meanwhile, so that no later step runs and the run ends as when the window is closed. A
// window that does not go in time (or a tear-down that left this thread alive) stops the run.
int AwaitRunnerClose(HWND main) {
    for (DWORD waited = 0; main && IsWindow(main) && waited < kCloseAllWaitMs; waited += kCloseAllPollMs)
        Sleep(kCloseAllPollMs);
    return -1;
}

}  // namespace

// Chooses the action by words in the step's name, first match first, so the order of the tests is
// part of the behaviour. A new action must be placed before any test whose word its name also
// contains.
int RunWindowAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    const char* a = s.action;
    const char* o = s.options;
    // These actions concern no single window, so they are handled before a window is looked up.
    if (!Has(a, "Use") && !Has(a, "Activ") && Has(a, "all Windows")) {
        if (Has(a, "Minimize")) {
            FindTargetWindow(kSearchMinimizeAll, nullptr, RunnerMainWindow(), nullptr);
        } else if (Has(a, "Close")) {
            HWND main = RunnerMainWindow();
            FindTargetWindow(kSearchCloseAll, nullptr, main, nullptr);
            // Posted, not sent, so that this thread can go on to the wait below while the main
            // window closes.
            PostMessageA(main, WM_CLOSE, 0, 0);
            // Only the run thread waits. The main window's own thread could not process the posted
            // WM_CLOSE while sleeping here, so any other thread returns at once.
            if (GetCurrentThreadId() == gRun.threadId) return AwaitRunnerClose(main);
        }
        return 1;
    }
    // UseWindow does its own search and must not depend on a window being resolved first.
    if (Has(a, "Use") || Has(a, "Activ")) return UseWindow(slot, step);

    // Cleared before the search, so that a text found there afterwards belongs to this step.
    StepErrorText[0] = 0;
    HWND window = ResolveStepWindow(slot, step, s.data);
    if (!window) return 0;
    if (Has(a, "Set Window Style")) {
        HeapText value(ExpandCopy(slot, step, s.value1));
        ApplyWindowStyle(window, value.c());
        return 1;
    }
    // Must come before the general "Get ... Info" test below, which would otherwise take the
    // "Text" option and find no such fact.
    if (Has(a, "Get Text") || (Has(a, "Get Window Info") && Has(o, "Text"))) return ReadTextAction(slot, step, window);
    if (Has(a, "Set Text")) {
        HeapText text(ExpandCopy(slot, step, s.text));
        return SetControlText(window, text.c());
    }
    if (Has(a, "Get ") && Has(a, "Info")) return WindowFactAction(slot, step, window);
    if (Has(a, "Press")) {
        ActivateWindow(GetParent(window), false);
        MoveMouseToWindow(window, true, true);
        PressControl(window);
        return 1;
    }
    if (Has(a, "Child")) {
        if (Has(o, "Check")) {
            // Sets the check mark directly: unlike a click, CheckDlgButton does not notify the
            // parent window, so a program that reacts to clicks does not react here.
            CheckDlgButton(GetParent(window), GetDlgCtrlID(window), Has(o, "Uncheck") ? BST_UNCHECKED : BST_CHECKED);
        } else if (Has(o, "Press")) {
            PressControl(window);
        } else {
            ActivateWindow(GetParent(window), false);
            PostMessageA(window, WM_SETFOCUS, 0, 0);
        }
        return 1;
    }
    if (Has(a, "Move")) {
        int x = ExpandInt(slot, step, s.value1), y = ExpandInt(slot, step, s.value2);
        // The position is in screen coordinates for a top-level window, but relative to the
        // parent's client area for a child.
        SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
        return 1;
    }
    if (Has(a, "Resize")) {
        int width = ExpandInt(slot, step, s.value1), height = ExpandInt(slot, step, s.value2);
        RECT r = {};
        GetWindowRect(window, &r);
        // A width or height below 1 keeps the present one: 0 by 400 on a window of 640 by 480
        // gives 640 by 400.
        if (width < 1) width = r.right - r.left;
        if (height < 1) height = r.bottom - r.top;
        SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
        return 1;
    }
    if (Has(a, "Maximize")) {
        ShowWindow(window, SW_SHOWMAXIMIZED);
        // Activated only when it is neither in the foreground, nor on top, nor focused, which
        // spares a needless change of focus.
        if (IsWindow(window) && GetForegroundWindow() != window && GetTopWindow(nullptr) != window && GetFocus() != window)
            ActivateWindow(window, false);
        return 1;
    }
    if (Has(a, "Restore")) {
        ShowWindow(window, SW_RESTORE);
        ActivateWindow(window, false);
        return 1;
    }
    if (Has(a, "Minimize")) {
        ShowWindow(window, SW_MINIMIZE);
        return 1;
    }
    if (Has(a, "Close")) return CloseWindowAction(slot, step, window);
    // Reached when the window exists but no action word matched; the text is expanded again only
    // for the message.
    HeapText text(ExpandCopy(slot, step, s.data));
    SetStepError("Window '%s' found, but invalid action specified", text.c());
    return 0;
}
