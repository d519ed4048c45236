// The typing engine and category 4 "Keyboard".
#include "desktop/Typing.h"

#include <windows.h>
#include <cstring>

#include "platform/Clipboard.h"
#include "desktop/WindowActions.h"
#include "desktop/WindowSearch.h"
#include "run/Dispatch.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "text/AutoHandle.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"

// Turns a text into key events and carries out the keyboard steps of a script. RunKeyboardAction
// picks the handler from the step's action; TypeAction, its fallback, expands the text and hands a
// private copy to TypeKeys. TypeKeys walks that copy token by token: NextKeyToken decides what
// stands at the current position, and PressKey, SendKeyInput or EnterCharacter produces the
// events. The modifiers held down so far live in gRun.perRun.heldModifiers rather than in the
// walk, so they outlast a single call of TypeKeys.
const KeyName KeyNameTable[kKeyNameCount] = {
    {"{ControlDown}", VK_CONTROL, kPressDownOnly},
    {"{ControlUp}", VK_CONTROL, kPressUpOnly},
    {"{ShiftDown}", VK_SHIFT, kPressDownOnly},
    {"{ShiftUp}", VK_SHIFT, kPressUpOnly},
    {"{AltDown}", VK_MENU, kPressDownOnly},
    {"{AltUp}", VK_MENU, kPressUpOnly},
    {"{Enter}", VK_RETURN, kPressDownUp},
    {"{Space}", VK_SPACE, kPressDownUp},
    {"{Tab}", VK_TAB, kPressDownUp},
    {"{Left}", VK_LEFT, kPressDownUp},
    {"{Right}", VK_RIGHT, kPressDownUp},
    {"{Up}", VK_UP, kPressDownUp},
    {"{Down}", VK_DOWN, kPressDownUp},
    {"{PageUp}", VK_PRIOR, kPressDownUp},
    {"{PageDown}", VK_NEXT, kPressDownUp},
    {"{Home}", VK_HOME, kPressDownUp},
    {"{End}", VK_END, kPressDownUp},
    {"{Escape}", VK_ESCAPE, kPressDownUp},
    {"{Insert}", VK_INSERT, kPressDownUp},
    {"{Delete}", VK_DELETE, kPressDownUp},
    {"{Backspace}", VK_BACK, kPressDownUp},
    {"{CapsLock}", VK_CAPITAL, kPressDownUp},
    {"{PrintScreen}", VK_SNAPSHOT, kPressDownUp},
    {"{ScrollLock}", VK_SCROLL, kPressDownUp},
    {"{Pause}", VK_PAUSE, kPressDownUp},
    {"{WinKey}", VK_LWIN, kPressDownUp},
    {"{WinKeyDown}", VK_LWIN, kPressDownOnly},
    {"{WinKeyUp}", VK_LWIN, kPressUpOnly},
    {"{LeftWinkey}", VK_LWIN, kPressDownUp},
    {"{RightWinkey}", VK_RWIN, kPressDownUp},
    {"{AppKey}", VK_APPS, kPressDownUp},
    {"{Delay=1000}", 3, kPressDownUp},  // delays are read before the lookup; the formulas use the row
    {"{F1}", VK_F1, kPressDownUp},
    {"{F2}", VK_F2, kPressDownUp},
    {"{F3}", VK_F3, kPressDownUp},
    {"{F4}", VK_F4, kPressDownUp},
    {"{F5}", VK_F5, kPressDownUp},
    {"{F6}", VK_F6, kPressDownUp},
    {"{F7}", VK_F7, kPressDownUp},
    {"{F8}", VK_F8, kPressDownUp},
    {"{F9}", VK_F9, kPressDownUp},
    {"{F10}", VK_F10, kPressDownUp},
    {"{F11}", VK_F11, kPressDownUp},
    {"{F12}", VK_F12, kPressDownUp},
    {"{F13}", VK_F13, kPressDownUp},
    {"{F14}", VK_F14, kPressDownUp},
    {"{F15}", VK_F15, kPressDownUp},
    {"{F16}", VK_F16, kPressDownUp},
    {"{NumLock}", VK_NUMLOCK, kPressDownUp},
    {"{Num0}", VK_NUMPAD0, kPressDownUp},
    {"{Num1}", VK_NUMPAD1, kPressDownUp},
    {"{Num2}", VK_NUMPAD2, kPressDownUp},
    {"{Num3}", VK_NUMPAD3, kPressDownUp},
    {"{Num4}", VK_NUMPAD4, kPressDownUp},
    {"{Num5}", VK_NUMPAD5, kPressDownUp},
    {"{Num6}", VK_NUMPAD6, kPressDownUp},
    {"{Num7}", VK_NUMPAD7, kPressDownUp},
    {"{Num8}", VK_NUMPAD8, kPressDownUp},
    {"{Num9}", VK_NUMPAD9, kPressDownUp},
    {"{Num*}", VK_MULTIPLY, kPressDownUp},
    {"{Num+}", VK_ADD, kPressDownUp},
    {"{Num-}", VK_SUBTRACT, kPressDownUp},
    {"{Num.}", VK_DECIMAL, kPressDownUp},
    {"{Num/}", VK_DIVIDE, kPressDownUp},
    {"{VolumeUp}", VK_VOLUME_UP, kPressDownUp},
    {"{VolumeDown}", VK_VOLUME_DOWN, kPressDownUp},
    {"{VolumeMute}", VK_VOLUME_MUTE, kPressDownUp},
    {"{NextTrack}", VK_MEDIA_NEXT_TRACK, kPressDownUp},
    {"{PreviousTrack}", VK_MEDIA_PREV_TRACK, kPressDownUp},
    {"{MediaStop}", VK_MEDIA_STOP, kPressDownUp},
    {"{MediaPause}", VK_MEDIA_PLAY_PAUSE, kPressDownUp},
    {"{BrowserBack}", VK_BROWSER_BACK, kPressDownUp},
    {"{BrowserForward}", VK_BROWSER_FORWARD, kPressDownUp},
    {"{BrowserRefresh}", VK_BROWSER_REFRESH, kPressDownUp},
    {"{BrowserStop}", VK_BROWSER_STOP, kPressDownUp},
    {"{BrowserSearch}", VK_BROWSER_SEARCH, kPressDownUp},
    {"{BrowserFavorites}", VK_BROWSER_FAVORITES, kPressDownUp},
    {"{BrowserHome}", VK_BROWSER_HOME, kPressDownUp},
    {"{LaunchEmail}", VK_LAUNCH_MAIL, kPressDownUp},
    {"{SleepMode}", VK_SLEEP, kPressDownUp},
    {"{App1}", VK_LAUNCH_APP1, kPressDownUp},
    {"{App2}", VK_LAUNCH_APP2, kPressDownUp},
    {"{xbutton1}", VK_XBUTTON1, kPressDownUp},
    {"{xbutton2}", VK_XBUTTON2, kPressDownUp},
};

namespace {

// Other spellings of key names, read as the canonical name (in this order).
struct KeyAlias {
    // Matched with its closing brace, as the canonical names are, so a short alias such as "{t}"
    // cannot match the beginning of a longer name.
    const char* alias;
    // Must be spelled like a row of KeyNameTable: NextKeyToken looks this string up there, and
    // without a matching row the brace would be typed as an ordinary character.
    const char* name;
};
// "{Ctrl}", "{Shift}" and "{Alt}" stand for the Down names, so they leave the modifier held until
// the matching Up name comes.
const KeyAlias kKeyAliases[] = {
    {"{Control}", "{ControlDown}"}, {"{Ctrl}", "{ControlDown}"},   {"{Ctl}", "{ControlDown}"},
    {"{CtrlDown}", "{ControlDown}"}, {"{CtrlUp}", "{ControlUp}"},  {"{Shift}", "{ShiftDown}"},
    {"{Alt}", "{AltDown}"},         {"{newline}", "{Enter}"},      {"{return}", "{Enter}"},
    {"{\n}", "{Enter}"},            {"{n}", "{Enter}"},            {"{\r}", "{Enter}"},
    {"{r}", "{Enter}"},             {"{\t}", "{Tab}"},             {"{t}", "{Tab}"},
    {"{esc}", "{Escape}"},          {"{Page Up}", "{PageUp}"},     {"{Pg Up}", "{PageUp}"},
    {"{PgUp}", "{PageUp}"},         {"{Page Down}", "{PageDown}"}, {"{Pg Dn}", "{PageDown}"},
    {"{PgDn}", "{PageDown}"},       {"{Ins}", "{Insert}"},         {"{Del}", "{Delete}"},
    {"{Print}", "{PrintScreen}"},   {"{Prt}", "{PrintScreen}"},    {"{PrtScrn}", "{PrintScreen}"},
    {"{Caps}", "{CapsLock}"},       {"{Volume Up}", "{VolumeUp}"}, {"{Volume_Up}", "{VolumeUp}"},
    {"{Volume Down}", "{VolumeDown}"}, {"{Volume_Down}", "{VolumeDown}"},
};

// Pause after a Control event; TypeKeys uses it in place of the caller's delay, not in addition to
// it.
constexpr DWORD kControlSettleMs = 10;
// Time the target window gets to read the clipboard before TextViaClipboard puts the old text
// back.
constexpr DWORD kPasteSettleMs = 500;

// Folds only a to z, independent of the locale; other bytes, accented letters included, must match
// exactly.
inline char Fold(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

// Length of `name` when the text begins with it (ignoring case), else 0.
size_t StartsWith(const char* text, const char* name) {
    // A text shorter than the name needs no length check: its terminating zero differs from the
    // name's next character and ends the comparison.
    size_t i = 0;
    for (; name[i]; i++)
        if (Fold(text[i]) != Fold(name[i])) return 0;
    // An empty name would also give 0, so a result of 0 can be read as "no match".
    return i;
}

using SendInputCall = UINT(WINAPI*)(UINT, LPINPUT, int);

// SendInput looked up at run time: systems without it type nothing in SendKey mode.
SendInputCall SendInputFunction() {
    static SendInputCall call = nullptr;
    // Remembers a failed lookup too, so that a system without the function is not searched again
    // for each key.
    static bool looked = false;
    if (!looked) {
        // The module is not freed, because the cached pointer must stay valid for later calls.
        if (HMODULE user = LoadLibraryA("USER32.DLL"))
            call = reinterpret_cast<SendInputCall>(reinterpret_cast<void*>(GetProcAddress(user, "SendInput")));
        looked = true;
    }
    return call;
}

// A character the keyboard layout cannot type. Where the system has SendInput the character is
// sent as itself (a Unicode key event): Alt + keypad codes are not composed everywhere (Wine
// drops them), and the character would then be lost. Otherwise Alt + the code as four keypad
// digits (0233 for an e with acute accent).
void EnterCharacter(int code, bool useSendInput) {
    if (SendInputCall send = SendInputFunction()) {
        char ansi = (char)code;
        WCHAR wide = 0;
        // A code that does not convert to exactly one non-zero wide character falls through to the
        // keypad method below.
        if (MultiByteToWideChar(CP_ACP, 0, &ansi, 1, &wide, 1) == 1 && wide) {
            INPUT input[2] = {};
            for (int i = 0; i < 2; i++) {
                // The virtual key stays 0, as a Unicode event requires; the character travels in
                // the scan code field. Entry 0 is the press and entry 1 the release.
                input[i].type = INPUT_KEYBOARD;
                input[i].ki.wScan = wide;
                input[i].ki.dwFlags = KEYEVENTF_UNICODE | (i ? KEYEVENTF_KEYUP : 0);
            }
            send(2, input, sizeof(INPUT));
            return;
        }
    }
    char digits[8];
    // The leading zero matters: Windows reads Alt plus 0233 as a code of the ANSI code page, but
    // Alt plus 233 as one of the OEM code page.
    FormatText(digits, sizeof(digits), "%04d", code);
    // Alt must stay down across all four digits, since Windows composes the character when Alt is
    // released.
    PressKey(VK_MENU, true);
    for (const char* d = digits; *d; d++) {
        if (useSendInput) {
            SendKeyInput(VK_NUMPAD0 + (*d - '0'));
        } else {
            PressKey(VK_NUMPAD0 + (*d - '0'), true);
            PressKey(VK_NUMPAD0 + (*d - '0'), false);
        }
    }
    PressKey(VK_MENU, false);
}

// Gives 0 for keys that are not tracked, so TypeKeys can apply the result to the held set without
// asking first whether the key is a modifier.
int HeldBit(int code) {
    switch (code) {
    case VK_CONTROL: return kHeldControl;
    case VK_SHIFT: return kHeldShift;
    case VK_MENU: return kHeldAlt;
    case VK_LWIN: return kHeldWindows;
    default: return 0;
    }
}

}  // namespace

int AltCodeFor(unsigned char c) {
    // Punctuation only. Letters, digits, the space and control characters give 0, so if the layout
    // cannot type one of them NextKeyToken yields a token without a key and the character is
    // skipped.
    if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) return c;
    if (c < 128) return 0;
    switch (c) {
    case 129: case 141: case 143: case 144: case 157: case 160: case 168: case 173: return 0;
    default: return c;
    }
}

KeyToken NextKeyToken(const char* text) {
    // Starts with length 1 and no key, so even a character that cannot be typed is consumed and
    // the walk in TypeKeys moves on.
    KeyToken token;
    const char* name = text;
    size_t aliasLength = 0;
    if (text[0] == '{') {
        for (const KeyAlias& a : kKeyAliases) {
            // The length of the alias, not of the canonical name, is kept: "{esc}" must advance
            // the text by 5 characters although "{Escape}" has 8.
            if ((aliasLength = StartsWith(text, a.alias)) != 0) {
                name = a.name;
                break;
            }
        }
    }
    // Has to come before the table lookup, whose Delay row would match "{Delay=1000}" and press a
    // key instead of waiting.
    if (!aliasLength && StartsWith(text, "{Delay=")) {
        // The first run of digits after "=" is the wait; the token ends with the next "}".
        const char* p = text + 7;
        const char* end = strchr(p, '}');
        // Without a closing brace the token swallows the rest of the text, so nothing after it is
        // typed.
        size_t length = end ? (size_t)(end - text) + 1 : strlen(text);
        while (p < text + length && !(*p >= '0' && *p <= '9')) p++;
        // Reading stops once the value reaches 86400000, so the largest result is 863999999, which
        // still fits the int below. Without digits the wait is 0.
        long long ms = 0;
        while (p < text + length && *p >= '0' && *p <= '9' && ms < 86400000LL) ms = ms * 10 + (*p++ - '0');
        token.delayMs = (int)ms;
        token.length = (int)length;
        return token;
    }
    if (name[0] == '{') {
        // The table must fill all kKeyNameCount rows: a missing one would have a null name, which
        // StartsWith would read through.
        for (const KeyName& k : KeyNameTable) {
            size_t length = StartsWith(name, k.name);
            if (!length) continue;
            token.code = k.code;
            token.press = k.press;
            token.length = aliasLength ? (int)aliasLength : (int)length;
            return token;
        }
    }
    // An unknown name in braces ends up here as well, so it is typed literally, beginning with the
    // brace.
    unsigned char c = (unsigned char)text[0];
    if (c == '\n' || c == '\r') {
        // A line break is the Enter key on every layout (some layouts map a line feed elsewhere).
        token.code = VK_RETURN;
        return token;
    }
    // Bytes above 127 skip the layout and go straight to AltCodeFor, even where the keyboard has a
    // key for them.
    if (c >= 1 && c <= 127) {
        SHORT scan = VkKeyScanA((char)c);
        int state = (scan >> 8) & 0xFF;
        // The high byte holds the modifiers: 1 Shift, 2 Control, 4 Alt. Characters that need
        // Control and Alt together are refused. On a US layout "A" gives 0x0141, so key 0x41 with
        // Shift; on a German layout "@" needs state 6 and is entered by its code 64 instead.
        if (scan != -1 && (scan & 0xFF) != 0xFF && state != 6 && (state & 6) != 6) {
            token.code = scan & 0xFF;
            token.shift = (state & 1) != 0;
            return token;
        }
    }
    token.code = AltCodeFor(c);
    token.altCode = token.code != 0;
    return token;
}

int FirstKeyCode(const char* text) {
    if (!text || !text[0]) return 0;
    KeyToken token = NextKeyToken(text);
    // An Alt code is a character code and not a virtual key, so it is reported as 0; a delay token
    // gives 0 because it has no key.
    return token.altCode ? 0 : token.code;
}

bool IsExtendedKey(int key) { return (key >= 33 && key <= 46) || key == VK_CONTROL || (key >= 91 && key <= 93); }

void PressKey(int key, bool down) {
    // Press and release carry the same extended flag, so that both name the same physical key.
    DWORD flags = (IsExtendedKey(key) ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
    keybd_event((BYTE)key, (BYTE)MapVirtualKeyA((UINT)key, 0), flags, 0);
}

void SendKeyInput(int key) {
    SendInputCall send = SendInputFunction();
    if (!send) return;
    INPUT input[2] = {};
    for (int i = 0; i < 2; i++) {
        input[i].type = INPUT_KEYBOARD;
        input[i].ki.wVk = (WORD)key;
        input[i].ki.wScan = (WORD)MapVirtualKeyA((UINT)key, 0);
        input[i].ki.dwFlags = (IsExtendedKey(key) ? KEYEVENTF_EXTENDEDKEY : 0) | (i ? KEYEVENTF_KEYUP : 0);
    }
    // Press and release go in as two separate calls, so another program's input can fall between
    // them.
    send(1, &input[0], sizeof(INPUT));
    send(1, &input[1], sizeof(INPUT));
}

void TypeKeys(const char* text, bool useSendInput, int delayMs) {
    // A reference to the run's own record, so a Shift held by one step still counts in the next
    // call.
    int& held = gRun.perRun.heldModifiers;
    for (const char* p = text; *p;) {
        KeyToken token = NextKeyToken(p);
        if (token.delayMs >= 0) {
            // The wait token has no key, so it skips the press below, but it is still followed by
            // the caller's delay like other tokens.
            if (token.delayMs) Sleep((DWORD)token.delayMs);
        }
        // A held modifier overrides the character's own need for Shift (the Windows key is no
        // modifier of characters).
        if (held & ~kHeldWindows) token.shift = false;
        if (token.code) {
            if (token.altCode) {
                // In both modes: a virtual key of the character's code would type something else.
                EnterCharacter(token.code, useSendInput);
            } else if (useSendInput) {
                // Shift goes through keybd_event because SendKeyInput releases its key at once and
                // could not hold it around another one.
                if (token.shift) keybd_event(VK_SHIFT, (BYTE)MapVirtualKeyA(VK_SHIFT, 0), 0, 0);
                SendKeyInput(token.code);
                if (token.shift) keybd_event(VK_SHIFT, (BYTE)MapVirtualKeyA(VK_SHIFT, 0), KEYEVENTF_KEYUP, 0);
            } else {
                // A modifier joins the held set before it goes down and leaves it only once it is
                // up: a run thread terminated in between (a forced stop) still has it released
                // at the run's end.
                if (token.press == kPressDownOnly) held |= HeldBit(token.code);
                if (token.shift) PressKey(VK_SHIFT, true);
                // A "Down" name sends only the press and an "Up" name only the release; other keys
                // pass both conditions and get the pair.
                if (token.press != kPressUpOnly) PressKey(token.code, true);
                if (token.press != kPressDownOnly) PressKey(token.code, false);
                if (token.shift) PressKey(VK_SHIFT, false);
                if (token.press == kPressUpOnly) held &= ~HeldBit(token.code);
            }
        }
        p += token.length;
        if (token.code == VK_CONTROL && !token.altCode)
            Sleep(kControlSettleMs);
        else if (delayMs > 0)
            Sleep((DWORD)delayMs);
    }
}

namespace {

int BlockInputAction(const Step& s) {
    AutoLibrary library(LoadLibraryA("USER32.DLL"));
    HMODULE user = library.Get();
    if (!user) {
        SetStepError("Unable to load USER32.DLL");
        return 0;
    }
    // Only "Unblock" is looked for, so whatever else RunKeyboardAction routes here blocks.
    bool block = !Has(s.action, "Unblock");
    using BlockInputCall = BOOL(WINAPI*)(BOOL);
    auto call = reinterpret_cast<BlockInputCall>(reinterpret_cast<void*>(GetProcAddress(user, "BlockInput")));
    // The step says when the system does not block (or unblock) input instead of claiming it did.
    if (!call) {
        SetStepError("This system cannot block input (no BlockInput function).");
        return 0;
    }
    if (!call(block ? TRUE : FALSE)) {
        // The error code is read straight after the failed call, before another system call can
        // replace it.
        SetStepErrorFromSystem(GetLastError(), block ? "Input was not blocked: " : "Input was not unblocked: ");
        return 0;
    }
    return 1;
}

int TextViaClipboard(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    char* saved = nullptr;
    // Called without a buffer, it gives the size needed; 0 or less means there is no text to keep.
    int savedSize = ReadClipboardText(nullptr, 0);
    if (savedSize > 0) {
        saved = ResizeBuffer(nullptr, (size_t)savedSize + 1);
        if (!saved) {
            SetStepError("Insufficient memory available");
            return 0;
        }
        ReadClipboardText(saved, (size_t)savedSize);
    }
    HeapText keep(saved);
    const char* text = ExpandVariables(s.text, slot, step, Has(s.options, "No Variable Expansion") ? kExpandNone : 0);
    // Nothing is pasted when this fails, because Control+V would then insert whatever the
    // clipboard still holds.
    if (!SetClipboardText(text)) {
        SetStepError("Unable to put the text on the clipboard");
        return 0;
    }
    // Control encloses the whole press of V; were it released earlier, the window would receive a
    // plain "v".
    PressKey(VK_CONTROL, true);
    PressKey('V', true);
    PressKey('V', false);
    PressKey(VK_CONTROL, false);
    Sleep(kPasteSettleMs);
    // Only text is put back. If the clipboard held none before, the step's text stays on it.
    if (saved) SetClipboardText(saved);
    return 1;
}

// Sets a window's text directly, without typing (the window named by the step's data).
int DirectWindowEntry(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    HWND window = ResolveStepWindow(slot, step, s.data);
    if (!window) return 0;
    return SetControlText(window, ExpandVariables(s.text, slot, step, 0)) ? 1 : 0;
}

int TypeAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    int delay = TextToInt(ExpandVariables(s.value1, slot, step, 0));
    // A negative delay counts as none.
    if (delay < 0) delay = 0;
    HeapText text(nullptr);
    if (Has(s.options, "No Variable Expansion")) {
        // The text is copied because the line-break pass below writes into it, and the step's own
        // text must stay unchanged for the next time it runs.
        text.p = ResizeBuffer(nullptr, strlen(s.text) + 1);
        if (text.p) CopyText(text.p, BufferSize(text.p), s.text);
    } else {
        const char* expanded = ExpandVariables(s.text, slot, step, 0);
        text.p = ResizeBuffer(nullptr, strlen(expanded) + 1);
        if (text.p) CopyText(text.p, BufferSize(text.p), expanded);
    }
    if (!text.p) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    // A CR LF line break is one Enter.
    char* out = text.p;
    for (const char* p = text.p; *p; p++)
        if (!(p[0] == '\r' && p[1] == '\n')) *out++ = *p;
    *out = 0;
    TypeKeys(text.p, Has(s.options, "SendKey"), delay);
    return 1;
}

}  // namespace

int RunKeyboardAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    if (Has(s.action, "Block Input") || Has(s.action, "Unblock Input")) return BlockInputAction(s);
    if (Has(s.action, "Direct Window Entry")) return DirectWindowEntry(slot, step);
    if (Has(s.action, "Text via Clipboard")) return TextViaClipboard(slot, step);
    // The fallback: an action that matches none of the words above types its text.
    return TypeAction(slot, step);
}
