// Typing speed: a text typed into the test target's multiline edit by the typing engine with the
// default options (normal mode, no delay), against the same key presses handed to SendInput in
// one call, side by side in one run. Each figure is the time until the whole text has arrived in
// the edit, and the time the sender itself took.
//   typing_bench [characters]   (run by hand under Wine, target_app.exe beside it)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TargetDriver.h"
#include "TestSupport.h"
#include "desktop/MouseActions.h"
#include "desktop/Typing.h"
#include "run/RunState.h"

namespace {

std::string EditText(HWND edit) {
    int length = (int)SendMessageA(edit, WM_GETTEXTLENGTH, 0, 0);
    std::string text((size_t)length + 1, '\0');
    SendMessageA(edit, WM_GETTEXT, (WPARAM)text.size(), reinterpret_cast<LPARAM>(&text[0]));
    text.resize((size_t)length);
    return text;
}

// Milliseconds until the edit holds `wanted` (or 60 s passed).
DWORD WaitForText(HWND edit, const std::string& wanted, DWORD start) {
    while (GetTickCount() - start < 60000) {
        if ((int)SendMessageA(edit, WM_GETTEXTLENGTH, 0, 0) >= (int)wanted.size() && EditText(edit) == wanted)
            return GetTickCount() - start;
        Sleep(5);
    }
    return 0;
}

void Focus(HWND main, HWND edit) {
    SetForegroundWindow(main);
    RECT r;
    GetWindowRect(edit, &r);
    SetCursorSettled({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    Sleep(300);
    SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
}

// The key presses of `text` as SendInput events (Shift around the characters that need it).
std::vector<INPUT> RawInputs(const std::string& text) {
    std::vector<INPUT> inputs;
    auto add = [&](WORD vk, bool up) {
        INPUT in = {};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.wScan = (WORD)MapVirtualKeyA(vk, 0);
        in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(in);
    };
    for (char c : text) {
        SHORT scan = VkKeyScanA(c);
        bool shift = (scan & 0x100) != 0;
        if (shift) add(VK_SHIFT, false);
        add((WORD)(scan & 0xFF), false);
        add((WORD)(scan & 0xFF), true);
        if (shift) add(VK_SHIFT, true);
    }
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? atoi(argv[1]) : 2000;
    const char alphabet[] = "The quick brown fox jumps over the lazy dog 0123456789 ,.;=/-[]' THE LAZY DOG ";
    std::string text;
    for (int i = 0; (int)text.size() < count; i++) text += alphabet[i % (sizeof alphabet - 1)];

    // Started without a report file: writing a report line for every key would be what is measured.
    std::string title = UniqueTitle("Typing Bench");
    std::string command = "\"" + BinDir() + "\\target_app.exe\" -title \"" + title + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        fprintf(stderr, "target_app did not start\n");
        return 1;
    }
    CloseHandle(pi.hThread);
    HWND main = nullptr, edit = nullptr;
    for (int i = 0; i < 500 && !(IsWindowVisible(main) && edit); i++) {
        Sleep(20);
        main = FindWindowA(TARGET_MAIN_CLASS, title.c_str());
        edit = main ? GetDlgItem(main, kIdMultiEdit) : nullptr;
    }
    if (!edit) {
        fprintf(stderr, "target_app shows no window\n");
        TerminateProcess(pi.hProcess, 1);
        return 1;
    }
    std::vector<INPUT> raw = RawInputs(text);
    printf("%d characters (%zu key events) into the target's multiline edit, best of 3\n", count, raw.size());
    DWORD bestEngine = 0, bestEngineSend = 0, bestRaw = 0, bestRawSend = 0;
    for (int round = 0; round < 3; round++) {
        Focus(main, edit);
        DWORD start = GetTickCount();
        TypeKeys(text.c_str(), false, 0);
        DWORD sent = GetTickCount() - start;
        DWORD arrived = WaitForText(edit, text, start);
        if (arrived && (!bestEngine || arrived < bestEngine)) bestEngine = arrived, bestEngineSend = sent;

        Focus(main, edit);
        start = GetTickCount();
        SendInput((UINT)raw.size(), raw.data(), sizeof(INPUT));
        sent = GetTickCount() - start;
        arrived = WaitForText(edit, text, start);
        if (arrived && (!bestRaw || arrived < bestRaw)) bestRaw = arrived, bestRawSend = sent;
    }
    auto rate = [&](DWORD ms) { return ms ? count * 1000.0 / ms : 0.0; };
    printf("%-28s %10s %12s %14s\n", "", "arrived ms", "chars/s", "sending ms");
    printf("%-28s %10lu %12.0f %14lu\n", "typing engine (Type step)", bestEngine, rate(bestEngine), bestEngineSend);
    printf("%-28s %10lu %12.0f %14lu\n", "raw SendInput, one call", bestRaw, rate(bestRaw), bestRawSend);
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hProcess);
    return bestEngine && bestRaw ? 0 : 1;
}
