// The table of Windows constant names and their replacement in step texts. Values come from
// the platform headers, except the few that 64-bit headers leave out and the names of the
// Visual Basic message-box constants.
#include "vars/WindowsConstants.h"

#include <windows.h>
#include <cstring>
#include "text/TextToolkit.h"

#define K(name) {#name, (uint32_t)(name)}
#define H(name) {#name, (uint32_t)(INT_PTR)(name)}

const WindowsConstant WindowsConstantTable[] = {
    K(MB_OKCANCEL), K(MB_OK), K(MB_ABORTRETRYIGNORE), K(MB_YESNOCANCEL), K(MB_YESNO), K(MB_RETRYCANCEL),
    K(MB_ICONHAND), K(MB_ICONSTOP), K(MB_ICONERROR), K(MB_ICONQUESTION), K(MB_ICONEXCLAMATION),
    K(MB_ICONWARNING), K(MB_ICONASTERISK), K(MB_ICONINFORMATION), K(MB_USERICON), K(MB_DEFBUTTON1),
    K(MB_DEFBUTTON2), K(MB_DEFBUTTON3), K(MB_DEFBUTTON4), K(MB_SYSTEMMODAL), K(MB_TASKMODAL), K(MB_HELP),
    K(MB_NOFOCUS), K(MB_SETFOREGROUND), K(MB_DEFAULT_DESKTOP_ONLY), K(MB_TOPMOST), K(MB_RIGHT),
    K(MB_RTLREADING), K(WS_OVERLAPPEDWINDOW), K(WS_OVERLAPPED), K(WS_POPUPWINDOW), K(WS_POPUP), K(WS_CHILD),
    K(WS_VISIBLE), K(WS_DISABLED), K(WS_CLIPSIBLINGS), K(WS_CLIPCHILDREN), K(WS_MINIMIZEBOX), K(WS_MINIMIZE),
    K(WS_MAXIMIZEBOX), K(WS_MAXIMIZE), K(WS_CAPTION), K(WS_BORDER), K(WS_DLGFRAME), K(WS_VSCROLL),
    K(WS_HSCROLL), K(WS_SYSMENU), K(WS_THICKFRAME), K(WS_EX_TOPMOST), K(SS_LEFT), K(SS_RIGHT), K(SS_CENTER),
    K(SS_BLACKFRAME), K(SS_BLACKRECT), K(SS_GRAYFRAME), K(SS_GRAYRECT), K(SS_WHITEFRAME), K(SS_WHITERECT),
    K(ES_LEFT), K(ES_RIGHT), K(ES_CENTER), K(ES_NUMBER), K(ES_LOWERCASE), K(ES_UPPERCASE), K(ES_WANTRETURN),
    K(ES_PASSWORD), K(ES_AUTOVSCROLL), K(WS_EX_PALETTEWINDOW), K(WS_EX_TOOLWINDOW), K(SM_CXSCREEN),
    K(SM_CYSCREEN), K(SM_CXVSCROLL), K(SM_CYHSCROLL), K(SM_CYCAPTION), K(SM_CXBORDER), K(SM_CYBORDER),
    K(SM_CXDLGFRAME), K(SM_CYDLGFRAME), K(SM_CYMENU), K(SM_CXFULLSCREEN), K(SM_CYFULLSCREEN),
    K(SM_MOUSEPRESENT), K(SM_CYVSCROLL), K(SM_CXHSCROLL), K(SM_DEBUG), K(SM_CXSIZE), K(SM_CYSIZE),
    K(SM_CXFRAME), K(SM_CYFRAME), K(SM_CXDOUBLECLK), K(SM_CYDOUBLECLK), K(SM_CXICONSPACING),
    K(SM_CYICONSPACING), K(GENERIC_READ), K(GENERIC_WRITE), K(FILE_SHARE_READ), K(FILE_SHARE_WRITE),
    K(CREATE_NEW), K(CREATE_ALWAYS), K(OPEN_EXISTING), K(OPEN_ALWAYS), K(TRUNCATE_EXISTING),
    K(FILE_ATTRIBUTE_HIDDEN), K(FILE_ATTRIBUTE_NORMAL), K(FILE_ATTRIBUTE_TEMPORARY), K(FILE_ATTRIBUTE_DIRECTORY),
    K(FILE_BEGIN), K(FILE_CURRENT), K(FILE_END), K(SW_HIDE), K(SW_SHOWNORMAL), K(SW_NORMAL),
    K(SW_SHOWMINIMIZED), K(SW_SHOWMAXIMIZED), K(SW_MAXIMIZE), K(SW_MINIMIZE), K(SW_SHOWMINNOACTIVE),
    K(SW_RESTORE), K(SW_SHOWDEFAULT), K(SW_FORCEMINIMIZE), K(SW_SHOW), K(MF_BYCOMMAND), K(MF_BYPOSITION),
    // The 32-bit window-long indexes (64-bit headers only define the GWLP_ forms).
    {"GWL_WNDPROC", (uint32_t)-4}, {"GWL_HINSTANCE", (uint32_t)-6}, {"GWL_HWNDPARENT", (uint32_t)-8},
    K(GWL_STYLE), K(GWL_EXSTYLE), {"GWL_USERDATA", (uint32_t)-21}, K(GWL_ID), K(WM_COMMAND), K(WM_SIZE),
    K(WM_NOTIFY), K(WM_PAINT), K(WM_CLOSE), K(WM_DESTROY), K(WM_TIMER), K(WM_HELP), K(WM_USER), K(WM_APP),
    K(WM_KEYDOWN), K(WM_KEYUP), K(WM_CHAR), K(WM_SYSCOMMAND), K(WM_SYSKEYDOWN), K(WM_SYSKEYUP),
    K(WM_MOUSEMOVE), K(WM_LBUTTONDOWN), K(WM_LBUTTONUP), K(WM_LBUTTONDBLCLK), K(WM_RBUTTONDOWN),
    K(WM_RBUTTONUP), K(WM_CUT), K(WM_COPY), K(WM_PASTE), K(WM_CLEAR), K(WM_UNDO), K(SC_RESTORE), K(SC_MOVE),
    K(SC_SIZE), K(SC_MINIMIZE), K(SC_MAXIMIZE), H(HWND_TOPMOST), H(HWND_NOTOPMOST), K(SWP_NOSIZE),
    K(SWP_NOMOVE), K(SWP_NOZORDER), K(SWP_NOREDRAW), K(SWP_NOACTIVATE), K(SWP_FRAMECHANGED),
    K(SWP_SHOWWINDOW), K(SWP_HIDEWINDOW), K(SWP_NOCOPYBITS), K(SWP_NOOWNERZORDER), K(SWP_NOSENDCHANGING),
    K(SWP_DRAWFRAME), K(SWP_NOREPOSITION), K(SC_CLOSE), K(IDOK), {"ID_OK", IDOK}, K(IDCANCEL),
    {"ID_CANCEL", IDCANCEL}, K(IDABORT), {"ID_ABORT", IDABORT}, K(IDRETRY), {"ID_RETRY", IDRETRY}, K(IDIGNORE),
    {"ID_IGNORE", IDIGNORE}, K(IDYES), {"ID_YES", IDYES}, K(IDNO), {"ID_NO", IDNO},
    // The Visual Basic message-box names.
    {"vbOKOnly", 0}, {"vbOKCancel", 1}, {"vbAbortRetryIgnore", 2}, {"vbYesNoCancel", 3}, {"vbYesNo", 4},
    {"vbRetryCancel", 5}, {"vbCritical", 16}, {"vbQuestion", 32}, {"vbExclamation", 48}, {"vbInformation", 64},
    {"vbDefaultButton1", 0}, {"vbDefaultButton2", 256}, {"vbDefaultButton3", 512}, {"vbDefaultButton4", 768},
    {"vbApplicationModal", 0}, {"vbSystemModal", 4096},
};
const int kWindowsConstantCount = (int)(sizeof(WindowsConstantTable) / sizeof(WindowsConstantTable[0]));

namespace {

// A set of the character pairs in a text, to skip the names whose first two characters do not
// occur without searching for them. Replacing a name by digits never brings a new pair of
// letters together, so the set taken before the walk stays valid during it.
struct PairSet {
    uint64_t bits[16] = {};
    static unsigned Hash(char a, char b) { return ((unsigned char)a * 31u + (unsigned char)b) & 1023u; }
    explicit PairSet(const char* text) {
        for (; text[0] && text[1]; text++) {
            unsigned h = Hash(text[0], text[1]);
            bits[h >> 6] |= 1ull << (h & 63);
        }
    }
    bool MayHold(const char* name) const {
        unsigned h = Hash(name[0], name[1]);
        return (bits[h >> 6] >> (h & 63)) & 1;
    }
};

bool HasMarkers(const char* text) { return strchr(text, '_') || strstr(text, "ID"); }

bool IsRunChar(char c) { return (c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '|'; }

// Replaces every occurrence of `name` (case-sensitive) by `value` while the text fits in `size`.
int ReplaceName(char* text, size_t size, const char* name, const char* value) {
    size_t nameLen = strlen(name), valueLen = strlen(value), len = strlen(text);
    int count = 0;
    for (char* hit = strstr(text, name); hit; hit = strstr(hit, name)) {
        if (valueLen > nameLen && len + valueLen - nameLen >= size) break;
        memmove(hit + valueLen, hit + nameLen, len - (size_t)(hit - text) - nameLen + 1);
        memcpy(hit, value, valueLen);
        len = len + valueLen - nameLen;
        hit += valueLen;
        count++;
    }
    return count;
}

// Folds runs such as "0 | 64" into their bitwise or, as long as the first "|" of the text stands
// in such a run.
void FoldCombinations(char* text) {
    for (char* bar = strchr(text, '|'); bar; bar = strchr(text, '|')) {
        char* begin = bar;
        while (begin > text && IsRunChar(begin[-1])) begin--;
        char* end = bar;
        while (*end && IsRunChar(*end)) end++;
        uint32_t value = 0;
        bool digit = false;
        for (char* p = begin; p < end;) {
            if (*p < '0' || *p > '9') {
                p++;
                continue;
            }
            uint64_t number = 0;
            for (; p < end && *p >= '0' && *p <= '9'; p++)
                if (number <= 0xFFFFFFFFull) number = number * 10 + (uint64_t)(*p - '0');
            value |= number > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)number;
            digit = true;
        }
        if (!digit) return;
        char number[16];
        size_t numberLen = FormatText(number, sizeof(number), "%lu", (unsigned long)value);
        // The run is at least as long as the number that replaces it ("a|b" holds two digits).
        memmove(begin + numberLen, end, strlen(end) + 1);
        memcpy(begin, number, numberLen);
    }
}

}  // namespace

int ExpandWindowsConstants(char* text, size_t size) {
    if (!text || !size || !HasMarkers(text)) return 0;
    int count = 0;
    PairSet pairs(text);
    for (int i = 0; i < kWindowsConstantCount; i++) {
        const WindowsConstant& c = WindowsConstantTable[i];
        if (!pairs.MayHold(c.name) || !strstr(text, c.name)) continue;
        char value[16];
        FormatText(value, sizeof(value), "%lu", (unsigned long)c.value);
        int replaced = ReplaceName(text, size, c.name, value);
        count += replaced;
        // The walk ends once no name can be left.
        if (replaced && !HasMarkers(text)) break;
    }
    if (count) FoldCombinations(text);
    return count;
}
