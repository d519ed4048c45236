// Image and pixel search on the screen, screen snapshots and image capture to BMP files or the
// clipboard.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

// The search screen area: the primary screen, or with two or more monitors the span of the first
// two (ordered by their left edge), at least the full-screen height high. Starts at (0, 0).
void ScreenArea(int* width, int* height);

// The monitors enumerated once per process (up to eight), the first two ordered by left edge.
// Returns how many there are (0 when the system cannot enumerate them).
int MonitorRects(RECT* rects, int maximum);

// Step-level search of image and pixel actions: 1 found (top-left corner and size), else 0.
// Outputs may be null. A missing image file fails with a step error.
int SearchStepImage(int slot, int step, int* x, int* y, int* width, int* height);

// Searches an image (file name or inline image text) on the screen. `rect` may be null (whole
// area). Returns 1 with the match's top-left corner, else 0.
int FindImageOnScreen(const char* image, const RECT* rect, int tolerance, int percentage, uint32_t mask, int* x,
                      int* y, int* width, int* height, DWORD priorityClass, int slow, int firstAttempt);

// Finds the first pixel of `color` (within `tolerance`) inside `rect` (inclusive bounds; null: whole
// area), from (startX, startY). `pixels` is a snapshot of the area or null.
int FindPixel(uint32_t color, const RECT* rect, int tolerance, int startX, int startY, int* x, int* y,
              const uint32_t* pixels, int slow);

// Fills `pixels` (one colour per area pixel, row order; `bytes` its size) from the screen: fast
// from one copy of the screen, slow pixel by pixel inside `rect` (null: the whole area).
int CaptureScreenPixels(uint32_t* pixels, size_t bytes, int slow, const RECT* rect);

// Captures a window, a rectangle or the whole screen area to a BMP file (returns the image size)
// or, without a file name, to the clipboard (returns 1). 0 on failure with a step error.
int CaptureImage(HWND window, const RECT* rect, const char* fileName, int refresh, int frame);

// The colour of one screen pixel (CLR_INVALID outside the screen).
uint32_t ScreenPixel(int x, int y);

// Deletes the bitmaps cached by image search (the end of a run calls this).
void FreeImageSearchCache();
