// Category 5 "Menu": menu items by path, the system menu, and a popup menu of the runner's own.
#pragma once
#include <windows.h>
#include <cstddef>

// A menu path as the search reads it: ", ", ",", "; " and " ;" become ";", tabs are removed.
void NormaliseMenuPath(char* path);
// Command identifier of the first item (depth-first, in item order) whose text or path begins
// with `path` (ignoring case, with or without "&"), or whose identifier is `commandId` when that
// is positive; 0 when none. `menu` may be null: the window's menu bar is used. An item that
// opens a submenu is not a command: a match on it ends the search with 0.
UINT FindMenuCommand(HWND window, HMENU menu, UINT commandId, const char* path);
// The access key of one path item: the character after the first "&", else the first
// character, in upper case; 0 for an empty item.
char MenuAccessKey(const char* item);
// Types the access keys of a path: Alt with the first, the others alone. True when a key was found.
bool PressMenuKeys(HWND window, const char* path);
void SelectSystemMenu(HWND window, const char* text);
// Shows a popup menu of the text's lines at the cursor; the 1-based chosen line, or 0.
int ShowPopupChoice(const char* lines);

int RunMenuAction(int slot, int step);
