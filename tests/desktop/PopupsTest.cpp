// The popup windows driven in-process on the test's own thread: status and progress popups,
// screen messages and the timed owner that closes a message box by itself.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <string>
#include "desktop/Popups.h"

namespace {

// Shows popups through the calls in Popups.h and checks their text, place, style and lifetime
// through the window handles. Time limits are tested while messages are pumped, because the
// windows belong to the test's own thread and nothing else would dispatch for them. Clicks are
// sent directly and need no pumping. A status popup stays up between calls and may be reused by
// the next one, so each test that opens popups ends with its last one clicked away, destroyed or
// timed out. Pump makes at least one pass and may overrun `ms` slightly.
void Pump(DWORD ms) {
    DWORD start = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    } while (GetTickCount() - start < ms);
}

// Pumps until `window` is gone; the milliseconds that took, or -1 when it outlived `limitMs`.
int PumpUntilGone(HWND window, DWORD limitMs) {
    // The limit is checked before each short pump, so a window that disappears during the last
    // pump still counts as gone. Unsigned subtraction keeps the elapsed time right when the tick
    // counter wraps.
    DWORD start = GetTickCount();
    while (IsWindow(window)) {
        if (GetTickCount() - start > limitMs) return -1;
        Pump(10);
    }
    return (int)(GetTickCount() - start);
}

std::string TextOf(HWND window) {
    // The buffer is larger than the longest text expected here, 2047 characters, so a cut seen by
    // a test was made by the popup and not by this helper.
    char text[4096] = "";
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

int BarPosition(HWND popup) {
    HWND bar = GetDlgItem(popup, kProgressBarId);
    // -1 marks a missing bar and keeps it apart from a bar standing at 0.
    return bar ? (int)SendMessageA(bar, PBM_GETPOS, 0, 0) : -1;
}

// The constructor of the global object runs before main, so the progress bar class is registered
// before the first test needs it.
struct CommonControls {
    CommonControls() {
        INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&controls);
    }
} gCommonControls;

// Blanks and tabs may stand between number and sign, as in "Copying: 42 %". Only the first sign
// counts, so "50% and 20%" gives 50. The result is -1 when either the sign or a number before it
// is missing.
TEST(ProgressText, NumberBeforeTheFirstPercentSign) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"75% Complete", 75}, {"10%", 10}, {"60% done", 60}, {"Copying: 42 %", 42}, {"Step\t7\t%", 7},
        {"50% and 20%", 50},  {"no percent", -1}, {"%", -1}, {"abc% done", -1}, {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, ProgressFromText(c.text)) << c.text;
}

TEST(StatusPopup, ShowsItsTextCentredAndGoesOnClick) {
    // The percent sign and the ampersand must come back unchanged; a text used as a printf format
    // would be altered at "% o".
    HWND popup = ShowStatusPopup(false, false, 0, 350, 100, "Copying 100% of 3 files & more");
    ASSERT_NE(nullptr, popup);
    EXPECT_EQ(popup, CurrentStatusPopup());
    char cls[64] = "";
    GetClassNameA(popup, cls, sizeof(cls));
    EXPECT_STREQ(kStatusPopupClass, cls);
    EXPECT_EQ("Copying 100% of 3 files & more", TextOf(popup));
    LONG style = GetWindowLongA(popup, GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_TRUE(style & WS_DLGFRAME);
    EXPECT_TRUE(IsWindowVisible(popup));
    EXPECT_EQ(nullptr, GetDlgItem(popup, kProgressBarId));  // a status popup has no bar
    RECT box;
    GetWindowRect(popup, &box);
    // The tolerance absorbs the rounding when odd sizes are halved.
    EXPECT_NEAR(GetSystemMetrics(SM_CXSCREEN) / 2, (box.left + box.right) / 2, 2);
    EXPECT_NEAR(GetSystemMetrics(SM_CYSCREEN) / 2, (box.top + box.bottom) / 2, 2);
    // The same popup takes the next text.
    EXPECT_EQ(popup, ShowStatusPopup(false, false, 0, 350, 100, "second"));
    EXPECT_EQ("second", TextOf(popup));
    // Sending to a window of the same thread calls its procedure directly, so the popup must be
    // gone when this returns, without pumping.
    SendMessageA(popup, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_EQ(nullptr, CurrentStatusPopup());
}

TEST(StatusPopup, ProgressBarFollowsTheText) {
    HWND popup = ShowStatusPopup(false, true, 0, 350, 100, "10%");
    ASSERT_NE(nullptr, popup);
    Pump(50);
    EXPECT_EQ(10, BarPosition(popup));
    RECT client, bar;
    GetClientRect(popup, &client);
    GetWindowRect(GetDlgItem(popup, kProgressBarId), &bar);
    EXPECT_EQ(17, bar.bottom - bar.top);
    EXPECT_EQ(popup, ShowStatusPopup(false, true, 0, 350, 100, "60% done"));
    Pump(50);
    EXPECT_EQ(60, BarPosition(popup));
    // A status step reusing the popup drops the bar; a progress step brings it back.
    EXPECT_EQ(popup, ShowStatusPopup(false, false, 0, 350, 100, "just words"));
    // The handle stays the same while the bar goes, so a caller holding the popup's handle can
    // keep using it across both kinds of step.
    EXPECT_EQ(nullptr, GetDlgItem(popup, kProgressBarId));
    EXPECT_EQ(popup, ShowStatusPopup(false, true, 0, 350, 100, "30%"));
    Pump(50);
    EXPECT_EQ(30, BarPosition(popup));
    DestroyWindow(popup);
}

TEST(StatusPopup, TimeLimitAndTopmostReplacement) {
    HWND plain = ShowStatusPopup(false, false, 0, 300, 90, "plain");
    ASSERT_NE(nullptr, plain);
    EXPECT_FALSE(GetWindowLongA(plain, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // Asking for a topmost popup while a plain one is up gives a new window and destroys the old
    // one, unlike a change of text or bar, which keeps the handle. The third argument is the time
    // limit in milliseconds.
    HWND top = ShowStatusPopup(true, false, 300, 300, 90, "on top");
    ASSERT_NE(nullptr, top);
    EXPECT_NE(plain, top);
    EXPECT_TRUE(GetWindowLongA(top, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_FALSE(IsWindow(plain));
    int gone = PumpUntilGone(top, 3000);
    // The bound is below the 300 ms limit because the measurement starts only after the popup was
    // shown and checked, and the tick counter moves in coarse steps.
    EXPECT_GE(gone, 200);
    EXPECT_NE(-1, gone);
}

TEST(StatusPopup, TextIsCutToItsKind) {
    // 5000 characters exceed both limits: 1023 are kept without a bar and 2047 with one. The first
    // popup is destroyed in between, so the second starts as a new window.
    std::string longText(5000, 'x');
    HWND popup = ShowStatusPopup(false, false, 0, 300, 90, longText.c_str());
    ASSERT_NE(nullptr, popup);
    EXPECT_EQ(1023u, TextOf(popup).size());
    DestroyWindow(popup);
    popup = ShowStatusPopup(false, true, 0, 300, 90, longText.c_str());
    ASSERT_NE(nullptr, popup);
    EXPECT_EQ(2047u, TextOf(popup).size());
    DestroyWindow(popup);
}

TEST(ScreenTip, CentredOrAtTheCursorAndGoneOnClick) {
    // An empty text creates no window. The position (2, -2) asks for the middle of the screen,
    // although its y is negative like that of the cursor case below.
    EXPECT_EQ(nullptr, ShowScreenTip("", 0, 2, -2));
    HWND tip = ShowScreenTip("A message in the middle", 0, 2, -2);
    ASSERT_NE(nullptr, tip);
    EXPECT_EQ(tip, CurrentScreenTip());
    EXPECT_EQ(tip, CurrentPopup());
    RECT box;
    GetWindowRect(tip, &box);
    EXPECT_NEAR(GetSystemMetrics(SM_CXSCREEN) / 2, (box.left + box.right) / 2, 3);
    EXPECT_NEAR(GetSystemMetrics(SM_CYSCREEN) / 2, (box.top + box.bottom) / 2, 3);

    // A position off the screen puts the message at the mouse cursor; the earlier one goes.
    SetCursorPos(300, 200);
    HWND second = ShowScreenTip("at the cursor", 0, 100, -5);
    ASSERT_NE(nullptr, second);
    POINT cursor;
    // The cursor is read back and not assumed to be at (300, 200), since the message must match
    // where it really is.
    GetCursorPos(&cursor);
    EXPECT_FALSE(IsWindow(tip));
    GetWindowRect(second, &box);
    EXPECT_NEAR(cursor.x, box.left, 3);
    EXPECT_NEAR(cursor.y, box.top, 3);

    // Explicit coordinates are used as they are.
    HWND placed = ShowScreenTip("placed", 0, 150, 120);
    ASSERT_NE(nullptr, placed);
    GetWindowRect(placed, &box);
    EXPECT_NEAR(150, box.left, 3);
    EXPECT_NEAR(120, box.top, 3);
    SendMessageA(placed, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    EXPECT_FALSE(IsWindow(placed));
    EXPECT_EQ(nullptr, CurrentScreenTip());
}

TEST(ScreenTip, TimeLimitRemovesIt) {
    HWND tip = ShowScreenTip("short-lived", 300, 2, -2);
    ASSERT_NE(nullptr, tip);
    int gone = PumpUntilGone(tip, 3000);
    // As with the status popup, the lower bound leaves room for time that passed before the
    // measurement began.
    EXPECT_GE(gone, 200);
    EXPECT_NE(-1, gone);
}

// The owner's own timer closes a message box: no reliance on the platform's timed message box.
TEST(TimedOwner, ClosesAMessageBoxAtItsLimitAndReenablesTheWindow) {
    // Stands in for the window that is disabled while a message box is up and must be usable again
    // afterwards.
    HWND keep = CreateWindowExA(0, "STATIC", "keep", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, keep);
    HWND owner = CreateTimedOwner(keep, 700);
    ASSERT_NE(nullptr, owner);
    char cls[64] = "";
    GetClassNameA(owner, cls, sizeof(cls));
    EXPECT_STREQ(kTimedOwnerClass, cls);
    EXPECT_TRUE(GetWindowLongA(owner, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // The message box disables only its own owner, so `keep` is disabled by hand to give the timed
    // owner something to undo.
    EnableWindow(keep, FALSE);
    DWORD start = GetTickCount();
    // The call blocks, but its modal loop dispatches this thread's messages, so the owner's timer
    // can still fire and end the box after about 700 ms.
    MessageBoxA(owner, "closes by itself", "Timed box test", MB_OK | MB_SETFOREGROUND);
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 600u);
    EXPECT_LT(elapsed, 2500u);
    // Gives the owner time to finish its own removal, which need not be complete when the message
    // box returns.
    Pump(400);
    EXPECT_FALSE(IsWindow(owner));
    EXPECT_TRUE(IsWindowEnabled(keep));
    DestroyWindow(keep);
}

}  // namespace
