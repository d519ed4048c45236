// Process-wide state and the user-interface resources that start-up creates.
#include "run/ProcessState.h"

#include <cstring>
#include "text/TextToolkit.h"

HINSTANCE gInstance;
HWND gMainWindow;
HWND gOutputList;
int ReturnCode = kReturnCodeNotSet;
char gScriptFile[260];
char gProgramFile[260];
uint8_t gLogLevelOverride;
HFONT gUiFont;
bool gUiFontOwned;
HCURSOR gCustomCursor;
int ModeFlags;
HANDLE gInstanceMutex;
char* gBulkText;

// The dialog font of the system, preferring "MS Shell Dlg 2" (the TrueType face) over the
// bitmap "MS Shell Dlg"; the stock font when no font can be made.
HFONT CreateUiFont(bool* owned) {
    HFONT stock = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
    *owned = false;
    LOGFONTA original = {};
    if (!GetObjectA(stock, sizeof(original), &original)) return stock;
    LOGFONTA wanted = original;
    if (strcmp(wanted.lfFaceName, "MS Shell Dlg") == 0)
        FormatText(wanted.lfFaceName, sizeof(wanted.lfFaceName), "%s 2", original.lfFaceName);
    HFONT font = CreateFontIndirectA(&wanted);
    if (!font) {
        size_t length = strlen(wanted.lfFaceName);
        wanted.lfFaceName[length >= 2 ? length - 2 : 0] = 0;
        font = CreateFontIndirectA(&wanted);
    }
    if (!font) font = CreateFontIndirectA(&original);
    if (!font) return stock;
    *owned = true;
    return font;
}

// A 32 x 32 arrow with its tip at (5, 0): a black outline around a white body. A pixel with AND 0
// and XOR 0 is black, AND 0 and XOR 1 white, AND 1 and XOR 0 transparent.
HCURSOR CreateCustomCursor(HINSTANCE instance) {
    constexpr int kSize = 32;
    auto inArrow = [](int x, int y) {
        if (x < 0 || y < 0 || x >= kSize || y >= kSize) return false;
        int dx = x - 5;
        bool head = y <= 16 && dx >= 0 && dx <= y * 10 / 16;
        bool stem = y >= 10 && y <= 22 && dx >= (y - 10) / 2 + 3 && dx <= (y - 10) / 2 + 6;
        return head || stem;
    };
    BYTE andPlane[kSize * kSize / 8];
    BYTE xorPlane[kSize * kSize / 8];
    memset(andPlane, 0xFF, sizeof(andPlane));
    memset(xorPlane, 0, sizeof(xorPlane));
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            if (!inArrow(x, y)) continue;
            int byte = y * kSize / 8 + x / 8;
            BYTE bit = (BYTE)(0x80 >> (x % 8));
            andPlane[byte] &= (BYTE)~bit;
            bool edge = !inArrow(x - 1, y) || !inArrow(x + 1, y) || !inArrow(x, y - 1) || !inArrow(x, y + 1);
            if (!edge) xorPlane[byte] |= bit;
        }
    }
    return CreateCursor(instance, 5, 0, kSize, kSize, andPlane, xorPlane);
}
