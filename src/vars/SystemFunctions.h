// Formula functions and readers that need the platform: windows, keys, pixels, files, system
// information, the shell, and the locale-driven date and time reader of the date actions.
#pragma once
#include <windows.h>

// Top-level window by title: exact system search, then visible windows below the foreground
// window by exact title, title prefix and title part (the last two without case).
HWND FindWindowByTitle(const char *title);
// Opens a file or program through the shell ("file" params, or "\"quoted file\" params");
// 1 when the shell reported success.
int RunWithShell(const char *command);
// Restores, switches to and focuses a window; 1 when the handle is a window.
int FocusWindow(HWND window);
// Reads a date text and/or a time text in the order of the user's formats into `result`.
// `unitName` with one "{" and a text of at most two characters sets one field of now.
int ParseDateTimeByLocale(const char *dateText, const char *timeText, SYSTEMTIME *result, const char *unitName);
