// The pattern window of the image tests (see PatternWindow.h).
#include "PatternWindow.h"

// Turns a picture into bottom-up DIB rows and shows it in a topmost window on a separate thread,
// so it can repaint while the creating thread is busy. The constructor fills dib_ before starting
// Thread, then waits up to ten seconds for ready_, which is set once the window exists and has
// been told to paint. Proc finds its object through the window's user data and draws from dib_.
// The destructor's WM_CLOSE leads to WM_DESTROY and the quit message that ends the loop.
PatternWindow::PatternWindow(int x, int y, int width, int height, const std::vector<uint32_t>& pixels, bool framed)
    : x_(x), y_(y), width_(width), height_(height), framed_(framed), pixels_(pixels) {
    dib_.resize((size_t)width * height);
    for (int row = 0; row < height; row++)
        for (int col = 0; col < width; col++) {
            uint32_t c = pixels[(size_t)row * width + col];
            // Row 0 goes to the last DIB row, and red and blue change places: 0x00112233 is stored
            // as 0x00332211.
            dib_[(size_t)(height - 1 - row) * width + col] = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
        }
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, Thread, this, 0, nullptr);
    WaitForSingleObject(ready_, 10000);
}

PatternWindow::~PatternWindow() {
    // Windows lets only the creating thread destroy a window, so the request is posted to that
    // thread's queue.
    if (window_) PostMessageA(window_, WM_CLOSE, 0, 0);
    if (thread_) {
        WaitForSingleObject(thread_, 5000);
        CloseHandle(thread_);
    }
    if (ready_) CloseHandle(ready_);
}

POINT PatternWindow::Origin() const {
    POINT p = {0, 0};
    ClientToScreen(window_, &p);
    return p;
}

bool PatternWindow::WaitShown(DWORD timeoutMs) const {
    DWORD start = GetTickCount();
    POINT o = Origin();
    HDC screen = GetDC(nullptr);
    bool shown = false;
    while (!shown && GetTickCount() - start < timeoutMs) {
        // GetPixel returns 0x00BBGGRR, the order of pixels_, so the comparison uses these and not
        // the swapped dib_.
        shown = ((uint32_t)GetPixel(screen, o.x, o.y) & 0xFFFFFF) == (pixels_[0] & 0xFFFFFF) &&
                ((uint32_t)GetPixel(screen, o.x + width_ - 1, o.y + height_ - 1) & 0xFFFFFF) ==
                    (pixels_.back() & 0xFFFFFF);
        if (!shown) Sleep(50);
    }
    ReleaseDC(nullptr, screen);
    Sleep(100);
    return shown;
}

DWORD WINAPI PatternWindow::Thread(LPVOID param) {
    PatternWindow* self = (PatternWindow*)param;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ImageTestPattern";
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    RegisterClassA(&wc);
    DWORD style = self->framed_ ? WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE : WS_POPUP | WS_VISIBLE;
    RECT r = {self->x_, self->y_, self->x_ + self->width_, self->y_ + self->height_};
    // Grows the rectangle by the caption and border, so that the client area, not the frame,
    // starts at (x_, y_).
    AdjustWindowRectEx(&r, style, FALSE, WS_EX_TOPMOST);
    self->window_ = CreateWindowExA(WS_EX_TOPMOST, "ImageTestPattern", "Image Test Pattern", style, r.left, r.top,
                                    r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, self);
    // Messages sent during creation arrive before this pointer is set, which is why Proc checks
    // self before drawing.
    SetWindowLongPtrA(self->window_, GWLP_USERDATA, (LONG_PTR)self);
    SetForegroundWindow(self->window_);
    // A paint handled before the user data was set would have drawn nothing, so the whole client
    // area is marked for painting again.
    InvalidateRect(self->window_, nullptr, FALSE);
    UpdateWindow(self->window_);
    SetEvent(self->ready_);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

LRESULT CALLBACK PatternWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PatternWindow* self = (PatternWindow*)GetWindowLongPtrA(window, GWLP_USERDATA);
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        if (self) {
            BITMAPINFO bi = {};
            bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
            bi.bmiHeader.biWidth = self->width_;
            // A positive height tells GDI that the rows run bottom-up, matching the order in dib_.
            bi.bmiHeader.biHeight = self->height_;
            bi.bmiHeader.biPlanes = 1;
            bi.bmiHeader.biBitCount = 32;
            bi.bmiHeader.biCompression = BI_RGB;
            SetDIBitsToDevice(dc, 0, 0, (DWORD)self->width_, (DWORD)self->height_, 0, 0, 0, (UINT)self->height_,
                              self->dib_.data(), &bi, DIB_RGB_COLORS);
        }
        EndPaint(window, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        // Nonzero reports the background as erased, so nothing is drawn there before the picture.
        return 1;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

std::vector<uint32_t> NoisePixels(int width, int height, uint32_t first) {
    std::vector<uint32_t> p((size_t)width * height);
    uint32_t s = first;
    for (uint32_t& c : p) {
        // Unsigned arithmetic wraps modulo 2^32, so the same `first` gives the same picture. The
        // low eight bits, the least random of such a generator, are shifted out: from 0 the first
        // state is 0x3C6EF35F and the first pixel 0x3C6EF3.
        s = s * 1664525u + 1013904223u;
        c = (s >> 8) & 0xFFFFFF;
    }
    return p;
}
