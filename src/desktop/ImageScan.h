// Comparisons over pixel buffers for image and pixel search, inline image text, DIB conversion
// and the BMP file layout. Nothing here touches the screen or a window, so it can be tested and
// measured on its own.
#pragma once
#include <cstddef>
#include <cstdint>

// Colours are Windows colour references: red in the low byte, then green, then blue.
constexpr uint32_t kNoMaskColor = 256;  // outside the colour range: no mask
constexpr uint32_t kDefaultMaskColor = 0xFF00FF;
constexpr int kInlineImageMaxSide = 64;

// A pixel table in row order (top row first), one colour per pixel.
struct PixelTable {
    int width = 0;
    int height = 0;
    uint32_t* pixels = nullptr;  // malloc block owned by the table
    PixelTable() = default;
    ~PixelTable();
    PixelTable(const PixelTable&) = delete;
    PixelTable& operator=(const PixelTable&) = delete;
    // Allocates width x height pixels (zero-filled); false when out of memory or a side is not positive.
    bool Allocate(int w, int h);
};

// A search rectangle in buffer coordinates: left and top included, right and bottom excluded.
struct ScanArea {
    int left, top, right, bottom;
};

// The closest partial match of a failed image search, for the diagnostics.
struct PartialMatch {
    int x = 0, y = 0;       // candidate position on the screen
    int matched = 0;        // pixels matched before the decisive mismatch
    int screenX = 0, screenY = 0;
    uint32_t screenColor = 0;
    int imageX = 0, imageY = 0;
    uint32_t imageColor = 0;
};

// Whether a text is an inline image rather than a file name: its fourth character is "," or it
// contains "*", and it contains neither "." nor "\".
bool IsInlineImageText(const char* text);

// Decodes inline image text (comma-separated entries of one or three hex digits, "*count" repeats
// of three-digit entries) into a square table whose side is the integer square root of the entry
// count, at most 64. Returns 1, or 0 when the text holds no entry or memory runs out.
int DecodeInlineImage(const char* text, PixelTable* table);

// Whether `screen` lies within `tolerance` of `image` on red, green and blue (limits clamped to
// 0-255); with tolerance 0 the colours must be equal.
inline bool ColorWithin(uint32_t screen, uint32_t image, int tolerance) {
    if (tolerance <= 0) return ((screen ^ image) & 0xFFFFFF) == 0;
    int dr = (int)(screen & 0xFF) - (int)(image & 0xFF);
    int dg = (int)((screen >> 8) & 0xFF) - (int)((image >> 8) & 0xFF);
    int db = (int)((screen >> 16) & 0xFF) - (int)((image >> 16) & 0xFF);
    return (dr <= tolerance) & (dr >= -tolerance) & (dg <= tolerance) & (dg >= -tolerance) & (db <= tolerance) &
           (db >= -tolerance);
}

// The first pixel of `area` (row order) at or after (startX, startY) whose colour is `color` or
// lies within `tolerance` of it. Returns 1 with the position, else 0.
int FindPixelInBuffer(const uint32_t* buffer, int bufferWidth, uint32_t color, int tolerance, const ScanArea& area,
                      int startX, int startY, int* outX, int* outY);

// Searches `image` in the buffer inside `area`. `allowedMisses` pixels may differ; image pixels of
// colour `mask` match anything (kNoMaskColor: no mask). Returns 1 with the top-left corner, else
// 0; `best` (optional) receives the closest partial match when it is better than the one it holds.
int ScanForImage(const uint32_t* buffer, int bufferWidth, const ScanArea& area, const PixelTable& image, int tolerance,
                 int allowedMisses, uint32_t mask, int* outX, int* outY, PartialMatch* best);

// Converts DIB rows (bit count 16, 24 or 32; `green6` for a 5-6-5 layout of 16-bit pixels) into
// colours, top row first. `bottomUp` is the DIB's usual row order. Returns 0 for other bit counts.
int ConvertDibToColors(const uint8_t* bits, int bitCount, bool green6, int width, int height, bool bottomUp,
                       uint32_t* out);

// The row stride of a DIB: rows padded to a multiple of 4 bytes.
inline size_t DibStride(int width, int bitCount) { return (((size_t)width * (size_t)bitCount + 31) / 32) * 4; }

// Writes the 14-byte file header and the 40-byte info header of a BMP file holding `imageSize`
// bytes of bits (bits offset 54) into `out` (54 bytes).
void BuildBmpHeaders(uint8_t* out, int width, int height, int bitCount, uint32_t imageSize);
