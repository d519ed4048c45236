// Image and pixel search and capture against a known picture on the screen: exact, tolerant,
// masked and partial matches, near-duplicates, search areas, window mode, several images,
// inline images, the diagnostics of a miss, and captures compared pixel by pixel.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../engine/EngineTestSupport.h"
#include "PatternWindow.h"
#include "TestSupport.h"
#include "desktop/ImageScan.h"
#include "desktop/ImageSearch.h"
#include "desktop/WindowSearch.h"
#include "run/RunState.h"
#include "script/Step.h"
#include "text/TextToolkit.h"

namespace {

// The window's place on the screen and the size of its canvas. The blocks below are given in
// canvas coordinates, so a match is expected at kLeft + x, kTop + y. They must stay inside the
// canvas and must not overlap, or one would overwrite another.
constexpr int kLeft = 200, kTop = 150, kWidth = 300, kHeight = 200;
constexpr int kNeedleX = 200, kNeedleY = 120, kNeedleW = 24, kNeedleH = 16;  // inside the canvas
constexpr int kDupX = 20, kDupY = 10;                                         // near-duplicate
constexpr int kInlineX = 100, kInlineY = 150;                                 // 4 x 4 quantised block
constexpr int kGifX = 250, kGifY = 30;                                        // 2 x 2 block of the GIF
// Colours are 0x00BBGGRR with red in the low byte: 0x1020E0 is red E0, green 20, blue 10.
const uint32_t kGifColours[4] = {0x1020E0, 0x30C040, 0xA05010, 0x70F0F0};     // row order

// Pixels row by row, top row first. At does not check its coordinates.
struct Picture {
    int w, h;
    std::vector<uint32_t> p;
    uint32_t& At(int x, int y) { return p[(size_t)y * w + x]; }
};

// Written here byte by byte (not with the runner's writer): 24-bit, bottom-up rows.
void WriteBmp(const std::string& path, const Picture& pic) {
    // BMP rows are padded to a multiple of 4 bytes: 24 pixels need 72 bytes and stay 72, 3 pixels
    // need 9 and take 12.
    int stride = (pic.w * 3 + 3) & ~3;
    // 54 is the 14-byte file header plus the 40-byte info header. Filling with zeros also sets the
    // row padding and the header fields not written below, among them the compression, where 0
    // means plain pixels.
    std::vector<uint8_t> file(54 + (size_t)stride * pic.h, 0);
    // Copied with memcpy because offsets such as 2 and 10 are not aligned for a 32-bit value.
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&file[at], &v, 4); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, (uint32_t)file.size());
    put32(10, 54);
    put32(14, 40);
    put32(18, (uint32_t)pic.w);
    // A positive height declares the rows as bottom-up, which the pixel loop has to match.
    put32(22, (uint32_t)pic.h);
    file[26] = 1;
    file[28] = 24;
    for (int y = 0; y < pic.h; y++)
        for (int x = 0; x < pic.w; x++) {
            uint32_t c = pic.p[(size_t)y * pic.w + x];
            // Picture row 0 goes into the last row of the file: of 16 rows, row 0 lands at index
            // 15. Within a pixel the file wants blue, green, red.
            uint8_t* d = &file[54 + (size_t)(pic.h - 1 - y) * stride + x * 3];
            d[0] = (uint8_t)(c >> 16);
            d[1] = (uint8_t)(c >> 8);
            d[2] = (uint8_t)c;
        }
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
}

// Reads a 24- or 32-bit BMP into colours, top row first.
bool ReadBmp(const std::string& path, Picture* pic) {
    std::string bytes = ReadFileText(path);
    // The header fields are read at fixed offsets, so the size is checked first.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    int32_t w, h;
    uint16_t bits;
    uint32_t offset;
    memcpy(&offset, &bytes[10], 4);
    memcpy(&w, &bytes[18], 4);
    memcpy(&h, &bytes[22], 4);
    memcpy(&bits, &bytes[28], 2);
    if (bits != 24 && bits != 32) return false;
    // The sign of the height tells the row order: positive is bottom-up, negative is top-down. It
    // must be noted before the height is made positive.
    bool bottomUp = h > 0;
    if (h < 0) h = -h;
    // Rows are rounded up to whole 32-bit units: 101 pixels of 24 bits are 2424 bits, which take
    // 76 units or 304 bytes.
    size_t stride = (((size_t)w * bits + 31) / 32) * 4;
    if (bytes.size() < offset + stride * h) return false;
    pic->w = w;
    pic->h = h;
    pic->p.assign((size_t)w * h, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Both depths store blue, green, red first. At 32 bits the step of 4 passes over the
            // fourth byte, so the colours compare equal to canvas colours whatever depth the
            // capture chose.
            const uint8_t* s = (const uint8_t*)&bytes[offset + stride * (bottomUp ? h - 1 - y : y) + x * (bits / 8)];
            pic->p[(size_t)y * w + x] = (uint32_t)s[2] | ((uint32_t)s[1] << 8) | ((uint32_t)s[0] << 16);
        }
    return true;
}

// Canvas, window and folder are made once and shared by all tests of the suite. The tests only
// read the canvas; Needle hands out a fresh copy for them to alter. The searches read the real
// screen, so the window has to be visible and uncovered while they run.
class ImageSearchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Noise makes it very unlikely that a block of needle size turns up a second time by
        // chance.
        canvas_ = new Picture{kWidth, kHeight, NoisePixels(kWidth, kHeight, 42)};
        Picture& c = *canvas_;
        // The near-duplicate: the needle's pixels with its last pixel changed, earlier in row order.
        for (int y = 0; y < kNeedleH; y++)
            for (int x = 0; x < kNeedleW; x++) c.At(kDupX + x, kDupY + y) = c.At(kNeedleX + x, kNeedleY + y);
        // Flipping this bit changes blue by exactly 64, up or down. Exact search must therefore
        // reject the block, but only at its last pixel, while tolerance 64 accepts it.
        c.At(kDupX + kNeedleW - 1, kDupY + kNeedleH - 1) ^= 0x400000;
        // A block of colours that inline image text can state exactly (multiples of 16).
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) c.At(kInlineX + x, kInlineY + y) = (uint32_t)(0x10 * (x + 1)) | (0x80u << 8) | ((uint32_t)(0x10 * y) << 16);
        for (int i = 0; i < 4; i++) c.At(kGifX + i % 2, kGifY + i / 2) = kGifColours[i];
        // The window is given the pixels, so all blocks have to be in the canvas by now.
        window_ = new PatternWindow(kLeft, kTop, kWidth, kHeight, c.p);
        dir_ = new std::string(MakeTempDir("imagesearch"));
    }
    static void TearDownTestSuite() {
        // The window goes first, so that the canvas it was built from outlives it.
        delete window_;
        delete canvas_;
        delete dir_;
    }
    // A fatal failure here skips the test body, so no search runs against a screen without the
    // picture.
    void SetUp() override { ASSERT_TRUE(window_->WaitShown()); }

    static Picture Needle() {
        Picture n{kNeedleW, kNeedleH, std::vector<uint32_t>((size_t)kNeedleW * kNeedleH)};
        for (int y = 0; y < kNeedleH; y++)
            for (int x = 0; x < kNeedleW; x++) n.At(x, y) = canvas_->At(kNeedleX + x, kNeedleY + y);
        return n;
    }
    static std::string Save(const char* name, const Picture& pic) {
        std::string path = *dir_ + "\\" + name;
        WriteBmp(path, pic);
        return path;
    }
    // Shortens the calls of tests that do not look at the size of the image found. Positions come
    // back in screen coordinates.
    static int Find(const std::string& image, const RECT* rect, int tolerance, int percentage, uint32_t mask, int* x,
                    int* y, int slow = 0) {
        int w = 0, h = 0;
        return FindImageOnScreen(image.c_str(), rect, tolerance, percentage, mask, x, y, &w, &h, 0, slow, 1);
    }

    static Picture* canvas_;
    static PatternWindow* window_;
    static std::string* dir_;
};
Picture* ImageSearchTest::canvas_ = nullptr;
PatternWindow* ImageSearchTest::window_ = nullptr;
std::string* ImageSearchTest::dir_ = nullptr;

// Where the true copy stands on the screen: 200 + 200 = 400 and 150 + 120 = 270.
const int kWantX = kLeft + kNeedleX, kWantY = kTop + kNeedleY;

}  // namespace

TEST_F(ImageSearchTest, ExactTolerantMaskedAndPartialMatches) {
    int x = -1, y = -1;
    std::string exact = Save("exact.bmp", Needle());
    ASSERT_EQ(1, Find(exact, nullptr, 0, 100, kNoMaskColor, &x, &y));
    EXPECT_EQ(kWantX, x);  // not the near-duplicate, which comes first on the screen
    EXPECT_EQ(kWantY, y);
    // With tolerance the near-duplicate (one channel off by 0x40) is accepted first.
    ASSERT_EQ(1, Find(exact, nullptr, 64, 100, kNoMaskColor, &x, &y));
    EXPECT_EQ(kLeft + kDupX, x);
    EXPECT_EQ(kTop + kDupY, y);
    // Slow scan (pixel by pixel) in a small area finds the same place.
    RECT around = {kWantX - 10, kWantY - 6, kWantX + kNeedleW + 10, kWantY + kNeedleH + 6};
    // The area leaves 10 columns and 6 rows around the match, so there are 21 x 13 places to try.
    // It also shuts out the near-duplicate, which the tolerance checks below rely on.
    ASSERT_EQ(1, Find(exact, &around, 0, 100, kNoMaskColor, &x, &y, 1));
    EXPECT_EQ(kWantX, x);
    EXPECT_EQ(kWantY, y);

    // Every channel 9 off (clamped): tolerance 9 matches, 8 does not.
    Picture shifted = Needle();
    for (uint32_t& c : shifted.p) {
        uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
        // Bright channels go down and the others up, so no value leaves 0 to 255 and the
        // difference is 9 in each case.
        r = r > 200 ? r - 9 : r + 9;
        g = g > 200 ? g - 9 : g + 9;
        b = b > 200 ? b - 9 : b + 9;
        c = r | (g << 8) | (b << 16);
    }
    std::string tolerant = Save("shifted.bmp", shifted);
    EXPECT_EQ(0, Find(tolerant, &around, 8, 100, kNoMaskColor, &x, &y));
    ASSERT_EQ(1, Find(tolerant, &around, 9, 100, kNoMaskColor, &x, &y));
    EXPECT_EQ(kWantX, x);

    // A magenta block whose screen pixels differ: found only with the mask colour.
    Picture masked = Needle();
    for (int yy = 4; yy < 12; yy++)
        for (int xx = 6; xx < 18; xx++) masked.At(xx, yy) = 0xFF00FF;
    std::string maskedPath = Save("masked.bmp", masked);
    // Without a mask colour magenta is compared like any other colour and does not match the noise
    // below it.
    EXPECT_EQ(0, Find(maskedPath, nullptr, 0, 100, kNoMaskColor, &x, &y));
    ASSERT_EQ(1, Find(maskedPath, nullptr, 0, 100, kDefaultMaskColor, &x, &y));
    EXPECT_EQ(kWantX, x);

    // 12 of 384 pixels changed: 97 % allows 12 misses, 98 % allows 8.
    Picture partial = Needle();
    // The changes run diagonally from (1, 0) to (12, 11). Pixel (0, 0) stays, because only places
    // where the first pixel matches are examined further.
    for (int i = 0; i < 12; i++) partial.At(1 + i, i) ^= 0x808080;
    std::string partialPath = Save("partial.bmp", partial);
    // The number of pixels required is rounded: 97 % of 384 is 372.48, so 372 must match and 12
    // may miss. 98 % is 376.32, which leaves 8.
    ASSERT_EQ(1, Find(partialPath, nullptr, 0, 97, kNoMaskColor, &x, &y));
    EXPECT_EQ(kWantX, x);
    EXPECT_EQ(0, Find(partialPath, nullptr, 0, 98, kNoMaskColor, &x, &y));
}

TEST_F(ImageSearchTest, SearchAreasAndInlineImages) {
    int x = -1, y = -1;
    std::string exact = Save("exact2.bmp", Needle());
    // The right edge is exclusive. The match covers columns 400 to 423 and would need an edge of
    // 424, but this one is 423. The near-duplicate lies inside the area and must not be taken
    // instead.
    RECT left = {0, 0, kWantX + kNeedleW - 1, 1000};  // one column short of the match
    EXPECT_EQ(0, Find(exact, &left, 0, 100, kNoMaskColor, &x, &y));
    RECT swapped = {kWantX + kNeedleW, kWantY + kNeedleH, kWantX, kWantY};  // edges given the wrong way round
    ASSERT_EQ(1, Find(exact, &swapped, 0, 100, kNoMaskColor, &x, &y));
    EXPECT_EQ(kWantX, x);
    // 23 columns cannot hold an image of 24, even though the corner is right.
    RECT small = {kWantX, kWantY, kWantX + kNeedleW - 1, kWantY + kNeedleH};
    EXPECT_EQ(0, Find(exact, &small, 0, 100, kNoMaskColor, &x, &y));

    // The quantised block as inline text (red steps 1..4, green 8, blue by row).
    std::string text;
    for (int yy = 0; yy < 4; yy++)
        for (int xx = 0; xx < 4; xx++) {
            char entry[8];
            // One hex digit per channel in the order red, green, blue, each digit standing for a
            // multiple of 16. The first entry is "180," for red 10, green 80, blue 00 and the last
            // is "483,". Sixteen entries give an image of side 4.
            snprintf(entry, sizeof entry, "%X8%X,", xx + 1, yy);
            text += entry;
        }
    int w = 0, h = 0;
    ASSERT_EQ(1, FindImageOnScreen(text.c_str(), nullptr, 0, 100, kNoMaskColor, &x, &y, &w, &h, 0, 0, 1));
    EXPECT_EQ(kLeft + kInlineX, x);
    EXPECT_EQ(kTop + kInlineY, y);
    EXPECT_EQ(4, w);
    EXPECT_EQ(4, h);
}

TEST_F(ImageSearchTest, MissLogsTheDiagnostics) {
    EngineFixture fx("imagediag", 2);
    Picture wrong = Needle();
    // The screen copy differs from this pixel by one bit and the near-duplicate by two, so both
    // places match 383 pixels and break at the last one.
    wrong.At(kNeedleW - 1, kNeedleH - 1) ^= 0x200000;  // unlike the screen copy and the near-duplicate
    std::string path = Save("wrong.bmp", wrong);
    int x = -1, y = -1;
    EXPECT_EQ(0, Find(path, nullptr, 0, 100, kNoMaskColor, &x, &y));
    std::string log = fx.LogText();
    int count = kNeedleW * kNeedleH;
    char line[400];
    snprintf(line, sizeof line, "wrong.bmp\" not matched (%d of %d pixels matched)", count - 1, count);
    EXPECT_NE(std::string::npos, log.find(line)) << log;
    // The size is logged with the height first: 16 rows, 24 columns.
    EXPECT_NE(std::string::npos, log.find("    Image parameters: 16 x 24, 32-bit, first pixel #")) << log;  // 24 bits show as 32
    EXPECT_NE(std::string::npos, log.find("    Scanned (0, 0) -> (")) << log;
    EXPECT_NE(std::string::npos,
              log.find("    Match Method: Fast Scan (Video Memory), RGB Tolerance: 0, Required Percentage: 100%"))
        << log;
    // Both places got equally far, and the one found first in row order is kept: the
    // near-duplicate at (220, 160).
    snprintf(line, sizeof line, "    Closest match at (%d, %d) which was good thru pixel #%d of %d  (all coordinates are 0-based)",
             kLeft + kDupX, kTop + kDupY, count - 1, count);
    EXPECT_NE(std::string::npos, log.find(line)) << log;
    EXPECT_NE(std::string::npos, log.find("    Last matching pixel: Screen (")) << log;
}

TEST_F(ImageSearchTest, StepSearchSeveralImagesWindowModeAndPixels) {
    EngineFixture fx("imagestep", 2);
    std::string exact = Save("step.bmp", Needle());
    Picture absent = Needle();
    // The low four bits of each channel are flipped, so no pixel equals the needle's pixel at the
    // same place.
    for (uint32_t& c : absent.p) c ^= 0x0F0F0F;
    std::string other = Save("absent.bmp", absent);
    FillSlot({{"Move to Image", 4}}, (*dir_ + "\\script.xml").c_str());
    Step& s = gSlots[0].steps[0];
    // The first name must miss for the second to be tried, and the log has to show both attempts
    // in this order.
    std::string list = "absent.bmp ; step.bmp";  // names resolved against the script's folder
    CopyText(s.text, 4096, list.c_str());
    CopyText(s.value1, sizeof s.value1, "0");
    int x = -1, y = -1, w = 0, h = 0;
    ASSERT_EQ(1, SearchStepImage(0, 0, &x, &y, &w, &h));
    EXPECT_EQ(kWantX, x);
    EXPECT_EQ(kWantY, y);
    EXPECT_EQ(kNeedleW, w);
    EXPECT_EQ(kNeedleH, h);
    std::string log = fx.LogText();
    EXPECT_NE(std::string::npos, log.find("    Searching for image (#1) \"" + other + "\"")) << log;
    EXPECT_NE(std::string::npos, log.find("absent.bmp\" not matched")) << log;
    EXPECT_NE(std::string::npos, log.find("    Searching for image (#2) \"" + exact + "\"")) << log;

    // Window mode: the current window's rectangle, moved in by value2 and sized by value3.
    SetCurrentWindow(window_->Handle());
    CopyText(s.text, 4096, "step.bmp");
    CopyText(s.options, sizeof s.options, "ScanLastWin");
    // Moved in by 150, 100 the area starts at (350, 250) and reaches (450, 310), which holds the
    // match at (400, 270) completely.
    CopyText(s.value2, sizeof s.value2, "150,100");
    CopyText(s.value3, sizeof s.value3, "100,60");
    ASSERT_EQ(1, SearchStepImage(0, 0, &x, &y, nullptr, nullptr));
    EXPECT_EQ(kWantX, x);
    // The area now starts at column 410, ten columns into the match, and so cuts it off.
    CopyText(s.value2, sizeof s.value2, "210,100");  // starts right of the match
    EXPECT_EQ(0, SearchStepImage(0, 0, &x, &y, nullptr, nullptr));
    EXPECT_NE(std::string::npos, fx.LogText().find("    \"ScanLastWin\": Scanning rectangle (")) << fx.LogText();
    // The current window is shared state and would otherwise still be set for later steps and
    // tests.
    SetCurrentWindow(nullptr);

    // A missing file fails the step with its name.
    s.options[0] = s.value2[0] = s.value3[0] = 0;
    CopyText(s.text, 4096, "nothere.bmp");
    // Cleared first, so that the text checked below comes from this call.
    StepErrorText[0] = 0;
    EXPECT_EQ(0, SearchStepImage(0, 0, &x, &y, nullptr, nullptr));
    EXPECT_NE(nullptr, strstr(StepErrorText, "Unable to open file '")) << StepErrorText;
    EXPECT_NE(nullptr, strstr(StepErrorText, "nothere.bmp'")) << StepErrorText;

    // Pixel actions: the first pixel of the colour in row order; the single-pixel test.
    uint32_t c = canvas_->At(kInlineX + 2, kInlineY + 1);  // red 0x30, green 0x80, blue 0x10
    char colour[16];
    // The step text names the colour as red, green, blue, the reverse of the number's byte order:
    // this one becomes "308010".
    snprintf(colour, sizeof colour, "%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    CopyText(s.action, sizeof s.action, "Move to Pixel");
    CopyText(s.text, 4096, colour);
    // Here the two values are opposite corners in screen coordinates, not an offset and a size as
    // in window mode above.
    snprintf(s.value2, sizeof s.value2, "%d,%d", kLeft, kTop);
    snprintf(s.value3, sizeof s.value3, "%d,%d", kLeft + kWidth, kTop + kHeight);
    ASSERT_EQ(1, SearchStepImage(0, 0, &x, &y, nullptr, nullptr));
    EXPECT_EQ(kLeft + kInlineX + 2, x);
    EXPECT_EQ(kTop + kInlineY + 1, y);
    // Equal corners test one single pixel. The outputs are null from here on, so x and y keep the
    // position found above.
    snprintf(s.value2, sizeof s.value2, "%d,%d", x, y);
    snprintf(s.value3, sizeof s.value3, "%d,%d", x, y);
    EXPECT_EQ(1, SearchStepImage(0, 0, nullptr, nullptr, nullptr, nullptr));
    // The right-hand neighbour is the last column of the block, with red 40 where 30 is wanted.
    snprintf(s.value2, sizeof s.value2, "%d,%d", x + 1, y);
    snprintf(s.value3, sizeof s.value3, "%d,%d", x + 1, y);
    EXPECT_EQ(0, SearchStepImage(0, 0, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ImageSearchTest, CapturesMatchWhatWasDrawn) {
    // A screen area to a file, read back and compared pixel by pixel.
    std::string path = *dir_ + "\\area.bmp";
    // 101 pixels take 303 bytes at 24 bits, so one padding byte per row must be written and
    // skipped correctly. The area starts at canvas position (10, 20).
    RECT area = {kLeft + 10, kTop + 20, kLeft + 10 + 101, kTop + 20 + 57};  // odd width: padded rows
    int size = CaptureImage(nullptr, &area, path.c_str(), 0, 0);
    ASSERT_GT(size, 0) << StepErrorText;
    Picture got;
    ASSERT_TRUE(ReadBmp(path, &got));
    ASSERT_EQ(101, got.w);
    ASSERT_EQ(57, got.h);
    // Mismatches are counted and checked once, which avoids up to 5757 separate failure messages.
    int differ = 0;
    for (int y = 0; y < 57; y++)
        for (int x = 0; x < 101; x++) differ += got.At(x, y) != canvas_->At(10 + x, 20 + y);
    EXPECT_EQ(0, differ);
    // The return value is the size of the pixel data alone, without the 54 header bytes.
    EXPECT_EQ((int)(ReadFileText(path).size() - 54), size);

    // The pattern window whole, with and without the one-pixel frame.
    std::string plain = *dir_ + "\\window.bmp", framed = *dir_ + "\\framed.bmp";
    ASSERT_GT(CaptureImage(window_->Handle(), nullptr, plain.c_str(), 0, 0), 0);
    ASSERT_GT(CaptureImage(window_->Handle(), nullptr, framed.c_str(), 0, 1), 0);
    Picture a, b;
    ASSERT_TRUE(ReadBmp(plain, &a));
    ASSERT_TRUE(ReadBmp(framed, &b));
    ASSERT_EQ(kWidth, a.w);
    ASSERT_EQ(kHeight, a.h);
    EXPECT_TRUE(a.p == canvas_->p);
    // System colours use the same byte order as the canvas, so they can be compared directly.
    uint32_t shadow = GetSysColor(COLOR_BTNSHADOW) & 0xFFFFFF;
    int edges = 0, inside = 0;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            bool edge = x == 0 || y == 0 || x == kWidth - 1 || y == kHeight - 1;
            if (edge)
                edges += b.At(x, y) == shadow;
            else
                inside += b.At(x, y) == canvas_->At(x, y);
        }
    // The four corners belong to two sides each and are subtracted once: 600 + 400 - 4 = 996. The
    // frame is drawn over the outermost pixels, so the picture keeps its size and its 298 x 198
    // inner pixels stay untouched.
    EXPECT_EQ(2 * kWidth + 2 * kHeight - 4, edges);
    EXPECT_EQ((kWidth - 2) * (kHeight - 2), inside);

    // For the independent reader: the file and the pixels it must show.
    if (const char* out = getenv("RUNNER_IMAGE_OUT")) {
        std::string target = std::string(out) + "\\capture.bmp";
        ASSERT_GT(CaptureImage(nullptr, &area, target.c_str(), 0, 0), 0);
        // Plain red, green, blue bytes from the top row down, without padding. They are taken from
        // the canvas and not from the capture, so a capture error shows up as a difference.
        std::string expected;
        for (int y = 0; y < 57; y++)
            for (int x = 0; x < 101; x++) {
                uint32_t c = canvas_->At(10 + x, 20 + y);
                expected += (char)(c & 0xFF);
                expected += (char)((c >> 8) & 0xFF);
                expected += (char)((c >> 16) & 0xFF);
            }
        ASSERT_TRUE(WriteFileText(std::string(out) + "\\expected.rgb", expected));
    }
}

TEST_F(ImageSearchTest, ClipboardCaptureAndSnapshotPixels) {
    RECT area = {kLeft, kTop, kLeft + 40, kTop + 30};
    // With neither a window nor a file name the area goes to the clipboard, and success is
    // reported as 1 and not as a size.
    ASSERT_EQ(1, CaptureImage(nullptr, &area, nullptr, 0, 0)) << StepErrorText;
    ASSERT_TRUE(OpenClipboard(nullptr));
    // The clipboard owns this handle: it must not be deleted here, and it is examined before the
    // clipboard is closed. If there is no bitmap, info stays zero and the size checks fail.
    HBITMAP bitmap = (HBITMAP)GetClipboardData(CF_BITMAP);
    BITMAP info = {};
    if (bitmap) GetObjectA(bitmap, sizeof info, &info);
    CloseClipboard();
    EXPECT_EQ(40, info.bmWidth);
    EXPECT_EQ(30, info.bmHeight);

    int w = 0, h = 0;
    ScreenArea(&w, &h);
    std::vector<uint32_t> fast((size_t)w * h), slow((size_t)w * h);
    // The size is given in bytes at 4 per pixel. One pixel less than the whole screen must be
    // refused.
    EXPECT_EQ(0, CaptureScreenPixels(fast.data(), fast.size() * 4 - 4, 0, nullptr));  // too small a buffer
    ASSERT_EQ(1, CaptureScreenPixels(fast.data(), fast.size() * 4, 0, nullptr));
    RECT part = {kLeft, kTop, kLeft + 30, kTop + 20};
    ASSERT_EQ(1, CaptureScreenPixels(slow.data(), slow.size() * 4, 1, &part));
    int differ = 0;
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 30; x++) {
            uint32_t want = canvas_->At(x, y);
            // Both buffers are indexed with the full screen width. A partial snapshot keeps its
            // pixels at their screen positions instead of packing them at the front.
            differ += fast[(size_t)(kTop + y) * w + kLeft + x] != want;
            differ += slow[(size_t)(kTop + y) * w + kLeft + x] != want;
        }
    EXPECT_EQ(0, differ);
}

// A 2 x 2 GIF (four colours, one LZW code each) goes through the system picture loader.
TEST_F(ImageSearchTest, GifThroughThePictureLoader) {
    std::string gif = "GIF89a";
    // The lengths are stated here and below because the blocks contain zero bytes, at which a
    // plain literal would end.
    gif += std::string("\x02\x00\x02\x00\x81\x00\x00", 7);
    // The colour table of a GIF holds red, green, blue, so the low byte of each colour goes first.
    for (uint32_t c : kGifColours) {
        gif += (char)(c & 0xFF);
        gif += (char)((c >> 8) & 0xFF);
        gif += (char)((c >> 16) & 0xFF);
    }
    gif += std::string("\x2C\x00\x00\x00\x00\x02\x00\x02\x00\x00", 10);
    // Minimum code size 2; codes clear, 0, 1, 2 (3 bits), 3, end (4 bits), packed from the low bit.
    gif += std::string("\x02\x03\x44\x34\x05\x00\x3B", 7);
    std::string path = *dir_ + "\\block.gif";
    ASSERT_TRUE(WriteFileText(path, gif));
    int x = -1, y = -1, w = 0, h = 0;
    ASSERT_EQ(1, FindImageOnScreen(path.c_str(), nullptr, 0, 100, kNoMaskColor, &x, &y, &w, &h, 0, 0, 1));
    EXPECT_EQ(2, w);
    EXPECT_EQ(2, h);
    // The block was drawn at canvas (250, 30), so it is expected at (450, 180). A loader that
    // swapped red and blue or turned the rows over would not find it.
    EXPECT_EQ(kLeft + kGifX, x);
    EXPECT_EQ(kTop + kGifY, y);
}
