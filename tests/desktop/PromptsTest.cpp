// The prompt handler run in-process on the test's thread (as on the runner's main window): its
// message boxes are found, read and answered by the dialog helper from a second thread.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <string>
#include <thread>
#include <vector>
#include "../engine/EngineTestSupport.h"
#include "TestSupport.h"
#include "desktop/Popups.h"
#include "desktop/Prompts.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "startup/Startup.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/SystemVariables.h"

namespace {

// Checks the pure text helpers for file filters and folder paths first, then drives
// RunPromptAction on steps placed in slot 0. A test fills the slot with FillSlot, runs a step by
// its index and reads the outcome from the places it leaves traces: the return value, LastCommand,
// StepErrorText, the user variables in the registry, the fixture's log and the windows themselves.
// A modal box blocks the calling thread, so its answering thread has to be started before the step
// runs and joined before its findings are read. The slot and StepErrorText are global, so what one
// test leaves there is visible to the next.
std::string Filter(const char* text) {
    char out[1200];
    size_t n = BuildFileFilter(text, out, sizeof(out));
    std::string shown;
    // The filter is a list of NUL-separated strings ended by an additional NUL. Separators become
    // '|' so that the whole list can be compared as one string, and stopping two short of n drops
    // the closing pair.
    for (size_t i = 0; i + 2 < n; ++i) shown += out[i] ? out[i] : '|';
    return shown;
}

TEST(FileChooserFilter, EntriesFromTheStepText) {
    EXPECT_EQ("Text Files (*.txt)|*.txt|All Files (*.*)|*.*", Filter("Text Files (*.txt)"));
    EXPECT_EQ("All Files (*.*)|*.*", Filter("All Files (*.*)"));
    EXPECT_EQ("Images (*.bmp;*.png)|*.bmp;*.png|All Files (*.*)|*.*", Filter("Images (*.bmp;*.png)"));
    EXPECT_EQ("All Files (*.*)|*.*", Filter("anything without a pattern"));
    EXPECT_EQ("All Files (*.*)|*.*", Filter(""));
}

// A path of 32 characters still passes unchanged. The 48-character one keeps its first 15 and last
// 20 characters around "...", 38 in all, so 32 is the threshold for shortening and not the length
// of the result.
TEST(FolderChooserStatus, LongPathsShortened) {
    char out[64];
    ShortenStatusPath("C:\\short\\path", out, sizeof(out));
    EXPECT_STREQ("C:\\short\\path", out);
    std::string exactly32(32, 'a');
    ShortenStatusPath(exactly32.c_str(), out, sizeof(out));
    EXPECT_EQ(exactly32, out);
    ShortenStatusPath("C:\\Users\\someone\\Documents\\Reports\\2026\\December", out, sizeof(out));
    EXPECT_STREQ("C:\\Users\\someon...eports\\2026\\December", out);
}

// Any failed read gives "<missing>", including a value of another type or one too long for the
// buffer, which keeps an absent variable distinct from one stored as an empty string.
std::string StoredVariable(const std::string& key, const char* name) {
    char value[512] = "";
    DWORD size = sizeof(value);
    std::string path = "SOFTWARE\\" + key + "\\UserVariables";
    if (RegGetValueA(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return "<missing>";
    return value;
}

// Writes into a step already in slot 0, so call it after FillSlot.
void SetOutput(int step, const char* variable) {
    CopyText(gSlots[0].steps[step].output, sizeof(gSlots[0].steps[step].output), "Variable");
    CopyText(gSlots[0].steps[step].output_option, sizeof(gSlots[0].steps[step].output_option), variable);
}

// Compares the whole text of each child window, ignoring case and the '&' that marks an access
// key, so "&Yes" matches "Yes". Children of every class are visited, not just buttons.
bool HasButton(HWND dialog, const char* text) {
    struct Search {
        const char* text;
        bool found;
    } search = {text, false};
    // The callback must be a lambda without captures to convert to a plain function pointer, so
    // the search state travels through the LPARAM.
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM param) -> BOOL {
            Search* s = (Search*)param;
            char t[64] = "", plain[64] = "";
            GetWindowTextA(child, t, sizeof(t));
            size_t n = 0;
            for (const char* p = t; *p; ++p)
                if (*p != '&') plain[n++] = *p;
            plain[n] = 0;
            if (_stricmp(plain, s->text) == 0) s->found = true;
            // Returning FALSE ends the enumeration at the first match.
            return !s->found;
        },
        (LPARAM)&search);
    return search.found;
}

// What the answering thread saw of one box.
struct Seen {
    bool found = false;
    std::string text;
    std::vector<std::string> missingButtons;
};

// Answers the box captioned `caption` with `press` from a second thread once it shows; checks
// the buttons it should carry.
std::thread Answer(const char* caption, const char* press, std::vector<const char*> buttons, Seen* seen) {
    // The vector is copied into the thread, but caption, press and seen are copied as bare
    // pointers: what they point to must live until the thread is joined.
    return std::thread([=] {
        HWND box = WaitForDialog(caption, 8000);
        if (!box) return;
        seen->found = true;
        // Text and buttons are read before the press, because the press closes the box.
        seen->text = DialogText(box);
        for (const char* b : buttons)
            if (!HasButton(box, b)) seen->missingButtons.push_back(b);
        PressDialogButton(box, press);
    });
}

TEST(PromptHandler, MessageBoxesShowTheirTextAndStoreTheAnswer) {
    EngineFixture fixture("prompt_boxes", 1);
    // A yes/no question stores 1 or 0, while a custom message stores the button's command number:
    // No is 7 in both, but is stored as "0" by the first and "7" by the second. The display
    // actions store nothing even though an output variable is set.
    const struct {
        const char* action;
        const char* options;
        const char* press;
        std::vector<const char*> buttons;
        int command;
        const char* commandText;
        const char* stored;
    } cases[] = {
        {"Ask Yes/No Question", "", "Yes", {"Yes", "No"}, 6, "Yes", "1"},
        {"Ask Yes/No Question", "", "No", {"Yes", "No"}, 7, "No", "0"},
        {"Custom Message", "Yes,Cancel,QUESTION", "Cancel", {"Yes", "No", "Cancel"}, 2, "Cancel", "2"},
        {"Custom Message", "Yes,Cancel,QUESTION", "No", {"Yes", "No", "Cancel"}, 7, "No", "7"},
        {"Custom Message", "Abort,STOP", "Retry", {"Abort", "Retry", "Ignore"}, 4, "Retry", "4"},
        {"Custom Message", "OK,Cancel,INFO", "OK", {"OK", "Cancel"}, 1, "OK", "1"},
        {"Custom Message", "Retry", "Retry", {"Retry", "Cancel"}, 4, "Retry", "4"},
        {"Display Warning", "", "OK", {"OK"}, 1, "OK", "<missing>"},
        {"Display Message", "top", "OK", {"OK"}, 1, "OK", "<missing>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A caption of its own for each case keeps the helper from finding another case's box.
        std::string caption = "Prompt test " + std::to_string(++n);
        FillSlot({{c.action, 8, "Line one\nLine two: %n", 0, c.options, caption.c_str()}});
        SetOutput(0, "answer");
        // Without this delete, the display cases would read the "4" left by the Retry case instead
        // of "<missing>".
        RegDeleteKeyValueA(HKEY_CURRENT_USER, ("SOFTWARE\\" + fixture.Key() + "\\UserVariables").c_str(), "answer");
        Seen seen;
        std::thread answer = Answer(caption.c_str(), c.press, c.buttons, &seen);
        int result = RunPromptAction(0, 0);
        // Joined before the ASSERT below, which returns from the test on failure: destroying a
        // thread that is still joinable ends the process.
        answer.join();
        SCOPED_TRACE(caption + " " + c.action + " " + c.options);
        EXPECT_EQ(1, result);
        ASSERT_TRUE(seen.found);
        // The "%n" must come through literally, which shows that the text is not used as a printf
        // format.
        EXPECT_EQ("Line one\nLine two: %n", seen.text);
        // The streamed part is evaluated only on failure, so element 0 is not read from an empty
        // vector.
        EXPECT_TRUE(seen.missingButtons.empty()) << seen.missingButtons[0];
        EXPECT_EQ(c.command, LastCommand.number);
        EXPECT_STREQ(c.commandText, LastCommand.text);
        EXPECT_STREQ(c.commandText, ExpandVariables("{command}", 0, 0, 0));
        EXPECT_EQ(std::to_string(c.command), ExpandVariables("{cmd_id}", 0, 0, 0));
        EXPECT_EQ(c.stored, StoredVariable(fixture.Key(), "answer"));
    }
}

TEST(PromptHandler, LongMessageIsCutAndMarked) {
    EngineFixture fixture("prompt_long", 1);
    std::string text(5000, 'm');
    for (size_t i = 0; i < text.size(); i += 100) text[i] = ' ';
    FillSlot({{"Display Message", 8, text.c_str(), 0, "", "Long message test"}});
    Seen seen;
    std::thread answer = Answer("Long message test", "OK", {"OK"}, &seen);
    EXPECT_EQ(1, RunPromptAction(0, 0));
    answer.join();
    ASSERT_TRUE(seen.found);
    // The cut falls at exactly 3840 characters, 40 into a run of 'm' that follows the space at
    // 3800, so it does not look for a word boundary.
    EXPECT_EQ(text.substr(0, 3840) + "<<MESSAGE TRUNCATED>>", seen.text);
}

TEST(PromptHandler, BoxWithATimeLimitClosesByItself) {
    EngineFixture fixture("prompt_timed", 1);
    FillSlot({{"Ask Yes/No Question", 8, "Nobody answers", 0, "", "Timed question", "", "1.5"}});
    SetOutput(0, "answer");
    DWORD start = GetTickCount();
    // No thread answers here: the call returns only if the time limit closes the box.
    EXPECT_EQ(1, RunPromptAction(0, 0));
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 1400u);
    EXPECT_LT(elapsed, 3500u);
    // An unanswered question is stored like a No.
    EXPECT_EQ("0", StoredVariable(fixture.Key(), "answer"));
    EXPECT_EQ(nullptr, FindWindowA(nullptr, "Timed question"));
    std::vector<std::string> lines = fixture.LogLines();
    EXPECT_NE(-1, FindLine(lines, "    1.5 second(s) allowed for message to close"));
}

TEST(PromptHandler, ActionsTheRunnerDoesNotCarryFail) {
    EngineFixture fixture("prompt_missing", 1);
    const struct {
        const char* action;
        const char* error;
    } cases[] = {
        {"Input Value", "Internal Compiled EXE Error"}, {"Select from List", "Internal Compiled EXE Error"},
        {"Balloon Popup", "Internal Compiled EXE Error"}, {"Custom Dialog", "Internal Compiled EXE Error"},
        {"Create Window", ""},
    };
    for (const auto& c : cases) {
        FillSlot({{c.action, 8}});
        // Cleared for each case, so the empty text expected for "Create Window" cannot be hidden
        // by the previous case's error.
        StepErrorText[0] = 0;
        EXPECT_EQ(0, RunPromptAction(0, 0)) << c.action;
        EXPECT_STREQ(c.error, StepErrorText) << c.action;
    }
    FillSlot({{"Display Message", 8, "x"}});
    StepErrorText[0] = 0;
    // Step 3 lies beyond the only step in the slot.
    EXPECT_EQ(0, RunPromptAction(0, 3));
    EXPECT_STREQ("Internal error: '0'", StepErrorText);
    StepErrorText[0] = 0;
}

TEST(PromptHandler, PopupStepsShowAndCloseThePopup) {
    EngineFixture fixture("prompt_popups", 1);
    // The closing Comment step keeps the empty Status Popup from being the script's last step, so
    // its effect cannot come from a rule for last steps.
    FillSlot({{"Progress Bar Popup", 8, "75% Complete", 0, "", "5"}, {"Status Popup", 8, ""}, {"Comment", 1}});
    EXPECT_EQ(1, RunPromptAction(0, 0));
    HWND popup = CurrentStatusPopup();
    ASSERT_NE(nullptr, popup);
    RECT box;
    GetWindowRect(popup, &box);
    // A width of 10 or less and no height give the standard size.
    EXPECT_EQ(350, box.right - box.left);
    EXPECT_EQ(100, box.bottom - box.top);
    // Sends the pending paint straight to the window, since this thread runs no message loop here.
    UpdateWindow(popup);
    HWND bar = GetDlgItem(popup, kProgressBarId);
    ASSERT_NE(nullptr, bar);
    // The bar's position comes from the "75%" in the step's text.
    EXPECT_EQ(75, (int)SendMessageA(bar, PBM_GETPOS, 0, 0));
    // An empty text closes the popup (the throttle skips only steps with a text).
    EXPECT_EQ(1, RunPromptAction(0, 1));
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_EQ(nullptr, CurrentStatusPopup());
}

TEST(PromptHandler, RapidScreenMessagesAreSkippedExceptTheLast) {
    EngineFixture fixture("prompt_tips", 1);
    FillSlot({{"Screen Message", 8, "first", 0, "", "", "", "0"},
              {"Screen Message", 8, "second", 0, "", "", "", "0"},
              {"Screen Message", 8, "last", 0, "", "", "", "0"}});
    // Puts more than the 100 ms throttle between this test and a tip shown earlier, so that the
    // first message is not skipped.
    Sleep(150);
    EXPECT_EQ(1, RunPromptAction(0, 0));
    HWND first = CurrentScreenTip();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1, RunPromptAction(0, 1));
    EXPECT_EQ(first, CurrentScreenTip());  // skipped: less than 100 ms after the first
    EXPECT_EQ(1, RunPromptAction(0, 2));
    HWND last = CurrentScreenTip();
    EXPECT_NE(nullptr, last);
    EXPECT_NE(first, last);  // the script's last step is always shown
    EXPECT_FALSE(IsWindow(first));
    EXPECT_NE(-1, FindLine(fixture.LogLines(), "    WARNING: No time limit set for tool tip"));
    // With a time limit of 0 the tip would otherwise stay on screen after the test.
    DestroyWindow(last);
}

}  // namespace
