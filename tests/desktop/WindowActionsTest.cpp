// The window actions in process, each against the test target: texts of every control kind,
// texts set, window facts, moving and sizing, show states, styles, checks, closing, Use Window.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "../engine/EngineTestSupport.h"
#include "TargetDriver.h"
#include "TestSupport.h"
#include "desktop/WindowActivation.h"
#include "desktop/WindowSearch.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/UserVariables.h"

namespace {

// Targets of these tests stay out of the foreground and away from the end-to-end tests' area,
// so that tests running at the same time that need the foreground or click are not disturbed.
std::string Quoted(const std::string& title) { return "-title \"" + title + "\" -noactivate -x 620 -y 480"; }

// Window handles carry 32 significant bits even in a 64-bit process, so the cast to unsigned long
// loses nothing. The text is decimal: handle 0x1A2 becomes "418". Steps with "Handle" in their
// options take this text as their window.
std::string HandleText(HWND window) {
    char text[32];
    snprintf(text, sizeof text, "%lu", (unsigned long)(UINT_PTR)window);
    return text;
}

// Tests fill this by position, so the member order matters: {"Minimize", main} keeps the default
// "Handle" options, while giving a time-out means writing out text, value1 and value2 as empty
// strings first. The char pointers are borrowed and must outlive the call to Run; a temporary
// string in the same expression does.
struct ActionStep {
    const char* action;
    std::string data;  // window text (a handle with "Handle" in the options)
    const char* options = "Handle";
    const char* text = "";
    const char* value1 = "";
    const char* value2 = "";
    const char* timeout = "";
    const char* output = "result";  // user variable; "{1}" for memory variable 1
};

class WindowActions : public ::testing::Test {
protected:
    // The fixture is a member, so it is built before SetUp runs and stays until after TearDown.
    WindowActions() : fixture_("winactions", 0) {}
    // The run state, the error text and the memory variables are globals shared by the tests of
    // this process. Clearing them here keeps one test's current state or message from deciding the
    // outcome of the next.
    void SetUp() override {
        gRun.perRun = PerRunState();
        StepErrorText[0] = 0;
        FreeMemoryVariables();
    }
    void TearDown() override { FreeMemoryVariables(); }
    // Puts the step into slot 0 as step 0 and runs it on the calling thread, returning the
    // action's own result. The window goes into data and the text to set goes through TestStep.
    // The Use Window tests bypass this helper, because their search text belongs in that TestStep
    // place and some need value5 or a fail mode.
    static int Run(const ActionStep& a) {
        FillSlot({TestStep{a.action, 3, a.text, 0, a.options, a.value1, "", a.timeout}});
        Step& s = gSlots[0].steps[0];
        // These copies must come after FillSlot, which lays out the step they complete.
        CopyText(s.data, sizeof s.data, a.data.c_str());
        CopyText(s.value2, sizeof s.value2, a.value2);
        CopyText(s.output, sizeof s.output, "Variable");
        CopyText(s.output_option, sizeof s.output_option, a.output);
        // Cleared before each step, so that a message checked afterwards comes from this step and
        // not from an earlier one.
        StepErrorText[0] = 0;
        return RunWindowAction(0, 0);
    }
    // The buffer holds 8192 bytes, which is enough for the short texts of these tests; the large
    // text test goes through memory variable 1 instead. "<missing>" tells a variable that could
    // not be read from one that is empty.
    static std::string Result() {
        char value[8192] = "";
        return ReadUserVariable("result", value, sizeof value) ? value : "<missing>";
    }
    // Runs a step that reads something and gives its stored result ("<failed>" on failure).
    static std::string Read(const ActionStep& a) {
        // Emptied first, so that a step which succeeds without storing anything cannot pass on the
        // result of the case before it.
        WriteUserVariable("result", "", 0);
        return Run(a) ? Result() : "<failed>";
    }
    EngineFixture fixture_;
};

// Minimize all, Close all and the Z-order walks act on every window of the desktop, and
// activation, show states and Alt+F4 move the foreground: such tests run on a thread of a
// desktop of their own, where only their targets live and tests running at the same time are
// not disturbed.
struct OwnDesktop {
    // The process ID in the name keeps test processes running at the same time off each other's
    // desktop. The bare name is for opening the desktop from a thread, and the path with the
    // window station is for starting a target on it. A failed creation leaves handle null, which
    // the tests assert on. Declare this before the TargetApp, as the tests do: locals are
    // destroyed in reverse order, so the desktop handle then outlasts the target object.
    explicit OwnDesktop(const char* base) {
        char text[96];
        snprintf(text, sizeof text, "%s_%lu", base, (unsigned long)GetCurrentProcessId());
        name = text;
        path = std::string("WinSta0\\") + name;
        handle = CreateDesktopA(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    }
    ~OwnDesktop() {
        if (handle) CloseDesktop(handle);
    }
    std::string name, path;
    HDESK handle = nullptr;
};
// Carries the arguments through the single pointer a thread procedure receives. It lives on the
// stack of OnDesktop.
struct DesktopRun {
    const char* name;
    std::function<void()> work;
};
// The exit code says whether the work ran: 1 when the desktop could not be opened or entered, 0
// after the work returned. It says nothing of expectations that failed inside the work; those are
// recorded by the test framework itself.
DWORD WINAPI RunOnDesktop(void* param) {
    auto* run = static_cast<DesktopRun*>(param);
    // A handle of the thread's own: the system may close it with the thread.
    HDESK desktop = OpenDesktopA(run->name, 0, FALSE, GENERIC_ALL);
    // SetThreadDesktop fails for a thread that already owns windows or hooks, so the switch has to
    // come before the work, and on a new thread.
    if (!desktop || !SetThreadDesktop(desktop)) return 1;
    run->work();
    return 0;
}
// Runs the work on a new thread of the named desktop and blocks until it ends, for at most 20
// seconds. Because the caller waits, the work can use the caller's locals by reference and the
// engine's global slots without locking. True means the thread entered the desktop and finished
// its work.
bool OnDesktop(const char* name, std::function<void()> work) {
    DesktopRun run = {name, std::move(work)};
    HANDLE thread = CreateThread(nullptr, 0, RunOnDesktop, &run, 0, nullptr);
    // Starts as the failure value, so a wait that times out or an exit code that cannot be read
    // does not pass for success.
    DWORD code = 1;
    bool ended = WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0 && GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return ended && code == 0;
}

TEST_F(WindowActions, GetTextOfEveryControlKind) {
    TargetApp app;
    std::string title = UniqueTitle("Text Target");
    ASSERT_TRUE(StartTarget(app, Quoted(title)));
    // Indexes count from zero, so the list selects "Beta" and the combo box "Blue". The edit
    // selection from 1 to 4 excludes position 4 and covers "ell" of "hello". These three
    // selections are what the "Selected" cases below expect.
    SendMessageA(app.Control(kIdList), LB_SETCURSEL, 1, 0);
    SendMessageA(app.Control(kIdCombo), CB_SETCURSEL, 2, 0);
    SendMessageA(app.Control(kIdEdit), EM_SETSEL, 1, 4);
    // List and combo box texts end each item with a line break, the last one included, while the
    // multiline edit has a break only between its lines. A button has no selection, so "Selected"
    // gives its whole caption, with the "&" kept. The selected list view text comes back without a
    // separator.
    struct Case {
        const char* action;
        int id;  // 0 = main window
        const char* options;
        std::string expected;
    } cases[] = {
        {"Get Text", kIdEdit, "Handle", "hello"},
        {"Get Text", kIdEdit, "Handle,Control", "hello"},
        {"Get Text", kIdEdit, "Handle,Control,Selected", "ell"},
        {"Get Text", kIdMultiEdit, "Handle,Control", "line one\r\nline two"},
        {"Get Text", kIdList, "Handle,Control", "Alpha\r\nBeta\r\nGamma\r\n"},
        {"Get Text", kIdList, "Handle,Control,Selected", "Beta"},
        {"Get Text", kIdCombo, "Handle,Control", "Red\r\nGreen\r\nBlue\r\n"},
        {"Get Text", kIdCombo, "Handle,Control,Selected", "Blue"},
        {"Get Text", kIdPressMe, "Handle,Control,Selected", "&Press Me"},
        {"Get Text", kIdLabel, "Handle,Control", "&Name:"},
        {"Get Text", 0, "Handle,GetWindowText", title},
        {"Get Text", 0, "Handle,Interactive", title},
        {"Get Window Info", kIdList, "Handle,Text", "Alpha\r\nBeta\r\nGamma\r\n"},
        {"Get Text", kIdListView, "Handle,Control,Selected", "TwoFour"},
    };
    for (const Case& c : cases) {
        HWND window = c.id ? app.Control(c.id) : app.main;
        EXPECT_EQ(c.expected, Read({c.action, HandleText(window), c.options})) << c.id << " " << c.options;
    }
    // By title: exact first, then partial.
    EXPECT_EQ(title, Read({"Get Text", title.substr(5), "Window Title"}));
}

TEST_F(WindowActions, GetTextLargerThan64KB) {
    // 200,000 characters come back whole by every path; beyond the read limit of 1,047,551
    // characters the time-out read is cut there while the default read grows its buffer.
    for (unsigned size : {200000u, 1100000u}) {
        TargetApp app;
        char arguments[64];
        snprintf(arguments, sizeof arguments, " -bigtext %u", size);
        ASSERT_TRUE(StartTarget(app, Quoted(UniqueTitle("Big Target")) + arguments));
        std::string expected(size, ' ');
        // Builds the expected text with the same character function the target header offers, so a
        // shifted or repeated block shows up and not just a wrong length.
        for (unsigned i = 0; i < size; ++i) expected[i] = TargetBigTextChar(i);
        for (const char* options : {"Handle", "Handle,Control"}) {
            // Both options store into memory variable 1. Freeing it first means the second read
            // cannot be satisfied by the text of the first.
            FreeMemoryVariables();
            ASSERT_EQ(1, Run({"Get Text", HandleText(app.Control(kIdBigText)), options, "", "", "", "", "{1}"}));
            int length = 0;
            const char* text = GetMemoryVariable(1, &length);
            ASSERT_NE(nullptr, text);
            // Of the four combinations one is cut: 1,100,000 characters read with "Control", which
            // gives 1,047,551. The same text read with plain "Handle" comes back whole, and
            // 200,000 is under the limit either way.
            bool cut = size > 1047551 && strcmp(options, "Handle,Control") == 0;
            size_t wanted = cut ? 1047551 : size;
            EXPECT_EQ(wanted, (size_t)length) << options;
            // Compared as a bool on purpose-sized texts: with EXPECT_EQ a mismatch would print
            // both strings, up to a million characters each.
            EXPECT_TRUE(std::string(text, (size_t)length) == expected.substr(0, wanted)) << options;
        }
    }
}

TEST_F(WindowActions, SetTextOnWindowsAndLists) {
    TargetApp app;
    ASSERT_TRUE(StartTarget(app, Quoted(UniqueTitle("Set Target"))));
    EXPECT_EQ(1, Run({"Set Text", HandleText(app.Control(kIdEdit)), "Handle", "new text"}));
    EXPECT_TRUE(app.WaitFor("settext id=101 text=new text"));
    // Semicolons separate the items and an empty item ends the list: "a;b;;c" adds "a" and "b" and
    // stops before "c".
    EXPECT_EQ(1, Run({"Set Text", HandleText(app.Control(kIdList)), "Handle", "a;b;;c"}));
    EXPECT_TRUE(app.WaitFor("additem id=108 text=b"));
    EXPECT_FALSE(app.Has("additem id=108 text=c"));
    // The target's list starts with Alpha, Beta and Gamma, so 3 + 2 = 5 shows both that the new
    // items were added to the old ones and that "c" was left out.
    EXPECT_EQ(5, SendMessageA(app.Control(kIdList), LB_GETCOUNT, 0, 0));
    // On a combo box the text becomes a new item, whereas on an edit control or the main window it
    // replaces the text.
    EXPECT_EQ(1, Run({"Set Text", HandleText(app.Control(kIdCombo)), "Handle", "Violet"}));
    EXPECT_TRUE(app.WaitFor("additem id=109 text=Violet"));
    EXPECT_EQ(1, Run({"Set Text", HandleText(app.main), "Handle", "Renamed Target"}));
    EXPECT_TRUE(app.WaitFor("settext id=0 text=Renamed Target"));
    // A long item is cut to 254 characters.
    std::string longItem(300, 'q');
    EXPECT_EQ(1, Run({"Set Text", HandleText(app.Control(kIdList)), "Handle", longItem.c_str()}));
    EXPECT_TRUE(app.WaitFor("additem id=108 text=" + std::string(254, 'q')));
    // The number is well formed but names no window, so the step fails before setting anything and
    // the message quotes the text as given.
    EXPECT_EQ(0, Run({"Set Text", "12", "Handle", "x"}));
    EXPECT_STREQ("Unable to find window '12'", StepErrorText);
}

TEST_F(WindowActions, WindowFacts) {
    TargetApp app;
    ASSERT_TRUE(StartTarget(app, Quoted(UniqueTitle("Fact Target"))));
    // Fixes the rectangle the cases below rely on: the right edge is 110 + 500 = 610 and the
    // bottom edge 120 + 400 = 520.
    SetWindowPos(app.main, nullptr, 110, 120, 500, 400, SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageA(app.Control(kIdCheckBox), BM_SETCHECK, BST_CHECKED, 0);
    EnableWindow(app.Control(kIdSecondButton), FALSE);
    std::string main = HandleText(app.main);
    char style[32];
    // The style is expected as an unsigned decimal number. Without the cast to DWORD, a style with
    // its top bit set could print as a huge or negative value.
    snprintf(style, sizeof style, "%lu", (unsigned long)(DWORD)GetWindowLongA(app.main, GWL_STYLE));
    struct Case {
        HWND window;
        const char* options;
        std::string expected;
    } cases[] = {
        {app.main, "Handle,Width", "500"},
        {app.main, "Handle,Height", "400"},
        {app.main, "Handle,Left Coordinate", "110"},
        {app.main, "Handle,Top Coordinate", "120"},
        {app.main, "Handle,Right Coordinate", "610"},
        {app.main, "Handle,Bottom Coordinate", "520"},
        {app.main, "Handle,Style", style},
        {app.main, "Handle,Visible", "1"},
        {app.main, "Handle,Minimized", "0"},
        {app.main, "Handle,Maximized", "0"},
        {app.Control(kIdCheckBox), "Handle,Checked", "1"},
        {app.Control(kIdRadio2), "Handle,Checked", "0"},
        {app.Control(kIdSecondButton), "Handle,Enabled", "0"},
        {app.Control(kIdPressMe), "Handle,Enabled", "1"},
        {app.Control(kIdCombo), "Handle,Control ID", "109"},
        {app.main, "Handle,Class", TARGET_MAIN_CLASS},
        {app.main, "Handle,Process,Base", "target_app.exe"},
        {app.main, "Handle,Process,Path", BinDir() + "\\"},
        {app.Control(kIdList), "Handle,Control Type", "Listbox"},
        {app.Control(kIdMultiEdit), "Handle,Control Type", "Multiline Edit"},
        {app.main, "Handle,Nothing", "<failed>"},
    };
    // The last case names no known fact. The step then fails, which Read reports as "<failed>",
    // instead of storing an empty result.
    for (const Case& c : cases) EXPECT_EQ(c.expected, Read({"Get Window Info", HandleText(c.window), c.options})) << c.options;
    // Plain "Process" gives the full path. The table above covers its two parts: "Path" is the
    // folder with its trailing backslash, "Base" the file name.
    std::string full = Read({"Get Window Info", main, "Handle,Process"});
    EXPECT_EQ(BinDir() + "\\target_app.exe", full);
}

TEST_F(WindowActions, MoveResizeAndShowStates) {
    OwnDesktop desktop("winmove");
    ASSERT_NE(nullptr, desktop.handle);
    TargetApp app;
    ASSERT_TRUE(StartTarget(app, Quoted(UniqueTitle("Move Target")), true, desktop.path.c_str()));
    EXPECT_TRUE(OnDesktop(desktop.name.c_str(), [&] {
    std::string main = HandleText(app.main);
    RECT r;
    GetWindowRect(app.main, &r);
    EXPECT_EQ(1, Run({"Move Window", main, "Handle", "", "150", "160"}));
    GetWindowRect(app.main, &r);
    EXPECT_EQ(150, r.left);
    EXPECT_EQ(160, r.top);
    // A size of zero or less leaves that side unchanged. Width "0" keeps the 640 the target had
    // and sets the height to 300; the next step sets the width to 520, and its height "-4" keeps
    // those 300. The position stays at 150,160 throughout.
    EXPECT_EQ(1, Run({"Resize", main, "Handle", "", "0", "300"}));
    EXPECT_TRUE(app.WaitFor("pos id=0 x=150 y=160 w=640 h=300"));
    EXPECT_EQ(1, Run({"Resize", main, "Handle", "", "520", "-4"}));
    EXPECT_TRUE(app.WaitFor("pos id=0 x=150 y=160 w=520 h=300"));
    EXPECT_EQ(1, Run({"Minimize", main}));
    EXPECT_TRUE(app.WaitFor("size id=0 state=minimized *"));
    EXPECT_TRUE(IsIconic(app.main));
    EXPECT_EQ(1, Run({"Maximize", main}));
    EXPECT_TRUE(app.WaitFor("size id=0 state=maximized *"));
    EXPECT_TRUE(IsZoomed(app.main));
    // The window is maximized at this point, straight from being minimized, so one Restore has to
    // clear both states.
    EXPECT_EQ(1, Run({"Restore", main}));
    EXPECT_FALSE(IsZoomed(app.main));
    EXPECT_FALSE(IsIconic(app.main));
    // The window is looked up before the action name is judged, so the message says the window was
    // found and blames the action.
    EXPECT_EQ(0, Run({"Frobnicate", main}));
    EXPECT_EQ("Window '" + main + "' found, but invalid action specified", std::string(StepErrorText));
    }));
}

TEST_F(WindowActions, WindowStylesAndChecks) {
    OwnDesktop desktop("winstyle");
    ASSERT_NE(nullptr, desktop.handle);
    TargetApp app;
    ASSERT_TRUE(StartTarget(app, Quoted(UniqueTitle("Style Target")), true, desktop.path.c_str()));
    EXPECT_TRUE(OnDesktop(desktop.name.c_str(), [&] {
    std::string main = HandleText(app.main);
    // Both lambdas ask the system anew on each call; a value kept from before a step would hide
    // its effect.
    auto exStyle = [&] { return GetWindowLongA(app.main, GWL_EXSTYLE); };
    auto style = [&] { return GetWindowLongA(app.main, GWL_STYLE); };
    // The odd capitals show that style names are matched without regard to case.
    EXPECT_EQ(1, Run({"Set Window Style", main, "Handle", "", "always on TOP"}));
    EXPECT_TRUE(exStyle() & WS_EX_TOPMOST);
    // This name contains "Always on Top", just as "Without Maximize Button" and "Not Resizable"
    // contain the names of their opposites. Matching by a contained word has to test the negative
    // form first, or this step would set the style it should remove.
    EXPECT_EQ(1, Run({"Set Window Style", main, "Handle", "", "Not Always on Top"}));
    EXPECT_FALSE(exStyle() & WS_EX_TOPMOST);
    EXPECT_EQ(1, Run({"Set Window Style", main, "Handle", "", "Without Maximize Button"}));
    EXPECT_FALSE(style() & WS_MAXIMIZEBOX);
    EXPECT_EQ(1, Run({"Set Window Style", main, "Handle", "", "Maximize Button"}));
    EXPECT_TRUE(style() & WS_MAXIMIZEBOX);
    EXPECT_EQ(1, Run({"Set Window Style", main, "Handle", "", "Not Resizable"}));
    EXPECT_FALSE(style() & WS_THICKFRAME);
    EXPECT_EQ(1, Run({"Set Window Style", main, "Handle", "", "Resizable"}));
    EXPECT_TRUE(style() & WS_THICKFRAME);
    EXPECT_EQ(1, Run({"Set Window Style", main, "Handle", "", "Disabled"}));
    EXPECT_FALSE(IsWindowEnabled(app.main));
    EXPECT_EQ(1, Run({"Set Window Style", main, "Handle", "", "Enabled"}));
    EXPECT_TRUE(IsWindowEnabled(app.main));
    EXPECT_EQ(1, Run({"Set Window Style", main, "Handle", "", "Hidden"}));
    EXPECT_FALSE(IsWindowVisible(app.main));
    // The window is still hidden when this step looks for it. It is found because the step names
    // it by handle.
    EXPECT_EQ(1, Run({"Set Window Style", main, "Handle", "", "Visible"}));
    EXPECT_TRUE(IsWindowVisible(app.main));
    LONG before = style();
    // An unknown style name is not an error: the step succeeds and leaves the style bits as they
    // were.
    EXPECT_EQ(1, Run({"Set Window Style", main, "Handle", "", "sparkly"}));
    EXPECT_EQ(before, style());

    std::string check = HandleText(app.Control(kIdCheckBox));
    EXPECT_EQ(1, Run({"Child Control Action", check, "Handle,Check"}));
    EXPECT_EQ(BST_CHECKED, SendMessageA(app.Control(kIdCheckBox), BM_GETCHECK, 0, 0));
    EXPECT_EQ(1, Run({"Child Control Action", check, "Handle,Uncheck"}));
    EXPECT_EQ(BST_UNCHECKED, SendMessageA(app.Control(kIdCheckBox), BM_GETCHECK, 0, 0));
    EXPECT_EQ(1, Run({"Child Control Action", HandleText(app.Control(kIdRadio2)), "Handle,Check"}));
    EXPECT_EQ(BST_CHECKED, SendMessageA(app.Control(kIdRadio2), BM_GETCHECK, 0, 0));
    }));
}

TEST_F(WindowActions, CloseWindowAndItsFallbacks) {
    {
        TargetApp app;
        ASSERT_TRUE(StartTarget(app, Quoted(UniqueTitle("Close Target"))));
        EXPECT_EQ(1, Run({"Close Window", HandleText(app.main), "Handle", "", "", "", "0.5"}));
        // Has looks at the log without waiting, so the close request must already have been
        // handled when the step returns.
        EXPECT_TRUE(app.Has("close id=0"));
        EXPECT_TRUE(app.WaitExit(3000));
    }
    {
        // A program that does not answer is ended.
        TargetApp app;
        ASSERT_TRUE(StartTarget(app, Quoted(UniqueTitle("Hung Close")) + " -hung"));
        DWORD start = GetTickCount();
        // With a time-out of "0" the step gives the program no extra time to answer. The limit
        // below covers the step and the wait for the exit together.
        EXPECT_EQ(1, Run({"Close Window", HandleText(app.main), "Handle", "", "", "", "0"}));
        EXPECT_TRUE(app.WaitExit(3000));
        EXPECT_LT(GetTickCount() - start, 4000u);
    }
    {
        // A window that refuses to close gets the sent request, the posted one, and at last
        // Alt+F4 after its activation; the step still succeeds.
        OwnDesktop desktop("winstubborn");
        ASSERT_NE(nullptr, desktop.handle);
        TargetApp app;
        ASSERT_TRUE(StartTarget(app, Quoted(UniqueTitle("Stubborn Close")) + " -refuseclose", true, desktop.path.c_str()));
        EXPECT_TRUE(OnDesktop(desktop.name.c_str(),
                              [&] { EXPECT_EQ(1, Run({"Close Window", HandleText(app.main), "Handle", "", "", "", "0"})); }));
        // Requests that were posted or typed can arrive after the step has returned, so the target
        // gets a moment to log them.
        Sleep(300);
        int requests = 0;
        for (const std::string& line : app.Lines()) requests += line == "close id=0";
        // Two requests are the sent one and the posted one. Alt+F4 may add a third, but the test
        // does not depend on it.
        EXPECT_GE(requests, 2);
        EXPECT_TRUE(IsWindow(app.main));
    }
    {
        // "All" with "Title" closes every window of that title.
        TargetApp first, second;
        std::string title = UniqueTitle("Twin Close");
        ASSERT_TRUE(StartTarget(first, Quoted(title)));
        ASSERT_TRUE(StartTarget(second, Quoted(title)));
        EXPECT_EQ(1, Run({"Close Window", title, "Title,All", "", "", "", "1"}));
        EXPECT_TRUE(first.WaitExit(3000));
        EXPECT_TRUE(second.WaitExit(3000));
    }
}

TEST_F(WindowActions, UseWindowSetsTheCurrentWindow) {
    TargetApp app;
    std::string title = UniqueTitle("Use Target");
    // The option gives the target a second top-level window that matches the same title. The class
    // in the first search narrows the match to the main window; the later searches by title alone
    // find both.
    ASSERT_TRUE(StartTarget(app, Quoted(title) + " -second"));
    // Found by a part of its title: the handle is the result, stored, and the current window.
    FillSlot({TestStep{"Use Window", 3, (title + "|" TARGET_MAIN_CLASS).c_str(), 0, "Partial Title,Class"}});
    Step& s = gSlots[0].steps[0];
    CopyText(s.output, sizeof s.output, "Variable");
    CopyText(s.output_option, sizeof s.output_option, "result");
    int result = RunWindowAction(0, 0);
    // The step's result is an int, so the handle is cut to its 32 significant bits for the
    // comparison, here and in the checks below.
    EXPECT_EQ((int)(UINT_PTR)app.main, result);
    EXPECT_EQ(app.main, CurrentWindow());
    EXPECT_EQ(HandleText(app.main), Result());
    // A later step without "Handle" or "Title" acts on it.
    EXPECT_EQ(title, Read({"Get Text", "", ""}));

    // Two windows of that title: with the setting on, the rule fails the step.
    fixture_.SetSetting("MultipleWindowError", 1);
    FillSlot({TestStep{"Use Window", 3, title.c_str(), 0, "Partial Title"}});
    EXPECT_EQ(0, RunWindowAction(0, 0));
    EXPECT_STREQ("There are 2 top-level windows that match the search criteria", StepErrorText);
    // Too many matches fail the step without leaving the run with no current window, unlike a
    // search that finds nothing.
    EXPECT_NE(nullptr, CurrentWindow());
    FillSlot({TestStep{"Use Window", 3, title.c_str(), 0, "Partial Title"}});
    // The setting is still on. This fail mode alone lets the same search succeed with two matches.
    CopyText(gSlots[0].steps[0].fail_mode, sizeof gSlots[0].steps[0].fail_mode, "Ignore");
    EXPECT_NE(0, RunWindowAction(0, 0));

    // A control by its ID below a parent given in value5.
    FillSlot({TestStep{"Use Window", 3, "108", 0, "Control ID"}});
    CopyText(gSlots[0].steps[0].value5, sizeof gSlots[0].steps[0].value5, HandleText(app.main).c_str());
    EXPECT_EQ((int)(UINT_PTR)app.Control(kIdList), RunWindowAction(0, 0));

    // Nothing found: the current window becomes none and "0" is stored.
    FillSlot({TestStep{"Use Window", 3, "no such window anywhere 5f1c", 0, "Exact Title"}});
    CopyText(gSlots[0].steps[0].output, sizeof gSlots[0].steps[0].output, "Variable");
    CopyText(gSlots[0].steps[0].output_option, sizeof gSlots[0].steps[0].output_option, "result");
    EXPECT_EQ(0, RunWindowAction(0, 0));
    EXPECT_STREQ("Unable to find window 'no such window anywhere 5f1c'", StepErrorText);
    EXPECT_EQ(nullptr, CurrentWindow());
    EXPECT_EQ("0", Result());

    // An empty text with a criterion is missing information; the current window stays.
    SetCurrentWindow(app.main);
    FillSlot({TestStep{"Use Window", 3, "", 0, "Exact Title"}});
    EXPECT_EQ(0, RunWindowAction(0, 0));
    EXPECT_STREQ("Missing window information", StepErrorText);
    EXPECT_EQ(app.main, CurrentWindow());

    // By a point, relative to a parent window.
    RECT r;
    GetWindowRect(app.Control(kIdInner), &r);
    RECT m;
    GetWindowRect(app.main, &m);
    char point[64];
    // The point is the centre of the control, measured from the parent's outer top left corner and
    // not from its client area. With a control from x = 700 to 760 and a parent at x = 620, it is
    // 730 - 620 = 110.
    snprintf(point, sizeof point, "%ld,%ld", (r.left + r.right) / 2 - m.left, (r.top + r.bottom) / 2 - m.top);
    // Another window lying over the target would be hit instead of the control, so the target is
    // raised above ordinary windows, without taking the foreground.
    SetWindowPos(app.main, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    FillSlot({TestStep{"Use Window", 3, point, 0, "Point X,Parent-Relative,Child"}});
    CopyText(gSlots[0].steps[0].value5, sizeof gSlots[0].steps[0].value5, HandleText(app.main).c_str());
    EXPECT_EQ((int)(UINT_PTR)app.Control(kIdInner), RunWindowAction(0, 0));
    SetWindowPos(app.main, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

TEST_F(WindowActions, MinimizeAndCloseAllWindows) {
    char name[64];
    snprintf(name, sizeof name, "winall_%lu", (unsigned long)GetCurrentProcessId());
    HDESK desktop = CreateDesktopA(name, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ASSERT_NE(nullptr, desktop);
    std::string path = std::string("WinSta0\\") + name;
    TargetApp one, two;
    ASSERT_TRUE(StartTarget(one, Quoted(UniqueTitle("All One")), true, path.c_str()));
    ASSERT_TRUE(StartTarget(two, Quoted(UniqueTitle("All Two")) + " -second", true, path.c_str()));
    FakeMainWindow runnerWindow;
    HWND savedMain = gRun.mainWindow;
    // The actions find the runner's window through this global, so the test puts its own window
    // there and restores the saved one at the end.
    gRun.mainWindow = runnerWindow.Handle();
    auto runAction = [&](const char* action) {
        FillSlot({TestStep{action, 3}});
        // The actions are expected to return 1, so -5 makes the comparison fail if the work did
        // not run.
        int result = -5;
        EXPECT_TRUE(OnDesktop(name, [&] { result = RunWindowAction(0, 0); }));
        return result;
    };
    EXPECT_EQ(1, runAction("Minimize all Windows"));
    EXPECT_TRUE(one.WaitFor("size id=0 state=minimized *"));
    EXPECT_TRUE(two.WaitFor("size id=0 state=minimized *"));
    // The target logs its second window as id -1, so this checks that a program's further
    // top-level windows are minimized too.
    EXPECT_TRUE(two.WaitFor("size id=-1 state=minimized *"));
    EXPECT_TRUE(IsIconic(one.main));
    // Minimizing must not send the runner a close request; that belongs to the closing action
    // below.
    EXPECT_EQ(0, runnerWindow.closeCount);

    EXPECT_EQ(1, runAction("Close all Windows"));
    EXPECT_TRUE(one.Has("close id=0"));
    EXPECT_TRUE(one.WaitExit(5000));
    EXPECT_TRUE(two.WaitExit(5000));
    // The runner closes itself last.
    EXPECT_TRUE(runnerWindow.WaitForClose(2000));
    gRun.mainWindow = savedMain;
    CloseDesktop(desktop);
}

TEST_F(WindowActions, TopWindowWalksSkipTheRunnersMessageWindow) {
    char name[64];
    snprintf(name, sizeof name, "wintop_%lu", (unsigned long)GetCurrentProcessId());
    HDESK desktop = CreateDesktopA(name, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ASSERT_NE(nullptr, desktop);
    std::string path = std::string("WinSta0\\") + name;
    TargetApp app;
    ASSERT_TRUE(StartTarget(app, Quoted(UniqueTitle("Top Target")), true, path.c_str()));
    // The results are gathered on the other desktop's thread and compared after it has ended. The
    // start values match no expected handle, so a step that did not run shows up.
    HWND top = nullptr, resolved = nullptr, message = nullptr;
    int zero = 0, one = 0, underChild = 0, underTop = 0, focused = 0;
    EXPECT_TRUE(OnDesktop(name, [&] {
        // The runner's topmost message window, foremost.
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "ZavikTopmostMessage";
        RegisterClassA(&wc);
        message = CreateWindowExA(WS_EX_TOPMOST, "ZavikTopmostMessage", "message", WS_POPUP | WS_CAPTION | WS_VISIBLE,
                                  0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
        SetForegroundWindow(message);
        // The two ways of walking the windows differ here. The top window walk, and a step with
        // "Top Window", pass over the runner's message window and give the target. "Z-Order"
        // counts it: 0 gives the message window and 1 the target behind it.
        top = TopWindowWalk();
        FillSlot({TestStep{"Get Text", 3, "", 0, "Top Window"}});
        resolved = ResolveStepWindow(0, 0, "");
        // Use Window "Z-": the foremost qualifying window, then N further ones.
        FillSlot({TestStep{"Use Window", 3, "0", 0, "Z-Order"}});
        zero = RunWindowAction(0, 0);
        FillSlot({TestStep{"Use Window", 3, "1", 0, "Z-Order"}});
        one = RunWindowAction(0, 0);
        // A window can be destroyed only by the thread that created it, so this has to happen
        // inside the work.
        DestroyWindow(message);
        // Use Window by the mouse position, with an empty text: the control under the cursor,
        // or its top-level window.
        RECT r;
        GetWindowRect(app.Control(kIdInner), &r);
        SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        FillSlot({TestStep{"Use Window", 3, "", 0, "Mouse,Child"}});
        underChild = RunWindowAction(0, 0);
        FillSlot({TestStep{"Use Window", 3, "", 0, "Mouse"}});
        underTop = RunWindowAction(0, 0);
        // Use Window "Focus": the focus window of the foreground program (its thread's focus).
        SetForegroundWindow(app.main);
        // A change of the foreground between threads need not be complete when the call returns,
        // so this waits up to 20 * 50 = 1000 ms for it.
        for (int i = 0; i < 20 && GetForegroundWindow() != app.main; ++i) Sleep(50);
        FillSlot({TestStep{"Use Window", 3, "", 0, "Focus"}});
        focused = RunWindowAction(0, 0);
    }));
    // Going through unsigned keeps a result with its top bit set from being sign-extended into the
    // upper half of a 64-bit handle.
    HWND focus = (HWND)(UINT_PTR)(unsigned)focused;
    // The target's main window keeps the focus when it is activated.
    EXPECT_EQ(app.main, focus) << focused << " main " << (UINT_PTR)app.main;
    EXPECT_EQ((int)(UINT_PTR)app.Control(kIdInner), underChild);
    EXPECT_EQ((int)(UINT_PTR)app.main, underTop);
    EXPECT_EQ(app.main, top);
    EXPECT_EQ(app.main, resolved);
    EXPECT_EQ((int)(UINT_PTR)message, zero);
    EXPECT_EQ((int)(UINT_PTR)app.main, one);
    CloseDesktop(desktop);
}

TEST_F(WindowActions, ActivatingALabelSelectsTheNextEditBox) {
    OwnDesktop desktop("winlabel");
    ASSERT_NE(nullptr, desktop.handle);
    TargetApp app;
    ASSERT_TRUE(StartTarget(app, Quoted(UniqueTitle("Label Target")), true, desktop.path.c_str()));
    EXPECT_TRUE(OnDesktop(desktop.name.c_str(), [&] {
    // The search starts at the given control itself: an edit box is its own answer, while a label
    // leads on to the edit box after it. A group box is passed over like a label and leads to the
    // button inside it.
    EXPECT_EQ(app.Control(kIdEdit), NextNonStaticTabItem(app.Control(kIdLabel)));
    EXPECT_EQ(app.Control(kIdEdit), NextNonStaticTabItem(app.Control(kIdEdit)));
    EXPECT_EQ(app.Control(kIdInner), NextNonStaticTabItem(app.Control(kIdGroup)));
    // Starts from a partial selection, so that the full one found afterwards must come from the
    // activation.
    SendMessageA(app.Control(kIdEdit), EM_SETSEL, 2, 3);
    ActivateWindow(app.Control(kIdLabel), false);
    DWORD start = 9, end = 9;
    // The message packs the start into the low word and the end into the high word, which suffices
    // for "hello". Activating the label selects the whole text, 0 to 5.
    DWORD_PTR packed = SendMessageA(app.Control(kIdEdit), EM_GETSEL, 0, 0);
    start = LOWORD(packed);
    end = HIWORD(packed);
    EXPECT_EQ(0u, start);
    EXPECT_EQ(5u, end);
    // An absent or destroyed window is ignored.
    ActivateWindow(nullptr, true);
    ActivateWindow((HWND)(UINT_PTR)0x7ffffff0, false);
    }));
}

TEST_F(WindowActions, ActivatingAHungWindowDoesNotHoldTheRun) {
    OwnDesktop desktop("winhungact");
    ASSERT_NE(nullptr, desktop.handle);
    TargetApp app;
    // Not asserted at once, so that the target's log can be collected first and shown in the
    // failure message.
    bool started = StartTarget(app, Quoted(UniqueTitle("Hung Activate")) + " -hung", true, desktop.path.c_str());
    std::string report;
    for (const std::string& line : app.Lines()) report += line + "; ";
    ASSERT_TRUE(started) << "the target on its own desktop reported: " << report;
    DWORD start = GetTickCount();
    EXPECT_TRUE(OnDesktop(desktop.name.c_str(), [&] {
        FillSlot({TestStep{"Use Window", 3, HandleText(app.main).c_str(), 0, "Handle,Activate"}});
        // The target never answers messages, yet the step still gives its handle: activation does
        // not have to succeed for the window to count as found.
        EXPECT_EQ((int)(UINT_PTR)app.main, RunWindowAction(0, 0));
    }));
    // The time includes starting the thread and searching by handle. A plain sent message to the
    // hung target would block until OnDesktop gave up after 20 seconds.
    EXPECT_LT(GetTickCount() - start, 4000u);
}

}  // namespace
