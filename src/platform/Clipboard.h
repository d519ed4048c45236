// Clipboard text as CF_TEXT.
#pragma once
#include <cstddef>

// Length of the clipboard text plus one (0 when there is no text); copies at most `size` bytes
// into `buffer` when one is given (the copy is not terminated when it is cut).
int ReadClipboardText(char* buffer, size_t size);
// Puts `text` on the clipboard, or empties it for an empty text. 1, or 0 when memory or the
// clipboard is not available.
int SetClipboardText(const char* text);
