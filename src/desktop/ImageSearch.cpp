// Image and pixel search on the screen and image capture (see ImageSearch.h). The comparisons
// themselves live in ImageScan.cpp; this file brings the screen, the image files and the log.
#include "desktop/ImageSearch.h"

#include <ole2.h>
#include <olectl.h>
#include <commctrl.h>
#include <cstdlib>
#include <cstring>

#include "desktop/ImageScan.h"
#include "desktop/WindowSearch.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "platform/FilePrimitives.h"
#include "run/EmbeddedFiles.h"
#include "script/Resources.h"
#include "text/AutoHandle.h"
#include "platform/SettingsStore.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"
#include "vars/DataRoutines.h"
#include "vars/Expand.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Monitors

struct MonitorList {
    // Set before the system is asked, so the list is built once, even when that fails, and then
    // kept for the life of the process.
    bool done = false;
    int count = 0;
    RECT rects[8] = {};
};
MonitorList gMonitors;

using GetMonitorInfoFn = BOOL(WINAPI*)(HMONITOR, LPMONITORINFO);
using EnumDisplayMonitorsFn = BOOL(WINAPI*)(HDC, LPCRECT, MONITORENUMPROC, LPARAM);
GetMonitorInfoFn gGetMonitorInfo = nullptr;

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM) {
    if (gMonitors.count >= 8 || !gGetMonitorInfo) return gMonitors.count < 8;
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    if (gGetMonitorInfo(monitor, &info)) gMonitors.rects[gMonitors.count++] = info.rcMonitor;
    return TRUE;
}

// Looks the two functions up at run time; when one is missing the count stays 0 and ScreenArea
// keeps the primary screen's size. Later calls return at once.
void EnumerateMonitors() {
    if (gMonitors.done) return;
    gMonitors.done = true;
    HMODULE user = GetModuleHandleA("USER32.DLL");
    if (!user) return;
    gGetMonitorInfo = (GetMonitorInfoFn)(void*)GetProcAddress(user, "GetMonitorInfoA");
    auto enumerate = (EnumDisplayMonitorsFn)(void*)GetProcAddress(user, "EnumDisplayMonitors");
    if (!gGetMonitorInfo || !enumerate) return;
    enumerate(nullptr, nullptr, AddMonitor, 0);
    // ScreenArea measures from the left edge of the first rectangle to the right edge of the
    // second, so the leftmost of the two has to come first. With left edges 0 and -1280 they
    // change places. Further monitors are not sorted.
    if (gMonitors.count >= 2 && gMonitors.rects[1].left < gMonitors.rects[0].left) {
        RECT t = gMonitors.rects[0];
        gMonitors.rects[0] = gMonitors.rects[1];
        gMonitors.rects[1] = t;
    }
}

// ---------------------------------------------------------------------------------------------
// Cached bitmaps of image files: searches repeated by waits load the same file again and again.

constexpr int kCachedObjects = 64;
struct CachedBitmap {
    char path[260];
    FILETIME written;
    DWORD size;
    HBITMAP bitmap;
};
CachedBitmap gCache[kCachedObjects];
// The next place to overwrite, used as a ring: after 63 comes 0, so the oldest entry goes first.
// Changed only under CacheLock.
int gCacheNext = 0;
// Creates the lock on first use. The thread that turns ready from 0 into 1 initializes it and then
// sets 2; the others wait for 2, because a critical section must not be entered before it is
// initialized. Later calls see 2 and pass straight through.
CRITICAL_SECTION* CacheLock() {
    static CRITICAL_SECTION lock;
    static LONG ready = 0;
    if (InterlockedCompareExchange(&ready, 1, 0) == 0) {
        InitializeCriticalSection(&lock);
        InterlockedExchange(&ready, 2);
    }
    while (ready != 2) Sleep(0);
    return &lock;
}

bool FileStamp(const char* path, FILETIME* written, DWORD* size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    *written = data.ftLastWriteTime;
    *size = data.nFileSizeLow;
    return true;
}

// A loaded bitmap file: a copy from the cache, or freshly loaded (and cached). The caller owns
// the returned bitmap.
HBITMAP LoadBitmapFile(const char* path) {
    FILETIME written = {};
    DWORD size = 0;
    if (!FileStamp(path, &written, &size)) return nullptr;
    EnterCriticalSection(CacheLock());
    HBITMAP copy = nullptr;
    for (CachedBitmap& c : gCache) {
        if (c.bitmap && _stricmp(c.path, path) == 0 && c.size == size && CompareFileTime(&c.written, &written) == 0) {
            // Copied while the lock is held, because another thread could otherwise reuse the
            // place and delete the cached bitmap in the middle. If the copy fails, the file is
            // loaded as on a miss.
            copy = (HBITMAP)CopyImage(c.bitmap, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
            break;
        }
    }
    LeaveCriticalSection(CacheLock());
    if (copy) return copy;
    HBITMAP loaded = (HBITMAP)LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION);
    if (!loaded) return nullptr;
    // Two bitmaps are needed, as the caller deletes the one it gets while the cache keeps its own.
    // Without the second the load still succeeds and merely goes uncached.
    HBITMAP kept = (HBITMAP)CopyImage(loaded, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    if (kept) {
        EnterCriticalSection(CacheLock());
        CachedBitmap& slot = gCache[gCacheNext];
        gCacheNext = (gCacheNext + 1) % kCachedObjects;
        if (slot.bitmap) DeleteObject(slot.bitmap);
        CopyText(slot.path, sizeof(slot.path), path);
        slot.written = written;
        slot.size = size;
        slot.bitmap = kept;
        LeaveCriticalSection(CacheLock());
    }
    return loaded;
}

// Reads a bitmap's pixels into a table (top row first).
bool ReadBitmapPixels(HBITMAP bitmap, PixelTable* table) {
    BITMAP info = {};
    if (!GetObjectA(bitmap, sizeof(info), &info) || !table->Allocate(info.bmWidth, info.bmHeight)) return false;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = info.bmWidth;
    // A negative height asks for top-down rows, the order a PixelTable uses.
    bi.bmiHeader.biHeight = -info.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    ScopedGetDC screen(nullptr);
    if (GetDIBits(screen, bitmap, 0, (UINT)info.bmHeight, table->pixels, &bi, DIB_RGB_COLORS) != info.bmHeight)
        return false;
    // 32-bit DIB rows are blue, green, red, unused: turn them into colour references.
    size_t n = (size_t)info.bmWidth * (size_t)info.bmHeight;
    for (size_t i = 0; i < n; i++) {
        uint32_t v = table->pixels[i];
        table->pixels[i] = ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
    }
    return true;
}

// A picture file (JPEG, GIF, ...) decoded by the system picture loader and drawn at 100 % over a
// copy of the screen's top-left area, so that transparent pixels take those screen colours.
using OleLoadPictureFn = HRESULT(WINAPI*)(LPSTREAM, LONG, BOOL, REFIID, LPVOID*);

bool LoadPictureFile(const char* path, PixelTable* table) {
    AutoFile file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return false;
    DWORD size = GetFileSize(file.Get(), nullptr);
    if (size == INVALID_FILE_SIZE || size == 0) return false;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!memory) return false;
    void* bytes = GlobalLock(memory);
    DWORD got = 0;
    bool read = bytes && ReadFile(file.Get(), bytes, size, &got, nullptr) && got == size;
    if (bytes) GlobalUnlock(memory);
    if (!read) {
        GlobalFree(memory);
        return false;
    }
    // Fails when the thread already uses COM in another mode; COM still works then, and only a
    // successful call is balanced by CoUninitialize. The guard is declared before the stream and
    // the picture so that it is destroyed after them.
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    struct ComScope {
        HRESULT hr;
        ~ComScope() {
            if (SUCCEEDED(hr)) CoUninitialize();
        }
    } com{init};
    ComPtr<IStream> stream;
    // TRUE hands the block to the stream, which frees it with its last reference. Up to here each
    // failure must free it, from here on none may.
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, stream.Put()))) {
        GlobalFree(memory);
        return false;
    }
    AutoLibrary olepro(LoadLibraryA("OLEPRO32.DLL"));
    auto load = olepro ? (OleLoadPictureFn)(void*)GetProcAddress(olepro.Get(), "OleLoadPicture") : nullptr;
    if (!load) return false;
    ComPtr<IPicture> picture;
    if (FAILED(load(stream.Get(), (LONG)size, FALSE, IID_IPicture, (void**)picture.Put())) || !picture) return false;
    OLE_XSIZE_HIMETRIC hmWidth = 0;
    OLE_YSIZE_HIMETRIC hmHeight = 0;
    picture->get_Width(&hmWidth);
    picture->get_Height(&hmHeight);
    ScopedGetDC screen(nullptr);
    // Picture sizes come in hundredths of a millimetre, 2540 to the inch: at 96 dots per inch a
    // width of 5080 gives 192 pixels.
    int width = MulDiv(hmWidth, GetDeviceCaps(screen, LOGPIXELSX), 2540);
    int height = MulDiv(hmHeight, GetDeviceCaps(screen, LOGPIXELSY), 2540);
    if (width <= 0 || height <= 0) return false;
    AutoDC dc(CreateCompatibleDC(screen));
    AutoGdiObject bitmap(CreateCompatibleBitmap(screen, width, height));
    if (!dc || !bitmap) return false;
    {
        // The inner block puts the old bitmap back before ReadBitmapPixels runs, since GetDIBits
        // must not be given a bitmap that is selected into a device context.
        ScopedSelectObject select(dc.Get(), bitmap.Get());
        BitBlt(dc.Get(), 0, 0, width, height, screen, 0, 0, SRCCOPY);
        // Picture coordinates grow upwards, so the source starts at hmHeight and has a negative
        // height; otherwise the picture would come out upside down.
        picture->Render(dc.Get(), 0, 0, width, height, 0, hmHeight, hmWidth, -hmHeight, nullptr);
    }
    return ReadBitmapPixels((HBITMAP)bitmap.Get(), table);
}

// The reference image of a search: a BMP file, inline image text or another picture file.
// `bitDepth` receives the bitmap's colour depth (0 for inline and picture images).
bool LoadReferenceImage(const char* image, PixelTable* table, int* bitDepth, bool* isInline) {
    *bitDepth = 0;
    *isInline = false;
    if (Has(image, ".BMP")) {
        AutoGdiObject bitmap(LoadBitmapFile(image));
        if (!bitmap) return false;
        BITMAP info = {};
        if (GetObjectA(bitmap.Get(), sizeof(info), &info)) *bitDepth = info.bmBitsPixel;
        return ReadBitmapPixels((HBITMAP)bitmap.Get(), table);
    }
    if (IsInlineImageText(image)) {
        *isInline = true;
        return DecodeInlineImage(image, table) != 0;
    }
    return LoadPictureFile(image, table);
}

// The best partial match of failed searches, and the match count last logged.
PartialMatch gBestMatch;
// Lasts across the attempts of a repeated search, so a later attempt is logged only when it beats
// the earlier ones; a first attempt clears both.
int gBestLogged = 0;

int ScreenBitsPerPixel() {
    ScopedGetDC screen(nullptr);
    return screen ? GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES) : 32;
}

// A channel of five bits loses up to 7 of its value, 255 becoming 248, so a tolerance of 8 covers
// the loss.
void LogDepthNote(int tolerance) {
    int bits = ScreenBitsPerPixel();
    if (tolerance < 8 && bits < 32)
        WriteLog("    NOTE: Color bit depth is %d bits per pixel; raise \"RGB Color Tolerance\" to 8 or more to increase "
                 "accuracy",
                 bits);
}

// "x,y" as two integers (a missing part is 0).
void ReadPair(const char* text, int* a, int* b) {
    *a = TextToInt(text);
    // "10,20" gives 10 and 20. The first number is read from the whole text, so this relies on
    // TextToInt stopping at the comma.
    const char* comma = strchr(text, ',');
    *b = comma ? TextToInt(comma + 1) : 0;
}

// A field expanded into a local copy (at most 259 characters).
void ExpandField(int slot, int step, const char* field, char* out, size_t size) {
    ExpandVariablesInto(field, slot, step, out, size);
}

// Leading and trailing blanks removed in place.
void TrimBlanks(char* text) {
    TrimText(text, nullptr, kTrimLeadingBlanks);
    TrimText(text, nullptr, kTrimTrailingBlanks);
}

struct SnapshotBuffer {
    uint32_t* p = nullptr;
    ~SnapshotBuffer() { free(p); }
};

}  // namespace

// Returns the number of monitors known, which can exceed maximum; no more than maximum rectangles
// are written, so the caller has to limit its own loop.
int MonitorRects(RECT* rects, int maximum) {
    EnumerateMonitors();
    int n = gMonitors.count < maximum ? gMonitors.count : maximum;
    for (int i = 0; i < n; i++) rects[i] = gMonitors.rects[i];
    return gMonitors.count;
}

// The width is also the row length of the snapshots: CaptureScreenPixels, FindPixel and
// FindImageOnScreen each ask for it, and their pixel indexes fit together only while the answers
// agree.
void ScreenArea(int* width, int* height) {
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    if (GetSystemMetrics(SM_CMONITORS) >= 2) {
        EnumerateMonitors();
        if (gMonitors.count >= 2) {
            // Treats the two monitors as standing side by side: 0 to 1920 and 1920 to 3200 give a
            // width of 3200. The height runs from the top of the left one to the bottom of the
            // right one and is raised to the full-screen client height if smaller.
            w = gMonitors.rects[1].right - gMonitors.rects[0].left;
            h = gMonitors.rects[1].bottom - gMonitors.rects[0].top;
            int full = GetSystemMetrics(SM_CYFULLSCREEN);
            if (h < full) h = full;
        }
    }
    if (width) *width = w;
    if (height) *height = h;
}

// CLR_INVALID means that the pixel could not be read; a caller must test for it before masking,
// because its low 24 bits look like white.
uint32_t ScreenPixel(int x, int y) {
    ScopedGetDC screen(nullptr);
    return screen ? (uint32_t)GetPixel(screen, x, y) : CLR_INVALID;
}

// The buffer must hold the whole screen area, even when rect is smaller. The slow way fills only
// rect and leaves the other pixels as they were; the fast way ignores rect and fills everything.
int CaptureScreenPixels(uint32_t* pixels, size_t bytes, int slow, const RECT* rect) {
    int width = 0, height = 0;
    ScreenArea(&width, &height);
    if (!pixels || width <= 0 || height <= 0 || bytes < (size_t)width * (size_t)height * 4) return 0;
    ScopedGetDC screen(nullptr);
    if (!screen) return 0;
    if (slow) {
        RECT r = {0, 0, width, height};
        if (rect) {
            r.left = rect->left < rect->right ? rect->left : rect->right;
            r.right = rect->left < rect->right ? rect->right : rect->left;
            r.top = rect->top < rect->bottom ? rect->top : rect->bottom;
            r.bottom = rect->top < rect->bottom ? rect->bottom : rect->top;
            if (r.left < 0) r.left = 0;
            if (r.top < 0) r.top = 0;
            if (r.right > width) r.right = width;
            if (r.bottom > height) r.bottom = height;
        }
        // The mask clears the top byte, which the exact comparison of FindPixelInBuffer needs.
        for (int y = r.top; y < r.bottom; y++)
            for (int x = r.left; x < r.right; x++) pixels[(size_t)y * (size_t)width + x] = GetPixel(screen, x, y) & 0xFFFFFF;
        return 1;
    }
    AutoDC dc(CreateCompatibleDC(screen));
    AutoGdiObject bitmap(CreateCompatibleBitmap(screen, width, height));
    if (!dc || !bitmap) return 0;
    {
        ScopedSelectObject select(dc.Get(), bitmap.Get());
        if (!BitBlt(dc.Get(), 0, 0, width, height, screen, 0, 0, SRCCOPY)) return 0;
    }
    // First the bitmap's own format, then its bits in that format.
    struct {
        // The masks must follow the header directly, since GetDIBits treats both as one BITMAPINFO
        // and writes colour masks or palette entries behind the header.
        BITMAPINFOHEADER header;
        DWORD masks[256];
    } info = {};
    info.header.biSize = sizeof(info.header);
    // With a bit count of 0 and no buffer, GetDIBits only describes the bitmap's format, which
    // then decides the layout asked for in the second call.
    if (!GetDIBits(screen, (HBITMAP)bitmap.Get(), 0, (UINT)height, nullptr, (BITMAPINFO*)&info, DIB_RGB_COLORS))
        return 0;
    int bitCount = info.header.biBitCount;
    bool green6 = false;
    // Green mask 0x07E0 covers six bits, 5 to 10, which means 5-6-5; otherwise 16-bit pixels are
    // taken as 5-5-5.
    if (bitCount == 16 && info.header.biCompression == BI_BITFIELDS) green6 = info.masks[1] == 0x07E0;
    if (bitCount != 16 && bitCount != 24 && bitCount != 32) bitCount = 32;
    info.header.biBitCount = (WORD)bitCount;
    // Positive, so the rows arrive bottom-up, matching the true passed to ConvertDibToColors. The
    // two must change together.
    info.header.biHeight = height;
    info.header.biWidth = width;
    if (bitCount != 16) info.header.biCompression = BI_RGB;
    size_t stride = DibStride(width, bitCount);
    uint8_t* bits = (uint8_t*)malloc(stride * (size_t)height);
    if (!bits) return 0;
    int rows = GetDIBits(screen, (HBITMAP)bitmap.Get(), 0, (UINT)height, bits, (BITMAPINFO*)&info, DIB_RGB_COLORS);
    int ok = rows == height && ConvertDibToColors(bits, bitCount, green6, width, height, true, pixels);
    free(bits);
    return ok;
}

// The right and bottom edges of rect belong to the area here, unlike in FindImageOnScreen, so the
// scan area adds 1 to both. A given pixels buffer must have rows as long as the ScreenArea width.
// Without one, slow reads the screen pixel by pixel, and otherwise a fresh snapshot is searched.
int FindPixel(uint32_t color, const RECT* rect, int tolerance, int startX, int startY, int* x, int* y,
              const uint32_t* pixels, int slow) {
    int width = 0, height = 0;
    ScreenArea(&width, &height);
    if (width <= 0 || height <= 0) return 0;
    auto clampX = [&](int v) { return v < 0 ? 0 : v > width - 1 ? width - 1 : v; };
    auto clampY = [&](int v) { return v < 0 ? 0 : v > height - 1 ? height - 1 : v; };
    int left = 0, top = 0, right = width - 1, bottom = height - 1;
    if (rect) {
        left = clampX(rect->left);
        top = clampY(rect->top);
        right = clampX(rect->right);
        bottom = clampY(rect->bottom);
        if (right < left) { int t = left; left = right; right = t; }
        if (bottom < top) { int t = top; top = bottom; bottom = t; }
        // An empty side means no limit, so a rectangle of zeros covers the whole screen.
        if (right == left) right = width - 1;
        if (bottom == top) bottom = height - 1;
    }
    ScanArea area = {left, top, right + 1, bottom + 1};
    if (startX == 0 && startY == 0) {
        startX = left;
        startY = top;
    }
    if (pixels) return FindPixelInBuffer(pixels, width, color, tolerance, area, startX, startY, x, y);
    if (slow) {
        ScopedGetDC screen(nullptr);
        if (!screen) return 0;
        int sx = startY < top ? left : startX < left ? left : startX;
        for (int py = startY < top ? top : startY; py <= bottom; py++, sx = left) {
            for (int px = sx; px <= right; px++) {
                uint32_t c = GetPixel(screen, px, py) & 0xFFFFFF;
                if (c == (color & 0xFFFFFF) || (tolerance > 0 && ColorWithin(c, color, tolerance))) {
                    if (x) *x = px;
                    if (y) *y = py;
                    return 1;
                }
            }
        }
        return 0;
    }
    SnapshotBuffer snap;
    size_t bytes = (size_t)width * (size_t)height * 4;
    snap.p = (uint32_t*)malloc(bytes);
    if (!snap.p || !CaptureScreenPixels(snap.p, bytes, 0, nullptr)) return 0;
    return FindPixelInBuffer(snap.p, width, color, tolerance, area, startX, startY, x, y);
}

// Loads the reference image, settles the rectangle and the allowed misses, takes a snapshot and
// hands both to ScanForImage. Once the image is loaded, width and height are set, and x and y are
// 0 until it is found. The image is loaded anew for each attempt, with BMP files coming from the
// cache when unchanged.
int FindImageOnScreen(const char* image, const RECT* rect, int tolerance, int percentage, uint32_t mask, int* x,
                      int* y, int* width, int* height, DWORD priorityClass, int slow, int firstAttempt) {
    if (firstAttempt) {
        gBestMatch = PartialMatch();
        gBestLogged = 0;
    }
    if (!image) return 0;
    PixelTable table;
    int bitDepth = 0;
    bool isInline = false;
    if (!LoadReferenceImage(image, &table, &bitDepth, &isInline) || table.width <= 0 || table.height <= 0) return 0;
    // EntryColor stores a screen value of 255 as 240 at best, a difference of 15.
    if (isInline && tolerance < 15) tolerance = 15;  // inline entries carry four bits per channel
    const int w = table.width, h = table.height;
    if (width) *width = w;
    if (height) *height = h;
    if (x) *x = 0;
    if (y) *y = 0;

    int areaW = 0, areaH = 0;
    ScreenArea(&areaW, &areaH);
    RECT r = {0, 0, areaW, areaH};
    if (rect) {
        r = *rect;
        if (r.right < r.left) { LONG t = r.left; r.left = r.right; r.right = t; }
        if (r.bottom < r.top) { LONG t = r.top; r.top = r.bottom; r.bottom = t; }
        if (r.right == r.left) r.right = areaW;
        if (r.bottom == r.top) r.bottom = areaH;
    }
    // The snapshot covers the screen area only.
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > areaW) r.right = areaW;
    if (r.bottom > areaH) r.bottom = areaH;
    if (r.right - r.left < w || r.bottom - r.top < h) return 0;

    const int count = w * h;
    int allowed = 0;
    // Rounds the required pixels to the nearest whole number: 90 % of 25 is (2250 + 50) / 100 =
    // 23, which leaves 2 misses. 0 and 100 both demand every pixel.
    if (percentage > 0 && percentage != 100) allowed = count - (percentage * count + 50) / 100;

    HANDLE process = GetCurrentProcess();
    DWORD oldPriority = GetPriorityClass(process);
    if (priorityClass) SetPriorityClass(process, priorityClass);
    // Puts the priority back on every return below. A priority of 0 means that reading the old
    // class failed, and then nothing is restored.
    struct RestorePriority {
        HANDLE process;
        DWORD priority;
        bool active;
        ~RestorePriority() {
            if (active && priority) SetPriorityClass(process, priority);
        }
    } restore{process, oldPriority, priorityClass != 0};

    SnapshotBuffer snap;
    size_t bytes = (size_t)areaW * (size_t)areaH * 4;
    snap.p = (uint32_t*)calloc((size_t)areaW * (size_t)areaH, 4);
    if (!snap.p) return 0;
    // When the fast capture fails, the slow one is tried once; slow then also selects the method
    // named in the log.
    if (!CaptureScreenPixels(snap.p, bytes, slow, &r)) {
        if (slow || !CaptureScreenPixels(snap.p, bytes, 1, &r)) return 0;
        slow = 1;
    }
    ScanArea area = {(int)r.left, (int)r.top, (int)r.right, (int)r.bottom};
    // Starts from the best match of earlier attempts, so ScanForImage replaces it only with a
    // better one.
    PartialMatch best = gBestMatch;
    int found = ScanForImage(snap.p, areaW, area, table, tolerance, allowed, mask, x, y, &best);
    if (best.matched > gBestMatch.matched) gBestMatch = best;

    // Keeps a repeated search from filling the log: later attempts are written only if they match
    // more pixels than the last one logged, and at least 2.
    if (gRun.logLevel >= 2 && (firstAttempt || (gBestMatch.matched > gBestLogged && gBestMatch.matched >= 2))) {
        char name[64];
        if (strlen(image) >= 60) {
            memcpy(name, image, 59);
            CopyText(name + 59, 4, "...");
        } else {
            CopyText(name, 63, image);
        }
        int shownMatches = found ? count : gBestMatch.matched;
        WriteLog("    \"%s\" %smatched (%d of %d pixels matched)", name, found ? "" : "not ", shownMatches, count);
        uint32_t f = table.pixels[0];
        WriteLog("    Image parameters: %d x %d, %d-bit, first pixel #%02X%02X%02X", h, w, bitDepth > 23 ? 32 : bitDepth,
                 (unsigned)(f & 0xFF), (unsigned)((f >> 8) & 0xFF), (unsigned)((f >> 16) & 0xFF));
        WriteLog("    Scanned (%d, %d) -> (%d, %d)", (int)r.left, (int)r.top, (int)r.right, (int)r.bottom);
        WriteLog("    Match Method: %s, RGB Tolerance: %d, Required Percentage: %d%%",
                 slow ? "Slow Scan (Pixel-by-Pixel)" : "Fast Scan (Video Memory)", tolerance,
                 percentage ? percentage : 100);
        if (gBestMatch.matched > 1) {
            const PartialMatch& b = gBestMatch;
            WriteLog("    Closest match at (%d, %d) which was good thru pixel #%d of %d  (all coordinates are 0-based)",
                     b.x, b.y, b.matched, count);
            WriteLog("    Last matching pixel: Screen (%d, %d) RGB[%d, %d, %d] vs. Image (%d, %d) RGB[%d, %d, %d]",
                     b.screenX, b.screenY, (int)(b.screenColor & 0xFF), (int)((b.screenColor >> 8) & 0xFF),
                     (int)((b.screenColor >> 16) & 0xFF), b.imageX, b.imageY, (int)(b.imageColor & 0xFF),
                     (int)((b.imageColor >> 8) & 0xFF), (int)((b.imageColor >> 16) & 0xFF));
            gBestLogged = b.matched;
        }
        WriteLog(" ");
    }
    return found;
}

// The step's value1 holds the tolerance, value4 the percentage, value2 and value3 the two corners
// or, in the window modes, offsets; text holds the colour or a list of images separated by
// semicolons. Outputs are optional: missing ones point at local dummies, so the code below can
// write without testing.
int SearchStepImage(int slot, int step, int* outX, int* outY, int* outW, int* outH) {
    Step& s = gSlots[slot].steps[step];
    int dummyX, dummyY, dummyW, dummyH;
    if (!outX) outX = &dummyX;
    if (!outY) outY = &dummyY;
    if (!outW) outW = &dummyW;
    if (!outH) outH = &dummyH;
    char field[260];
    ExpandField(slot, step, s.value1, field, 63);
    int tolerance = TextToInt(field);
    ExpandField(slot, step, s.value4, field, sizeof(field));
    int percentage = TextToInt(field);
    // An empty or zero field means 100, "-80" counts as 80 and "150" as 100, so FindImageOnScreen
    // gets 1 to 100.
    if (percentage == 0) percentage = 100;
    if (percentage < 0) percentage = -percentage;
    if (percentage > 100) percentage = 100;
    int slow = Has(s.options, "Slow");
    uint32_t mask = kNoMaskColor;
    if (Has(s.options, "Masked") || Has(s.action, "Masked")) {
        mask = kDefaultMaskColor;
        // Reset first, so that a type found afterwards must come from the call below. The stored
        // mask colour is used when the call reports success or leaves a type behind; otherwise the
        // default stays.
        gLastRegistryType = REG_NONE;
        if (RegistryAccess(kRegExists, 0, nullptr, 0, "*\\MaskColor") > 0 || gLastRegistryType != REG_NONE)
            mask = (uint32_t)ReadSettingInt("*\\MaskColor") & 0xFFFFFF;
    }
    int areaW = 0, areaH = 0;
    ScreenArea(&areaW, &areaH);
    const bool firstAttempt = s.run_attempts < 2;

    RECT rect = {0, 0, 0, 0};
    char v2[260], v3[260];
    ExpandField(slot, step, s.value2, v2, sizeof(v2));
    ExpandField(slot, step, s.value3, v3, sizeof(v3));
    if (Has(s.options, "Active") || Has(s.options, "ScanLastWin")) {
        HWND window = CurrentWindow();
        if (!window || !IsWindow(window)) window = GetForegroundWindow();
        GetWindowRect(window, &rect);
        if (v2[0] || v3[0]) {
            int w = rect.right - rect.left, h = rect.bottom - rect.top;
            int a = 0, b = 0;
            ReadPair(v2, &a, &b);
            // For a window of 800 x 600 at 100, 100, "50,40" moves the corner to 150, 140, and
            // "200,100" in value3 then gives right 350 and bottom 240. Offsets not smaller than
            // the window are ignored.
            if (a < w) rect.left += a;
            if (b < h) rect.top += b;
            ReadPair(v3, &a, &b);
            const char* comma = strchr(v3, ',');
            if (v3[0] && v3[0] != ',' && a < w) rect.right = rect.left + a;
            if (comma && comma[1] && b < h) rect.bottom = rect.top + b;
        }
        if (s.run_attempts < 1)
            WriteLog("    \"ScanLastWin\": Scanning rectangle (%d, %d) - (%d, %d)", (int)rect.left, (int)rect.top,
                     (int)rect.right, (int)rect.bottom);
    } else {
        int a = 0, b = 0;
        ReadPair(v2, &a, &b);
        rect.left = a < 0 ? 0 : a;
        rect.top = b < 0 ? 0 : b;
        // With both fields empty the rectangle becomes all zeros, which the searches widen to the
        // whole screen. A start corner without an end corner takes the last branch, whose right or
        // bottom edge lies beyond the screen and is clipped later.
        if (v3[0] || (rect.left == 0 && rect.top == 0)) {
            ReadPair(v3, &a, &b);
            rect.right = a < 0 ? 0 : a;
            rect.bottom = b < 0 ? 0 : b;
            // Equal corners would count as an open rectangle in FindPixel and FindImageOnScreen,
            // so the single pixel is answered here. This needs both coordinates above 0, tolerance
            // 0 and percentage 100.
            if (rect.left && rect.top && rect.right == rect.left && rect.bottom == rect.top && tolerance == 0 &&
                percentage == 100) {
                // A single pixel tested against the step's colour.
                HeapText colorText(ExpandCopy(slot, step, s.text));
                uint32_t wanted = TextToColor(colorText.c());
                uint32_t seen = ScreenPixel(rect.left, rect.top);
                *outX = rect.left;
                *outY = rect.top;
                *outW = *outH = 1;
                return seen != CLR_INVALID && (seen & 0xFFFFFF) == (wanted & 0xFFFFFF);
            }
        } else {
            rect.right = areaW + rect.left;
            rect.bottom = areaH + rect.top;
        }
    }

    HeapText text(ExpandCopy(slot, step, s.text));
    if (Has(s.action, "Pixel")) {
        uint32_t color = TextToColor(text.c());
        if (firstAttempt) WriteLog("    Searching for pixel color %s", text.c());
        *outW = *outH = 1;
        if (!FindPixel(color, &rect, tolerance, 0, 0, outX, outY, nullptr, slow)) {
            LogDepthNote(tolerance);
            return 0;
        }
        return 1;
    }

    int found = 0;
    int index = 0;
    char* cursor = text.p;
    while (cursor && *cursor && !found) {
        char* next = strchr(cursor, ';');
        if (next) *next++ = 0;
        char item[1100];
        CopyText(item, sizeof(item), cursor);
        TrimBlanks(item);
        cursor = next;
        if (!item[0]) continue;
        char path[260];
        bool isFile = !IsInlineImageText(item);
        const char* searched = item;
        if (isFile) {
            ResolveFilePath(item, gSlots[slot].fileName, path, sizeof(path));
            // Called with 1 before the search and with 2 after it, with the same path and index
            // and only for the first eight entries, inline ones included in the count.
            if (index < 8) ExtractEmbeddedFile(slot, step, path, 1, index);
            TrimBlanks(path);
            if (!PathExists(path)) {
                SetStepError("Unable to open file '%s'", path);
                return 0;
            }
            if (firstAttempt) WriteLog("    Searching for image (#%d) \"%s\"", index + 1, path);
            searched = path;
        }
        // The first entry found ends the loop, and the outputs then describe that image. The
        // search runs at idle priority, which FindImageOnScreen takes back before it returns.
        found = FindImageOnScreen(searched, &rect, tolerance, percentage, mask, outX, outY, outW, outH,
                                  IDLE_PRIORITY_CLASS, slow, firstAttempt);
        Sleep(10);
        if (isFile && index < 8) ExtractEmbeddedFile(slot, step, path, 2, index);
        index++;
    }
    if (!found) LogDepthNote(tolerance);
    return found;
}

// ---------------------------------------------------------------------------------------------
// Capture

namespace {

// Copies a list view whole, also the rows scrolled out of view, into `dc` (already holding a
// bitmap of width x height): the header strip first, then page after page of rows.
void CopyListView(HWND list, HDC dc, int width, int height) {
    // The caller's height must be header + 2 + rows, as CaptureImage computes it; copied starts
    // behind the first two parts and moves down with each page.
    ScopedGetDC source(list);
    HWND header = (HWND)SendMessageA(list, LVM_GETHEADER, 0, 0);
    int headerHeight = 0;
    if (header) {
        RECT hr;
        GetWindowRect(header, &hr);
        headerHeight = hr.bottom - hr.top;
    }
    int items = (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);
    // No highlight in the picture: clear every item's focus and selection.
    LVITEMA clear = {};
    clear.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessageA(list, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&clear);
    // The loop takes row 0 as the first visible row, so the list is scrolled to its start, and
    // UpdateWindow has it painted before pixels are copied.
    SendMessageA(list, LVM_ENSUREVISIBLE, 0, FALSE);
    UpdateWindow(list);
    RECT client;
    GetClientRect(list, &client);
    BitBlt(dc, 0, 0, width, headerHeight + 2, source, 0, 0, SRCCOPY);
    int copied = headerHeight + 2;
    int firstShown = 0;
    while (copied < height && firstShown < items) {
        int top = (int)SendMessageA(list, LVM_GETTOPINDEX, 0, 0);
        RECT itemRect = {};
        itemRect.left = LVIR_BOUNDS;
        if (!SendMessageA(list, LVM_GETITEMRECT, (WPARAM)firstShown, (LPARAM)&itemRect)) break;
        int perPage = (int)SendMessageA(list, LVM_GETCOUNTPERPAGE, 0, 0);
        if (perPage <= 0) perPage = 1;
        int last = firstShown + perPage;
        if (last > items) last = items;
        int rowHeight = itemRect.bottom - itemRect.top;
        // With 25 rows and 10 per page the pieces hold 10, 10 and 5 rows; a piece is cut if the
        // bitmap has less room left.
        int piece = (last - firstShown) * rowHeight;
        if (piece > height - copied) piece = height - copied;
        if (piece <= 0) break;
        // Copies from where the row really stands. Near the end the list cannot scroll far enough
        // to bring it to the top: of 25 rows, row 20 then sits below row 15.
        BitBlt(dc, 0, copied, width, piece, source, 0, itemRect.top, SRCCOPY);
        copied += piece;
        firstShown = last;
        (void)top;
        if (firstShown >= items) break;
        // Scroll so that the next uncopied row is the top row.
        RECT next = {};
        next.left = LVIR_BOUNDS;
        SendMessageA(list, LVM_GETITEMRECT, (WPARAM)firstShown, (LPARAM)&next);
        SendMessageA(list, LVM_SCROLL, 0, next.top - itemRect.top);
        UpdateWindow(list);
    }
    SendMessageA(list, LVM_ENSUREVISIBLE, 0, FALSE);
}

}  // namespace

// Returns the size of the pixel data for a file, 1 for the clipboard and 0 on failure. A valid
// window wins over rect; a rect less than 2 pixels wide or high is ignored, and then the whole
// screen area is taken.
int CaptureImage(HWND window, const RECT* rect, const char* fileName, int refresh, int frame) {
    if (refresh) {
        // A null window invalidates all windows; the pause gives other programs time to repaint,
        // as UpdateWindow reaches only the one given.
        InvalidateRect(nullptr, nullptr, TRUE);
        if (window) UpdateWindow(window);
        Sleep(250);
    }
    int areaW = 0, areaH = 0;
    ScreenArea(&areaW, &areaH);
    RECT area = {0, 0, areaW, areaH};
    if (window && IsWindow(window)) {
        GetWindowRect(window, &area);
    } else if (rect && abs(rect->right - rect->left) > 1 && abs(rect->bottom - rect->top) > 1) {
        area.left = rect->left < rect->right ? rect->left : rect->right;
        area.right = rect->left < rect->right ? rect->right : rect->left;
        area.top = rect->top < rect->bottom ? rect->top : rect->bottom;
        area.bottom = rect->top < rect->bottom ? rect->bottom : rect->top;
    }
    int width = area.right - area.left, height = area.bottom - area.top;
    bool isList = window && IsWindow(window) && ClassifyControl(window) == ControlKind::Listview;
    if (isList) {
        // The whole list: as wide as its columns (at most the window and client width), as high as
        // the header and every row.
        RECT client;
        GetClientRect(window, &client);
        int columnsRight = 0;
        HWND header = (HWND)SendMessageA(window, LVM_GETHEADER, 0, 0);
        int columns = header ? (int)SendMessageA(header, HDM_GETITEMCOUNT, 0, 0) : 1;
        if (columns > 100) columns = 100;
        int items = (int)SendMessageA(window, LVM_GETITEMCOUNT, 0, 0);
        // Measures row 0, so an empty list leaves columnsRight at 0 and the width is not narrowed
        // by it. The top field passes the column and left the kind of rectangle.
        for (int c = 0; c < columns && items > 0; c++) {
            RECT sub = {};
            sub.top = c;
            sub.left = LVIR_BOUNDS;
            if (SendMessageA(window, LVM_GETSUBITEMRECT, 0, (LPARAM)&sub) && sub.right > columnsRight)
                columnsRight = sub.right;
        }
        if (columnsRight > 0 && columnsRight < width) width = columnsRight;
        if (client.right < width) width = client.right;
        int headerHeight = 0;
        if (header) {
            RECT hr;
            GetWindowRect(header, &hr);
            headerHeight = hr.bottom - hr.top;
        }
        RECT itemRect = {};
        itemRect.left = LVIR_BOUNDS;
        int itemHeight = items > 0 && SendMessageA(window, LVM_GETITEMRECT, 0, (LPARAM)&itemRect)
                             ? itemRect.bottom - itemRect.top
                             : 0;
        // A header of 20 pixels and 100 rows of 17 give 20 + 2 + 1700 = 1722. CopyListView fills
        // the same layout, including the 2 pixels.
        height = headerHeight + 2 + items * itemHeight;
    }
    if (width <= 0 || height <= 0) {
        SetStepError("Nothing to capture: the area is empty");
        return 0;
    }
    ScopedGetDC screen(nullptr);
    AutoDC dc(CreateCompatibleDC(screen));
    AutoGdiObject bitmap(CreateCompatibleBitmap(screen, width, height));
    if (!dc || !bitmap) {
        SetStepError("Unable to create a bitmap of %d x %d pixels", width, height);
        return 0;
    }
    {
        // The block ends the selection before the clipboard or GetDIBits gets the bitmap; neither
        // may have one that is still selected.
        ScopedSelectObject select(dc.Get(), bitmap.Get());
        if (isList)
            CopyListView(window, dc.Get(), width, height);
        else
            BitBlt(dc.Get(), 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
        if (frame) {
            RECT edge = {0, 0, width, height};
            AutoGdiObject brush(CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW)));
            FrameRect(dc.Get(), &edge, (HBRUSH)brush.Get());
        }
    }
    if (!fileName || !fileName[0]) {
        HWND owner = gRun.mainWindow;
        if (!OpenClipboard(owner)) {
            SetStepError("Unable to open the clipboard");
            return 0;
        }
        // Has to come first, because it makes the window the clipboard's owner, which
        // SetClipboardData needs.
        EmptyClipboard();
        bool put = SetClipboardData(CF_BITMAP, bitmap.Get()) != nullptr;
        CloseClipboard();
        if (!put) {
            SetStepError("Unable to put the image on the clipboard");
            return 0;
        }
        bitmap.Release();  // the clipboard owns it now
        return 1;
    }
    // The bits in the screen's format (24 bits for palette screens, which a file cannot show
    // without their palette).
    int bitCount = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
    if (bitCount <= 8) bitCount = 24;
    if (bitCount != 16 && bitCount != 24) bitCount = 32;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = (WORD)bitCount;
    info.bmiHeader.biCompression = BI_RGB;
    size_t imageSize = DibStride(width, bitCount) * (size_t)height;
    // Leaves room for the 54 header bytes within a positive int, which the return value needs too.
    if (imageSize > 0x7FFFFFC0u) {
        SetStepError("The image is too large");
        return 0;
    }
    uint8_t* data = (uint8_t*)malloc(imageSize + 54);
    if (!data) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    struct FreeData {
        uint8_t* p;
        ~FreeData() { free(p); }
    } owned{data};
    if (GetDIBits(screen, (HBITMAP)bitmap.Get(), 0, (UINT)height, data + 54, &info, DIB_RGB_COLORS) != height) {
        SetStepError("Unable to read the captured image");
        return 0;
    }
    BuildBmpHeaders(data, width, height, bitCount, (uint32_t)imageSize);
    DeleteFileA(fileName);
    AutoFile file(CreateFileA(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !WriteFile(file.Get(), data, (DWORD)(imageSize + 54), &written, nullptr) ||
        written != imageSize + 54) {
        SetStepErrorFromSystem(GetLastError(), "Unable to write the image file: ");
        return 0;
    }
    return (int)imageSize;
}

// Resets the entries under the lock, so that none can be copied while it is deleted. A null bitmap
// never matches, so the cache can be filled again afterwards.
void FreeImageSearchCache() {
    EnterCriticalSection(CacheLock());
    for (CachedBitmap& c : gCache) {
        if (c.bitmap) DeleteObject(c.bitmap);
        c = CachedBitmap();
    }
    gCacheNext = 0;
    LeaveCriticalSection(CacheLock());
}
