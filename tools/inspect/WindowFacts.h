// What the window inspector shows about one window: handle, class, text, control ID, user data,
// control kind, rectangle and owning process, read so that a window that does not answer costs
// at most one text time-out for its whole thread.
#pragma once
#include <windows.h>
#include <string>
#include "desktop/WindowSearch.h"

struct WindowFacts {
    HWND window = nullptr;
    HWND topLevel = nullptr;   // the root window it lies in (itself for a top-level window)
    int depth = 0;             // 0 for a top-level window, 1 for its children, ...
    std::string className;
    std::string text;          // the window text (at most kFactsTextLimit characters)
    std::string searchText;    // the text as the window search compares it (cut, no "&")
    bool answering = true;     // false when its thread did not answer the text request in time
    int controlId = 0;
    long long userData = 0;
    ControlKind kind = ControlKind::Unknown;
    RECT rect = {};
    bool visible = false;
    DWORD pid = 0;
    std::string process;       // base name of the owning program
};

constexpr int kFactsTextLimit = 1024;

// Reads the facts of `window`; false when it is no longer a window.
bool ReadWindowFacts(HWND window, WindowFacts& facts);
// The handle as the decimal text that handle criteria and step outputs use.
std::string HandleDecimal(HWND window);
