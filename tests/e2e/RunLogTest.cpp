// End to end: runner.exe -r on small scripts, and the run log it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "E2eRunHelpers.h"
#include "TestSupport.h"

namespace {

// Builds one bare step. The text goes in as it stands, with no escaping, so callers pass text free
// of markup characters. Without a status the tag is left out altogether. The cases below expect
// "1" and "0x1" to skip the step and "2" to act as a breakpoint.
std::string Comment(const char* text, const char* status = nullptr) {
    std::string step = std::string("<action>Comment</action><text>") + text + "</text>";
    if (status) step += std::string("<status>") + status + "</status>";
    return step;
}

// One row of the table: a script, the stored log level and extra arguments, which can override
// that level, as the "-L" row shows.
struct LogCase {
    const char* name;
    int level;
    std::vector<std::string> steps;
    std::string arguments;
    // Lines after the header; "SCRIPT" in a pattern stands for the script's path.
    std::vector<std::string> body;
};

// Replaces the first "SCRIPT" only, 6 being that word's length; a pattern without the word comes
// back unchanged. The path is known only once the runner is started, so the table cannot hold it.
std::string WithScript(const std::string& pattern, const std::string& script) {
    std::string out = pattern;
    size_t at = out.find("SCRIPT");
    if (at != std::string::npos) out.replace(at, 6, script);
    return out;
}

// The closing lines shared by the cases. `completedOn` is itself a pattern, and "SCRIPT" stays in
// place until WithScript fills it in. The last line is a single space, not an empty line.
std::vector<std::string> EndLines(const char* completedOn) {
    return {"Run Completed: \"SCRIPT\"",
            std::string("Run Completed on ") + completedOn,
            "==== END OF RUN ============================================", " "};
}

// `a` is taken by value, so it can be extended and returned without touching the caller's list.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RunLogEndToEnd, RunsScriptsAndLogsThem) {
    // The step named on the completion line and the count of steps run are separate values. With
    // "-s 3" on four steps, the run ends at step 4 but counts 2; with both steps skipped, it ends
    // at step 2 and counts 0.
    const LogCase cases[] = {
        {"level 1", 1, {Comment("one"), Comment("50% of {x}"), Comment("three")}, "",
         Join({"[STEP 1]: Comment \"one\"", "[STEP 2]: Comment \"50% of {x}\"", "[STEP 3]: Comment \"three\""},
              EndLines("[STEP 3] at *:##:##   ELAPSED TIME: less than 1 second   STEPS RUN: 3 steps"))},
        {"level 2", 2, {Comment("one"), Comment("two")}, "",
         Join({"LOG LEVEL HIGH", "[STEP 1] (##:##:##.####):  Comment  \"one\"", "    [STEP 1] Return: Success",
               "[STEP 2] (##:##:##.####):  Comment  \"two\"", "    [STEP 2] Return: Success"},
              EndLines("[STEP 2] at *:##:##   ELAPSED TIME: less than 1 second   STEPS RUN: 2 steps"))},
        {"all skipped", 2, {Comment("a", "1"), Comment("b", "0x1")}, "",
         Join({"LOG LEVEL HIGH", "[STEP 1]: (SKIPPED) \"Comment\"", "[STEP 2]: (SKIPPED) \"Comment\""},
              EndLines("[STEP 2] at *:##:##   ELAPSED TIME: less than 1 second   STEPS RUN: 0 steps"))},
        {"breakpoint on step 1", 1, {Comment("a", "2"), Comment("b")}, "",
         Join({"[STEP 1]: <<BREAKPOINT>> \"Comment\""},
              EndLines("[STEP 1] at *:##:##   ELAPSED TIME: less than 1 second   STEPS RUN: 0 steps"))},
        {"start at step 3", 1, {Comment("a"), Comment("b"), Comment("c"), Comment("d")}, "-s 3",
         Join({"[STEP 3]: Comment \"c\"", "[STEP 4]: Comment \"d\""},
              EndLines("[STEP 4] at *:##:##   ELAPSED TIME: less than 1 second   STEPS RUN: 2 steps"))},
        {"forced level 2 with -L", 1, {Comment("a")}, "-L",
         Join({"LOG LEVEL HIGH", "[STEP 1] (##:##:##.####):  Comment  \"a\"", "    [STEP 1] Return: Success"},
              EndLines("[STEP 1] at *:##:##   ELAPSED TIME: less than 1 second   STEPS RUN: 1 step"))},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerProcess runner = StartScript("e2e_log", c.level, c.steps, {}, c.arguments);
        // A failed start ends the whole test here, so the later rows are not tried.
        ASSERT_NE(runner.process, nullptr);
        RunnerResult result = runner.Finish(30000);
        EXPECT_NE(result.exitCode, 0xFFFFFFFFu);
        // The header is the same at both log levels, so a row lists just what follows it. Date and
        // time vary and are matched by wildcards.
        std::vector<std::string> expected = {" ", "---- START OF RUN ------------------------------------------",
                                             "SCRIPT: \"" + runner.script + "\"", "TIME:   *:##:## on *, * * ####"};
        for (const std::string& line : c.body) expected.push_back(WithScript(line, runner.script));
        std::vector<std::string> lines = SplitLines(result.log);
        // A wrong count does not stop the test: the lines both lists have are still compared,
        // which shows where they part.
        EXPECT_EQ(lines.size(), expected.size()) << result.log;
        for (size_t i = 0; i < expected.size() && i < lines.size(); ++i)
            EXPECT_TRUE(LineMatches(expected[i], lines[i])) << "[" << lines[i] << "] expected [" << expected[i] << "]";
    }
}

TEST(RunLogEndToEnd, LevelZeroWritesNoLog) {
    // The second step is a breakpoint, so this also covers that a breakpoint logs nothing at level
    // 0.
    RunnerProcess runner = StartScript("e2e_log0", 0, {Comment("a"), Comment("b", "2")});
    RunnerResult result = runner.Finish(30000);
    EXPECT_NE(result.exitCode, 0xFFFFFFFFu);
    EXPECT_EQ(result.log, "");
}

// Without an Exit action the process returns the default return code setting.
TEST(RunLogEndToEnd, ExitCodeIsTheDefaultReturnCode) {
    // Zero is in the list too, so the setting is also tried with the value that usually means
    // success.
    for (DWORD code : {0u, 7u, 42u}) {
        RunnerProcess runner = StartScript("e2e_code", 1, {Comment("a")}, {{"DefaultReturnCode", code}});
        RunnerResult result = runner.Finish(30000);
        EXPECT_EQ(result.exitCode, code);
        // Shows that the code comes from a run that finished, which matters most for 0.
        EXPECT_NE(FindLine(SplitLines(result.log), "Run Completed on [STEP 1]*"), -1);
    }
}

// An Exit action's code wins over the default, and the run stops at it.
TEST(RunLogEndToEnd, ExitActionSetsTheExitCode) {
    // The default is 9 so that it cannot be mistaken for the action's 5. The third step is there
    // to show up in the log if the run went on.
    RunnerProcess runner = StartScript(
        "e2e_exit", 1, {Comment("a"), "<action>Exit Run</action><text>5</text>", Comment("never")},
        {{"DefaultReturnCode", 9}});
    RunnerResult result = runner.Finish(30000);
    EXPECT_EQ(result.exitCode, 5u);
    std::vector<std::string> lines = SplitLines(result.log);
    EXPECT_NE(FindLine(lines, "Stopping run at [STEP 2]"), -1);
    EXPECT_EQ(FindLine(lines, "[STEP 3]*"), -1);
    // The Exit step counts as run: one comment plus the exit gives 2 steps.
    EXPECT_NE(FindLine(lines, "Run Completed on [STEP 2] at *STEPS RUN: 2 steps"), -1);
}

// "Set Run Repeats" 2 gives two runs; the repeat count set on the first run is used up.
TEST(RunLogEndToEnd, RepeatsRunTheScriptAgain) {
    // The step that sets the count is part of the script being repeated, so it runs again in the
    // second pass. If it took effect again there, more than two runs would follow.
    RunnerProcess runner =
        StartScript("e2e_repeat", 1, {"<action>Set Run Repeats</action><text>2</text>", Comment("body")});
    RunnerResult result = runner.Finish(30000);
    std::vector<std::string> lines = SplitLines(result.log);
    // Each pass writes its own completion line, so counting those lines counts the passes.
    int runs = 0;
    for (const std::string& line : lines)
        if (LineMatches("Run Completed on [STEP 2]*", line)) runs++;
    EXPECT_EQ(runs, 2) << result.log;
}

}  // namespace
