// System variables: names in braces such as "{TODAY}" or "{window_x}" replaced by values of the
// machine, the desktop, the clock and the running script (pass 9 of the expansion).
#pragma once
#include <cstddef>

struct _SYSTEMTIME;

// Replaces the system variable names in `*buffer`, a heap text from ResizeBuffer that may be
// grown (and so replaced) as values are inserted. `slot` and `step` are those given to the
// expansion. Returns 1 when the text changed, 0 when it is unchanged, -1 when memory ran out
// (`*buffer` is then freed and null).
int ExpandSystemVariables(char** buffer, int slot, int step);

// The local clock the date and time names read. Tests put a fixed time in its place; nullptr
// restores the real clock.
using LocalClockReader = void (*)(_SYSTEMTIME* now);
void SetSystemVariableClock(LocalClockReader reader);

// English name of a primary language (the low ten bits of a locale identifier): "English" for
// any language without an entry of its own.
const char* LanguageName(int primaryLanguage);
// Operating-system name of "{WINVER}" for a version (server = not a workstation edition), and
// of the running system.
const char* WindowsVersionName(unsigned major, unsigned minor, bool server);
void CurrentWindowsName(char* out, size_t size);
// Days of a month of the Gregorian calendar (28 to 31).
int MonthDays(int year, int month);

// The answer of the last message box or chooser: its number and the button's name ("OK" for 1
// up to "Help" for 9, empty for any other number). The prompt actions record it with
// SetLastCommand; "{command}" and "{command_id}" read it.
struct LastCommandState {
    int number;
    char text[16];
};
extern LastCommandState LastCommand;
void SetLastCommand(int number);
