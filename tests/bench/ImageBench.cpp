// Whole-screen image search, timed in its parts: the capture of the screen into a pixel table,
// the scan for a 32 x 32 image (exact and with tolerance 16, found and not found), and one plain
// pass over the same table as the memory-bandwidth limit. Run by hand: image_bench [repeats].
// The screen shows noise (a full-screen pattern window) with the needle near its bottom-right.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../desktop/PatternWindow.h"
#include "desktop/ImageScan.h"
#include "desktop/ImageSearch.h"

namespace {

double Now() {
    // The counter frequency is fixed while the system runs, so it is read once, on the first call.
    // The result is in milliseconds, hence the factor 1000 below.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

// Keeps the shortest run, the one least disturbed by other work on the machine. Since f runs every
// time, whatever it writes outside, such as a found flag, is left from the last run.
template <typename F>
double Best(int repeats, F f) {
    double best = 1e30;
    for (int i = 0; i < repeats; i++) {
        double t0 = Now();
        f();
        best = std::min(best, Now() - t0);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = argc > 1 ? atoi(argv[1]) : 10;
    int w = 0, h = 0;
    ScreenArea(&w, &h);
    std::vector<uint32_t> noise = NoisePixels(w, h, 1234);
    // On a 1920 x 1080 screen this gives (1820, 1000), so a scan in row order passes 1000 rows
    // before the match. The screen must be larger than 100 x 80, or the indexes into the noise
    // turn negative.
    const int nx = w - 100, ny = h - 80;  // the needle's place: late in row order
    PixelTable needle;
    needle.Allocate(32, 32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) needle.pixels[y * 32 + x] = noise[(size_t)(ny + y) * w + nx + x];
    PixelTable absent;
    absent.Allocate(32, 32);
    for (int i = 0; i < 32 * 32; i++) absent.pixels[i] = needle.pixels[i];
    // Flips the top bit of each colour channel, which moves each by 128 (0x10 becomes 0x90). That
    // is far beyond the tolerance of 16, so this image has to miss in the tolerant scan too.
    absent.pixels[32 * 32 - 1] ^= 0x808080;  // differs only in its last pixel

    PatternWindow window(0, 0, w, h, noise);
    // A capture taken before the window is visible would hold the old screen contents, and the
    // needle would not be in it.
    if (!window.WaitShown()) {
        fprintf(stderr, "the pattern did not appear on the screen\n");
        return 1;
    }
    std::vector<uint32_t> snap((size_t)w * h);
    double capture = Best(repeats, [&] { CaptureScreenPixels(snap.data(), snap.size() * 4, 0, nullptr); });
    // Checks the last capture against the noise that was drawn. A count above 0 means something
    // else covered or changed the screen; it is reported, but does not stop the run.
    size_t differ = 0;
    for (size_t i = 0; i < snap.size(); i++) differ += snap[i] != noise[i];

    // Writing the result to a volatile keeps the compiler from dropping the pass as unused work.
    volatile uint32_t sink = 0;
    double pass = Best(repeats, [&] {
        uint32_t acc = 0;
        for (uint32_t v : snap) acc ^= v;
        sink = acc;
    });
    ScanArea area = {0, 0, w, h};
    int x = 0, y = 0, found[4] = {};
    // The four scans read the same snapshot, so their times leave out the capture and differ only
    // by image and tolerance.
    double exact = Best(repeats, [&] { found[0] = ScanForImage(snap.data(), w, area, needle, 0, 0, kNoMaskColor, &x, &y, nullptr); });
    double tol = Best(repeats, [&] { found[1] = ScanForImage(snap.data(), w, area, needle, 16, 0, kNoMaskColor, &x, &y, nullptr); });
    double exactMiss = Best(repeats, [&] { found[2] = ScanForImage(snap.data(), w, area, absent, 0, 0, kNoMaskColor, &x, &y, nullptr); });
    double tolMiss = Best(repeats, [&] { found[3] = ScanForImage(snap.data(), w, area, absent, 16, 0, kNoMaskColor, &x, &y, nullptr); });
    int fw = 0, fh = 0, wholeFound = -1;
    // Works on the live screen instead of the snapshot, so this time covers capture and scan
    // together.
    double whole = Best(repeats, [&] {
        wholeFound = FindImageOnScreen("F0F,F0F,F0F,F0F,F0F,F0F,F0F,F0F,F0F", nullptr, 0, 100, kNoMaskColor, &x, &y, &fw,
                                       &fh, 0, 0, 1);
    });

    printf("screen %d x %d, needle 32 x 32 at (%d, %d), best of %d, pixels differing from the drawn noise: %zu\n", w,
           h, nx, ny, repeats, differ);
    printf("%-44s %9s %8s\n", "measure", "ms", "x pass");
    printf("%-44s %9.2f %8s\n", "plain pass over the snapshot (bandwidth)", pass, "1.00");
    // The last column is the time as a multiple of the plain pass: 6 ms against a 1.5 ms pass
    // prints 4.00.
    printf("%-44s %9.2f %8.2f\n", "capture (BitBlt + GetDIBits + conversion)", capture, capture / pass);
    printf("%-44s %9.2f %8.2f  found=%d\n", "scan, exact, found", exact, exact / pass, found[0]);
    printf("%-44s %9.2f %8.2f  found=%d\n", "scan, tolerance 16, found", tol, tol / pass, found[1]);
    printf("%-44s %9.2f %8.2f  found=%d\n", "scan, exact, not on the screen", exactMiss, exactMiss / pass, found[2]);
    printf("%-44s %9.2f %8.2f  found=%d\n", "scan, tolerance 16, not on the screen", tolMiss, tolMiss / pass, found[3]);
    printf("%-44s %9.2f %8.2f  found=%d (%d x %d)\n", "FindImageOnScreen, inline, capture and scan", whole,
           whole / pass, wholeFound, fw, fh);
    return 0;
}
