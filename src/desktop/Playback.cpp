// Recording playback (see Playback.h). The events are played on the user-interface thread, by
// timer 32880 (Hardware) or by the journal-playback hook that timer 32872 installs (Software);
// the run thread waits for the end.
#include "desktop/Playback.h"

#include <cstdlib>
#include <cstring>

#include "desktop/Typing.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "run/UiThread.h"
#include "text/TextToolkit.h"

namespace {

constexpr int kStopKey = VK_PAUSE;

struct PlaybackState {
    RecordedEvent* events = nullptr;
    int count = 0;
    int position = 0;
    volatile LONG playing = 0;
    volatile LONG stop = 0;  // the run is being stopped
    HHOOK hook = nullptr;
    volatile LONG hookCalled = 0;  // the system asked the hook for an event
    int pendingDelay = 0;
    int leftPresses = 0;
    bool vista = true;
    HWND window = nullptr;  // the main window whose timers drive the playback
};
PlaybackState gPlay;

bool StopKeyPressed() { return gPlay.stop || (GetAsyncKeyState(kStopKey) & 0x8001) != 0; }

void EndPlaying() {
    if (gPlay.leftPresses) Sleep(GetDoubleClickTime() / 2);
    InterlockedExchange(&gPlay.playing, 0);
}

void MouseMoveTo(int x, int y) {
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    DWORD ax = w > 1 ? (DWORD)((long long)x * 65535 / (w - 1)) : 0;
    DWORD ay = h > 1 ? (DWORD)((long long)y * 65535 / (h - 1)) : 0;
    mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, ax, ay, 0, 0);
    SetCursorPos(x, y);
}

// Timer 32880: plays the current event and arms the timer for the next one.
void PlaybackTick() {
    if (!gPlay.events || gPlay.position >= gPlay.count || StopKeyPressed()) {
        EndPlaying();
        return;
    }
    const RecordedEvent& e = gPlay.events[gPlay.position];
    switch (e.message) {
    case WM_KEYDOWN:
    case WM_KEYUP: {
        int key = (int)(e.paramL & 0xFF);
        if (key == VK_LSHIFT) break;
        DWORD flags = (e.message == WM_KEYUP ? KEYEVENTF_KEYUP : 0) | (IsExtendedKey(key) ? KEYEVENTF_EXTENDEDKEY : 0);
        keybd_event((BYTE)key, (BYTE)MapVirtualKeyA((UINT)key, 0), flags, 0);
        break;
    }
    case WM_MOUSEMOVE: MouseMoveTo((int)e.paramL, (int)e.paramH); break;
    case WM_LBUTTONDOWN:
        mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
        gPlay.leftPresses++;
        break;
    case WM_LBUTTONUP: mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0); break;
    case WM_RBUTTONDOWN: mouse_event(MOUSEEVENTF_RIGHTDOWN, 0, 0, 0, 0); break;
    case WM_RBUTTONUP: mouse_event(MOUSEEVENTF_RIGHTUP, 0, 0, 0, 0); break;
    case WM_MOUSEWHEEL: mouse_event(MOUSEEVENTF_WHEEL, 0, 0, (DWORD)-WHEEL_DELTA, 0); break;
    default: break;
    }
    gPlay.position++;
    if (gPlay.position < gPlay.count && gPlay.events[gPlay.position].message != 0) {
        long long gap = (long long)gPlay.events[gPlay.position].time - (long long)e.time;
        if (gap < 0) gap = 0;
        SetTimer(gPlay.window, kTimerPlaybackEvent, (UINT)gap, nullptr);
    } else {
        EndPlaying();
    }
}

void RemoveHook() {
    if (gPlay.hook) UnhookWindowsHookEx(gPlay.hook);
    gPlay.hook = nullptr;
}

LRESULT CALLBACK PlaybackHook(int code, WPARAM wParam, LPARAM lParam) {
    InterlockedExchange(&gPlay.hookCalled, 1);
    if (!gPlay.events || gPlay.stop || (GetAsyncKeyState(kStopKey) & 0x8000)) {
        RemoveHook();
        InterlockedExchange(&gPlay.playing, 0);
        return 0;
    }
    if (code == HC_SKIP) {
        gPlay.position++;
        if (gPlay.position >= gPlay.count || gPlay.events[gPlay.position].message == 0) {
            RemoveHook();
            if (gPlay.leftPresses) Sleep(GetDoubleClickTime());
            InterlockedExchange(&gPlay.playing, 0);
            return 0;
        }
        long long gap = (long long)gPlay.events[gPlay.position].time - (long long)gPlay.events[gPlay.position - 1].time;
        gPlay.pendingDelay = gap > 0 ? (int)gap : 0;
        return 0;
    }
    if (code == HC_GETNEXT) {
        if (gPlay.pendingDelay > 9) {
            Sleep((DWORD)(gPlay.vista ? gPlay.pendingDelay : gPlay.pendingDelay - 10));
            gPlay.pendingDelay = 0;
            if (!gPlay.vista) return 1;  // ask again after 1 ms
        }
        const RecordedEvent& e = gPlay.events[gPlay.position];
        EVENTMSG* out = (EVENTMSG*)lParam;
        out->message = e.message;
        out->paramL = e.paramL;
        out->paramH = e.paramH;
        out->time = GetTickCount();
        out->hwnd = GetForegroundWindow();
        if (e.message == WM_LBUTTONDOWN) gPlay.leftPresses++;
        if (e.message == WM_MOUSEWHEEL)
            mouse_event(MOUSEEVENTF_WHEEL | MOUSEEVENTF_ABSOLUTE, e.paramH, e.paramL, (DWORD)-WHEEL_DELTA, 0);
        int key = (int)(e.paramL & 0xFF);
        if (e.message == WM_KEYDOWN && (key == VK_CAPITAL || key == VK_NUMLOCK || key == VK_SCROLL || key == VK_LWIN ||
                                        key == VK_RWIN || key == VK_APPS)) {
            keybd_event((BYTE)key, 0, KEYEVENTF_EXTENDEDKEY, 0);
            keybd_event((BYTE)key, 0, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
        }
        return 0;
    }
    return CallNextHookEx(gPlay.hook, code, wParam, lParam);
}

// Falls back to the Hardware method where the journal hook cannot play.
void PlayWithoutHook(const char* reason, DWORD error) {
    WriteLog("    Journal playback hook %s (error %lu); using the \"Hardware\" recording method", reason,
             (unsigned long)error);
    gPlay.position = 0;
    InterlockedExchange(&gPlay.playing, 1);
    SetTimer(gPlay.window, kTimerPlaybackEvent, 25, nullptr);
}

// Timer 32872: installs the journal-playback hook, and 500 ms later checks that the system has
// called it. Where the system refuses the hook, or accepts it and never calls it (Wine; Windows
// without the rights for journal hooks), the Hardware method plays the recording instead, so
// that the step does not report success for a playback that never happened.
void InstallPlaybackHook() {
    if (!gPlay.events) return;
    if (gPlay.hook) {
        if (!gPlay.hookCalled && gPlay.position == 0) {
            RemoveHook();
            PlayWithoutHook("not called by the system", 0);
        }
        return;
    }
    InterlockedExchange(&gPlay.hookCalled, 0);
    gPlay.hook = SetWindowsHookExA(WH_JOURNALPLAYBACK, PlaybackHook, GetModuleHandleA(nullptr), 0);
    if (!gPlay.hook) {
        PlayWithoutHook("refused by the system", GetLastError());
        return;
    }
    InterlockedExchange(&gPlay.playing, 1);
    SetTimer(gPlay.window, kTimerPlaybackHook, 500, nullptr);
}

void FreeEvents() {
    free(gPlay.events);
    gPlay.events = nullptr;
    gPlay.count = 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int DecodeRecording(const char* text, RecordedEvent* events, int maximum) {
    int n = 0;
    const char* p = text ? strchr(text, '[') : nullptr;
    while (p && n < maximum) {
        unsigned long long v[4] = {};
        int got = 0;
        p++;
        while (got < 4 && *p) {
            while (*p && !IsDigit(*p)) p++;
            if (!*p) break;
            unsigned long long value = 0;
            while (IsDigit(*p)) {
                if (value < 0xFFFFFFFFull) value = value * 10 + (unsigned)(*p - '0');
                p++;
            }
            v[got++] = value > 0xFFFFFFFFull ? 0xFFFFFFFFull : value;
        }
        if (got < 4) break;
        events[n].message = (UINT)v[0];
        events[n].paramH = (UINT)v[1];
        events[n].paramL = (UINT)v[2];
        events[n].time = (DWORD)v[3];
        if (events[n].message == 0) break;  // a zero message ends the list
        n++;
        p = strchr(p, '[');
    }
    return n;
}

int PlayRecording(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    if (!s.text || !s.text[0]) return 1;
    FreeEvents();
    size_t length = strlen(s.text);
    size_t bytes = (length / 25) * 40 + 4096;
    int maximum = (int)(bytes / 20);  // records of five 32-bit fields
    gPlay.events = (RecordedEvent*)calloc((size_t)maximum, sizeof(RecordedEvent));
    if (!gPlay.events) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    gPlay.count = DecodeRecording(s.text, gPlay.events, maximum);
    if (gPlay.count == 0) {
        FreeEvents();
        SetStepError("Invalid Recording");
        return 0;
    }
    gPlay.position = 0;
    gPlay.pendingDelay = 0;
    gPlay.leftPresses = 0;
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    gPlay.vista = !GetVersionExA(&version) || version.dwMajorVersion > 5;
#pragma GCC diagnostic pop
    GetAsyncKeyState(kStopKey);  // clears the pressed-since flag
    gPlay.window = gRun.mainWindow;
    gPlaybackEventTimer = PlaybackTick;
    gPlaybackHookTimer = InstallPlaybackHook;
    InterlockedExchange(&gPlay.playing, 0);
    InterlockedExchange(&gPlay.stop, 0);
    // The timers belong to the main window's thread: the first tick is posted to it.
    if (FindTextNoCase(s.options, "Hardware")) {
        WriteLog("    (using \"Hardware\" recording method)");
        InterlockedExchange(&gPlay.playing, 1);
        Sleep(25);
        PostMessageA(gPlay.window, WM_TIMER, kTimerPlaybackEvent, 0);
    } else {
        WriteLog("    (using \"Software\" recording method)");
        Sleep(10);
        if (!gPlay.hook) PostMessageA(gPlay.window, WM_TIMER, kTimerPlaybackHook, 0);
    }
    for (int waited = 0; !gPlay.playing && waited < 500; waited++) Sleep(1);
    if (!gPlay.playing) {
        FreeEvents();
        SetStepError("Unable to play recording");
        return 0;
    }
    while (gPlay.playing) {
        // A stop of the run ends the playback at its next event, like the stop key.
        if (gRun.StopRequested) InterlockedExchange(&gPlay.stop, 1);
        Sleep(200);
    }
    FreeEvents();
    return 1;
}

void RemovePlaybackHook() {
    if (!gPlay.hook) return;
    RemoveHook();
    InterlockedExchange(&gPlay.playing, 0);
}

void StopPlayback() {
    if (gPlay.hook) UnhookWindowsHookEx(gPlay.hook);
    gPlay.hook = nullptr;
    if (gPlay.window && GetWindowThreadProcessId(gPlay.window, nullptr) == GetCurrentThreadId())
        KillTimer(gPlay.window, kTimerPlaybackEvent);
    InterlockedExchange(&gPlay.playing, 0);
    FreeEvents();
}
