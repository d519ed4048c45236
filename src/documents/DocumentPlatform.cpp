// The platform services of the document writers on Windows.
#include "documents/DocumentOutput.h"

#include <windows.h>
#include "platform/FilePrimitives.h"
#include "text/AutoHandle.h"

int SaveDocumentFile(const char* name, const void* bytes, size_t count, bool createFolder) {
    if (!name || !name[0]) return 0;
    SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(name);
    // OPEN_ALWAYS is the disposition with which OpenFileForWrite creates the folder; the file
    // was deleted just before, so it starts empty either way.
    AutoFile file(createFolder ? OpenFileForWrite(name, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr)
                               : CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 0;
    const char* p = (const char*)bytes;
    while (count) {
        DWORD chunk = count > 0x40000000 ? 0x40000000 : (DWORD)count;
        DWORD written = 0;
        if (!WriteFile(file.Get(), p, chunk, &written, nullptr) || written != chunk) return 0;
        p += written;
        count -= written;
    }
    return SetEndOfFile(file.Get()) ? 1 : 0;
}

unsigned DocumentCodePage() { return GetACP(); }

int ScreenAverageCharWidth() {
    HDC dc = GetDC(nullptr);
    if (!dc) return 8;
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA metrics = {};
    BOOL ok = GetTextMetricsA(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return ok && metrics.tmAveCharWidth > 0 ? metrics.tmAveCharWidth : 8;
}
