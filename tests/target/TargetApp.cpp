// target_app.exe: a small window program that the desktop tests drive and watch.
//
// Windows: a framed main window (class TargetAppMain, user data 4242) with a two-level menu
// (File: New, Open, Recent > First Item / Second Item, Exit; Edit: Copy, Paste) and the
// controls listed in TargetIds.h: a label, a single-line edit (user data 777), a multiline
// edit, two push buttons, a checkbox, two radio buttons, a list box, a combo box, a list view
// (One to Five, with Two and Four selected) and a group box with a button drawn inside it. Optionally a second framed top-level window with the same
// title (class TargetAppSecond).
//
// Command line (all optional, any order):
//   -title TEXT      window title (default "Target App")
//   -report PATH     report file; every event is appended as one line and written at once
//   -appear MS       wait MS milliseconds before creating any window
//   -close MS        destroy the windows and exit MS milliseconds after they appeared
//   -hung [MS]       stop pumping messages once the windows are shown (for MS ms, else forever)
//   -second          also create the second top-level window with the same title
//   -refuseclose     ignore close requests (WM_CLOSE is reported but does not close)
//   -bigtext N       add a hidden static control (ID 113) holding N characters (TargetBigTextChar)
//   -x X -y Y        position of the main window (default 100,100; size 640x480)
//   -noactivate      show the windows without activating them or taking the foreground
//
// Report lines ("id" is the control ID, 0 for the main window, -1 for the second window):
//   ready main=HWND second=HWND pid=PID          (handles in decimal)
//   menu id=N                                    menu command
//   command id=N code=C                          notification from a control
//   settext id=N text=T                          WM_SETTEXT received
//   additem id=N text=T                          LB_ADDSTRING / CB_ADDSTRING received
//   pos id=N x=X y=Y w=W h=H                     window rectangle after a move or size
//   size id=N state=restored|minimized|maximized w=W h=H   (client size)
//   show id=N visible=0|1
//   mouse id=N MSG x=X y=Y                       MSG: lbuttondown, lbuttonup, lbuttondblclk,
//                                                rbutton..., mbutton...; client coordinates
//   wheel id=N delta=D x=X y=Y                   client coordinates
//   keydown|keyup|syskeydown|syskeyup id=N vk=V  virtual-key code in decimal
//   char id=N code=C                             WM_CHAR character code in decimal
//   focus id=N                                   keyboard focus received
//   activate id=N state=S                        WM_ACTIVATE (0 inactive, 1 active, 2 click)
//   close id=N                                   close request (WM_CLOSE)
//   syscommand id=N cmd=C                        WM_SYSCOMMAND (C without the low four bits)
//   hung / resumed / exit
#include <windows.h>
#include <commctrl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "TargetIds.h"

namespace {

HANDLE gReport = INVALID_HANDLE_VALUE;
HWND gMain = nullptr;
HWND gSecond = nullptr;
bool gRefuseClose = false;
WNDPROC gOriginalProc[16] = {};
HWND gControls[16] = {};
int gControlCount = 0;

void Report(const char* format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 2, format, args);
    va_end(args);
    if (n < 0) return;
    if (n > static_cast<int>(sizeof line) - 3) n = sizeof line - 3;
    line[n++] = '\r';
    line[n++] = '\n';
    if (gReport == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(gReport, line, static_cast<DWORD>(n), &written, nullptr);
    FlushFileBuffers(gReport);
}

int IdOf(HWND window) {
    if (window == gMain) return 0;
    if (window == gSecond) return -1;
    return GetDlgCtrlID(window);
}

const char* MouseName(UINT message) {
    switch (message) {
    case WM_LBUTTONDOWN: return "lbuttondown";
    case WM_LBUTTONUP: return "lbuttonup";
    case WM_LBUTTONDBLCLK: return "lbuttondblclk";
    case WM_RBUTTONDOWN: return "rbuttondown";
    case WM_RBUTTONUP: return "rbuttonup";
    case WM_RBUTTONDBLCLK: return "rbuttondblclk";
    case WM_MBUTTONDOWN: return "mbuttondown";
    case WM_MBUTTONUP: return "mbuttonup";
    case WM_MBUTTONDBLCLK: return "mbuttondblclk";
    default: return nullptr;
    }
}

// Events that every window of the target reports the same way, before its own handling.
void ReportCommon(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    int id = IdOf(window);
    if (const char* name = MouseName(message)) {
        Report("mouse id=%d %s x=%d y=%d", id, name, (int)(short)LOWORD(lParam), (int)(short)HIWORD(lParam));
        return;
    }
    switch (message) {
    case WM_MOUSEWHEEL: {
        POINT p = {(short)LOWORD(lParam), (short)HIWORD(lParam)};
        ScreenToClient(window, &p);
        Report("wheel id=%d delta=%d x=%ld y=%ld", id, (int)(short)HIWORD(wParam), p.x, p.y);
        break;
    }
    case WM_KEYDOWN: Report("keydown id=%d vk=%u", id, (unsigned)wParam); break;
    case WM_KEYUP: Report("keyup id=%d vk=%u", id, (unsigned)wParam); break;
    case WM_SYSKEYDOWN: Report("syskeydown id=%d vk=%u", id, (unsigned)wParam); break;
    case WM_SYSKEYUP: Report("syskeyup id=%d vk=%u", id, (unsigned)wParam); break;
    case WM_CHAR: Report("char id=%d code=%u", id, (unsigned)wParam); break;
    case WM_SETFOCUS: Report("focus id=%d", id); break;
    case WM_SETTEXT: Report("settext id=%d text=%s", id, lParam ? reinterpret_cast<const char*>(lParam) : ""); break;
    case LB_ADDSTRING:
        if (GetDlgCtrlID(window) == kIdList) Report("additem id=%d text=%s", id, reinterpret_cast<const char*>(lParam));
        break;
    case CB_ADDSTRING:
        if (GetDlgCtrlID(window) == kIdCombo) Report("additem id=%d text=%s", id, reinterpret_cast<const char*>(lParam));
        break;
    case WM_SHOWWINDOW: Report("show id=%d visible=%d", id, wParam ? 1 : 0); break;
    default: break;
    }
}

LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ReportCommon(window, message, wParam, lParam);
    for (int i = 0; i < gControlCount; ++i)
        if (gControls[i] == window) return CallWindowProcA(gOriginalProc[i], window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND AddControl(HWND parent, const char* cls, const char* text, DWORD style, int x, int y, int w, int h, int id) {
    HWND control = CreateWindowExA(cls[0] == 'E' ? WS_EX_CLIENTEDGE : 0, cls, text, WS_CHILD | WS_VISIBLE | style,
                                   x, y, w, h, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleA(nullptr), nullptr);
    if (control && gControlCount < 16) {
        gControls[gControlCount] = control;
        gOriginalProc[gControlCount] = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ControlProc)));
        ++gControlCount;
    }
    return control;
}

void CreateControls(HWND parent, unsigned bigText) {
    AddControl(parent, "STATIC", "&Name:", 0, 10, 12, 60, 20, kIdLabel);
    HWND edit = AddControl(parent, "EDIT", "hello", WS_TABSTOP | ES_AUTOHSCROLL, 80, 10, 200, 22, kIdEdit);
    SetWindowLongPtrA(edit, GWLP_USERDATA, kTargetEditUserData);
    HWND multi = AddControl(parent, "EDIT", "", WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | ES_WANTRETURN,
                            10, 40, 270, 80, kIdMultiEdit);
    SendMessageA(multi, EM_SETLIMITTEXT, 0, 0);
    SetWindowTextA(multi, "line one\r\nline two");
    if (bigText) {
        // A hidden static control holds the large text: it is never laid out or painted, so
        // even megabytes are set at once.
        std::string text(bigText, ' ');
        for (unsigned i = 0; i < bigText; ++i) text[i] = TargetBigTextChar(i);
        HWND big = CreateWindowExA(0, "STATIC", "", WS_CHILD | SS_LEFT, 0, 0, 1, 1, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdBigText)), GetModuleHandleA(nullptr), nullptr);
        SetWindowTextA(big, text.c_str());
    }
    AddControl(parent, "BUTTON", "&Press Me", WS_TABSTOP | BS_PUSHBUTTON, 300, 10, 100, 26, kIdPressMe);
    AddControl(parent, "BUTTON", "Second", WS_TABSTOP | BS_PUSHBUTTON, 300, 42, 100, 26, kIdSecondButton);
    AddControl(parent, "BUTTON", "Check &Box", WS_TABSTOP | BS_AUTOCHECKBOX, 300, 76, 120, 22, kIdCheckBox);
    HWND radio1 = AddControl(parent, "BUTTON", "Radio &1", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 300, 102, 100, 22, kIdRadio1);
    AddControl(parent, "BUTTON", "Radio &2", BS_AUTORADIOBUTTON, 300, 126, 100, 22, kIdRadio2);
    SendMessageA(radio1, BM_SETCHECK, BST_CHECKED, 0);
    HWND list = AddControl(parent, "LISTBOX", "", WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 10, 130, 130, 90, kIdList);
    for (const char* item : {"Alpha", "Beta", "Gamma"}) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    HWND combo = AddControl(parent, "COMBOBOX", "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN, 150, 130, 130, 120, kIdCombo);
    for (const char* item : {"Red", "Green", "Blue"}) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    HWND view = AddControl(parent, WC_LISTVIEWA, "", WS_TABSTOP | WS_BORDER | LVS_LIST | LVS_SHOWSELALWAYS, 10, 260, 270,
                           90, kIdListView);
    const char* names[] = {"One", "Two", "Three", "Four", "Five"};
    for (int i = 0; i < 5; ++i) {
        LVITEMA item = {};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<char*>(names[i]);
        SendMessageA(view, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    }
    ListView_SetItemState(view, 1, LVIS_SELECTED, LVIS_SELECTED);
    ListView_SetItemState(view, 3, LVIS_SELECTED, LVIS_SELECTED);
    // The inner button is a sibling of the group box, created after it (below it in the
    // Z-order, as in dialog templates), so that only the smallest-control rule picks it.
    AddControl(parent, "BUTTON", "Group", BS_GROUPBOX, 300, 160, 200, 100, kIdGroup);
    AddControl(parent, "BUTTON", "&Inner", WS_TABSTOP | BS_PUSHBUTTON, 330, 190, 100, 30, kIdInner);
}

HMENU CreateTargetMenu() {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    HMENU recent = CreatePopupMenu();
    HMENU edit = CreatePopupMenu();
    AppendMenuA(recent, MF_STRING, kMenuRecentFirst, "First &Item");
    AppendMenuA(recent, MF_STRING, kMenuRecentSecond, "Second I&tem");
    AppendMenuA(file, MF_STRING, kMenuNew, "&New");
    AppendMenuA(file, MF_STRING, kMenuOpen, "&Open");
    AppendMenuA(file, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), "&Recent");
    AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(file, MF_STRING, kMenuExit, "E&xit");
    AppendMenuA(edit, MF_STRING, kMenuCopy, "&Copy");
    AppendMenuA(edit, MF_STRING, kMenuPaste, "&Paste");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), "&Edit");
    return bar;
}

LRESULT CALLBACK TopProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    int id = IdOf(window);
    switch (message) {
    case WM_CREATE: {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        if (create->lpCreateParams) CreateControls(window, static_cast<unsigned>(reinterpret_cast<UINT_PTR>(create->lpCreateParams) - 1));
        return 0;
    }
    case WM_COMMAND:
        if (lParam == 0 && HIWORD(wParam) == 0) {
            Report("menu id=%d", (int)LOWORD(wParam));
            if (LOWORD(wParam) == kMenuExit) DestroyWindow(window);
        } else {
            Report("command id=%d code=%d", (int)LOWORD(wParam), (int)HIWORD(wParam));
        }
        return 0;
    case WM_WINDOWPOSCHANGED: {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
        if (!(pos->flags & SWP_NOMOVE) || !(pos->flags & SWP_NOSIZE)) {
            RECT r;
            GetWindowRect(window, &r);
            Report("pos id=%d x=%ld y=%ld w=%ld h=%ld", id, r.left, r.top, r.right - r.left, r.bottom - r.top);
        }
        break;  // DefWindowProc sends WM_MOVE and WM_SIZE
    }
    case WM_SIZE: {
        const char* state = wParam == SIZE_MINIMIZED ? "minimized" : wParam == SIZE_MAXIMIZED ? "maximized" : "restored";
        Report("size id=%d state=%s w=%d h=%d", id, state, (int)LOWORD(lParam), (int)HIWORD(lParam));
        return 0;
    }
    case WM_ACTIVATE: Report("activate id=%d state=%d", id, (int)LOWORD(wParam)); break;
    case WM_SYSCOMMAND: Report("syscommand id=%d cmd=%u", id, (unsigned)(wParam & 0xFFF0)); break;
    case WM_CLOSE:
        Report("close id=%d", id);
        if (gRefuseClose) return 0;
        DestroyWindow(window);
        return 0;
    case WM_TIMER:
        if (wParam == 1) {
            KillTimer(window, 1);
            Report("timed close");
            if (gSecond) DestroyWindow(gSecond);
            DestroyWindow(window);
        }
        return 0;
    case WM_DESTROY:
        if (window == gMain) {
            gMain = nullptr;
            PostQuitMessage(0);
        } else if (window == gSecond) {
            gSecond = nullptr;
        }
        return 0;
    default: break;
    }
    ReportCommon(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

bool IsNumber(const char* text) {
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    const char* title = TARGET_DEFAULT_TITLE;
    const char* reportPath = nullptr;
    DWORD appearMs = 0, closeMs = 0, hungMs = 0;
    bool hung = false, second = false, noActivate = false;
    unsigned bigText = 0;
    int x = 100, y = 100;
    for (int i = 1; i < __argc; ++i) {
        const char* arg = __argv[i];
        const char* next = i + 1 < __argc ? __argv[i + 1] : nullptr;
        if (!strcmp(arg, "-title") && next) title = __argv[++i];
        else if (!strcmp(arg, "-report") && next) reportPath = __argv[++i];
        else if (!strcmp(arg, "-appear") && next) appearMs = strtoul(__argv[++i], nullptr, 10);
        else if (!strcmp(arg, "-close") && next) closeMs = strtoul(__argv[++i], nullptr, 10);
        else if (!strcmp(arg, "-bigtext") && next) bigText = strtoul(__argv[++i], nullptr, 10);
        else if (!strcmp(arg, "-x") && next) x = atoi(__argv[++i]);
        else if (!strcmp(arg, "-y") && next) y = atoi(__argv[++i]);
        else if (!strcmp(arg, "-hung")) {
            hung = true;
            if (IsNumber(next)) hungMs = strtoul(__argv[++i], nullptr, 10);
        } else if (!strcmp(arg, "-second")) second = true;
        else if (!strcmp(arg, "-refuseclose")) gRefuseClose = true;
        else if (!strcmp(arg, "-noactivate")) noActivate = true;
    }
    if (reportPath)
        gReport = CreateFileA(reportPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (appearMs) Sleep(appearMs);

    INITCOMMONCONTROLSEX common = {sizeof common, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&common);
    WNDCLASSA wc = {};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = TopProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = TARGET_MAIN_CLASS;
    RegisterClassA(&wc);
    wc.lpszClassName = TARGET_SECOND_CLASS;
    RegisterClassA(&wc);

    // The creation parameter carries the big-text size plus one, so that it is never null.
    gMain = CreateWindowExA(0, TARGET_MAIN_CLASS, title, WS_OVERLAPPEDWINDOW, x, y, 640, 480, nullptr,
                            CreateTargetMenu(), instance, reinterpret_cast<void*>(static_cast<UINT_PTR>(bigText) + 1));
    if (!gMain) return 1;
    SetWindowLongPtrA(gMain, GWLP_USERDATA, kTargetMainUserData);
    if (second) {
        gSecond = CreateWindowExA(0, TARGET_SECOND_CLASS, title, WS_OVERLAPPEDWINDOW, x + 60, y + 60, 300, 200,
                                  nullptr, nullptr, instance, nullptr);
        ShowWindow(gSecond, noActivate ? SW_SHOWNOACTIVATE : SW_SHOWNORMAL);
        UpdateWindow(gSecond);
    }
    ShowWindow(gMain, noActivate ? SW_SHOWNOACTIVATE : SW_SHOWNORMAL);
    UpdateWindow(gMain);
    if (!noActivate) SetForegroundWindow(gMain);
    if (closeMs) SetTimer(gMain, 1, closeMs, nullptr);
    Report("ready main=%lu second=%lu pid=%lu", (unsigned long)(UINT_PTR)gMain, (unsigned long)(UINT_PTR)gSecond,
           GetCurrentProcessId());

    if (hung) {
        Report("hung");
        Sleep(hungMs ? hungMs : INFINITE);
        Report("resumed");
    }
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    Report("exit");
    if (gReport != INVALID_HANDLE_VALUE) CloseHandle(gReport);
    return 0;
}
