// Wait for Window end to end: the test target program appears after the wait has begun and
// later closes by itself; a window that never comes ends the wait by its time-out.
#include <gtest/gtest.h>

#include <windows.h>
#include <string>
#include <vector>
#include "E2eRunHelpers.h"
#include "TargetDriver.h"
#include "TestSupport.h"

namespace {

std::string Mark(const char* name) {
    return StepXml("Set Variable", Tag("text", "reached") + "<output value=\"" + name + "\">Variable</output>");
}

TEST(WaitWindowEndToEnd, WindowAppearsThenClosesAndAnotherNeverComes) {
    std::string title = UniqueTitle("Wait Target");
    RunnerProcess runner = StartScript(
        "e2e_waitwindow", 1,
        {StepXml("Wait for Window", Tag("text", title) + Tag("value1", "Open") + Tag("timeout", "15")), Mark("open"),
         StepXml("Wait for Window", Tag("text", title) + Tag("value1", "Close") + Tag("timeout", "15")), Mark("closed"),
         StepXml("Wait for Window", Tag("text", title + " never") + Tag("value1", "Open") + Tag("timeout", "2") +
                                     "<onfail>Ignore/Continue</onfail>"),
         Mark("gaveup")});
    ASSERT_TRUE(WaitForLogLine(runner.dir, "[STEP 1]: Wait for Window*", 15000));
    Sleep(1500);
    TargetApp app;
    ASSERT_TRUE(StartTarget(app, "-title \"" + title + "\" -close 3000"));
    // Timed from the window's appearance (StartTarget returns once it is shown), not from the
    // target's process start, which alone takes seconds under an emulator.
    DWORD start = GetTickCount();
    ASSERT_TRUE(WaitForLogLine(runner.dir, "    open = \"reached\"*", 5000));
    EXPECT_LT(GetTickCount() - start, 2500u);  // checked every second
    ASSERT_TRUE(app.WaitExit(8000));
    DWORD closed = GetTickCount();
    ASSERT_TRUE(WaitForLogLine(runner.dir, "    closed = \"reached\"*", 5000));
    EXPECT_LT(GetTickCount() - closed, 2000u);
    RunnerResult result = runner.Finish(15000);
    std::vector<std::string> lines = SplitLines(result.log);
    int gaveUp = FindLine(lines, "    Failure Mode: Ignore/Continue");
    ASSERT_NE(-1, gaveUp) << result.log;
    EXPECT_NE(-1, FindLine(lines, "    gaveup = \"reached\"*", gaveUp));
}

TEST(WaitWindowEndToEnd, WindowAlreadyThereNeedsNoCheck) {
    std::string title = UniqueTitle("Present Target");
    TargetApp app;
    ASSERT_TRUE(StartTarget(app, "-title \"" + title + "\""));
    ScriptRun run = RunScript("e2e_waitpresent",
                              {StepXml("Wait for Window", Tag("text", title) + Tag("value1", "Open") + Tag("timeout", "10")),
                               Mark("there")});
    ASSERT_NE(-1, FindLine(run.lines, "    there = \"reached\"*")) << run.result.log;
    EXPECT_EQ(-1, FindLine(run.lines, "    Failure Mode:*"));
}

}  // namespace
