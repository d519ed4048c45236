// Menu walk, access keys, the popup choice and the mouse's move arithmetic, in process.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "../engine/EngineTestSupport.h"
#include "TestSupport.h"
#include "desktop/MenuActions.h"
#include "desktop/MouseActions.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "vars/UserVariables.h"
#include "text/TextToolkit.h"

namespace {

TEST(MenuPath, NormalisedAndAccessKeys) {
    char path[64] = "&File, &Open\t;x ; y;  z";
    NormaliseMenuPath(path);
    EXPECT_STREQ("&File;&Open;x;y; z", path);
    EXPECT_EQ('F', MenuAccessKey("&file"));
    EXPECT_EQ('X', MenuAccessKey("Ma&ximize"));
    EXPECT_EQ('O', MenuAccessKey("  open"));
    EXPECT_EQ(0, MenuAccessKey(" "));
}

// A window of this process with a menu bar like an editor's.
class MenuWindow : public ::testing::Test {
protected:
    void SetUp() override {
        HMENU bar = CreateMenu();
        HMENU file = CreatePopupMenu(), recent = CreatePopupMenu(), view = CreatePopupMenu();
        AppendMenuA(file, MF_STRING, 101, "&New");
        AppendMenuA(file, MF_STRING, 102, "&Open...\tCtrl+O");
        AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(recent, MF_STRING, 111, "&First");
        AppendMenuA(recent, MF_STRING, 112, "&Second");
        AppendMenuA(file, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), "&Recent");
        AppendMenuA(file, MF_STRING, 103, "Open &Folder");
        // Owner-drawn: the text comes from the item data.
        AppendMenuA(view, MF_OWNERDRAW, 201, reinterpret_cast<LPCSTR>(kDrawnText));
        AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
        AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(view), "&View");
        window_ = CreateWindowExA(0, "STATIC", "menu test", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, bar,
                                  GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(nullptr, window_);
    }
    void TearDown() override { DestroyWindow(window_); }
    static constexpr const char* kDrawnText = "&Zoom In";
    HWND window_ = nullptr;
};

TEST_F(MenuWindow, ItemsFoundByPathTextAndCommand) {
    struct Case {
        const char* path;
        UINT id;
    } cases[] = {
        {"&File;&Open", 102},       // accelerator and "..." dropped
        {"File;Open", 102},         // without "&"
        {"file;open f", 103},       // ignoring case, the path's start
        {"Open", 102},              // the first item in menu order whose text begins so
        {"&File;&Recent;&Second", 112},  // two levels deep
        {"Second", 112},
        {"Zoom", 201},              // owner-drawn
        {"&File;Missing", 0},
        {"&File", 0},               // a menu title is no command
        {"Nothing", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.id, FindMenuCommand(window_, nullptr, 0, c.path)) << c.path;
    EXPECT_EQ(111u, FindMenuCommand(window_, nullptr, 111, "no such text"));
    EXPECT_EQ(0u, FindMenuCommand(nullptr, nullptr, 0, "Open"));
}

TEST_F(MenuWindow, SelectMenuItemPostsTheCommandOrFails) {
    EngineFixture fixture("menuitems", 1);
    gRun.perRun = PerRunState();
    gRun.perRun.currentWindow = window_;
    gRun.currentSlot = 0;
    gRun.currentStep = 0;
    FillSlot({TestStep{"Select Menu Item", 5, "&File, &Recent; &Second"}});
    EXPECT_EQ(1, RunMenuAction(0, 0));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, window_, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_EQ(112u, LOWORD(msg.wParam));
    // Neither an item nor a key to type: the step fails with the path as written.
    FillSlot({TestStep{"Select Menu Item", 5, " ; "}});
    EXPECT_EQ(0, RunMenuAction(0, 0));
    EXPECT_STREQ("Unable to find menu ' ; '", StepErrorText);
    FillSlot({TestStep{"Open Menu", 5, "&File"}});
    EXPECT_EQ(0, RunMenuAction(0, 0));
    EXPECT_STREQ("Unable to find menu '&File'", StepErrorText);
    // Nothing typed may reach the following tests.
    Sleep(100);
    for (MSG m; PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);) {}
}

// Chooses line `line` (0-based) of the popup menu the runner shows, as a user would click it.
void ChooseFromPopup(int line, bool dismiss) {
    HWND popup = nullptr;
    for (int i = 0; i < 200 && !(popup = FindWindowA("#32768", nullptr)); i++) Sleep(20);
    if (!popup) return;
    Sleep(200);
    if (dismiss) {
        PostMessageA(popup, WM_KEYDOWN, VK_ESCAPE, 0);
        keybd_event(VK_ESCAPE, 0, 0, 0);
        keybd_event(VK_ESCAPE, 0, KEYEVENTF_KEYUP, 0);
        return;
    }
    HMENU menu = reinterpret_cast<HMENU>(SendMessageA(popup, MN_GETHMENU, 0, 0));
    RECT item = {};
    GetMenuItemRect(nullptr, menu, (UINT)line, &item);
    SetCursorSettled({(item.left + item.right) / 2, (item.top + item.bottom) / 2});
    Sleep(100);
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    // A menu still open after a while is closed, so that a failed click fails the test
    // instead of holding it.
    for (int i = 0; i < 100 && IsWindowVisible(popup); i++) Sleep(20);
    if (IsWindowVisible(popup)) {
        keybd_event(VK_ESCAPE, 0, 0, 0);
        keybd_event(VK_ESCAPE, 0, KEYEVENTF_KEYUP, 0);
    }
}

TEST(PopupMenu, ChosenLineIsStoredAndDismissingFails) {
    EngineFixture fixture("popupmenu", 1);
    gRun.perRun = PerRunState();
    SetCursorPos(300, 300);
    TestStep step{"Show Popup Menu", 5, "Option One\r\nOption Two\r\n-----\r\n  Option Three"};
    FillSlot({step});
    Step& s = gSlots[0].steps[0];
    CopyText(s.output, sizeof s.output, "Variable");
    CopyText(s.output_option, sizeof s.output_option, "choice");
    gRun.currentSlot = 0;
    gRun.currentStep = 0;
    std::thread user(ChooseFromPopup, 3, false);
    int result = RunMenuAction(0, 0);
    user.join();
    EXPECT_EQ(1, result);
    char value[64] = "";
    EXPECT_NE(0, ReadUserVariable("choice", value, sizeof value));
    EXPECT_STREQ("  Option Three", value);

    std::thread away(ChooseFromPopup, 0, true);
    EXPECT_EQ(0, RunMenuAction(0, 0));
    away.join();
}

TEST(MouseMoves, StepsAndScaling) {
    EXPECT_EQ(0, MouseMoveSteps(5, -9));
    EXPECT_EQ(8, MouseMoveSteps(15, 0));
    EXPECT_EQ(8, MouseMoveSteps(-19, 19));
    EXPECT_EQ(20, MouseMoveSteps(20, 0));
    EXPECT_EQ(20, MouseMoveSteps(3, -400));
    EXPECT_EQ(0, MouseAbsolute(0, 1023));
    EXPECT_EQ(65535, MouseAbsolute(1023, 1023));
    EXPECT_EQ(32767, MouseAbsolute(511, 1022));
}

// Coordinates as formulas, moves without a text, and the "current" offset.
TEST(MouseMoves, TargetsFromTheStepText) {
    EngineFixture fixture("mousemoves", 1);
    gRun.perRun = PerRunState();
    gRun.currentSlot = 0;
    gRun.currentStep = 0;
    struct Case {
        const char* text;
        const char* options;
        POINT start, wanted;
    } cases[] = {
        {"10*5, 300/2", "Snap", {400, 400}, {50, 150}},
        {"100,200", "", {0, 0}, {100, 200}},
        {"", "", {321, 123}, {321, 123}},
        {"9999,100", "Snap", {222, 333}, {222, 333}},
        {"-20,30", "current,Snap", {200, 200}, {180, 230}},
        {"", "current,Snap", {200, 200}, {200, 200}},
    };
    for (const Case& c : cases) {
        SetCursorSettled(c.start);
        FillSlot({TestStep{"Move", 6, c.text, 0, c.options}});
        EXPECT_EQ(1, RunMouseAction(0, 0)) << c.text;
        POINT now;
        GetCursorPos(&now);
        EXPECT_EQ(c.wanted.x, now.x) << c.text << " " << c.options;
        EXPECT_EQ(c.wanted.y, now.y) << c.text << " " << c.options;
    }
    // An animated move of 20 steps takes about half a second.
    SetCursorSettled({0, 0});
    FillSlot({TestStep{"Move", 6, "400,300"}});
    DWORD start = GetTickCount();
    RunMouseAction(0, 0);
    EXPECT_GE(GetTickCount() - start, 450u);

    FillSlot({TestStep{"Click on Image", 6, "x.bmp"}});
    EXPECT_EQ(0, RunMouseAction(0, 0));
    EXPECT_NE(nullptr, strstr(StepErrorText, "Unable to open file '")) << StepErrorText;
    EXPECT_NE(nullptr, strstr(StepErrorText, "x.bmp'")) << StepErrorText;
}

}  // namespace
