// Category 5 "Menu". Items are found by walking the window's menu tree and invoked by posting
// their command; menus that cannot be walked (drawn by the program itself) are reached by
// typing the items' access keys.
#include "desktop/MenuActions.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/Typing.h"
#include "desktop/WindowActivation.h"
#include "run/Dispatch.h"
#include "engine/OutputDestinations.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "text/AutoHandle.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"

namespace {

// FindMenuCommand allocates this many levels up front and does not resize them, so a reference to
// one level stays valid while the walk goes deeper.
constexpr int kMenuLevels = 17;      // the menu bar and up to 16 submenus
// Items nested deeper than this are still compared by their own text, but their path holds only
// the texts of the top eight levels.
constexpr int kPathLevels = 8;       // levels that make up an item's path
constexpr size_t kItemText = 64;     // 63 characters
constexpr size_t kTargetText = 63;   // 62 characters
constexpr UINT kPopupFirstId = 2024;
constexpr DWORD kWindowSettleMs = 250;
constexpr DWORD kPopupSettleMs = 333;
constexpr DWORD kSysCommandTimeoutMs = 5000;
const char kPopupClass[] = "MorvaMenuHandler";

inline char Fold(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

// When the text is the shorter one, its terminating zero differs from the next prefix character,
// so the loop stops before reading past the end. An empty prefix matches any text.
bool BeginsNoCase(const char* text, const char* prefix) {
    for (; *prefix; text++, prefix++)
        if (Fold(*text) != Fold(*prefix)) return false;
    return true;
}

void RemoveChar(char* text, char c) {
    char* out = text;
    for (const char* p = text; *p; p++)
        if (*p != c) *out++ = *p;
    *out = 0;
}

// Text of an owner-drawn item: its item data points to a text in the menu owner's process,
// which is read from there (never through the foreign pointer itself).
bool OwnerDrawnText(HWND window, ULONG_PTR data, char* out, size_t size) {
    // Item data belongs to the owning program and need not be a pointer at all. A zero value, a
    // process that cannot be opened or an unreadable address gives false, and ReadItem then asks
    // the system for the item's string.
    if (!data) return false;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    AutoHandle process(OpenProcess(PROCESS_VM_READ, FALSE, pid));
    if (!process.Get()) return false;
    SIZE_T read = 0;
    memset(out, 0, size);
    if (!ReadProcessMemory(process.Get(), reinterpret_cast<LPCVOID>(data), out, size - 1, &read) || !read)
        return false;
    out[size - 1] = 0;
    return out[0] != 0;
}

// The text of the item at `position`, without its accelerator (from a tab) and "...".
// Gives the item's identifier (0 for a separator) and whether it opens a submenu.
UINT ReadItem(HWND window, HMENU menu, int position, char* text, HMENU* submenu) {
    // Text and submenu are cleared first, so an item that cannot be read looks like a nameless
    // item without a submenu and the walk simply passes it.
    text[0] = 0;
    *submenu = nullptr;
    MENUITEMINFOA info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_DATA;
    if (!GetMenuItemInfoA(menu, (UINT)position, TRUE, &info)) return 0;
    *submenu = info.hSubMenu;
    if (info.fType & MFT_SEPARATOR) return 0;
    if (!(info.fType & MFT_OWNERDRAW) || !OwnerDrawnText(window, info.dwItemData, text, kItemText))
        GetMenuStringA(menu, (UINT)position, text, (int)kItemText, MF_BYPOSITION);
    // "Save &As...\tF12" becomes "Save &As". The "&" stays, because FindMenuCommand compares both
    // with and without it.
    if (char* tab = strchr(text, '\t')) *tab = 0;
    if (char* dots = strstr(text, "...")) *dots = 0;
    return info.wID;
}

struct MenuLevel {
    HMENU menu;
    int position;
    char text[kItemText];
};

// The user's choice is not handled here: the menu posts WM_COMMAND, and ShowPopupChoice takes it
// from the queue before it could be dispatched to this procedure.
LRESULT CALLBACK PopupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// Edits the text in place; no replacement is longer than what it replaces. "File , Save" becomes
// "File ;Save" and then "File;Save", the form in which FindMenuCommand joins item texts. Tabs go
// because ReadItem cuts item texts at a tab, so a path containing one could not match.
void NormaliseMenuPath(char* path) {
    RemoveChar(path, '\t');
    ReplaceText(path, ", ", ";", 0, false);
    ReplaceText(path, ",", ";", 0, false);
    ReplaceText(path, "; ", ";", 0, false);
    ReplaceText(path, " ;", ";", 0, false);
}

UINT FindMenuCommand(HWND window, HMENU menu, UINT commandId, const char* path) {
    if (!menu || !IsMenu(menu)) menu = window ? GetMenu(window) : nullptr;
    if (!menu || !IsMenu(menu)) return 0;
    char bare[kTargetText];
    CopyText(bare, sizeof(bare), path);
    RemoveChar(bare, '&');

    // An explicit stack replaces recursion: each level remembers its menu, the position reached
    // and the text of the current item, and the texts from level 0 down to the current depth form
    // the item's path.
    std::vector<MenuLevel> levels(kMenuLevels);
    int depth = 0;
    levels[0].menu = menu;
    levels[0].position = 0;
    levels[0].text[0] = 0;
    while (depth >= 0) {
        MenuLevel& level = levels[depth];
        // GetMenuItemCount returns -1 for a menu that is no longer valid, which also ends the
        // level here.
        if (level.position >= GetMenuItemCount(level.menu)) {
            // This level is done: go on with the next item of the level above.
            level.text[0] = 0;
            // The parent's position was left on the submenu's title while its items were walked,
            // so it advances only now. Leaving level 0 makes the depth negative and ends the
            // search.
            if (--depth >= 0) levels[depth].position++;
            continue;
        }
        HMENU submenu = nullptr;
        UINT id = ReadItem(window, level.menu, level.position, level.text, &submenu);
        std::string itemPath;
        for (int i = 0; i <= depth && i < kPathLevels; i++) {
            if (i) itemPath += ';';
            itemPath += levels[i].text;
        }
        char itemBare[kItemText];
        CopyText(itemBare, sizeof(itemBare), level.text);
        RemoveChar(itemBare, '&');
        std::string pathBare = itemPath;
        pathBare.erase(std::remove(pathBare.begin(), pathBare.end(), '&'), pathBare.end());
        // With "&Save As" under "&File", both "save" and "File;Save" match, the second through the
        // path "File;Save As". Matching is by prefix and the first hit wins, so a short text may
        // select an earlier item than the one meant.
        bool named = level.text[0] && (BeginsNoCase(level.text, path) || BeginsNoCase(itemPath.c_str(), path) ||
                                       BeginsNoCase(itemBare, bare) || BeginsNoCase(pathBare.c_str(), bare));
        if ((commandId > 0 && id == commandId && !submenu) || named) {
            // A menu title is no command: the caller falls back to its access keys.
            return submenu ? 0 : id;
        }
        if (submenu && depth + 1 < kMenuLevels - 1) {
            depth++;
            levels[depth].menu = submenu;
            levels[depth].position = 0;
            levels[depth].text[0] = 0;
        } else {
            level.position++;
        }
    }
    return 0;
}

// PressMenuKeys uses the result as a virtual-key code, and for letters those equal the upper-case
// characters. "E&xit" gives 'X' and "File" gives 'F'.
char MenuAccessKey(const char* item) {
    while (*item == ' ' || *item == ';') item++;
    const char* amp = strchr(item, '&');
    char key = amp && amp[1] ? amp[1] : item[0];
    return Fold(key);
}

// True means that keys were sent, not that a menu reacted to them. For "&File, Save &As" the keys
// are "FA": Alt+F opens the menu, then A is pressed alone.
bool PressMenuKeys(HWND window, const char* path) {
    if (!path || !path[0]) return false;
    std::string text(path);
    for (char& c : text)
        if (c == ',') c = ';';
    std::string keys;
    size_t start = 0;
    // The bound includes the text's size, so a path ending in ";" yields one last empty item,
    // which gives no key and is skipped.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (char key = MenuAccessKey(text.substr(start, end - start).c_str())) keys += key;
        start = end + 1;
    }
    // Nothing to type: the window is left as it is.
    if (keys.empty()) return false;
    ActivateWindow(window, false);
    for (size_t i = 0; i < keys.size(); i++) {
        if (i == 0) PressKey(VK_MENU, true);
        PressKey((unsigned char)keys[i], true);
        PressKey((unsigned char)keys[i], false);
        if (i == 0) PressKey(VK_MENU, false);
    }
    return true;
}

void SelectSystemMenu(HWND window, const char* text) {
    char bare[255];
    CopyText(bare, sizeof(bare), GetSystemMenu(window, FALSE) ? text : "");
    RemoveChar(bare, '&');
    static const struct {
        const char* word;
        WPARAM command;
    } kCommands[] = {{"max", SC_MAXIMIZE}, {"min", SC_MINIMIZE}, {"restore", SC_RESTORE},
                     {"move", SC_MOVE},    {"close", SC_CLOSE},  {"size", SC_SIZE}};
    // The first word found in table order decides, whatever its place in the text.
    for (const auto& c : kCommands) {
        if (!Has(bare, c.word)) continue;
        // Move and size start a modal loop in the window that waits for the user: those are posted
        // so that the run goes on; the others are sent, with a time-out for a hung window.
        if (c.command == SC_MOVE || c.command == SC_SIZE) {
            PostMessageA(window, WM_SYSCOMMAND, c.command, 0);
        } else {
            DWORD_PTR result = 0;
            SendMessageTimeoutA(window, WM_SYSCOMMAND, c.command, 0, SMTO_ABORTIFHUNG, kSysCommandTimeoutMs, &result);
        }
        return;
    }
    // The marker is looked up in the original text, as the copy has lost its "&". Without a marked
    // character nothing is typed.
    const char* amp = strchr(text, '&');
    if (!amp || !amp[1]) return;
    ActivateWindow(window, false);
    PressKey(VK_MENU, true);
    PressKey(VK_SPACE, true);
    PressKey(VK_SPACE, false);
    PressKey(VK_MENU, false);
    unsigned char c = (unsigned char)amp[1];
    int key = c;
    bool shift = false;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        // Character codes are not always key codes: 'a' is 0x61, which as a virtual key is
        // VK_NUMPAD1. The keyboard layout supplies the key in the low byte and the need for Shift
        // in bit 0x100.
        SHORT scan = VkKeyScanA((char)c);
        if (scan != -1) {
            key = scan & 0xFF;
            shift = (scan & 0x100) != 0;
        }
    }
    if (shift) PressKey(VK_SHIFT, true);
    PressKey(key, true);
    PressKey(key, false);
    if (shift) PressKey(VK_SHIFT, false);
}

int ShowPopupChoice(const char* lines) {
    static bool registered = false;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!registered) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = PopupProc;
        wc.hInstance = instance;
        wc.hIcon = LoadIconA(nullptr, (LPCSTR)IDI_APPLICATION);
        wc.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
        wc.lpszClassName = kPopupClass;
        registered = RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }
    HWND window = CreateWindowExA(0, kPopupClass, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, instance, nullptr);
    if (!window) return 0;
    HMENU menu = CreatePopupMenu();
    int index = 0;
    for (const char* p = lines ? lines : ""; *p; index++) {
        const char* end = strchr(p, '\n');
        std::string line = end ? std::string(p, (size_t)(end - p)) : std::string(p);
        p = end ? end + 1 : p + line.size();
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        if (!line.empty() && line[0] != '-' && line[0] != '_') {
            size_t first = line.find_first_not_of(' ');
            AppendMenuA(menu, MF_STRING, kPopupFirstId + (UINT)index,
                        line.c_str() + (first == std::string::npos ? line.size() : first));
        } else {
            AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        }
    }
    POINT at = {0, 0};
    GetCursorPos(&at);
    // The owner must be in front for the menu to close when the user clicks elsewhere.
    SetForegroundWindow(window);
    TrackPopupMenu(menu, TPM_LEFTBUTTON, at.x, at.y, 0, window, nullptr);
    DestroyMenu(menu);
    Sleep(kPopupSettleMs);
    int result = 0;
    MSG msg;
    // TrackPopupMenu returns after the menu has closed and leaves the choice as a posted message.
    // It must be fetched before the window is destroyed; no message means nothing was chosen.
    if (PeekMessageA(&msg, window, WM_COMMAND, WM_COMMAND, PM_REMOVE)) result = (int)LOWORD(msg.wParam) - 2023;
    DestroyWindow(window);
    return result > 0 ? result : 0;
}

int RunMenuAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    std::string text = ExpandVariables(s.text, slot, step, 0);
    // The foreground window found here is stored as the run's current window, so later steps that
    // read it use the same one.
    if (!gRun.perRun.currentWindow) {
        Sleep(kWindowSettleMs);
        gRun.perRun.currentWindow = GetForegroundWindow();
    }
    HWND window = gRun.perRun.currentWindow;
    const char* a = s.action;
    if (Has(a, "Show Popup Menu")) {
        int choice = ShowPopupChoice(text.c_str());
        if (!choice) return 0;
        // The chosen line: line number `choice` of the text, without CR and LF.
        size_t start = 0;
        for (int i = 1; i < choice && start != std::string::npos; i++) {
            start = text.find('\n', start);
            if (start != std::string::npos) start++;
        }
        // When the line is the last one, find returns npos and the oversized count is cut at the
        // end of the text. Leading blanks, which the menu does not show, remain in the saved
        // output.
        std::string line = start == std::string::npos ? "" : text.substr(start, text.find('\n', start) - start);
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        return SaveStepOutput(slot, step, line.c_str()) == 0 ? 0 : 1;
    }
    if (Has(a, "Select System")) {
        SelectSystemMenu(window, text.c_str());
        return 1;
    }
    if (Has(a, "Select Menu")) {
        std::vector<char> path(text.begin(), text.end());
        path.push_back(0);
        NormaliseMenuPath(path.data());
        UINT id = FindMenuCommand(window, nullptr, 0, path.data());
        if (id) {
            // Posting lets the run go on even if the command opens a modal dialog in the target.
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(LOWORD(id), 0), 0);
            return 1;
        }
        // This message is provisional: it is logged, then cleared if the keys could be typed, or
        // replaced by the final error below.
        SetStepError("Unable to find menu \"%s\", trying keyboard method...", path.data());
        WriteLog("    %s", StepErrorText);
        if (PressMenuKeys(window, text.c_str())) {
            StepErrorText[0] = 0;
            return 1;
        }
    }
    SetStepError("Unable to find menu '%s'", text.c_str());
    return 0;
}
