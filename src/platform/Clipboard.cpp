// Clipboard text. The clipboard may be held open by another program for a moment, so opening
// it is tried a few times before giving up.
#include "platform/Clipboard.h"

#include <windows.h>
#include <cstring>

namespace {

bool OpenClipboardRetry() {
    for (int attempt = 0; attempt < 10; attempt++) {
        if (OpenClipboard(nullptr)) return true;
        Sleep(10);
    }
    return false;
}

}  // namespace

int ReadClipboardText(char* buffer, size_t size) {
    if (!IsClipboardFormatAvailable(CF_TEXT) || !OpenClipboardRetry()) return 0;
    int result = 0;
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* text = (const char*)GlobalLock(data)) {
            size_t length = strnlen(text, GlobalSize(data));
            result = (int)length + 1;
            if (buffer && size) memcpy(buffer, text, length + 1 < size ? length + 1 : size);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return result;
}

int SetClipboardText(const char* text) {
    size_t length = text ? strlen(text) : 0;
    HGLOBAL memory = nullptr;
    if (length) {
        memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, length + 1);
        if (!memory) return 0;
        char* target = (char*)GlobalLock(memory);
        if (!target) {
            GlobalFree(memory);
            return 0;
        }
        memcpy(target, text, length);
        GlobalUnlock(memory);
    }
    if (!OpenClipboardRetry()) {
        if (memory) GlobalFree(memory);
        return 0;
    }
    EmptyClipboard();
    // Once handed over, the memory belongs to the clipboard.
    if (memory && !SetClipboardData(CF_TEXT, memory)) GlobalFree(memory);
    CloseClipboard();
    return 1;
}
