// Typing, mouse and menu steps end to end: scripts run by runner.exe against the test target
// program, checked in the target's report, its controls' texts and the run log.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "TargetDriver.h"
#include "TestSupport.h"
#include "platform/Clipboard.h"

namespace {

std::string Xml(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

std::string Step(const std::string& action, const std::string& text, const std::string& options = "",
                 const std::string& more = "") {
    std::string s = "<action>" + action + "</action><text>" + Xml(text) + "</text>";
    if (!options.empty()) s += "<options>" + options + "</options>";
    return s + more;
}

std::string Handle(HWND window) { return std::to_string((unsigned long long)(UINT_PTR)window); }

std::string ControlText(HWND control) {
    char text[4096] = "";
    SendMessageTimeoutA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, nullptr);
    return text;
}

// The target may still be working through the queued input when the run has ended: the
// control's text once it equals `wanted` or stopped changing for a second (10 s at most).
std::string SettledText(HWND control, const std::string& wanted) {
    std::string last = ControlText(control);
    DWORD changed = GetTickCount(), start = changed;
    while (last != wanted && GetTickCount() - changed < 1000 && GetTickCount() - start < 10000) {
        Sleep(50);
        std::string now = ControlText(control);
        if (now != last) changed = GetTickCount();
        last = now;
    }
    return last;
}

// A "Mouse Click" step at client point (x, y) of `window` relative to the current window
// `main` (the coordinates of "Window" clicks count from the window's top-left corner).
std::string ClickAt(HWND main, HWND window, int x, int y, const std::string& options = "Left,Down+Up,Window,Snap") {
    POINT p = {x, y};
    ClientToScreen(window, &p);
    RECT r;
    GetWindowRect(main, &r);
    return Step("Mouse Click", std::to_string(p.x - r.left) + "," + std::to_string(p.y - r.top), options);
}

TEST(InputEndToEnd, TypedTextHeldKeysClipboardAndDirectEntry) {
    TargetApp app;
    std::string title = UniqueTitle("Typing Target");
    ASSERT_TRUE(StartTarget(app, "-title \"" + title + "\""));
    HWND multi = app.Control(kIdMultiEdit);
    HWND single = app.Control(kIdEdit);
    SetWindowTextA(multi, "");
    ASSERT_EQ(1, SetClipboardText("clipboard before"));

    ScriptRun run = RunScript(
        "e2etyping",
        {
            Step("Use Window", title, "Exact Title,Activate"),
            ClickAt(app.main, multi, 20, 20),
            // Pasted first: the target works slowly through typed keys (it reports each one), and
            // a paste queued behind them would find the clipboard already restored.
            Step("Text via Clipboard", "[pasted]"),
            // Expanded: "{Enter}" becomes a line feed before the key table sees it.
            Step("Type", "Hello, World! 0123456789 ()[]<>;:'\"`~@#$^&*-_=+\\|/?.{Enter}caf\xE9 na\xEFve{Tab}end\r\n"),
            // As written: percent signs and braces that name no key are typed as they stand.
            Step("Type", "100% {x} {Bogus}{Enter}", "No Variable Expansion"),
            // Control held across tokens: Control+Home goes to the start of the text.
            Step("Type", "{ctrl}{Home}{ctrlup}>{ctrl}{End}{ctrlup}"),
            Step("Type", "{ShiftDown}"),
            "<action>IF Key is Pressed</action><text>{Shift}</text>",
            Step("Set Variable", "yes", "", "<output value=\"shiftHeld\">Variable</output>"),
            "<action>END IF</action>",
            Step("Type", "{ShiftUp}"),
            Step("Direct Window Entry", "direct entry", "Handle", "<data>" + Handle(single) + "</data>"),
            // Left held when the run ends: released, with the warning.
            Step("Type", "{ControlDown}"),
        });
    ASSERT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    std::string typed = ">[pasted]Hello, World! 0123456789 ()[]<>;:'\"`~@#$^&*-_=+\\|/?.\r\ncaf\xE9 na\xEFve\tend\r\n"
                        "100% {x} {Bogus}\r\n";
    EXPECT_EQ(typed, SettledText(multi, typed))
        << run.result.log;
    EXPECT_EQ("direct entry", ControlText(single));
    EXPECT_EQ("yes", Variable(run, "shiftHeld"));
    char clip[64] = "";
    ReadClipboardText(clip, sizeof clip);
    EXPECT_STREQ("clipboard before", clip);

    EXPECT_NE(FindLine(run.lines, "WARNING!  Key was pressed with the {-Down} TYPE command, but not released with {-Up}"),
              -1)
        << run.result.log;
    // The Control key that the last step held was let go (the target saw it go up last).
    std::vector<std::string> report;
    int lastDown = -1, lastUp = -1;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 5000 && lastUp <= lastDown; Sleep(50)) {
        report = app.Lines();
        for (int i = 0; i < (int)report.size(); i++) {
            if (LineMatches("keydown id=* vk=17", report[i])) lastDown = i;
            if (LineMatches("keyup id=* vk=17", report[i])) lastUp = i;
        }
    }
    EXPECT_GT(lastDown, -1) << [&] { std::string all; for (auto& l : report) all += l + "\n"; return all; }();
    EXPECT_GT(lastUp, lastDown);
    EXPECT_EQ(0, GetAsyncKeyState(VK_CONTROL) & 0x8000);
    EXPECT_EQ(0, GetAsyncKeyState(VK_SHIFT) & 0x8000);
}

}  // namespace

namespace {

std::string Collect(const std::vector<std::string>& lines, const char* pattern) {
    std::string out;
    for (const std::string& l : lines)
        if (LineMatches(pattern, l)) out += l + "\n";
    return out;
}

// Clicks land at the intended client coordinates: jumps ("Snap") many times over, animated
// moves, the other buttons, a double click and the wheel, and again after the window moved.
TEST(InputEndToEnd, ClicksLandWhereTheyShould) {
    TargetApp app;
    std::string title = UniqueTitle("Mouse Target");
    ASSERT_TRUE(StartTarget(app, "-title \"" + title + "\" -x 60 -y 40"));
    std::vector<std::string> steps = {Step("Use Window", title, "Exact Title,Activate")};
    std::string wanted;
    // Empty client area of the main window: right of and below the controls.
    const POINT points[] = {{520, 280}, {600, 300}, {530, 390}, {450, 330}, {610, 270},
                            {470, 400}, {590, 360}, {520, 300}, {560, 290}, {440, 380}, {500, 350}, {580, 400}};
    for (const POINT& p : points) {
        steps.push_back(ClickAt(app.main, app.main, p.x, p.y));
        wanted += "mouse id=0 lbuttondown x=" + std::to_string(p.x) + " y=" + std::to_string(p.y) + "\n";
    }
    steps.push_back(ClickAt(app.main, app.main, 450, 300, "Left,Down+Up,Window"));  // animated
    wanted += "mouse id=0 lbuttondown x=450 y=300\n";
    // Clicks where the cursor is: the second click at the same point makes a double click.
    steps.push_back(Step("Mouse Click", "9999,100", "Left,Down+Up,Window"));
    steps.push_back(ClickAt(app.main, app.main, 500, 320, "Right,Down+Up,Window,Snap"));
    steps.push_back(ClickAt(app.main, app.main, 510, 330, "Middle,Down+Up,Window"));
    steps.push_back(ClickAt(app.main, app.main, 520, 340, "Left,Double-Click,Window,Snap"));
    steps.push_back(Step("Mouse Click", "", "Wheel Scroll,Down"));
    steps.push_back(Step("Mouse Click", "", "Wheel Scroll,Up"));
    // Save, go elsewhere and come back.
    steps.push_back(Step("Save Current Position", ""));
    steps.push_back(ClickAt(app.main, app.main, 600, 380, "Window,Snap"));
    steps.push_back(Step("Return to Saved Position", "", "Snap"));
    ScriptRun run = RunScript("e2emouse", steps);
    ASSERT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    ASSERT_TRUE(app.WaitFor("wheel id=0 delta=120 *"));
    std::vector<std::string> report = app.Lines();
    EXPECT_EQ(wanted + "mouse id=0 lbuttondown x=520 y=340\n", Collect(report, "mouse id=0 lbuttondown *"));
    EXPECT_EQ("mouse id=0 rbuttondown x=500 y=320\n", Collect(report, "mouse id=0 rbuttondown *"));
    EXPECT_EQ("mouse id=0 rbuttonup x=500 y=320\n", Collect(report, "mouse id=0 rbuttonup *"));
    EXPECT_EQ("mouse id=0 mbuttondown x=510 y=330\n", Collect(report, "mouse id=0 mbuttondown *"));
    EXPECT_EQ("mouse id=0 lbuttondblclk x=450 y=300\nmouse id=0 lbuttondblclk x=520 y=340\n", Collect(report, "mouse id=0 lbuttondblclk *"));
    EXPECT_NE("", Collect(report, "wheel id=0 delta=-120 *"));
    // The saved position is the double click's point, kept in the settings.
    POINT saved = {520, 340};
    ClientToScreen(app.main, &saved);
    DWORD savedX = 0, size = sizeof savedX;
    RegGetValueA(HKEY_CURRENT_USER, ("SOFTWARE\\" + run.key + "\\UserVariables").c_str(), "SavedMousePosition_X",
                 RRF_RT_REG_DWORD, nullptr, &savedX, &size);
    EXPECT_EQ((DWORD)saved.x, savedX);
    POINT now;
    GetCursorPos(&now);
    EXPECT_EQ(saved.x, now.x);
    EXPECT_EQ(saved.y, now.y);

    // The window moved: "Window" coordinates follow it.
    SetWindowPos(app.main, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(app.WaitFor("pos id=0 x=300 y=200 *"));
    ScriptRun moved = RunScript("e2emouse2", {Step("Use Window", title, "Exact Title,Activate"),
                                              ClickAt(app.main, app.main, 480, 310),
                                              ClickAt(app.main, app.main, 470, 320, "Left,Down+Up,Window")});
    ASSERT_NE(FindLine(moved.lines, "Run Completed*"), -1) << moved.result.log;
    ASSERT_TRUE(app.WaitFor("mouse id=0 lbuttonup x=470 y=320"));
    std::string all = Collect(app.Lines(), "mouse id=0 lbuttondown *");
    EXPECT_NE(std::string::npos, all.find("x=480 y=310\nmouse id=0 lbuttondown x=470 y=320\n")) << all;
}

}  // namespace

namespace {

// Wine keeps a menu inside its own process (another process reads no items), so there the
// paths are reached by the keyboard method; the walk itself is tested in process.
TEST(InputEndToEnd, MenusBySystemMenuAndByPath) {
    TargetApp app;
    std::string title = UniqueTitle("Menu Target");
    ASSERT_TRUE(StartTarget(app, "-title \"" + title + "\""));
    ScriptRun run = RunScript("e2emenu", {
                                             Step("Use Window", title, "Exact Title,Activate"),
                                             Step("Select Menu Item", "&File; &Recent; Second I&tem"),
                                             Step("Select Menu Item", "Edit,Paste"),
                                             Step("Select System Menu", "Ma&ximize"),
                                             Step("Select System Menu", "&Restore"),
                                             // Not in the menu: its access keys are typed instead
                                             // (Alt+E opens Edit, where C chooses Copy).
                                             Step("Select Menu Item", "&Edit; &Cut here"),
                                             // No key to type either: the step fails.
                                             Step("Select Menu Item", " ; ", "", "<onfail>Ignore/Continue</onfail>"),
                                         });
    ASSERT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    EXPECT_TRUE(app.WaitFor("menu id=212"));
    EXPECT_TRUE(app.WaitFor("menu id=302"));
    EXPECT_TRUE(app.WaitFor("syscommand id=0 cmd=61488"));  // SC_MAXIMIZE
    EXPECT_TRUE(app.WaitFor("size id=0 state=maximized *"));
    EXPECT_TRUE(app.WaitFor("syscommand id=0 cmd=61728"));  // SC_RESTORE
    EXPECT_TRUE(app.WaitFor("menu id=301"));  // Copy, through the keys
    EXPECT_NE(FindLine(run.lines, "    Unable to find menu \"&Edit;&Cut here\", trying keyboard method..."), -1)
        << run.result.log;
    int last = FindLine(run.lines, "[STEP 7]: Select Menu Item \" ; \"");
    EXPECT_NE(FindLine(run.lines, "    Failure Mode: Ignore/Continue", last), -1) << run.result.log;
}

}  // namespace
