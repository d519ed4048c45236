// The test target reports what is done to it: these checks keep its report trustworthy for the
// desktop tests that rely on it.
#include <gtest/gtest.h>
#include "TargetDriver.h"
#include "TestSupport.h"

// Starts the target as a separate process, acts on its windows with plain Win32 messages and
// matches the lines it reports back. StartTarget fills the TargetApp with the main window and the
// means to reach its controls. WaitFor then waits for a line, because the report arrives from
// another process with a delay, while Has is used once WaitExit has confirmed that the target is
// gone. Unique titles keep window searches from matching another running target.
TEST(TargetApp, ReportsTextsCommandsInputAndClose) {
    TargetApp app;
    std::string title = UniqueTitle("Target Self");
    ASSERT_TRUE(StartTarget(app, "-title \"" + title + "\""));
    char text[256] = {};
    GetWindowTextA(app.main, text, sizeof text);
    EXPECT_EQ(title, text);
    EXPECT_EQ(kTargetMainUserData, GetWindowLongPtrA(app.main, GWLP_USERDATA));
    EXPECT_EQ(kTargetEditUserData, GetWindowLongPtrA(app.Control(kIdEdit), GWLP_USERDATA));

    // Sent and not posted: the system copies the string into the other process only for a sent
    // message.
    SendMessageA(app.Control(kIdEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("typed text"));
    EXPECT_TRUE(app.WaitFor("settext id=101 text=typed text"));
    SendMessageA(app.Control(kIdList), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Delta"));
    EXPECT_TRUE(app.WaitFor("additem id=108 text=Delta"));
    PostMessageA(app.main, WM_COMMAND, kMenuRecentSecond, 0);
    EXPECT_TRUE(app.WaitFor("menu id=212"));
    PostMessageA(app.Control(kIdPressMe), BM_CLICK, 0, 0);
    EXPECT_TRUE(app.WaitFor("command id=103 code=0"));
    PostMessageA(app.main, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(17, 23));
    EXPECT_TRUE(app.WaitFor("mouse id=0 lbuttondown x=17 y=23"));
    // Posted straight to the edit, so neither the keyboard focus nor the real key state matters.
    PostMessageA(app.Control(kIdEdit), WM_KEYDOWN, 'A', 0);
    PostMessageA(app.Control(kIdEdit), WM_CHAR, 'a', 0);
    EXPECT_TRUE(app.WaitFor("keydown id=101 vk=65"));
    EXPECT_TRUE(app.WaitFor("char id=101 code=97"));
    SetWindowPos(app.main, nullptr, 120, 130, 500, 400, SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(app.WaitFor("pos id=0 x=120 y=130 w=500 h=400"));
    PostMessageA(app.main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(app.WaitFor("close id=0"));
    EXPECT_TRUE(app.WaitExit(5000));
    EXPECT_TRUE(app.Has("exit"));
}

TEST(TargetApp, AppearsLateSecondWindowAndTimedClose) {
    TargetApp app;
    std::string title = UniqueTitle("Target Late");
    // The final false lets the test go on before the window exists, so it waits for "ready"
    // itself.
    ASSERT_TRUE(StartTarget(app, "-title \"" + title + "\" -appear 600 -close 800 -second", false));
    // At 200 ms the window, due after 600, must still be absent.
    Sleep(200);
    EXPECT_EQ(nullptr, FindWindowA(TARGET_MAIN_CLASS, title.c_str()));
    ASSERT_TRUE(app.WaitFor("ready *", 10000));
    EXPECT_NE(nullptr, FindWindowA(TARGET_MAIN_CLASS, title.c_str()));
    EXPECT_NE(nullptr, FindWindowA(TARGET_SECOND_CLASS, title.c_str()));
    EXPECT_TRUE(app.WaitExit(5000));
    EXPECT_TRUE(app.Has("timed close"));
}

TEST(TargetApp, HungTargetTimesOutTextRequests) {
    TargetApp app;
    ASSERT_TRUE(StartTarget(app, "-title \"" + UniqueTitle("Target Hung") + "\" -hung"));
    ASSERT_TRUE(app.WaitFor("hung"));
    char text[64];
    DWORD_PTR result = 0;
    DWORD start = GetTickCount();
    // A plain SendMessage would block as long as the target hangs; with the 100 ms limit the call
    // returns 0 instead.
    LRESULT sent = SendMessageTimeoutA(app.main, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                                       SMTO_NORMAL, 100, &result);
    EXPECT_EQ(0, sent);
    EXPECT_LT(GetTickCount() - start, 1000u);
}
