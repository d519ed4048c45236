// Image and pixel comparisons over pixel buffers, inline image text, DIB conversion and the BMP
// headers, without the screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/ImageScan.h"

namespace {

// A deterministic noise canvas (colours 0x00BBGGRR).
struct Canvas {
    int width, height;
    std::vector<uint32_t> pixels;
    Canvas(int w, int h, uint32_t first) : width(w), height(h), pixels((size_t)w * h) {
        uint32_t s = first;
        for (uint32_t& p : pixels) {
            s = s * 1664525u + 1013904223u;
            p = (s >> 8) & 0xFFFFFF;
        }
    }
    uint32_t& At(int x, int y) { return pixels[(size_t)y * width + x]; }
    ScanArea All() const { return {0, 0, width, height}; }
};

// A needle cut out of the canvas at (x, y).
void Cut(Canvas& c, int x, int y, int w, int h, PixelTable* t) {
    ASSERT_TRUE(t->Allocate(w, h));
    for (int iy = 0; iy < h; iy++)
        for (int ix = 0; ix < w; ix++) t->pixels[iy * w + ix] = c.At(x + ix, y + iy);
}

}  // namespace

TEST(InlineImage, SideIsSquareRootOfEntries) {
    struct Case {
        std::string text;
        int side;
    };
    std::string many;
    for (int i = 0; i < 5000; i++) many += "123,";
    const Case cases[] = {
        {"FFF,000,F80,111,222,333,444,555,666", 3},
        {"FFF,000,F80,111,222,333,444,555,666,777", 3},  // the tenth entry is ignored
        {"F80*9,", 3},
        {"F80*12,000*4,", 4},
        {many, 64},
        {"F80*5000,", 64},
    };
    for (const Case& c : cases) {
        PixelTable t;
        ASSERT_EQ(1, DecodeInlineImage(c.text.c_str(), &t)) << c.text.substr(0, 40);
        EXPECT_EQ(c.side, t.width) << c.text.substr(0, 40);
        EXPECT_EQ(c.side, t.height);
    }
    PixelTable none;
    EXPECT_EQ(0, DecodeInlineImage("", &none));
}

TEST(InlineImage, EntryColours) {
    PixelTable t;
    ASSERT_EQ(1, DecodeInlineImage(" F80 ,\r\n7, 1,\tA, ZZZ,4C, abc,F00,F00", &t));
    ASSERT_EQ(3, t.width);
    EXPECT_EQ(0x0080F0u, t.pixels[0]);  // red F0, green 80, blue 00
    EXPECT_EQ(0x707070u, t.pixels[1]);  // one digit: all channels
    EXPECT_EQ(0x101010u, t.pixels[2]);
    EXPECT_EQ(0xA0A0A0u, t.pixels[3]);
    EXPECT_EQ(0x000000u, t.pixels[4]);  // no hex digits
    EXPECT_EQ(0x00C040u, t.pixels[5]);  // missing blue digit is 0
    EXPECT_EQ(0xC0B0A0u, t.pixels[6]);
    EXPECT_EQ(0x0000F0u, t.pixels[7]);
    EXPECT_EQ(0x0000F0u, t.pixels[8]);
}

TEST(InlineImage, RecognisedForm) {
    EXPECT_TRUE(IsInlineImageText("FFF,000,111,222"));
    EXPECT_TRUE(IsInlineImageText("F00*4,"));
    EXPECT_FALSE(IsInlineImageText("pic.bmp"));
    EXPECT_FALSE(IsInlineImageText("C:\\a*b"));
    EXPECT_FALSE(IsInlineImageText("FF,00,11"));
}

TEST(FindPixelInBuffer, RowOrderFromStartAndTolerance) {
    Canvas c(20, 10, 1);
    for (uint32_t& p : c.pixels) p = 0x101010;
    c.At(5, 2) = 0x2030F0;
    c.At(3, 6) = 0x2030F0;
    c.At(15, 8) = 0x2538FF;
    int x = -1, y = -1;
    ASSERT_EQ(1, FindPixelInBuffer(c.pixels.data(), c.width, 0x2030F0, 0, c.All(), 0, 0, &x, &y));
    EXPECT_EQ(5, x);
    EXPECT_EQ(2, y);
    ASSERT_EQ(1, FindPixelInBuffer(c.pixels.data(), c.width, 0x2030F0, 0, c.All(), 6, 2, &x, &y));
    EXPECT_EQ(3, x);
    EXPECT_EQ(6, y);
    EXPECT_EQ(0, FindPixelInBuffer(c.pixels.data(), c.width, 0x2030F0, 0, c.All(), 4, 6, &x, &y));
    // Tolerance 15 reaches red FF from F0, green 38 from 30, blue 25 from 20; 4 does not.
    ASSERT_EQ(1, FindPixelInBuffer(c.pixels.data(), c.width, 0x2030F0, 15, c.All(), 4, 6, &x, &y));
    EXPECT_EQ(15, x);
    EXPECT_EQ(0, FindPixelInBuffer(c.pixels.data(), c.width, 0x2030F0, 4, c.All(), 4, 6, &x, &y));
    // Limits clamp at 0 and 255: white within 10 of F8F8F8.
    c.At(0, 9) = 0xFFFFFF;
    EXPECT_EQ(1, FindPixelInBuffer(c.pixels.data(), c.width, 0xF8F8F8, 10, c.All(), 0, 0, &x, &y));
    // A sub-area leaves out pixels outside it.
    ScanArea part = {0, 0, 5, 10};
    ASSERT_EQ(1, FindPixelInBuffer(c.pixels.data(), c.width, 0x2030F0, 0, part, 0, 0, &x, &y));
    EXPECT_EQ(3, x);
}

TEST(ScanForImage, ExactFindsTheTrueCopyAfterANearDuplicate) {
    Canvas c(200, 120, 7);
    PixelTable needle;
    Cut(c, 150, 90, 16, 12, &needle);
    // A near-duplicate earlier in row order: the same pixels with one changed.
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 16; x++) c.At(20 + x, 10 + y) = needle.pixels[y * 16 + x];
    c.At(20 + 15, 10 + 11) ^= 0x000001;
    int x = -1, y = -1;
    PartialMatch best;
    ASSERT_EQ(1, ScanForImage(c.pixels.data(), c.width, c.All(), needle, 0, 0, kNoMaskColor, &x, &y, &best));
    EXPECT_EQ(150, x);
    EXPECT_EQ(90, y);
    EXPECT_EQ(16 * 12 - 1, best.matched);  // the near-duplicate broke at its last pixel
    EXPECT_EQ(20, best.x);
    EXPECT_EQ(10, best.y);
    EXPECT_EQ(35, best.screenX);
    EXPECT_EQ(21, best.screenY);
    EXPECT_EQ(15, best.imageX);
    EXPECT_EQ(11, best.imageY);
    // With tolerance 1 the near-duplicate comes first.
    ASSERT_EQ(1, ScanForImage(c.pixels.data(), c.width, c.All(), needle, 1, 0, kNoMaskColor, &x, &y, nullptr));
    EXPECT_EQ(20, x);
    EXPECT_EQ(10, y);
}

TEST(ScanForImage, ToleranceMaskAndPercentage) {
    Canvas c(120, 80, 3);
    PixelTable needle;
    Cut(c, 60, 40, 20, 10, &needle);
    // Shift the screen copy by up to 12 per channel (clamped): tolerance 12 matches, 11 does not.
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 20; x++) {
            uint32_t p = c.At(60 + x, 40 + y);
            int r = (int)(p & 0xFF), g = (int)((p >> 8) & 0xFF);
            r = r > 243 ? r - 12 : r + 12;
            g = g < 12 ? g + 12 : g - 12;
            c.At(60 + x, 40 + y) = (p & 0xFF0000) | ((uint32_t)g << 8) | (uint32_t)r;
        }
    int x = -1, y = -1;
    EXPECT_EQ(1, ScanForImage(c.pixels.data(), c.width, c.All(), needle, 12, 0, kNoMaskColor, &x, &y, nullptr));
    EXPECT_EQ(60, x);
    EXPECT_EQ(40, y);
    EXPECT_EQ(0, ScanForImage(c.pixels.data(), c.width, c.All(), needle, 11, 0, kNoMaskColor, &x, &y, nullptr));

    // Exact copy again, then 10 of its 200 pixels changed: 95 % (10 misses allowed) still finds it,
    // 11 changed pixels do not.
    Canvas d(120, 80, 3);
    PixelTable exact;
    Cut(d, 60, 40, 20, 10, &exact);
    const int allowed95 = 200 - (95 * 200 + 50) / 100;
    ASSERT_EQ(10, allowed95);
    // (The first pixel stays: candidates are the places where it matches.)
    for (int i = 0; i < 10; i++) d.At(61 + i * 2, 40 + i) ^= 0x808080;
    EXPECT_EQ(1, ScanForImage(d.pixels.data(), d.width, d.All(), exact, 0, allowed95, kNoMaskColor, &x, &y, nullptr));
    EXPECT_EQ(60, x);
    EXPECT_EQ(0, ScanForImage(d.pixels.data(), d.width, d.All(), exact, 0, 0, kNoMaskColor, &x, &y, nullptr));
    d.At(62, 40) ^= 0x808080;
    EXPECT_EQ(0, ScanForImage(d.pixels.data(), d.width, d.All(), exact, 0, allowed95, kNoMaskColor, &x, &y, nullptr));

    // Masked pixels (magenta in the image) match anything, also as the first pixel.
    Canvas e(120, 80, 5);
    PixelTable masked;
    Cut(e, 30, 20, 20, 10, &masked);
    for (int i = 0; i < 20; i++) masked.pixels[i] = kDefaultMaskColor;  // the whole first row
    for (int i = 0; i < 20; i++) e.At(30 + i, 20) = 0x123456;
    EXPECT_EQ(1, ScanForImage(e.pixels.data(), e.width, e.All(), masked, 0, 0, kDefaultMaskColor, &x, &y, nullptr));
    EXPECT_EQ(30, x);
    EXPECT_EQ(20, y);
    EXPECT_EQ(0, ScanForImage(e.pixels.data(), e.width, e.All(), masked, 0, 0, kNoMaskColor, &x, &y, nullptr));
}

TEST(ScanForImage, AreaEdges) {
    Canvas c(100, 60, 11);
    PixelTable needle;
    Cut(c, 80, 40, 20, 20, &needle);  // touches the right and bottom edges
    int x = -1, y = -1;
    EXPECT_EQ(1, ScanForImage(c.pixels.data(), c.width, c.All(), needle, 0, 0, kNoMaskColor, &x, &y, nullptr));
    EXPECT_EQ(80, x);
    ScanArea left = {0, 0, 99, 60};  // one column short
    EXPECT_EQ(0, ScanForImage(c.pixels.data(), c.width, left, needle, 0, 0, kNoMaskColor, &x, &y, nullptr));
    ScanArea inside = {70, 30, 100, 60};
    EXPECT_EQ(1, ScanForImage(c.pixels.data(), c.width, inside, needle, 0, 0, kNoMaskColor, &x, &y, nullptr));
    ScanArea tiny = {0, 0, 19, 60};  // smaller than the image
    EXPECT_EQ(0, ScanForImage(c.pixels.data(), c.width, tiny, needle, 0, 0, kNoMaskColor, &x, &y, nullptr));
    // A first pixel that occurs where the image would cross the right edge is skipped.
    Canvas u(40, 10, 0);
    for (uint32_t& p : u.pixels) p = 0;
    PixelTable two;
    ASSERT_TRUE(two.Allocate(2, 1));
    two.pixels[0] = 0xFF;
    two.pixels[1] = 0xFF00;
    u.At(39, 0) = 0xFF;
    u.At(10, 3) = 0xFF;
    u.At(11, 3) = 0xFF00;
    ASSERT_EQ(1, ScanForImage(u.pixels.data(), u.width, u.All(), two, 0, 0, kNoMaskColor, &x, &y, nullptr));
    EXPECT_EQ(10, x);
    EXPECT_EQ(3, y);
}

TEST(ConvertDibToColors, DepthsStrideAndRowOrder) {
    // 3 x 2 pixels, 24 bits: rows of 9 bytes padded to 12, bottom row first.
    const uint8_t bits24[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0,            // bottom row (blue, green, red)
                              10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};  // top row
    uint32_t out[6] = {};
    ASSERT_EQ(1, ConvertDibToColors(bits24, 24, false, 3, 2, true, out));
    EXPECT_EQ(0x0A0B0Cu, out[0]);  // top-left: blue 10, green 11, red 12
    EXPECT_EQ(0x010203u, out[3]);
    EXPECT_EQ(0x070809u, out[5]);
    const uint8_t bits32[] = {1, 2, 3, 0, 4, 5, 6, 0};
    ASSERT_EQ(1, ConvertDibToColors(bits32, 32, false, 2, 1, true, out));
    EXPECT_EQ(0x010203u, out[0]);
    EXPECT_EQ(0x040506u, out[1]);
    // 16 bits, 5-5-5: red 31, green 0, blue 1; and 5-6-5: green 63.
    const uint16_t p555 = (31 << 10) | 1, p565 = (63 << 5);
    uint8_t bits16[4] = {(uint8_t)p555, (uint8_t)(p555 >> 8), 0, 0};
    ASSERT_EQ(1, ConvertDibToColors(bits16, 16, false, 1, 1, true, out));
    EXPECT_EQ(0x0800F8u, out[0]);
    bits16[0] = (uint8_t)p565;
    bits16[1] = (uint8_t)(p565 >> 8);
    ASSERT_EQ(1, ConvertDibToColors(bits16, 16, true, 1, 1, true, out));
    EXPECT_EQ(0x00FC00u, out[0]);
    EXPECT_EQ(0, ConvertDibToColors(bits16, 8, false, 1, 1, true, out));
}

TEST(BuildBmpHeaders, FileAndInfoHeader) {
    uint8_t h[54];
    BuildBmpHeaders(h, 3, 2, 24, 24);
    EXPECT_EQ('B', h[0]);
    EXPECT_EQ('M', h[1]);
    uint32_t fileSize, offset, infoSize;
    int32_t width, height;
    memcpy(&fileSize, h + 2, 4);
    memcpy(&offset, h + 10, 4);
    memcpy(&infoSize, h + 14, 4);
    memcpy(&width, h + 18, 4);
    memcpy(&height, h + 22, 4);
    EXPECT_EQ(78u, fileSize);
    EXPECT_EQ(54u, offset);
    EXPECT_EQ(40u, infoSize);
    EXPECT_EQ(3, width);
    EXPECT_EQ(2, height);
    EXPECT_EQ(24, h[28]);
    EXPECT_EQ(0, h[6] | h[7] | h[8] | h[9]);
}
