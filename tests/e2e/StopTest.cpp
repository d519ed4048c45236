// End to end: stopping a long run from outside the runner.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "E2eRunHelpers.h"
#include "TestSupport.h"

namespace {

// A long run: many comments with a pause after each.
RunnerProcess StartLongRun(const char* name, DWORD stepDelayMs) {
    std::vector<std::string> steps(400, "<action>Comment</action><text>tick</text>");
    steps.insert(steps.begin(), "<action>Set Run Repeats</action><text>3</text><onfail>Ignore/Continue</onfail>");
    return StartScript(name, 1, steps, {{"InterStepDelay", stepDelayMs}});
}

int CountRuns(const std::vector<std::string>& lines) {
    int runs = 0;
    for (const std::string& line : lines)
        if (LineMatches("---- START OF RUN *", line)) runs++;
    return runs;
}

TEST(StopEndToEnd, StopCommandEndsTheRunAfterTheStep) {
    RunnerProcess runner = StartLongRun("e2e_stop", 50);
    ASSERT_TRUE(WaitForLogLine(runner.dir, "[STEP 4]: Comment \"tick\"", 15000));
    HWND window = FindRunnerWindow(runner.process, 5000);
    ASSERT_NE(window, nullptr);
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(1032, 0), 0);
    RunnerResult result = runner.Finish(10000);
    EXPECT_NE(result.exitCode, 0xFFFFFFFFu);
    std::vector<std::string> lines = SplitLines(result.log);
    int attempt = FindLine(lines, "Attempting to stop run...");
    int stop = FindLine(lines, "Stopping run at [STEP #*]");
    ASSERT_NE(attempt, -1) << result.log;
    ASSERT_NE(stop, -1) << result.log;
    EXPECT_LT(attempt, stop);
    EXPECT_EQ(lines[stop + 1], "Run Completed: \"" + runner.script + "\"");
    EXPECT_EQ(FindLine(lines, "Run forcibly terminated"), -1);
    EXPECT_EQ(CountRuns(lines), 1);  // remaining repeats dropped
}

TEST(StopEndToEnd, StopCommandForcesTheEndAfterGraceTime) {
    RunnerProcess runner = StartLongRun("e2e_force", 30000);
    ASSERT_TRUE(WaitForLogLine(runner.dir, "[STEP 1]: Set Run Repeats*", 15000));
    HWND window = FindRunnerWindow(runner.process, 5000);
    ASSERT_NE(window, nullptr);
    DWORD start = GetTickCount();
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(1032, 0), 0);
    RunnerResult result = runner.Finish(15000);
    DWORD elapsed = GetTickCount() - start;
    EXPECT_NE(result.exitCode, 0xFFFFFFFFu);
    EXPECT_GE(elapsed, 3400u);
    EXPECT_LT(elapsed, 8000u);
    std::vector<std::string> lines = SplitLines(result.log);
    int attempt = FindLine(lines, "Attempting to stop run...");
    int forced = FindLine(lines, "Run forcibly terminated");
    ASSERT_NE(attempt, -1) << result.log;
    ASSERT_NE(forced, -1) << result.log;
    EXPECT_LT(attempt, forced);
    EXPECT_EQ(FindLine(lines, "Run Completed*"), -1);
    EXPECT_EQ(CountRuns(lines), 1);
}

TEST(StopEndToEnd, ClosingTheMainWindowEndsTheRunAtOnce) {
    RunnerProcess runner = StartLongRun("e2e_close", 30000);
    ASSERT_TRUE(WaitForLogLine(runner.dir, "[STEP 1]: Set Run Repeats*", 15000));
    HWND window = FindRunnerWindow(runner.process, 5000);
    ASSERT_NE(window, nullptr);
    DWORD start = GetTickCount();
    PostMessageA(window, WM_CLOSE, 0, 0);
    RunnerResult result = runner.Finish(10000);
    EXPECT_NE(result.exitCode, 0xFFFFFFFFu);
    EXPECT_LT(GetTickCount() - start, 3000u);
    std::vector<std::string> lines = SplitLines(result.log);
    EXPECT_EQ(FindLine(lines, "Run Completed*"), -1) << result.log;
    EXPECT_EQ(FindLine(lines, "[STEP 3]*"), -1);
    EXPECT_EQ(CountRuns(lines), 1);
}

TEST(StopEndToEnd, PauseKeyStopsTheRun) {
    RunnerProcess runner = StartLongRun("e2e_pause", 50);
    ASSERT_TRUE(WaitForLogLine(runner.dir, "[STEP 4]: Comment \"tick\"", 15000));
    keybd_event(VK_PAUSE, 0, 0, 0);
    keybd_event(VK_PAUSE, 0, KEYEVENTF_KEYUP, 0);
    RunnerResult result = runner.Finish(10000);
    EXPECT_NE(result.exitCode, 0xFFFFFFFFu);
    std::vector<std::string> lines = SplitLines(result.log);
    int stop = FindLine(lines, "Stopping run at [STEP #*]");
    ASSERT_NE(stop, -1) << result.log;
    EXPECT_EQ(lines[stop + 1], "Run Completed: \"" + runner.script + "\"");
    EXPECT_EQ(CountRuns(lines), 1);
}

}  // namespace
