// Window actions (category 3) and the window operations that other actions share.
#pragma once
#include <windows.h>

// Closes a window however it can: a close request sent with `timeoutMs` (at least 250; the
// owning process is terminated when the window does not answer), a posted close request,
// DestroyWindow, and finally activation and Alt+F4. Gives 1.
int CloseWindowHard(HWND window, DWORD timeoutMs);
// Sets a control's text; list and combo boxes get the ";"-separated items added instead
// (up to the first empty item). 1, or 0 for an invalid window.
int SetControlText(HWND window, const char* text);
// Clicks a control (or, for an edit box, selects its text) after activating its parent.
void PressControl(HWND control);
// The selected text of a combo box (edit part when it has no selection range, else the list's
// current item) into `buffer` of `size` bytes.
void ReadComboSelection(HWND combo, char* buffer, int size);
// Copies the focused program's selection through the clipboard (Ctrl+C), restoring the
// clipboard text afterwards. Gives the length read (at most `maximum` - 1).
int ReadSelectionViaClipboard(char* buffer, int maximum);
