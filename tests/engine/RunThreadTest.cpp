// The run lifecycle driven in-process: StartRun on a slot filled in memory, the run thread's
// log lines, skip and breakpoint bits, start steps, repeats, stop requests and the forced stop.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>
#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "engine/RunThread.h"

namespace {

const TestStep kComment = {"Comment", 16, "note"};
// Patterns for LineMatches, where '#' is a digit and '*' any run, so the time and date can vary.
// The first entry is a line holding a single space.
const char* kHeader[] = {
    " ",
    "---- START OF RUN ------------------------------------------",
    "SCRIPT: \"C:\\scripts\\test.xml\"",
    "TIME:   *:##:## on *, * * ####",
};

// The header expected at the top of each run. The extra marker line belongs to level 2.
std::vector<std::string> Header(bool high) {
    std::vector<std::string> lines(std::begin(kHeader), std::end(kHeader));
    if (high) lines.push_back("LOG LEVEL HIGH");
    return lines;
}

// The closing block of a run. "step" is the one-based step on which the run ended, which need not
// have been executed: a run halted by a breakpoint on step 1 ends on [STEP 1] with "0 steps".
std::vector<std::string> EndLines(int step, const char* elapsed, const char* stepsRun) {
    return {"Run Completed: \"C:\\scripts\\test.xml\"",
            std::string("Run Completed on [STEP ") + std::to_string(step) + "] at *:##:##   ELAPSED TIME: " +
                elapsed + "   STEPS RUN: " + stepsRun,
            "==== END OF RUN ============================================", " "};
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A wrong line count is reported but does not stop the comparison, so the lines both lists have
// are still checked and the first difference can be seen. The loop is bound by the shorter list.
void ExpectLines(const std::vector<std::string>& patterns, const std::vector<std::string>& lines) {
    EXPECT_EQ(lines.size(), patterns.size());
    for (size_t i = 0; i < patterns.size() && i < lines.size(); ++i)
        EXPECT_TRUE(LineMatches(patterns[i], lines[i])) << "line " << i << ": [" << lines[i] << "] expected ["
                                                        << patterns[i] << "]";
}

// Runs slot 0 to its end and returns the log lines.
struct RunOutcome {
    // "started" means that StartRun returned a handle, "closed" that the main window got its close
    // message before the timeout.
    bool started = false;
    bool closed = false;
    std::vector<std::string> lines;
};

// The window lives in this function, so the wait for its close has to come before the return. A
// refused start skips the wait, since no run would end it. The lines are read in both cases. With
// resetRepeats false, a repeat count set by the caller stays in force.
RunOutcome RunToEnd(EngineFixture& fixture, int startStep = 0, bool resetRepeats = true, DWORD timeoutMs = 20000) {
    FakeMainWindow window;
    RunOutcome outcome;
    outcome.started = StartRun(0, window.Handle(), kStartRunCode, resetRepeats, startStep, 0) != nullptr;
    if (outcome.started) outcome.closed = window.WaitForClose(timeoutMs);
    outcome.lines = fixture.LogLines();
    return outcome;
}

// One script and what it must leave behind. startStep is zero-based, while the step numbers in the
// log count from 1.
struct RunCase {
    const char* name;
    int level;
    std::vector<TestStep> steps;
    int startStep;
    std::vector<std::string> expected;
    // 2 is a step that ran with success, 0 one that was not run.
    std::vector<int> results;  // run_result of each step afterwards
};

TEST(RunThread, LogsEachRunAsDescribed) {
    // The fourth field holds the step's flags: 1 skips the step, 2 puts a breakpoint on it.
    const TestStep skipped = {"Comment", 16, "s", 1};
    const TestStep breakpoint = {"Comment", 16, "b", 2};
    const TestStep unknown = {"Old Thing", 1, ""};
    // A skipped step is passed over and not counted, and is logged at level 2 but not at level 1.
    // A breakpoint ends the run before its step is executed. Starting at index 2 of four steps
    // logs steps 3 and 4 and counts "2 steps". An unknown action of category 1 still counts and
    // ends with result 2, while category 0 ends the run. In the last row the breakpoint halts the
    // run although nothing is logged.
    const RunCase cases[] = {
        {"three comments at level 1", 1, {kComment, kComment, {"Comment", 16, "last"}}, 0,
         Concat({Header(false),
                 {"[STEP 1]: Comment \"note\"", "[STEP 2]: Comment \"note\"", "[STEP 3]: Comment \"last\""},
                 EndLines(3, "less than 1 second", "3 steps")}),
         {2, 2, 2}},
        {"level 2 adds times, results and the high marker", 2, {kComment}, 0,
         Concat({Header(true),
                 {"[STEP 1] (##:##:##.####):  Comment  \"note\"", "    [STEP 1] Return: Success"},
                 EndLines(1, "less than 1 second", "1 step")}),
         {2}},
        {"all steps skipped", 2, {skipped, skipped, skipped}, 0,
         Concat({Header(true),
                 {"[STEP 1]: (SKIPPED) \"Comment\"", "[STEP 2]: (SKIPPED) \"Comment\"",
                  "[STEP 3]: (SKIPPED) \"Comment\""},
                 EndLines(3, "less than 1 second", "0 steps")}),
         {0, 0, 0}},
        {"skipped steps are silent at level 1", 1, {skipped, kComment}, 0,
         Concat({Header(false), {"[STEP 2]: Comment \"note\""}, EndLines(2, "less than 1 second", "1 step")}),
         {0, 2}},
        {"breakpoint on step 1", 1, {breakpoint, kComment}, 0,
         Concat({Header(false), {"[STEP 1]: <<BREAKPOINT>> \"Comment\""},
                 EndLines(1, "less than 1 second", "0 steps")}),
         {0, 0}},
        {"breakpoint later", 1, {kComment, breakpoint, kComment}, 0,
         Concat({Header(false), {"[STEP 1]: Comment \"note\"", "[STEP 2]: <<BREAKPOINT>> \"Comment\""},
                 EndLines(2, "less than 1 second", "1 step")}),
         {2, 0, 0}},
        {"start at step 3", 1, {kComment, kComment, kComment, {"Comment", 16, "four"}}, 2,
         Concat({Header(false), {"[STEP 3]: Comment \"note\"", "[STEP 4]: Comment \"four\""},
                 EndLines(4, "less than 1 second", "2 steps")}),
         {0, 0, 2, 2}},
        {"negative start step means the first", 1, {kComment}, -5,
         Concat({Header(false), {"[STEP 1]: Comment \"note\""}, EndLines(1, "less than 1 second", "1 step")}),
         {2}},
        {"unknown category-1 action goes on", 1, {unknown, kComment}, 0,
         Concat({Header(false), {"[STEP 1]: Old Thing", "    Unknown Action (1) \"Old Thing\"",
                                 "[STEP 2]: Comment \"note\""},
                 EndLines(2, "less than 1 second", "2 steps")}),
         {2, 2}},
        {"invalid next step", 1, {kComment, {"Broken", 0, ""}, kComment}, 0,
         Concat({Header(false),
                 {"[STEP 1]: Comment \"note\"", "Invalid next step in File 1 at [STEP 2]!  Discontinuing Execution"},
                 EndLines(2, "less than 1 second", "1 step")}),
         {2, 0, 0}},
        {"level 0 writes nothing", 0, {kComment, breakpoint}, 0, {}, {2, 0}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture fixture("run_cases", c.level);
        FillSlot(c.steps);
        RunOutcome outcome = RunToEnd(fixture, c.startStep);
        ASSERT_TRUE(outcome.started);
        EXPECT_TRUE(outcome.closed);
        ExpectLines(c.expected, outcome.lines);
        // Results are read from the slot itself, since the run records them in the steps that
        // FillSlot put there.
        for (size_t i = 0; i < c.results.size(); ++i)
            EXPECT_EQ(gSlots[0].steps[i].run_result, c.results[i]) << "step " << i + 1;
        EXPECT_FALSE(IsRunActive());
    }
}

// Internet actions always fail; the failure handling decides what follows.
TEST(RunThread, InternetActionsFail) {
    EngineFixture fixture("run_internet", 2);
    FillSlot({{"Get Web Page Text", 11, "http://example.com", 0, "", "", "", "", "Ignore/Continue"}, kComment});
    RunOutcome outcome = RunToEnd(fixture);
    ASSERT_TRUE(outcome.started);
    int failure = FindLine(outcome.lines, "    [STEP 1] Return: Failure");
    EXPECT_NE(failure, -1);
    // The search begins at the failure line, so the match also proves that step 2 was logged after
    // step 1 had failed.
    EXPECT_NE(FindLine(outcome.lines, "[STEP 2] (*):  Comment  \"note\"", failure), -1);
    EXPECT_EQ(gSlots[0].steps[0].run_result, kResultIgnored);
    EXPECT_EQ(gSlots[0].steps[1].run_result, kResultSuccess);
}

TEST(RunThread, StartStepBeyondSixteenBits) {
    EngineFixture fixture("run_far", 1);
    // Index 70000 does not fit in 16 bits: cut to them it would be 70000 - 65536 = 4464, and the
    // run would begin at step 4465 instead of the last one.
    FillSlotRepeated(kComment, 70001);
    RunOutcome outcome = RunToEnd(fixture, 70000);
    ASSERT_TRUE(outcome.started);
    EXPECT_NE(FindLine(outcome.lines, "[STEP 70001]: Comment \"note\""), -1);
    EXPECT_NE(FindLine(outcome.lines, "Run Completed on [STEP 70001] at *STEPS RUN: 1 step"), -1);
    EXPECT_EQ(gSlots[0].steps[0].run_result, 0);
}

TEST(RunThread, StartRunRefusals) {
    EngineFixture fixture("run_refuse", 1);
    FakeMainWindow window;
    FillSlot({kComment, kComment});
    // With two steps the valid start indexes are 0 and 1, so 2 is the first one refused. Neither
    // this refusal nor the next leaves a line in the log.
    EXPECT_EQ(StartRun(0, window.Handle(), kStartRunCode, true, 2, 0), nullptr);  // beyond the last step
    EXPECT_EQ(StartRun(8, window.Handle(), kStartRunCode, true, 0, 0), nullptr);  // no such slot
    EXPECT_EQ(fixture.LogText(), "");

    // A second start while a run is active is refused.
    fixture.SetSetting("InterStepDelay", 300);
    // The delay of 300 ms between steps keeps this run active while the second start is tried.
    ASSERT_NE(StartRun(0, window.Handle(), kStartRunCode, true, 0, 0), nullptr);
    EXPECT_TRUE(IsRunActive());
    EXPECT_EQ(StartRun(0, window.Handle(), kStartRunCode, true, 0, 0), nullptr);
    // The run has to be over before the next part, or StartRun would refuse for that reason and
    // never reach the empty script.
    EXPECT_TRUE(window.WaitForClose(5000));

    // An empty script says so in a box and starts nothing.
    FillSlot({});
    // A value that is not null, so the null found at the end must have come from StartRun.
    HANDLE started = (HANDLE)1;
    // StartRun does not return until its message box is closed, so it runs on a second thread
    // while this one finds the box and presses the button.
    std::thread starter([&] { started = StartRun(0, window.Handle(), kStartRunCode, true, 0, 0); });
    HWND box = WaitForDialog("System Message", 5000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(DialogText(box), "The file is empty.\n\nPlease add commands before using this feature.");
    PressDialogButton(box, "OK");
    // Joining before "started" is read makes sure that the other thread has finished writing it.
    starter.join();
    EXPECT_EQ(started, nullptr);
}

TEST(RunThread, InvalidStartStepIsReported) {
    EngineFixture fixture("run_invalid", 1);
    FillSlot({{"Broken", 0, ""}, kComment});
    FakeMainWindow window;
    // Here StartRun succeeds and the box comes up afterwards, so this thread is free to answer it.
    // An invalid first step is reported in a box as well as in the log, and the run ends without
    // the usual completion lines.
    ASSERT_NE(StartRun(0, window.Handle(), kStartRunCode, true, 0, 0), nullptr);
    HWND box = WaitForDialog("Run Error", 5000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(DialogText(box), "Invalid [STEP 1] in \"C:\\scripts\\test.xml\"!\n\nDiscontinuing Execution");
    PressDialogButton(box, "OK");
    EXPECT_TRUE(window.WaitForClose(5000));
    std::vector<std::string> lines = fixture.LogLines();
    EXPECT_NE(FindLine(lines, "Invalid [STEP 1] in \"C:\\scripts\\test.xml\"!"), -1);
    EXPECT_EQ(FindLine(lines, "Run Completed*"), -1);
    EXPECT_EQ(gSlots[0].steps[1].run_result, 0);
}

// Number of runs that a repeat count set before the first run gives, and the count left.
TEST(RunThread, RepeatsRestartTheRun) {
    struct RepeatCase {
        int count;
        int runs;
    };
    // A positive count is the number of extra runs: 3 gives four runs and leaves -1. Counts of 0
    // and -1 give a single run and stay as they were.
    for (RepeatCase c : {RepeatCase{0, 1}, RepeatCase{1, 2}, RepeatCase{3, 4}, RepeatCase{-1, 1}}) {
        SCOPED_TRACE(c.count);
        EngineFixture fixture("run_repeat", 1);
        FillSlot({kComment});
        gRun.RepeatCount[0] = c.count;
        // The reset flag is false here, as StartRun would otherwise clear the count just set.
        RunOutcome outcome = RunToEnd(fixture, 0, false);
        ASSERT_TRUE(outcome.started);
        EXPECT_TRUE(outcome.closed);
        int runs = 0;
        for (const std::string& line : outcome.lines)
            if (LineMatches("Run Completed on [STEP 1]*", line)) runs++;
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(gRun.RepeatCount[0], c.count > 0 ? -1 : c.count);
    }
}

TEST(RunThread, ResetFlagClearsRepeats) {
    EngineFixture fixture("run_reset", 1);
    FillSlot({kComment});
    gRun.RepeatCount[0] = 5;
    RunOutcome outcome = RunToEnd(fixture, 0, true);
    // The inner search finds the first completion line and the outer one starts just after it, so
    // -1 means that no second run completed. Without the reset a count of 5 would give six runs.
    EXPECT_EQ(FindLine(outcome.lines, "Run Completed on*", FindLine(outcome.lines, "Run Completed on*") + 1), -1);
}

TEST(RunThread, RestartLogStartsAFreshFile) {
    EngineFixture fixture("run_restartlog", 1);
    // An existing log with one line, which must be gone once the run has started its own. The
    // first line is then the single space that opens the header.
    WriteFileText(fixture.LogPath(), "old line\r\n");
    FillSlot({kComment});
    fixture.SetSetting("RestartLog", 1);
    RunOutcome outcome = RunToEnd(fixture);
    ASSERT_FALSE(outcome.lines.empty());
    EXPECT_EQ(outcome.lines[0], " ");
    EXPECT_EQ(FindLine(outcome.lines, "old line"), -1);
}

// A stop request ends the run after the current step and drops the remaining repeats.
TEST(RunThread, StopRequestEndsTheRunAfterTheStep) {
    EngineFixture fixture("run_stop", 1);
    fixture.SetSetting("InterStepDelay", 20);
    // 2000 steps with 20 ms between them take at least 40 s, so the request after 300 ms is sure
    // to arrive in the middle of the script.
    FillSlotRepeated(kComment, 2000);
    gRun.RepeatCount[0] = 5;
    FakeMainWindow window;
    ASSERT_NE(StartRun(0, window.Handle(), kStartRunCode, false, 0, 0), nullptr);
    window.Pump(300);
    EndRun(0, window.Handle(), 0, 0);
    EXPECT_TRUE(window.WaitForClose(3000));
    // The run ended by itself within the grace time, without being terminated.
    EXPECT_EQ(window.forceStops, 0);
    std::vector<std::string> lines = fixture.LogLines();
    int attempt = FindLine(lines, "Attempting to stop run...");
    // "#*" matches a step number of one or more digits, as the step reached depends on timing.
    int stop = FindLine(lines, "Stopping run at [STEP #*]");
    ASSERT_NE(attempt, -1);
    ASSERT_NE(stop, -1);
    EXPECT_LT(attempt, stop);
    EXPECT_NE(FindLine(lines, "Run Completed on [STEP #*] at *", stop), -1);
    EXPECT_EQ(gRun.RepeatCount[0], 0);
    // The first run's start line is at index 1, after the line with the single space, so a search
    // from index 2 can find only a second run.
    EXPECT_EQ(FindLine(lines, "---- START OF RUN *", 2), -1);  // no second run
    // The step that saw the stop stays "running"; the ones after it never ran.
    int stopped = std::stoi(lines[stop].substr(21)) - 1;
    // "stopped" is a zero-based index: the text from position 21 is " 12]..." for step 12, stoi
    // skips the space and stops at the bracket, and 12 - 1 gives 11.
    EXPECT_EQ(gSlots[0].steps[stopped].run_result, 1);
    EXPECT_EQ(gSlots[0].steps[stopped + 1].run_result, 0);
}

// A run that does not stop within 3.5 s of the request is terminated; held keys are released.
TEST(RunThread, ForcedStopAfterGraceTime) {
    EngineFixture fixture("run_force", 1);
    // After the first step the run sits in a 30 s delay, far beyond the grace time, so it cannot
    // end by itself soon enough.
    fixture.SetSetting("InterStepDelay", 30000);
    FillSlotRepeated(kComment, 3);
    gRun.RepeatCount[0] = 3;
    FakeMainWindow window;
    ASSERT_NE(StartRun(0, window.Handle(), kStartRunCode, false, 0, 0), nullptr);
    window.Pump(200);
    // Typing left Ctrl and Shift down.
    keybd_event(VK_CONTROL, 0, KEYEVENTF_EXTENDEDKEY, 0);
    keybd_event(VK_SHIFT, 0, 0, 0);
    // Records both keys as held. The stop reads this to decide on releasing keys and on the
    // warning line, and must leave it at 0.
    gRun.perRun.heldModifiers = 1 | 2;
    DWORD start = GetTickCount();
    EndRun(0, window.Handle(), 0, 0);
    EXPECT_TRUE(window.WaitForClose(8000));
    DWORD elapsed = GetTickCount() - start;
    // The lower limit is 100 ms under the 3.5 s of grace to allow for coarse ticks. The upper one
    // leaves room for the termination and the close message.
    EXPECT_GE(elapsed, 3400u);
    EXPECT_LT(elapsed, 6000u);
    EXPECT_EQ(window.forceStops, 1);
    EXPECT_FALSE(IsRunActive());
    EXPECT_EQ(gRun.RepeatCount[0], 0);
    EXPECT_EQ(gRun.perRun.heldModifiers, 0);
    // The high bit of GetAsyncKeyState means that the key is down now. This is the state of the
    // whole system, so a key left down would also disturb whatever runs next.
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
    EXPECT_EQ(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);
    // A terminated run writes no completion block: the log ends with the termination and the
    // warning about held keys.
    ExpectLines(Concat({Header(false),
                        {"[STEP 1]: Comment \"note\"", "Attempting to stop run...", "Run forcibly terminated",
                         "WARNING!  Key was pressed with the {-Down} TYPE command, but not released with {-Up}"}}),
                fixture.LogLines());
}

// The Pause key stops the run after the current step.
TEST(RunThread, PauseKeyStopsTheRun) {
    EngineFixture fixture("run_pause", 1);
    fixture.SetSetting("InterStepDelay", 20);
    FillSlotRepeated(kComment, 2000);
    gRun.RepeatCount[0] = 2;
    FakeMainWindow window;
    ASSERT_NE(StartRun(0, window.Handle(), kStartRunCode, false, 0, 0), nullptr);
    window.Pump(200);
    // The key goes down and up again at once, so the run has to react to a short press, and Pause
    // is not left down for the tests that follow.
    keybd_event(VK_PAUSE, 0, 0, 0);
    keybd_event(VK_PAUSE, 0, KEYEVENTF_KEYUP, 0);
    EXPECT_TRUE(window.WaitForClose(3000));
    std::vector<std::string> lines = fixture.LogLines();
    int stop = FindLine(lines, "Stopping run at [STEP #*]");
    ASSERT_NE(stop, -1);
    EXPECT_NE(FindLine(lines, "Run Completed on [STEP #*] at *", stop), -1) << fixture.LogText();
    EXPECT_EQ(FindLine(lines, "---- START OF RUN *", 2), -1);
    // A stopped run leaves 0 here, unlike repeats that were used up, which leave -1.
    EXPECT_EQ(gRun.RepeatCount[0], 0);
}

// A popup shown by the last step gets one to three seconds before the run ends.
TEST(RunThread, PopupGraceTime) {
    struct GraceCase {
        const char* action;
        const char* timeout;
        DWORD least, most;
    };
    // Limits in milliseconds for the whole run. A grace of one second is checked as 950 to 1800
    // and one of three seconds as 2950 to 3800, which allows for coarse ticks below and for start
    // and close above. "Display Image" shows both ends: 30 is raised to one second and 5000 held
    // to three. A popup with timeout 0 gets no grace, nor does an action that shows no popup.
    const GraceCase cases[] = {
        {"Status Popup", "1", 950, 1800},
        {"Display Image", "30", 950, 1800},
        {"Display Image", "5000", 2950, 3800},
        {"Status Popup", "0", 0, 700},
        {"Comment", "5", 0, 700},
    };
    for (const GraceCase& c : cases) {
        SCOPED_TRACE(c.action);
        EngineFixture fixture("run_grace", 1);
        // The timeout is the eighth field of the step. With a single step, the popup is also the
        // last one.
        FillSlot({{c.action, 1, "", 0, "", "", "", c.timeout}});
        DWORD start = GetTickCount();
        RunOutcome outcome = RunToEnd(fixture);
        DWORD elapsed = GetTickCount() - start;
        EXPECT_GE(elapsed, c.least);
        EXPECT_LE(elapsed, c.most);
    }
}

}  // namespace

namespace {

std::string ReadScreenSaveActive() {
    char value[64] = "";
    DWORD size = sizeof(value);
    if (RegGetValueA(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ScreenSaveActive", RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
        return "<none>";
    return value;
}

void WriteScreenSaveActive(const char* value) {
    // The size counts the terminating null, which REG_SZ data must include.
    RegSetKeyValueA(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ScreenSaveActive", REG_SZ, value,
                    (DWORD)strlen(value) + 1);
}

// With "DisableScreenSaver" the screen saver is off during the run and the user's value comes back.
TEST(RunThread, ScreenSaverIsHeldOffDuringTheRun) {
    // The test changes a real setting of the user, so the value found is kept for the end. Writing
    // "1" first gives a known state in which the switch to "0" can be seen.
    std::string original = ReadScreenSaveActive();
    WriteScreenSaveActive("1");
    {
        EngineFixture fixture("run_saver", 1);
        fixture.SetSetting("DisableScreenSaver", 1);
        fixture.SetSetting("InterStepDelay", 300);
        FillSlot({kComment, kComment});
        FakeMainWindow window;
        ASSERT_NE(StartRun(0, window.Handle(), kStartRunCode, true, 0, 0), nullptr);
        // The look at 150 ms falls inside the 300 ms delay after the first step, while the run is
        // still active.
        window.Pump(150);
        EXPECT_EQ(ReadScreenSaveActive(), "0");
        EXPECT_EQ(GetProductSettingText(fixture.Key(), "ScreenSaverHolder"), "1");
        EXPECT_TRUE(window.WaitForClose(5000));
        EXPECT_EQ(ReadScreenSaveActive(), "1");
        // Still inside the block, because the holder value is read from the fixture's own key.
        EXPECT_EQ(GetProductSettingText(fixture.Key(), "ScreenSaverHolder"), "");
    }
    // Runs after the fixture and the window are gone, so nothing they do on the way out can
    // overwrite the restored value.
    if (original != "<none>") WriteScreenSaveActive(original.c_str());
}

// The tracking window shows the step being run, with the script's name and the step's text.
TEST(RunThread, TrackingWindowShowsTheCurrentStep) {
    EngineFixture fixture("run_tracking", 1);
    fixture.SetSetting("RunTrackingShow", 1);
    fixture.SetSetting("RunTrackingTimeout", (DWORD)-1);
    fixture.SetSetting("InterStepDelay", 400);
    FillSlot({{"Comment", 16, "first\tpart"}, {"Comment", 16, "", 0, "", "", "only a comment"}});
    FakeMainWindow window;
    ASSERT_NE(StartRun(0, window.Handle(), kStartRunCode, true, 0, 0), nullptr);
    // The window already exists when StartRun returns. The handle is copied because the global one
    // is cleared at the end of the run, and IsWindow needs it after that.
    HWND tracking = gRun.trackingWindow;
    ASSERT_NE(tracking, nullptr);
    // With 400 ms between steps, the look at 200 ms falls in the delay after step 1, and the one
    // at about 600 ms comes after step 2 has begun.
    window.Pump(200);
    char title[512] = "";
    GetWindowTextA(tracking, title, sizeof(title));
    EXPECT_STREQ(title, "Step 1 : \"test.xml\"\n\x95 Comment \"first part\"");
    window.Pump(400);
    GetWindowTextA(tracking, title, sizeof(title));
    EXPECT_STREQ(title, "Step 2 : \"test.xml\"\n\x95 Comment \"only a comment\"");
    EXPECT_TRUE(window.WaitForClose(5000));
    // Gives messages still waiting after the close a moment to be handled before the window is
    // expected to be gone.
    window.Pump(50);
    EXPECT_FALSE(IsWindow(tracking));
    EXPECT_EQ(gRun.trackingWindow, nullptr);
}

}  // namespace
