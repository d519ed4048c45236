// Image and pixel comparisons over pixel buffers (see ImageScan.h).
#include "desktop/ImageScan.h"

#include <cstdlib>
#include <cstring>

#include "script/Resources.h"
#include "text/TextToolkit.h"

// Holds the pixel work behind screen searches: it turns inline text and DIB rows into colour
// tables and looks for one colour or a whole image in a pixel buffer. Red sits in the low byte
// throughout, so DIB pixels are reordered before anything compares them. ScanForImage uses
// FindPixelInBuffer to jump to places where the image's first pixel fits and compares the rest
// only there. A PixelTable owns its pixels and needs a successful Allocate before they are used.
PixelTable::~PixelTable() { free(pixels); }

// The old block goes first, and the sides stay 0 until the new one exists, so a failed call leaves
// an empty table instead of sides without pixels. The limit of 1 << 28 pixels (1 GiB at four bytes
// each) also keeps width times height within an int for the callers.
bool PixelTable::Allocate(int w, int h) {
    free(pixels);
    pixels = nullptr;
    width = height = 0;
    if (w <= 0 || h <= 0 || (size_t)w * (size_t)h > (size_t)1 << 28) return false;
    pixels = (uint32_t*)calloc((size_t)w * (size_t)h, sizeof(uint32_t));
    if (!pixels) return false;
    width = w;
    height = h;
    return true;
}

bool IsInlineImageText(const char* text) {
    if (!text) return false;
    if (strchr(text, '.') || strchr(text, '\\')) return false;
    size_t n = strlen(text);
    return (n >= 4 && text[3] == ',') || strchr(text, '*') != nullptr;
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One entry between commas: one digit gives all three channels, otherwise red, green and blue
// digits (missing ones count as 0); each digit is times 16.
uint32_t EntryColor(const char* begin, const char* end) {
    while (begin < end && IsBlank(*begin)) begin++;
    while (end > begin && IsBlank(end[-1])) end--;
    size_t n = (size_t)(end - begin);
    // "F" gives 240 in all channels, "F80" gives red 240, green 128 and blue 0. As a digit is
    // worth 16, no channel exceeds 240; a character that is no hex digit counts as 0.
    if (n == 1) {
        uint32_t v = (uint32_t)HexDigit(begin[0]) * 16;
        return v | (v << 8) | (v << 16);
    }
    uint32_t r = n > 0 ? (uint32_t)HexDigit(begin[0]) * 16 : 0;
    uint32_t g = n > 1 ? (uint32_t)HexDigit(begin[1]) * 16 : 0;
    uint32_t b = n > 2 ? (uint32_t)HexDigit(begin[2]) * 16 : 0;
    return r | (g << 8) | (b << 16);
}

}  // namespace

int DecodeInlineImage(const char* text, PixelTable* table) {
    if (!text || !table) return 0;
    int length = (int)strlen(text);
    char* copy = ResizeBuffer(nullptr, (size_t)length + 1);
    if (!copy) return 0;
    memcpy(copy, text, (size_t)length + 1);
    if (strchr(copy, '*')) {
        // Run-length form: fixed records of three digits and a comma, "*count" after a record.
        copy = ExpandRepeats(copy, &length, 4, '*', 1);
        if (!copy) return 0;
    }
    HeapText owned(copy);
    // Count the entries: every comma ends one, and text after the last comma is one more.
    int entries = 0;
    const char* p = copy;
    const char* end = copy + length;
    const char* lastStart = p;
    for (const char* q = p; q < end; q++) {
        if (*q == ',') {
            entries++;
            lastStart = q + 1;
        }
    }
    for (const char* q = lastStart; q < end; q++)
        if (!IsBlank(*q)) {
            entries++;
            break;
        }
    // Ten entries give side 3, and the tenth is ignored; 4096 or more give 64. The square never
    // needs more entries than were counted, so the decoding loop below finds an entry for each
    // pixel.
    int side = 0;
    while ((side + 1) * (side + 1) <= entries && side < kInlineImageMaxSide) side++;
    if (side == 0 || !table->Allocate(side, side)) return 0;
    int count = side * side;
    const char* start = copy;
    for (int i = 0; i < count; i++) {
        const char* comma = start;
        while (comma < end && *comma != ',') comma++;
        table->pixels[i] = EntryColor(start, comma);
        start = comma < end ? comma + 1 : end;
    }
    return 1;
}

// The scan runs from the start position to the end of its row and then takes whole rows. A start
// above the area moves to its top left corner, one left of it to the left edge, and one beyond the
// right edge goes on with the next row.
int FindPixelInBuffer(const uint32_t* buffer, int bufferWidth, uint32_t color, int tolerance, const ScanArea& area,
                      int startX, int startY, int* outX, int* outY) {
    if (!buffer || area.right <= area.left || area.bottom <= area.top) return 0;
    int y = startY < area.top ? area.top : startY;
    int x = startY < area.top ? area.left : startX;
    if (x < area.left) x = area.left;
    color &= 0xFFFFFF;
    // The exact path masks only the wanted colour, so the buffer's top bytes must be 0, as
    // ConvertDibToColors leaves them.
    if (tolerance <= 0) {
        for (; y < area.bottom; y++, x = area.left) {
            const uint32_t* row = buffer + (size_t)y * (size_t)bufferWidth;
            for (; x < area.right; x++) {
                if (row[x] == color) {
                    if (outX) *outX = x;
                    if (outY) *outY = y;
                    return 1;
                }
            }
        }
        return 0;
    }
    // Per channel: value - low, as an unsigned byte, must not exceed high - low.
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    int r = (int)(color & 0xFF), g = (int)((color >> 8) & 0xFF), b = (int)((color >> 16) & 0xFF);
    // With red 250 and tolerance 10 the limits are 240 and 255, so low is 240 and span 15. A pixel
    // of 239 wraps to a huge unsigned number and fails, 255 gives 15 and fits: one comparison
    // checks both limits.
    const uint32_t lowR = (uint32_t)clamp(r - tolerance), spanR = (uint32_t)clamp(r + tolerance) - lowR;
    const uint32_t lowG = (uint32_t)clamp(g - tolerance), spanG = (uint32_t)clamp(g + tolerance) - lowG;
    const uint32_t lowB = (uint32_t)clamp(b - tolerance), spanB = (uint32_t)clamp(b + tolerance) - lowB;
    for (; y < area.bottom; y++, x = area.left) {
        const uint32_t* row = buffer + (size_t)y * (size_t)bufferWidth;
        for (; x < area.right; x++) {
            uint32_t c = row[x];
            bool hit = (((c & 0xFF) - lowR) <= spanR) & ((((c >> 8) & 0xFF) - lowG) <= spanG) &
                       ((((c >> 16) & 0xFF) - lowB) <= spanB);
            if (hit) {
                if (outX) *outX = x;
                if (outY) *outY = y;
                return 1;
            }
        }
    }
    return 0;
}

int ScanForImage(const uint32_t* buffer, int bufferWidth, const ScanArea& area, const PixelTable& image, int tolerance,
                 int allowedMisses, uint32_t mask, int* outX, int* outY, PartialMatch* best) {
    const int w = image.width, h = image.height;
    if (!buffer || !image.pixels || w <= 0 || h <= 0) return 0;
    if (area.right - area.left < w || area.bottom - area.top < h) return 0;
    const int count = w * h;
    const uint32_t first = image.pixels[0] & 0xFFFFFF;
    const bool firstMasked = mask != kNoMaskColor && first == (mask & 0xFFFFFF);
    // Image pixels are cut to 24 bits before the comparison, so 0xFFFFFFFF can equal none of them
    // and switches the mask off.
    const uint32_t maskColor = mask == kNoMaskColor ? 0xFFFFFFFFu : (mask & 0xFFFFFF);
    int x = area.left, y = area.top;
    for (;;) {
        // Unless it is masked, the first image pixel must fit even when misses are allowed. A
        // masked one fits anywhere, so each position is then tried in turn.
        if (!firstMasked) {
            if (!FindPixelInBuffer(buffer, bufferWidth, first, tolerance, area, x, y, &x, &y)) return 0;
        }
        if (x + w > area.right) {
            // The image would cross the right edge: go on at the start of the next row.
            x = area.left;
            y++;
            if (y >= area.bottom) return 0;
            continue;
        }
        if (y + h > area.bottom) return 0;
        int matched = 0;
        bool found = allowedMisses >= count;
        int index = 0;
        for (int iy = 0; iy < h && !found; iy++) {
            const uint32_t* row = buffer + (size_t)(y + iy) * (size_t)bufferWidth + x;
            const uint32_t* irow = image.pixels + (size_t)iy * (size_t)w;
            int ix = 0;
            for (; ix < w; ix++, index++) {
                uint32_t ic = irow[ix] & 0xFFFFFF;
                if (ic == maskColor || ColorWithin(row[ix], ic, tolerance)) {
                    matched++;
                    if (matched + allowedMisses >= count) {
                        found = true;
                        break;
                    }
                    continue;
                }
                // Recorded at each mismatch, before the test that gives the candidate up, and only
                // when strictly better, so the earliest of equal candidates stays.
                if (best && matched > best->matched) {
                    best->x = x;
                    best->y = y;
                    best->matched = matched;
                    best->screenX = x + ix;
                    best->screenY = y + iy;
                    best->screenColor = row[ix] & 0xFFFFFF;
                    best->imageX = ix;
                    best->imageY = iy;
                    best->imageColor = ic;
                }
                // At this point index + 1 pixels have been compared. With 8 compared, 6 matched
                // and 1 miss allowed, 6 + 1 is below 8 and the candidate is dropped; with no
                // misses allowed the first mismatch does it.
                if (matched + allowedMisses < index + 1) break;
            }
            if (ix < w && !found) break;
        }
        if (found) {
            if (outX) *outX = x;
            if (outY) *outY = y;
            return 1;
        }
        // No match here: the next candidate is one pixel to the right.
        x++;
        if (x >= area.right) {
            x = area.left;
            y++;
            if (y >= area.bottom) return 0;
        }
    }
}

int ConvertDibToColors(const uint8_t* bits, int bitCount, bool green6, int width, int height, bool bottomUp,
                       uint32_t* out) {
    if (!bits || !out || width <= 0 || height <= 0) return 0;
    if (bitCount != 16 && bitCount != 24 && bitCount != 32) return 0;
    const size_t stride = DibStride(width, bitCount);
    for (int y = 0; y < height; y++) {
        const uint8_t* row = bits + stride * (size_t)(bottomUp ? height - 1 - y : y);
        uint32_t* dst = out + (size_t)y * (size_t)width;
        if (bitCount == 32) {
            const uint32_t* src = (const uint32_t*)(const void*)row;
            for (int x = 0; x < width; x++) {
                uint32_t v = src[x];  // bytes blue, green, red, unused
                // Swaps red and blue and clears the unused byte: 0x00112233 becomes 0x00332211.
                dst[x] = ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
            }
        } else if (bitCount == 24) {
            for (int x = 0; x < width; x++) {
                const uint8_t* p = row + x * 3;
                dst[x] = (uint32_t)p[2] | ((uint32_t)p[1] << 8) | ((uint32_t)p[0] << 16);
            }
        } else {
            for (int x = 0; x < width; x++) {
                uint32_t v = (uint32_t)row[x * 2] | ((uint32_t)row[x * 2 + 1] << 8);
                uint32_t r, g, b;
                // Five bits shifted by 3 reach at most 248 and six bits shifted by 2 at most 252,
                // so pure white does not come out as 255.
                if (green6) {
                    r = ((v >> 11) & 0x1F) << 3;
                    g = ((v >> 5) & 0x3F) << 2;
                } else {
                    r = ((v >> 10) & 0x1F) << 3;
                    g = ((v >> 5) & 0x1F) << 3;
                }
                b = (v & 0x1F) << 3;
                dst[x] = r | (g << 8) | (b << 16);
            }
        }
    }
    return 1;
}

namespace {
// Bytes go out one by one, low byte first, because header fields at offsets such as 2 are not
// aligned for a 32-bit store.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}
}  // namespace

void BuildBmpHeaders(uint8_t* out, int width, int height, int bitCount, uint32_t imageSize) {
    memset(out, 0, 54);
    out[0] = 'B';
    out[1] = 'M';
    Put32(out + 2, imageSize + 54);
    Put32(out + 10, 54);
    uint8_t* info = out + 14;
    Put32(info, 40);
    Put32(info + 4, (uint32_t)width);
    Put32(info + 8, (uint32_t)height);  // positive: bottom-up rows
    Put16(info + 12, 1);
    Put16(info + 14, (uint32_t)bitCount);
    Put32(info + 16, 0);  // BI_RGB
    Put32(info + 20, imageSize);
}
