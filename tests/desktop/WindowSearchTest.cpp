// Window search in process against the test target: every criterion, the tie-break and the
// counts, hidden windows, a hung program, the window of a step and the shared window helpers.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../engine/EngineTestSupport.h"
#include "TargetDriver.h"
#include "TestSupport.h"
#include "desktop/WindowSearch.h"
#include "run/RunState.h"
#include "text/TextToolkit.h"

namespace {

// Targets of these tests stay out of the foreground and away from the end-to-end tests' area,
// so that tests running at the same time that need the foreground or click are not disturbed.
std::string Quoted(const std::string& title) { return "-title \"" + title + "\" -noactivate -x 620 -y 480"; }

std::string Format(const char* format, unsigned long value) {
    char text[64];
    snprintf(text, sizeof text, format, value);
    return text;
}

unsigned long Number(HWND window) { return (unsigned long)(UINT_PTR)window; }

class WindowSearch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        title_ = UniqueTitle("Search Target");
        app_ = new TargetApp;
        ASSERT_TRUE(StartTarget(*app_, Quoted(title_)));
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    void SetUp() override {
        gRun.perRun = PerRunState();
        StepErrorText[0] = 0;
    }
    static TargetApp* app_;
    static std::string title_;
};
TargetApp* WindowSearch::app_ = nullptr;
std::string WindowSearch::title_;

TEST_F(WindowSearch, EachCriterionFindsItsWindow) {
    const TargetApp& app = *app_;
    std::string lowerTitle = title_;
    for (char& c : lowerTitle) c = (char)tolower((unsigned char)c);
    struct Case {
        unsigned flags;
        std::string text;
        HWND parent;
        HWND expected;
    } cases[] = {
        {kSearchPartialTitle, lowerTitle.substr(2), nullptr, app.main},
        {kSearchExactTitle, title_, nullptr, app.main},
        {kSearchExactTitle, lowerTitle, nullptr, nullptr},
        // Both sides lose their "&" for a partial title; an exact title keeps the pattern's.
        {kSearchPartialTitle, "&Press", app.main, app.Control(kIdPressMe)},
        {kSearchPartialTitle, "che&ck b", app.main, app.Control(kIdCheckBox)},
        {kSearchExactTitle, "Press Me", app.main, app.Control(kIdPressMe)},
        {kSearchExactTitle, "&Press Me", app.main, nullptr},
        {kSearchClass | kSearchPartialTitle, title_ + "|targetappm*", nullptr, app.main},
        {kSearchClass | kSearchPartialTitle, title_ + "|TARGETAPPMAIN", nullptr, app.main},
        {kSearchClass | kSearchPartialTitle, title_ + "|TargetApp", nullptr, nullptr},
        {kSearchClass, "LISTBOX", app.main, app.Control(kIdList)},
        {kSearchControlId, "108", app.main, app.Control(kIdList)},
        {kSearchClass | kSearchControlId, "button|111", app.main, app.Control(kIdInner)},
        {kSearchClass | kSearchControlId, "edit|111", app.main, nullptr},
        {kSearchUserData, "777", app.main, app.Control(kIdEdit)},
        {kSearchPartialTitle | kSearchUserData, title_ + "|4242", nullptr, app.main},
        {kSearchPartialTitle | kSearchUserData, title_ + "|4243", nullptr, nullptr},
        {kSearchHandle, Format("%lu", Number(app.main)), nullptr, app.main},
        {kSearchPartialTitle | kSearchHandle, title_ + "|" + Format("0x%lX", Number(app.main)), nullptr, app.main},
        {kSearchPartialTitle | kSearchHandle, title_ + "|" + Format("#%lX", Number(app.main)), nullptr, app.main},
        {kSearchPartialTitle | kSearchHandle, title_ + "|" + Format("x%lx", Number(app.main)), nullptr, app.main},
        {kSearchControlId | kSearchHandle, Format("101|%lu", Number(app.Control(kIdEdit))), nullptr, app.Control(kIdEdit)},
        {kSearchControlId | kSearchHandle, Format("102|%lu", Number(app.Control(kIdEdit))), nullptr, nullptr},
        {kSearchPartialTitle, "no such window anywhere 5f1c", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, FindTargetWindow(c.flags, c.text.c_str(), nullptr, c.parent))
            << "flags " << c.flags << " text '" << c.text << "'";
    }
    // In a search, the "h" form is not hexadecimal: "1A2h" reads as the decimal 1.
    std::string hForm = title_ + "|" + Format("%lXh", Number(app.main));
    EXPECT_EQ(nullptr, FindTargetWindow(kSearchPartialTitle | kSearchHandle, hForm.c_str(), nullptr, nullptr));
    EXPECT_EQ(nullptr, FindTargetWindow(kSearchPartialTitle, nullptr, nullptr, nullptr));
}

TEST_F(WindowSearch, ParentRestrictionAndExcludedWindow) {
    const TargetApp& app = *app_;
    // The buttons of the target, counted below its main window.
    EXPECT_EQ(app.Control(kIdInner), FindTargetWindow(kSearchClass, "Button", nullptr, app.main));
    EXPECT_EQ(0, gWindowMatches.topLevel);
    EXPECT_EQ(7, gWindowMatches.child);
    // Below an excluded window nothing matches, unless by handle.
    EXPECT_EQ(nullptr, FindTargetWindow(kSearchControlId, "108", app.main, app.main));
    std::string handle = Format("%lu", Number(app.Control(kIdList)));
    EXPECT_EQ(app.Control(kIdList), FindTargetWindow(kSearchHandle, handle.c_str(), app.main, nullptr));
    // A parent restriction that is not a window is dropped: the search covers every window.
    HWND any = FindTargetWindow(kSearchUserData, "777", nullptr, (HWND)(UINT_PTR)0x7ffffff0);
    ASSERT_NE(nullptr, any);
    EXPECT_EQ(777, GetWindowLongPtrA(any, GWLP_USERDATA));
}

TEST_F(WindowSearch, HiddenWindowsAndTheFirstShortcut) {
    TargetApp app;
    std::string title = UniqueTitle("Hidden Target");
    ASSERT_TRUE(StartTarget(app, Quoted(title)));
    ShowWindow(app.main, SW_HIDE);
    ShowWindow(app.Control(kIdEdit), SW_HIDE);
    // A hidden top-level match is neither counted nor returned; a hidden control is returned.
    EXPECT_EQ(nullptr, FindTargetWindow(kSearchExactTitle, title.c_str(), nullptr, nullptr));
    EXPECT_EQ(0, gWindowMatches.topLevel);
    EXPECT_EQ(app.Control(kIdEdit), FindTargetWindow(kSearchUserData, "777", nullptr, app.main));
    // The shortcut asks the system, which also knows hidden windows.
    EXPECT_EQ(app.main, FindTargetWindow(kSearchExactTitle | kSearchFirst, title.c_str(), nullptr, nullptr));
}

TEST_F(WindowSearch, TwoWindowsWithOneTitle) {
    EngineFixture fixture("winsearch", 0);
    TargetApp app;
    std::string title = UniqueTitle("Twin Target");
    ASSERT_TRUE(StartTarget(app, Quoted(title) + " -second"));
    ASSERT_NE(nullptr, app.second);
    SetWindowPos(app.main, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The last match wins: the window lower in the Z-order.
    EXPECT_EQ(app.second, FindTargetWindow(kSearchPartialTitle, title.c_str(), nullptr, nullptr));
    EXPECT_EQ(2, gWindowMatches.topLevel);
    EXPECT_EQ(0, gWindowMatches.child);
    // The shortcut gives the system's answer at once, without counting.
    EXPECT_EQ(app.main, FindTargetWindow(kSearchPartialTitle | kSearchFirst, title.c_str(), nullptr, nullptr));
    EXPECT_EQ(0, gWindowMatches.topLevel);

    // The multiple-match rule of Use Window on those counts.
    FillSlot({TestStep{"Use Window", 3, title.c_str(), 0, "Partial Title"}});
    Step& s = gSlots[0].steps[0];
    FindTargetWindow(kSearchPartialTitle, title.c_str(), nullptr, nullptr);
    EXPECT_EQ(1, CheckMultipleMatches(s));  // setting off
    fixture.SetSetting("MultipleWindowError", 1);
    EXPECT_EQ(0, CheckMultipleMatches(s));
    EXPECT_STREQ("There are 2 top-level windows that match the search criteria", StepErrorText);
    CopyText(s.fail_mode, sizeof s.fail_mode, "Ignore Error");
    EXPECT_EQ(1, CheckMultipleMatches(s));
    s.fail_mode[0] = 0;
    CopyText(s.options, sizeof s.options, "Partial Title,First");
    EXPECT_EQ(1, CheckMultipleMatches(s));
    CopyText(s.options, sizeof s.options, "Class");
    StepErrorText[0] = 0;
    FindTargetWindow(kSearchClass, "Button", nullptr, app.main);
    EXPECT_EQ(0, CheckMultipleMatches(s));
    EXPECT_STREQ("There are 7 child windows that match the search criteria", StepErrorText);
    FindTargetWindow(kSearchControlId, "108", nullptr, app.main);
    EXPECT_EQ(1, CheckMultipleMatches(s));
}

TEST_F(WindowSearch, HungProgramCostsOneTimeOut) {
    TargetApp hung;
    std::string hungTitle = UniqueTitle("Hung Target");
    ASSERT_TRUE(StartTarget(hung, Quoted(hungTitle) + " -hung"));
    ASSERT_TRUE(hung.WaitFor("hung"));
    DWORD start = GetTickCount();
    // The hung window's text cannot be read: it counts as empty and the search goes on.
    EXPECT_EQ(nullptr, FindTargetWindow(kSearchPartialTitle, hungTitle.c_str(), nullptr, nullptr));
    EXPECT_EQ(app_->main, FindTargetWindow(kSearchExactTitle, title_.c_str(), nullptr, nullptr));
    DWORD elapsed = GetTickCount() - start;
    // Two searches over a program of fourteen windows that answer nothing: one time-out each.
    EXPECT_LT(elapsed, 1200u);
    // Criteria that need no text still find the hung program's windows.
    EXPECT_EQ(hung.Control(kIdList), FindTargetWindow(kSearchControlId, "108", nullptr, hung.main));
}

void Collect(HWND window, void* param) { static_cast<std::vector<HWND>*>(param)->push_back(window); }

TEST_F(WindowSearch, MatchVisitorSeesEachCountedMatch) {
    const TargetApp& app = *app_;
    struct Case {
        unsigned flags;
        std::string text;
        HWND parent;
        std::vector<HWND> visited;  // in enumeration order; the last is the result
    } cases[] = {
        {kSearchPartialTitle, "radio &", app.main, {app.Control(kIdRadio1), app.Control(kIdRadio2)}},
        {kSearchUserData, "777", app.main, {app.Control(kIdEdit)}},
        {kSearchExactTitle, "no such title 5c1e", nullptr, {}},
        // The handle shortcut gives its window at once, without counting it.
        {kSearchHandle, Format("%lu", Number(app.Control(kIdList))), nullptr, {app.Control(kIdList)}},
    };
    for (const Case& c : cases) {
        std::vector<HWND> visited;
        HWND found = FindTargetWindow(c.flags, c.text.c_str(), nullptr, c.parent, Collect, &visited);
        EXPECT_EQ(c.visited, visited) << c.text;
        EXPECT_EQ(c.visited.empty() ? nullptr : c.visited.back(), found) << c.text;
        if (!(c.flags & kSearchHandle)) {
            EXPECT_EQ((int)c.visited.size(), gWindowMatches.topLevel + gWindowMatches.child) << c.text;
        }
    }
    // The text the per-window test compares: no "&".
    char text[256];
    EXPECT_EQ(8, ReadSearchWindowText(app.Control(kIdPressMe), text, sizeof text));
    EXPECT_STREQ("Press Me", text);
}

TEST_F(WindowSearch, TheShortcutNeverGivesTheRunnersOwnWindow) {
    // The runner's main window is hidden; the system's find-by-title still knows it.
    std::string title = UniqueTitle("Own Hidden");
    HWND own = CreateWindowExA(0, "STATIC", title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
    ASSERT_EQ(own, FindWindowA(nullptr, title.c_str()));
    EXPECT_EQ(nullptr, FindTargetWindow(kSearchExactTitle | kSearchFirst, title.c_str(), own, nullptr));
    EXPECT_EQ(nullptr, FindTargetWindow(kSearchPartialTitle | kSearchFirst, title.c_str(), own, nullptr));
    // A program's window of the same title is found.
    TargetApp app;
    ASSERT_TRUE(StartTarget(app, Quoted(title)));
    EXPECT_EQ(app.main, FindTargetWindow(kSearchExactTitle | kSearchFirst, title.c_str(), own, nullptr));
    DestroyWindow(own);
}

TEST_F(WindowSearch, OptionWords) {
    struct Case {
        const char* options;
        unsigned flags;
    } cases[] = {
        {"", kSearchPartialTitle},
        {"Partial Title,Activate,First", kSearchPartialTitle | kSearchFirst},
        {"exact title", kSearchExactTitle},
        {"Exact Title,Class", kSearchExactTitle | kSearchClass},
        {"Class", kSearchClass},
        {"Control ID,Userdata", kSearchControlId | kSearchUserData},
        {"hwnd", kSearchHandle},
        {"Handle,First", kSearchHandle | kSearchFirst},
        {"Activate", kSearchPartialTitle},
    };
    for (const Case& c : cases) {
        Step s = {};
        CopyText(s.options, sizeof s.options, c.options);
        EXPECT_EQ(c.flags, ParseWindowSearchOptions(s)) << c.options;
    }
}

TEST_F(WindowSearch, StepWindowByHandleTitleOrCurrentWindow) {
    EngineFixture fixture("winresolve", 0);
    const TargetApp& app = *app_;
    unsigned long h = Number(app.main);
    for (const std::string& text : {Format("%lu", h), Format("0x%lX", h), Format("#%lX", h), Format("%lXh", h),
                                    Format("0x%08lx", h)}) {
        FillSlot({TestStep{"Get Text", 3, "", 0, "Handle"}});
        CopyText(gSlots[0].steps[0].data, sizeof gSlots[0].steps[0].data, text.c_str());
        EXPECT_EQ(app.main, ResolveStepWindow(0, 0, gSlots[0].steps[0].data)) << text;
    }
    // The title cases use a window of this thread: its text is read at once, whereas the
    // target's answer to WM_GETTEXT can miss the search's 100 ms limit on a loaded machine (the
    // window then counts as hung and untitled). The criteria tests cover the cross-process read.
    std::string ownTitle = UniqueTitle("Resolve Own");
    HWND own = CreateWindowExA(WS_EX_NOACTIVATE, "STATIC", ownTitle.c_str(), WS_OVERLAPPEDWINDOW, 620, 480, 200, 100,
                               nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, own);
    ShowWindow(own, SW_SHOWNOACTIVATE);
    FillSlot({TestStep{"Get Text", 3, "", 0, "Window Title"}});
    EXPECT_EQ(own, ResolveStepWindow(0, 0, ownTitle.c_str()));
    EXPECT_EQ(own, ResolveStepWindow(0, 0, ownTitle.substr(3).c_str()));
    DestroyWindow(own);
    EXPECT_EQ(nullptr, ResolveStepWindow(0, 0, "no such window anywhere 5f1c"));
    EXPECT_STREQ("Unable to find window 'no such window anywhere 5f1c'", StepErrorText);
    // Without "Title" or "Handle" the step acts on the current window.
    FillSlot({TestStep{"Get Text", 3, "", 0, ""}});
    SetCurrentWindow(app.Control(kIdEdit));
    EXPECT_EQ(app.Control(kIdEdit), ResolveStepWindow(0, 0, "ignored"));
    FillSlot({TestStep{"Get Text", 3, "", 0, "Title,Use Current"}});
    EXPECT_EQ(app.Control(kIdEdit), ResolveStepWindow(0, 0, "ignored"));
    SetCurrentWindow((HWND)(UINT_PTR)0x7ffffff0);
    EXPECT_EQ(GetForegroundWindow(), ResolveStepWindow(0, 0, "ignored"));
    // A step index outside the slot or a category out of range names no window.
    EXPECT_EQ(nullptr, ResolveStepWindow(0, 5, "x"));
    gSlots[0].steps[0].category = 17;
    EXPECT_EQ(nullptr, ResolveStepWindow(0, 0, "x"));
}

TEST_F(WindowSearch, ControlKindsOfTheTarget) {
    const TargetApp& app = *app_;
    struct Case {
        int id;
        ControlKind kind;
        const char* name;
    } cases[] = {
        {kIdLabel, ControlKind::Static, "Static"},
        {kIdEdit, ControlKind::Edit, "Edit"},
        {kIdMultiEdit, ControlKind::MultilineEdit, "Multiline Edit"},
        {kIdPressMe, ControlKind::Button, "Button"},
        {kIdCheckBox, ControlKind::Checkbox, "Checkbox"},
        {kIdRadio1, ControlKind::RadioButton, "Radio Button"},
        {kIdList, ControlKind::Listbox, "Listbox"},
        {kIdCombo, ControlKind::ComboBox, "Combo Box"},
        {kIdGroup, ControlKind::Static, "Static"},
        {kIdListView, ControlKind::Listview, "Listview"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.kind, ClassifyControl(app.Control(c.id))) << c.id;
        EXPECT_STREQ(c.name, ControlKindName(ClassifyControl(app.Control(c.id)))) << c.id;
    }
    EXPECT_EQ(ControlKind::Unknown, ClassifyControl(app.main));
    EXPECT_EQ(ControlKind::Unknown, ClassifyControl(nullptr));
    EXPECT_STREQ("Unknown Window Type", ControlKindName(ControlKind::Unknown));
    EXPECT_STREQ("Listview", ControlKindName(ControlKind::Listview));
}

TEST_F(WindowSearch, AncestorsPointsAndProcessWindow) {
    const TargetApp& app = *app_;
    // A chain of seven windows: the sixth ancestor is out of reach.
    HWND chain[7] = {};
    chain[0] = CreateWindowExA(0, "STATIC", "root", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    for (int i = 1; i < 7; ++i)
        chain[i] = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, chain[i - 1], nullptr, nullptr, nullptr);
    EXPECT_TRUE(IsAncestorWithinFive(chain[5], chain[6]));
    EXPECT_TRUE(IsAncestorWithinFive(chain[1], chain[6]));
    EXPECT_FALSE(IsAncestorWithinFive(chain[0], chain[6]));
    EXPECT_FALSE(IsAncestorWithinFive(chain[6], chain[6]));
    EXPECT_FALSE(IsAncestorWithinFive(nullptr, chain[6]));
    DestroyWindow(chain[0]);

    // Over the button inside the group box, the smaller control wins.
    RECT r;
    GetWindowRect(app.Control(kIdInner), &r);
    POINT inner = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    SetWindowPos(app.main, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(app.Control(kIdInner), ChildWindowAtPoint(inner));

    EXPECT_EQ(app.main, FindProcessWindow(app.pid));
    EXPECT_EQ(app.main, FindProcessWindow(GetWindowThreadProcessId(app.main, nullptr)));
    EXPECT_EQ(nullptr, FindProcessWindow(0xFFFFFFF0));
}

TEST_F(WindowSearch, HandleTexts) {
    EXPECT_EQ((HWND)0x1A2, HandleFromHexText("0x1A2"));
    EXPECT_EQ((HWND)0x1A2, HandleFromHexText("#1a2"));
    EXPECT_EQ((HWND)0x1A2, HandleFromHexText("1A2h"));
    EXPECT_EQ((HWND)0x1A2, HandleFromHexText("x0001a2"));
    EXPECT_EQ((HWND)418, HandleFromDecimalText("418"));
    EXPECT_EQ((HWND)418, HandleFromDecimalText("hwnd 418 more 5"));
    EXPECT_EQ((HWND)(INT_PTR)-418, HandleFromDecimalText("-418"));
    EXPECT_EQ((HWND)1, HandleFromDecimalText("1A2h"));
    EXPECT_EQ(nullptr, HandleFromDecimalText("none"));
}

}  // namespace
