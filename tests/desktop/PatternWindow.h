// A topmost window that shows a known picture at a known place on the screen, for the image
// search and capture tests. It runs its own thread with a message loop.
#pragma once
#include <windows.h>
#include <cstdint>
#include <vector>

class PatternWindow {
public:
    // Shows `pixels` (colours 0x00BBGGRR, width x height, row order) with the client area's
    // top-left corner at (x, y); with `framed` the window has a caption and border.
    PatternWindow(int x, int y, int width, int height, const std::vector<uint32_t>& pixels, bool framed = false);
    ~PatternWindow();
    HWND Handle() const { return window_; }
    // Screen position of the client area's top-left corner.
    POINT Origin() const;
    // Waits until the screen shows the picture's corners (the window is painted).
    bool WaitShown(DWORD timeoutMs = 5000) const;

private:
    static DWORD WINAPI Thread(LPVOID self);
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    int x_, y_, width_, height_;
    bool framed_;
    std::vector<uint32_t> dib_;  // bottom-up 32-bit DIB pixels (blue, green, red)
    HWND window_ = nullptr;
    HANDLE thread_ = nullptr;
    HANDLE ready_ = nullptr;
    std::vector<uint32_t> pixels_;
};

// A deterministic noise picture.
std::vector<uint32_t> NoisePixels(int width, int height, uint32_t first);
