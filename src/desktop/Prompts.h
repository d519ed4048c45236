// Category 8 "User Prompts": message boxes, questions, file and folder choosers, screen messages
// and status or progress popups. The run thread hands these steps to the main window's thread,
// which owns every window they show.
#pragma once
#include <windows.h>
#include <cstddef>

// Modes of ShowFileDialog.
constexpr int kFileDialogSave = 2;
constexpr int kFileDialogOpen = 3;
constexpr int kFileDialogOpenMulti = 4;

// Shows the open or save dialog. `file` (of `fileSize` bytes) holds the initial value (a file
// name, with or without its folder) and receives the choice; several files come back as full
// paths joined by ";". `filter` is a double-zero-terminated filter list. 1 when the user chose.
int ShowFileDialog(HWND owner, const char* caption, char* file, const char* filter, int mode, size_t fileSize);
// Shows the folder browser starting at `initialFolder` (the current directory when empty);
// `result` (MAX_PATH bytes) receives the chosen folder. 1 when the user chose one.
int ShowFolderDialog(HWND owner, const char* caption, const char* initialFolder, char* result);

// Builds the chooser's filter list from a step text such as "Text Files (*.txt)" into `out`
// (double-zero-terminated); returns its length with both terminators.
size_t BuildFileFilter(const char* text, char* out, size_t size);
// The folder browser's status line for a path: paths over 32 characters shown as their first 15
// characters, "..." and their last 20.
void ShortenStatusPath(const char* path, char* out, size_t size);
