// Reading the action catalog from the runner's file (or from a DLL a script was loaded from),
// unpacking it when it is stored packed.
#include "script/ActionCatalog.h"

#include <windows.h>

#include "run/RunState.h"
#include "script/Resources.h"
#include "text/TextToolkit.h"

namespace {

constexpr int kCatalogBufferSize = 64 * 1024;

bool LooksLikePlainText(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || (c >= 'A' && c <= 'Z');
}

}  // namespace

char* LoadActionCatalogText() {
    // A script loaded from a DLL brings its own catalog; otherwise the runner's file holds it.
    const char* module = nullptr;
    int slot = gRun.currentSlot;
    if (slot >= 0 && slot < kSlotCount && FindTextNoCase(gSlots[slot].fileName, ".dll")) module = gSlots[slot].fileName;
    char* buffer = ResizeBuffer(nullptr, kCatalogBufferSize);
    if (!buffer) return nullptr;
    int size = LoadResourceData(module, kCatalogResourceId, nullptr, buffer, kCatalogBufferSize - 1);
    if (size <= 0) {
        FreeBuffer(buffer);
        return nullptr;
    }
    if (!LooksLikePlainText((unsigned char)buffer[0])) {
        int length = size < kCatalogBufferSize - 1 ? size : kCatalogBufferSize - 1;
        char* text = UnpackResource(buffer, &length);
        if (!text) {
            FreeBuffer(buffer);
            return nullptr;
        }
        buffer = text;
    }
    return buffer;
}
