// The typing engine: texts with embedded key names in braces become synthesized key presses.
// Key names ("{Enter}", "{ControlDown}") map to virtual keys, ordinary characters go through
// the active keyboard layout, and characters the layout cannot produce are entered as Alt plus
// a four-digit numeric-keypad code.
#pragma once
#include <cstdint>

// How a key name presses its key.
enum KeyPress : uint8_t { kPressDownUp = 0, kPressDownOnly = 1, kPressUpOnly = 2 };

struct KeyName {
    const char* name;  // with its braces
    uint8_t code;      // virtual-key code
    KeyPress press;
};

constexpr int kKeyNameCount = 84;
// The key names in their lookup order (the first row whose name begins the text wins).
extern const KeyName KeyNameTable[kKeyNameCount];

// Bits of the held-modifier set (gRun.perRun.heldModifiers).
enum HeldModifier { kHeldControl = 1, kHeldShift = 2, kHeldAlt = 4, kHeldWindows = 8 };

// One step of the typing walk.
struct KeyToken {
    int code = 0;          // virtual key, or the ANSI code to enter with Alt (altCode); 0 = nothing
    bool shift = false;    // the layout needs Shift for this character
    bool altCode = false;  // enter `code` as Alt + four keypad digits
    KeyPress press = kPressDownUp;
    int length = 1;      // characters consumed
    int delayMs = -1;    // a "{Delay=n}" token: milliseconds to wait (no key)
};

// The token at `text` (which must not be at its end). Key-name aliases ("{Ctrl}", "{esc}",
// "{PgUp}", ...) are read as their canonical names. Pure apart from asking the keyboard layout.
KeyToken NextKeyToken(const char* text);
// The ANSI code to enter with Alt for a character the layout cannot type, or 0 when it has none.
int AltCodeFor(unsigned char c);
// Virtual-key code of the first key a text names (a key name or a character), 0 for none.
int FirstKeyCode(const char* text);

// Types `text`: in normal mode through keybd_event with held modifiers; with `useSendInput`
// each key through SendInput, pressed and released at once. `delayMs` follows every token.
void TypeKeys(const char* text, bool useSendInput, int delayMs);
// Presses and releases one key through SendInput (nothing when the system has no SendInput).
void SendKeyInput(int key);
// True for the keys that carry the extended-key flag (codes 33-46, Control, the Windows and
// application keys).
bool IsExtendedKey(int key);
// One key event in normal mode: scan code from the layout, extended flag by IsExtendedKey.
void PressKey(int key, bool down);

// Category 4 "Keyboard": Type, Text via Clipboard, Direct Window Entry, Block/Unblock Input.
int RunKeyboardAction(int slot, int step);
